/*
 * Feeds hand-made wheel events through a ScrollSampleReader and checks the delta, phases,
 * precision and time of the samples it returns. The reader carries state from one event to the
 * next, so the gesture and clock tests send all their steps, in order, through a single reader.
 */
#include <app/views/wheel/ScrollSample.h>

#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace ferrotune;

namespace {

// The timestamp stays zero unless a test sets it, and the reader reports zero as no time.
QWheelEvent wheel(QPoint pixels, QPoint angle, Qt::ScrollPhase phase)
{
    return QWheelEvent(QPointF(10, 10), QPointF(10, 10), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false);
}

TEST(ScrollSampleTests, WheelNotchesBecomeSevenPointsPerLine)
{
    ScrollSampleReader reader;
    // Rolled away from the user: the content goes up, the reel backwards.
    const ScrollSample up = reader.read(wheel({}, {0, 120}, Qt::NoScrollPhase));
    // An angle of 120 is one notch: the delta is -angle * 7 / 120, so 120 gives -7 and -60 gives
    // 3.5.
    EXPECT_DOUBLE_EQ(up.delta, -7);
    EXPECT_FALSE(up.precise);
    EXPECT_EQ(up.phase, ScrollPhases());
    EXPECT_EQ(up.momentum, ScrollPhases());
    EXPECT_FALSE(up.timestamp.has_value());
    // A high-resolution wheel's half notch.
    EXPECT_DOUBLE_EQ(reader.read(wheel({}, {0, -60}, Qt::NoScrollPhase)).delta, 3.5);
}

TEST(ScrollSampleTests, TouchpadGestureKeepsItsPhasesAndMomentum)
{
    ScrollSampleReader reader;
    struct Step {
        QPoint pixels;
        Qt::ScrollPhase qtPhase;
        ScrollPhases phase;
        ScrollPhases momentum;
        double delta;
    };
    // Both ScrollEnd events look alike; the one after momentum steps must end the momentum, not
    // the finger phase.
    const std::vector<Step> steps{
        {{0, 0}, Qt::ScrollBegin, ScrollPhase::began, {}, 0},
        {{0, -5}, Qt::ScrollUpdate, ScrollPhase::changed, {}, 5},
        {{0, 0}, Qt::ScrollEnd, ScrollPhase::ended, {}, 0},
        {{0, -8}, Qt::ScrollMomentum, {}, ScrollPhase::began, 8},
        {{0, -4}, Qt::ScrollMomentum, {}, ScrollPhase::changed, 4},
        {{0, 0}, Qt::ScrollEnd, {}, ScrollPhase::ended, 0},
        {{0, 3}, Qt::ScrollBegin, ScrollPhase::began, {}, -3},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The angle is twice the pixels, so a delta of 5 for -5 pixels shows that the pixels are
        // used; the angle of -10 would give about 0.58.
        const ScrollSample sample = reader.read(wheel(steps[i].pixels, steps[i].pixels * 2, steps[i].qtPhase));
        EXPECT_TRUE(sample.precise) << i;
        EXPECT_EQ(sample.phase, steps[i].phase) << i;
        EXPECT_EQ(sample.momentum, steps[i].momentum) << i;
        EXPECT_DOUBLE_EQ(sample.delta, steps[i].delta) << i;
    }
}

TEST(ScrollSampleTests, AnEventCarriesItsOwnTimeInSecondsAcrossAWrapOfTheServersClock)
{
    ScrollSampleReader reader;
    const auto at = [&reader](std::uint64_t milliseconds) {
        QWheelEvent event = wheel({}, {0, 120}, Qt::NoScrollPhase);
        event.setTimestamp(milliseconds);
        return reader.read(event).timestamp;
    };
    // 2^32 milliseconds in seconds. The reading of 200 after 4294967000 therefore becomes
    // 4294967.496 s, while the late 4294967100 gets no wrap added.
    constexpr double wrap = 4294967.296;
    struct Step {
        std::uint64_t milliseconds;
        std::optional<double> seconds;
    };
    const Step steps[] = {
        {5000, 5.0},
        {4950, 4.95},                           // a little out of order: no wrap
        {4294967000, 4294967.0},                // 49.7 days on
        {200, wrap + 0.2},                      // the 32-bit clock wrapped
        {4294967100, 4294967.1},                // a late event from before the wrap
        {300, wrap + 0.3},                      // counted once
        {0, std::nullopt},                      // an event made without a time
        {std::uint64_t{1} << 40, 1099511627.776}, // a 64-bit clock is taken as it is
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.milliseconds);
        const std::optional<double> seconds = at(step.milliseconds);
        // Stops the test on a mismatch, so neither optional is dereferenced empty below.
        ASSERT_EQ(seconds.has_value(), step.seconds.has_value());
        if (seconds) {
            EXPECT_NEAR(*seconds, *step.seconds, 1e-9);
        }
    }
}

} // namespace
