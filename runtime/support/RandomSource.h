#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace ferrotune {

// A source of random 64-bit words, injectable so tests run on seeded
// randomness.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual std::uint64_t next() = 0;

    // A uniform draw in [0, upperBound), without modulo bias. upperBound must
    // be positive.
    std::uint64_t uniform(std::uint64_t upperBound);

    // A uniform draw in [0, 1).
    double unitInterval();

    // Fisher-Yates shuffle in place.
    template <typename T>
    void shuffle(std::span<T> items)
    {
        for (std::size_t i = items.size(); i > 1; --i) {
            const auto j = static_cast<std::size_t>(uniform(i));
            using std::swap;
            swap(items[i - 1], items[j]);
        }
    }

    // The process-wide source seeded from the operating system.
    static RandomSource& system();
};

// xoshiro256** seeded through splitmix64: fast, reproducible from its seed.
class SeededRandomSource final : public RandomSource {
public:
    explicit SeededRandomSource(std::uint64_t seed);
    std::uint64_t next() override;

private:
    std::uint64_t state_[4];
};

} // namespace ferrotune
