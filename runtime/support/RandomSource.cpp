#include <runtime/support/Precondition.h>
#include <runtime/support/RandomSource.h>

#include <mutex>
#include <random>

namespace ferrotune {

std::uint64_t RandomSource::uniform(std::uint64_t upperBound)
{
    precondition(upperBound > 0, "uniform draw needs a positive upper bound");
    // Rejection sampling on the largest multiple of upperBound below 2^64.
    const std::uint64_t threshold = (0 - upperBound) % upperBound;
    for (;;) {
        const std::uint64_t word = next();
        if (word >= threshold) {
            return word % upperBound;
        }
    }
}

double RandomSource::unitInterval() { return double(next() >> 11) * 0x1.0p-53; }

namespace {

std::uint64_t splitmix64(std::uint64_t& x)
{
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The shared system source may be used from several threads.
class LockedSystemSource final : public RandomSource {
public:
    LockedSystemSource() : inner_((std::uint64_t(std::random_device{}()) << 32) ^ std::random_device{}()) {}
    std::uint64_t next() override
    {
        std::lock_guard guard(mutex_);
        return inner_.next();
    }

private:
    std::mutex mutex_;
    SeededRandomSource inner_;
};

} // namespace

SeededRandomSource::SeededRandomSource(std::uint64_t seed)
{
    for (auto& word : state_) {
        word = splitmix64(seed);
    }
}

std::uint64_t SeededRandomSource::next()
{
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
}

RandomSource& RandomSource::system()
{
    static LockedSystemSource source;
    return source;
}

} // namespace ferrotune
