/*
 * Pins the time and level arithmetic around playback: the delay before a selected track counts as
 * ready, the volume ramp, the fixed output gain and the column transition times. Times are passed
 * in as plain numbers, so no test waits on a real clock. Exact comparison guards constants and bit
 * patterns, while the ramp table and the totals allow rounding.
 */
#include <core/playback/PlaybackTiming.h>

#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace ferrotune;
using namespace ferrotune::testing;

TEST(SelectionGrace, CountsDownTwoSecondsForTheArmedTrack)
{
    SelectionGrace grace;
    EXPECT_EQ(grace.progress(10), std::nullopt);
    EXPECT_FALSE(grace.isReady("A", 100));

    // Progress is the time since arming divided by 2 s and limited to 0..1: at 11.5 it is 1.5 / 2
    // = 0.75, and at 9, before the arming time, it is 0.
    grace.arm("A", 10);
    const std::pair<double, double> progress[] = {{9, 0}, {10, 0}, {11, 0.5}, {11.5, 0.75}, {12, 1}, {13, 1}};
    for (auto [now, expected] : progress) {
        EXPECT_EQ(grace.progress(now), expected) << now;
    }
    EXPECT_FALSE(grace.isReady("A", 11.999));
    EXPECT_TRUE(grace.isReady("A", 12));
    EXPECT_FALSE(grace.isReady("B", 12));

    // Arming again replaces both the track and the start time, so A is unready even at 30 while B
    // is ready at 20 + 2.
    grace.arm("B", 20);
    EXPECT_FALSE(grace.isReady("A", 30));
    EXPECT_TRUE(grace.isReady("B", 22));

    grace.cancel();
    EXPECT_EQ(grace.progress(12), std::nullopt);
    EXPECT_FALSE(grace.isReady("B", 30));
    EXPECT_EQ(grace, SelectionGrace{});
}

TEST(AudioFade, SmoothstepRamp)
{
    struct Case {
        AudioFade fade;
        double elapsed;
        float expected;
    };
    // With t = elapsed / duration limited to 0..1, the curve is t * t * (3 - 2t). The zero
    // duration in the first row is raised to 0.001, so 0.0005 is halfway and gives 0.5 * 0.5 =
    // 0.25. A notANumber elapsed counts as the start.
    const Case cases[] = {
        {{0, 0.5f, 0}, 0.0005, 0.25f},      {{0, 0.5f, 0}, 1, 0.5f},    {{1, 0, 0.18}, 0, 1},    {{1, 0, 0.18}, -1, 1},
        {{1, 0, 0.18}, notANumber, 1},      {{1, 0, 0.18}, 0.09, 0.5f}, {{1, 0, 0.18}, 0.18, 0}, {{1, 0, 0.18}, 5, 0},
        {{0, 1, 1}, 0.25, 0.15625f}, // 0.0625 * 2.5
        {{0, 1, notANumber}, 0.0005, 0.5f},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(c.fade.volume(c.elapsed), c.expected)
            << c.fade.from << "->" << c.fade.to << " at " << c.elapsed;
    }
}

TEST(AudioFade, DurationIsAtLeastOneMillisecond)
{
    const std::pair<double, double> cases[] = {
        {0, 0.001}, {-1, 0.001}, {notANumber, 0.001}, {0.18, 0.18}, {infinity, infinity}};
    for (auto [given, expected] : cases) {
        EXPECT_EQ(AudioFade(0, 1, given).duration, expected) << given;
    }
}

TEST(AudioFade, BlendsInSinglePrecision)
{
    // The curve value is rounded to a float before the blend: t = 1/3 gives
    // s = 7/27, which a double blend would not reproduce bit for bit.
    const AudioFade fade(0.1f, 0.9f, 3);
    const float s = static_cast<float>(7.0 / 27.0);
    // EXPECT_FLOAT_EQ would accept a difference in the last bits, which is exactly what this test
    // has to notice.
    EXPECT_EQ(fade.volume(1), 0.1f + (0.9f - 0.1f) * s);
}

TEST(PlaybackOutputPolicy, BaseGainIsMinusSixDecibels)
{
    EXPECT_EQ(PlaybackOutputPolicy::attenuationDB, -6.0);
    EXPECT_EQ(PlaybackOutputPolicy::baseGain, static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
    EXPECT_EQ(PlaybackOutputPolicy::baseGain, 0.50118721f);
}

TEST(PlaybackTransitionTiming, SlowLookupsOverlapTheColumns)
{
    // The threshold includes 0.65 itself, and a lookup of 100 gives the same times. Overlapped,
    // the total is the longest column, 0.20; in sequence it is the sum, 0.15 + 0.18 + 0.27 = 0.60.
    const PlaybackTransitionTiming overlapped(0.65);
    EXPECT_EQ(overlapped, (PlaybackTransitionTiming(100)));
    EXPECT_EQ(overlapped.group, 0.14);
    EXPECT_EQ(overlapped.collection, 0.16);
    EXPECT_EQ(overlapped.track, 0.20);
    EXPECT_TRUE(overlapped.overlapColumns);
    EXPECT_DOUBLE_EQ(overlapped.total(), 0.20);

    // Non-finite lookups do not count as slow, so infinity gets the sequential times although it
    // exceeds 0.65.
    for (const double lookup : {0.6499, 0.0, -1.0, infinity, -infinity, notANumber}) {
        const PlaybackTransitionTiming sequential(lookup);
        EXPECT_EQ(sequential.group, 0.15) << lookup;
        EXPECT_EQ(sequential.collection, 0.18) << lookup;
        EXPECT_EQ(sequential.track, 0.27) << lookup;
        EXPECT_FALSE(sequential.overlapColumns) << lookup;
        EXPECT_DOUBLE_EQ(sequential.total(), 0.60) << lookup;
    }
}
