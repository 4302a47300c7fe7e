// Ring arithmetic, the highlight rule and list rows.

#include <core/wheel/WheelPhysics.h>

#include <core/wheel/tests/NonFinite.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ferrotune;

namespace {

using ferrotune::testing::kInf;
using ferrotune::testing::kNaN;
constexpr std::optional<std::int64_t> noIndex = std::nullopt;

} // namespace

TEST(WheelViewport, NormalizedWrapsIntoTheReel)
{
    // Results lie from zero up to, but not including, the length. For -25 in ten rows the
    // remainder is -5, and adding the length gives 5. Positions that are not finite, and reels
    // without rows, give 0 rather than an error.
    const struct {
        double position;
        std::int64_t count;
        double expected;
    } cases[] = {
        {5.5, 10, 5.5},
        {-0.4, 10, 9.6},
        {10, 10, 0},
        {25, 10, 5},
        {-25, 10, 5},
        {std::nextafter(10.0, 0.0), 10, std::nextafter(10.0, 0.0)},
        // A remainder this small plus the length rounds to the length itself.
        {-1e-20, 10, 0},
        {-std::numeric_limits<double>::denorm_min(), 1, 0},
        {-1e-17, 3, 0},
        {-0.0, 10, 0},
        {1e300, 1, 0},
        {kNaN, 10, 0},
        {kInf, 10, 0},
        {-kInf, 10, 0},
        {3, 0, 0},
        {3, -4, 0},
    };
    for (const auto& c : cases) {
        const double wrapped = WheelViewport::normalized(c.position, c.count);
        EXPECT_DOUBLE_EQ(wrapped, c.expected) << c.position << " in " << c.count;
        // Negative zero compares equal to zero, so the check above would accept it. The sign bit
        // is tested separately to make sure that -0.0 comes out as plain zero.
        EXPECT_FALSE(std::signbit(wrapped)) << c.position << " in " << c.count;
    }
}

TEST(WheelViewport, IndexIsATrueModulo)
{
    // Unlike the % operator, the result is never negative: -11 in ten rows leaves -1, which
    // becomes 9. The extreme values check that the wrap itself does not overflow; the smallest
    // 64-bit value leaves -8 and so gives 2. A length of zero or less has no index.
    const struct {
        std::int64_t i;
        std::int64_t count;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {3, 10, 3},
        {23, 10, 3},
        {-1, 10, 9},
        {-10, 10, 0},
        {-11, 10, 9},
        {std::numeric_limits<std::int64_t>::min(), 10, 2},
        {std::numeric_limits<std::int64_t>::max(), 10, 7},
        {-1, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() - 1},
        {5, 1, 0},
        {5, 0, noIndex},
        {5, -3, noIndex},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WheelViewport::index(c.i, c.count), c.expected) << c.i << " mod " << c.count;
    }
}

TEST(WheelViewport, NearestRoundsHalfAwayFromZeroOnTheRing)
{
    // Rounding can land on the length itself and must then wrap: 9.6 rounds to 10, which is row 0.
    // The 4.5 case tells rounding away from zero, giving 5, from rounding to even, which would
    // give 4. A position that is not finite yields no row here, whereas normalized turns it into
    // 0.
    const struct {
        double position;
        std::int64_t count;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {9.6, 10, 0}, {-0.4, 10, 0},   {-0.6, 10, 9},       {4.5, 10, 5},        {4.49, 10, 4},   {14.5, 10, 5},
        {0.5, 1, 0},  {-1e-20, 10, 0}, {kNaN, 10, noIndex}, {kInf, 10, noIndex}, {1, 0, noIndex}, {1, -1, noIndex},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WheelViewport::nearest(c.position, c.count), c.expected) << c.position << " in " << c.count;
    }
}

TEST(WheelViewport, TargetIsTheNearestPlaceOfTheRow)
{
    // The result is a place on the unwrapped line, so it may fall outside the reel. From 9.5 to
    // row 0 the difference is -9.5; adding a turn of ten makes it 0.5, hence 10.0. From 0.5 to row
    // 9 the short way is backwards, to -1.0. A start that is not a number counts as 0.
    const struct {
        std::int64_t index;
        double from;
        std::int64_t count;
        double expected;
    } cases[] = {
        {0, 9.5, 10, 10.0}, {2, 0, 4, 2.0},                         // exactly half a turn ahead: not wrapped
        {0, 2, 4, 0.0},                                             // exactly half a turn behind: not wrapped
        {0, 2.5, 5, 0.0},                                           // odd reel, exact half
        {9, 0.5, 10, -1.0}, {5, 5, 10, 5.0},    {3, 13.2, 10, 3.0}, // relative to the normalised position, not 13
        {3, -6.8, 10, 3.0}, {3, kNaN, 10, 3.0}, {3, 1, 0, 0.0},     {7, 1, -2, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(WheelViewport::target(c.index, c.from, c.count), c.expected)
            << c.index << " from " << c.from << " in " << c.count;
    }
}

TEST(WheelHighlight, KeepsTheIncumbentWithinHysteresis)
{
    // The incumbent stays while its distance round the ring is small enough: 0.55 keeps it and
    // 0.65 loses it, although the nearest row changes at 0.5. So 3.55 stays on 3 while 3.65 moves
    // to 4. Without a usable position there is no highlight, even if an incumbent was given.
    const struct {
        double position;
        std::optional<std::int64_t> incumbent;
        std::int64_t count;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {3.55, 3, 10, 3},   {3.65, 3, 10, 4},      {3.5, noIndex, 10, 4},  {3.5, 4, 10, 4},
        {2.45, 3, 10, 3},   {2.35, 3, 10, 2},      {9.6, 0, 10, 0},  // across the seam
        {0.45, 9, 10, 0},                                            // 1.45 rows away: moves on
        {0.55, 0, 10, 0},   {9.5, noIndex, 10, 0}, {3.2, 12, 10, 3}, // an incumbent outside the reel is ignored
        {3.2, -1, 10, 3},   {0.3, 0, 1, 0},        {kNaN, 3, 10, noIndex}, {kNaN, noIndex, 10, noIndex},
        {3, 3, 0, noIndex},
    };
    for (const auto& c : cases) {
        // The failure text prints -99 for a missing incumbent, as -1 is itself one of the tested
        // values.
        EXPECT_EQ(WheelHighlight::index(c.position, c.incumbent, c.count), c.expected)
            << c.position << " incumbent " << c.incumbent.value_or(-99) << " in " << c.count;
    }
}

TEST(WheelMath, MapsAnOffsetToAListRow)
{
    // The quotient is rounded to the nearest row and then clamped, not wrapped as on the ring: 27
    // / 18 = 1.5 gives row 2, and 1000 / 18 stops at row 9. Dividing by 1e-320 overflows to
    // infinity and must still clamp to the last row, although an infinite offset passed in is
    // refused. A row height must be above zero, but may be infinite, which gives row 0.
    const struct {
        double offset;
        double rowHeight;
        std::int64_t count;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {40, 18, 10, 2},       {27, 18, 10, 2},        {26.9, 18, 10, 1},       {-5, 18, 10, 0},
        {1000, 18, 10, 9},     {5, kInf, 10, 0},       {1, 1e-320, 10, 9},      {5, 0, 10, noIndex},
        {5, -18, 10, noIndex}, {5, kNaN, 10, noIndex}, {kInf, 18, 10, noIndex}, {kNaN, 18, 10, noIndex},
        {5, 18, 0, noIndex},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WheelMath::index(c.offset, c.rowHeight, c.count), c.expected)
            << c.offset << " / " << c.rowHeight << " of " << c.count;
    }
}
