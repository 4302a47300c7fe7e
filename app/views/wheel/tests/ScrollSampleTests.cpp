#include <app/views/wheel/ScrollSample.h>

#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace ferrotune;

namespace {

QWheelEvent wheel(QPoint pixels, QPoint angle, Qt::ScrollPhase phase)
{
    return QWheelEvent(QPointF(10, 10), QPointF(10, 10), pixels, angle, Qt::NoButton, Qt::NoModifier, phase, false);
}

TEST(ScrollSampleTests, WheelNotchesBecomeSevenPointsPerLine)
{
    ScrollSampleReader reader;
    // Rolled away from the user: the content goes up, the reel backwards.
    const ScrollSample up = reader.read(wheel({}, {0, 120}, Qt::NoScrollPhase));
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
        const ScrollSample sample = reader.read(wheel(steps[i].pixels, steps[i].pixels * 2, steps[i].qtPhase));
        EXPECT_TRUE(sample.precise) << i;
        EXPECT_EQ(sample.phase, steps[i].phase) << i;
        EXPECT_EQ(sample.momentum, steps[i].momentum) << i;
        EXPECT_DOUBLE_EQ(sample.delta, steps[i].delta) << i;
    }
}

} // namespace
