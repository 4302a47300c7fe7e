#include <core/wheel/MarqueeMetrics.h>

#include <core/wheel/tests/NonFinite.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ferrotune;

namespace {
using ferrotune::testing::kInf;
using ferrotune::testing::kNaN;
} // namespace

TEST(MarqueeMetrics, SanitisingTable)
{
    const struct {
        double textWidth, viewportWidth, gap, speed, initialHold;
        double expected[5];
    } cases[] = {
        {200, 108, 28, 24, 1.1, {200, 108, 28, 24, 1.1}},    {200, 108, kNaN, 0, -1, {200, 108, 28, 24, 0}},
        {kNaN, kInf, kInf, kNaN, kInf, {0, 0, 28, 24, 1.1}}, {-5, -1, -3, -24, -kInf, {0, 0, 0, 24, 1.1}},
        {-kInf, 50, 0, kInf, 0, {0, 50, 0, 24, 0}},          {80.5, 60.25, 10, 0.5, 2, {80.5, 60.25, 10, 0.5, 2}},
    };
    for (const auto& c : cases) {
        const MarqueeMetrics metrics(c.textWidth, c.viewportWidth, c.gap, c.speed, c.initialHold);
        const double actual[5] = {metrics.textWidth(), metrics.viewportWidth(), metrics.gap(), metrics.speed(),
                                  metrics.initialHold()};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(actual[i], c.expected[i]) << "field " << i << " of " << c.textWidth << "/" << c.viewportWidth
                                                << "/" << c.gap << "/" << c.speed << "/" << c.initialHold;
        }
    }
    EXPECT_EQ(MarqueeMetrics(), MarqueeMetrics(0, 0, 28, 24, 1.1));
}

TEST(MarqueeMetrics, DerivedValues)
{
    const struct {
        double textWidth, viewportWidth;
        bool overflows;
    } cases[] = {
        {200, 108, true}, {109, 108, false}, {109.01, 108, true}, {50, 108, false}, {200, 0, false}, {1.5, 0.1, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarqueeMetrics(c.textWidth, c.viewportWidth, 28, 24, 1.1).overflows(), c.overflows)
            << c.textWidth << " in " << c.viewportWidth;
    }
    const MarqueeMetrics metrics(200, 108, 28, 24, 1.1);
    EXPECT_EQ(metrics.stride(), 228);
    EXPECT_EQ(metrics.travelDuration(), 9.5);
    EXPECT_DOUBLE_EQ(metrics.cycleDuration(), 10.6);
}

TEST(MarqueeMetrics, OffsetTable)
{
    const MarqueeMetrics metrics(200, 108, 28, 24, 1.1);
    const struct {
        double time;
        double offset;
    } cases[] = {
        {0, 0},    {0.5, 0},    {1.1, 0},      {2.1, -24}, {6.1, -120}, {10.6 - 1e-9, -228}, {10.6, 0},
        {11.2, 0}, {13.2, -36}, {1062.1, -24}, {-0.5, 0},  {kNaN, 0},   {kInf, 0},           {-kInf, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(metrics.offset(c.time), c.offset, 1e-6) << c.time;
    }
    EXPECT_GT(metrics.offset(10.6 - 1e-9), -228);

    // A title that fits never moves.
    for (double time : {0.0, 2.1, 5.0, 20.0}) {
        EXPECT_EQ(MarqueeMetrics(200, 0, 28, 24, 1.1).offset(time), 0) << time;
        EXPECT_EQ(MarqueeMetrics(100, 108, 28, 24, 1.1).offset(time), 0) << time;
    }
    // Without a hold the text moves at once.
    EXPECT_NEAR(MarqueeMetrics(200, 108, 28, 24, 0).offset(1), -24, 1e-9);
}

TEST(MarqueeMetrics, DeviceStepsTable)
{
    const MarqueeMetrics metrics(200, 108, 28, 24, 1.1);
    const double pixel = 1.0 / 24; // seconds per device pixel at scale 1
    const struct {
        double time;
        double scale;
        double next;
    } steps[] = {
        {0, 1, 1.1 + pixel / 2},                 // the hold ends half a pixel into the travel
        {1.0, 2, 1.1 + pixel / 4},               // a finer screen moves sooner
        {-1, 1, 1.1 + pixel / 2},                // before the start
        {1.1 + pixel / 2, 1, 1.1 + 1.5 * pixel}, // at a step: the one after it
        {2.1, 1, 2.1 + pixel / 2},               // 24 pixels in
        {10.59, 1, 10.6},                        // the last pixel: the jump back to the start
        {11.1, 1, 10.6 + 1.1 + pixel / 2},       // the next cycle's hold
        {0, kNaN, 1.1 + pixel / 2},              // an unusable scale counts as 1
        {0, 0, 1.1 + pixel / 2},
    };
    for (const auto& c : steps) {
        EXPECT_NEAR(metrics.nextDeviceStep(c.time, c.scale), c.next, 1e-9) << c.time << " at " << c.scale;
    }
    EXPECT_EQ(metrics.nextDeviceStep(kNaN, 1), kInf);
    EXPECT_EQ(MarqueeMetrics(100, 108, 28, 24, 1.1).nextDeviceStep(0, 1), kInf) << "a fitting title never steps";

    const struct {
        double time;
        double scale;
        double offset;
    } offsets[] = {
        {1.1 + 0.3 * pixel, 1, 0},    // 0.3 of a pixel shows as none
        {1.1 + 0.3 * pixel, 2, -0.5}, // but as one of two device pixels per point
        {2.1, 1, -24},
        {2.1, 2, -24},
        {2.1 + 0.3 * pixel, 1, -24},
        {10.6 - 1e-9, 1, -228},
        {10.6, 1, 0},
        {1.5, kNaN, -std::round(0.4 * 24)},
    };
    for (const auto& c : offsets) {
        EXPECT_NEAR(metrics.deviceOffset(c.time, c.scale), c.offset, 1e-9) << c.time << " at " << c.scale;
    }
}

// Walking from step to step through two cycles: the drawn offset holds still
// between two steps and changes at every one of them.
TEST(MarqueeMetrics, TheDrawnOffsetChangesExactlyAtEachStep)
{
    for (double scale : {1.0, 1.5, 2.0}) {
        const MarqueeMetrics metrics(150, 108, 28, 24, 1.1);
        double time = 0;
        int steps = 0;
        while (time < 2 * metrics.cycleDuration()) {
            const double next = metrics.nextDeviceStep(time, scale);
            ASSERT_GT(next, time);
            const double shown = metrics.deviceOffset(time + 1e-5, scale);
            for (double between = time + 1e-5; between < next - 1e-5; between += 1e-3) {
                ASSERT_EQ(metrics.deviceOffset(between, scale), shown) << between << " at " << scale;
            }
            ASSERT_EQ(metrics.deviceOffset(next - 1e-5, scale), shown) << next << " at " << scale;
            EXPECT_NE(metrics.deviceOffset(next + 1e-5, scale), shown) << next << " at " << scale;
            time = next;
            ++steps;
        }
        // Each cycle: one step per device pixel of the stride, and the jump back.
        EXPECT_EQ(steps, 2 * (static_cast<int>(std::round(metrics.stride() * scale)) + 1)) << scale;
    }
}
