#include <runtime/support/RandomSource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

using namespace ferrotune;

namespace {

// Replays fixed words, to pin the rejection step of the bounded draw.
class ScriptedSource final : public RandomSource {
public:
    explicit ScriptedSource(std::vector<std::uint64_t> words) : words_(std::move(words)) {}
    std::uint64_t next() override { return words_.at(index_++); }
    std::size_t used() const { return index_; }

private:
    std::vector<std::uint64_t> words_;
    std::size_t index_ = 0;
};

} // namespace

TEST(RandomSource, SameSeedSameSequence)
{
    SeededRandomSource a(1234), b(1234), c(1235);
    std::vector<std::uint64_t> wa, wb, wc;
    for (int i = 0; i < 16; ++i) {
        wa.push_back(a.next());
        wb.push_back(b.next());
        wc.push_back(c.next());
    }
    EXPECT_EQ(wa, wb);
    EXPECT_NE(wa, wc);
}

TEST(RandomSource, SeededSourceIsTheReferenceGenerator)
{
    // Seed 1234567 through splitmix64 gives the published words
    // 6457827717110365317, 3203168211198807973, 9817491932198370423 and
    // 4593380528125082431; xoshiro256** started from them gives these.
    SeededRandomSource source(1234567);
    const std::vector<std::uint64_t> expected{
        3504822795582309479ULL,  1819558768956484042ULL,  1250851346055027673ULL,
        16940231675099994102ULL, 11585879347611423030ULL, 8134400763355999650ULL,
    };
    std::vector<std::uint64_t> words;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        words.push_back(source.next());
    }
    EXPECT_EQ(words, expected);
}

TEST(RandomSource, BoundedDrawRejectsTheBiasedTail)
{
    // For a bound of 3, words below 2^64 mod 3 (= 1) are rejected.
    ScriptedSource source({0, 7});
    EXPECT_EQ(source.uniform(3), 7u % 3u);
    EXPECT_EQ(source.used(), 2u);
}

TEST(RandomSource, BoundedDrawIsRoughlyUniform)
{
    SeededRandomSource source(99);
    std::array<int, 6> counts{};
    constexpr int draws = 60000;
    for (int i = 0; i < draws; ++i) {
        const auto value = source.uniform(6);
        ASSERT_LT(value, 6u);
        ++counts[value];
    }
    for (int count : counts) {
        EXPECT_NEAR(count, draws / 6, draws / 60);
    }
    EXPECT_EQ(source.uniform(1), 0u);
}

TEST(RandomSource, ShuffleIsAPermutationAndVaries)
{
    SeededRandomSource source(7);
    std::vector<int> items(20);
    std::iota(items.begin(), items.end(), 0);
    auto first = items;
    source.shuffle(std::span<int>(first));
    auto second = items;
    source.shuffle(std::span<int>(second));
    EXPECT_TRUE(std::is_permutation(first.begin(), first.end(), items.begin()));
    EXPECT_NE(first, items);
    EXPECT_NE(first, second);
}

TEST(RandomSource, UnitIntervalStaysInRange)
{
    ScriptedSource source({0, ~std::uint64_t(0)});
    EXPECT_EQ(source.unitInterval(), 0.0);
    EXPECT_LT(source.unitInterval(), 1.0);
}
