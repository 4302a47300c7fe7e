#include <runtime/support/Clock.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ferrotune;

TEST(Clock, ManualClockMovesForwardOnlyAndKeepsWallClockInStep)
{
    ManualClock clock(10.0);
    const QDateTime start = clock.now();
    clock.advance(1.5);
    clock.advance(-4.0);
    clock.advance(std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(clock.uptime(), 11.5);
    EXPECT_EQ(start.msecsTo(clock.now()), 1500);
}

TEST(Clock, SanitizedDelayTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> cases[] = {{nan, 0}, {inf, 0}, {-inf, 0}, {-1, 0}, {0, 0}, {0.25, 0.25}};
    for (auto [input, expected] : cases) {
        EXPECT_EQ(sanitizedDelay(input), expected) << input;
    }
}

TEST(Clock, SystemClockIsMonotonicAndUtc)
{
    const double a = Clock::system().uptime();
    const double b = Clock::system().uptime();
    EXPECT_LE(a, b);
    EXPECT_EQ(Clock::system().now().timeSpec(), Qt::UTC);
}
