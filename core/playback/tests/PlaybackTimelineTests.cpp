/*
 * Checks that a PlaybackTimeline cleans up raw player numbers in its constructor, and that
 * canSeek(), fraction() and target() then work from the cleaned values. A duration that is not
 * finite and positive becomes absent and takes the ranges with it, which also ends seeking. The
 * tables hold raw inputs beside expected results, and the loops print enough of a row to identify
 * a failure.
 */
#include <core/playback/PlaybackTimeline.h>

#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;
using Range = PlaybackTimeline::Range;

TEST(PlaybackTimeline, SanitisesRawPlayerValues)
{
    // Ranges need finite bounds before clipping: {10, infinity} is dropped, not cut to {10, 200}.
    // They must still have length afterwards, so {200, 250} against a duration of 200 goes too.
    // Elapsed falls back to 0 when negative or non-finite, but is not capped by the duration.
    struct Case {
        const char* name;
        double elapsed;
        double duration;
        std::vector<Range> ranges;
        double expectedElapsed;
        std::optional<double> expectedDuration;
        std::vector<Range> expectedRanges;
    };
    // clang-format off
    const Case cases[] = {
        {"negative elapsed", -3, 200, {}, 0, 200, {}},
        {"notANumber elapsed", notANumber, 200, {{0, 200}}, 0, 200, {{0, 200}}},
        {"infinite elapsed", infinity, 200, {}, 0, 200, {}},
        {"elapsed beyond duration is kept", 250, 200, {}, 250, 200, {}},
        {"zero duration", 5, 0, {{0, 10}}, 5, std::nullopt, {}},
        {"negative duration", 5, -1, {{0, 10}}, 5, std::nullopt, {}},
        {"infinite duration", 5, infinity, {{0, 10}}, 5, std::nullopt, {}},
        {"notANumber duration", 5, notANumber, {{0, 10}}, 5, std::nullopt, {}},
        {"clipped and sorted", 0, 200, {{150, 250}, {-5, 20}}, 0, 200, {{0, 20}, {150, 200}}},
        {"empty and non-finite dropped", 0, 200, {{30, 30}, {10, infinity}, {notANumber, 5}, {-infinity, 5}, {40, 30}, {1, 2}},
         0, 200, {{1, 2}}},
        {"range beyond the end dropped", 0, 200, {{200, 250}, {250, 300}}, 0, 200, {}},
        {"overlaps stay separate, equal starts keep order", 0, 100, {{50, 60}, {10, 40}, {10, 30}, {20, 70}},
         0, 100, {{10, 40}, {10, 30}, {20, 70}, {50, 60}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        const PlaybackTimeline timeline(c.elapsed, c.duration, c.ranges);
        EXPECT_EQ(timeline.elapsed(), c.expectedElapsed) << c.name;
        EXPECT_EQ(timeline.duration(), c.expectedDuration) << c.name;
        EXPECT_EQ(timeline.ranges(), c.expectedRanges) << c.name;
        // Seeking needs both a duration and a surviving range, so the expected flag follows from
        // the other two columns.
        EXPECT_EQ(timeline.canSeek(), c.expectedDuration.has_value() && !c.expectedRanges.empty()) << c.name;
    }
}

TEST(PlaybackTimeline, FractionIsElapsedOverDurationWithinUnitRange)
{
    struct Case {
        double elapsed;
        double duration;
        double expected;
    };
    // 250 / 200 is 1.25 and is held at 1. The quotient in the last row overflows a double to
    // infinity and must still end at 1.
    const Case cases[] = {
        {50, 200, 0.25}, {250, 200, 1}, {0, 200, 0}, {-3, 200, 0}, {50, 0, 0}, {50, infinity, 0}, {1e308, 1e-308, 1},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(PlaybackTimeline(c.elapsed, c.duration, {}).fraction(), c.expected)
            << c.elapsed << " / " << c.duration;
    }
    EXPECT_EQ(PlaybackTimeline().fraction(), 0);
}

TEST(PlaybackTimeline, TargetSnapsToTheNearestSeekableEndpoint)
{
    const PlaybackTimeline gapped(0, 200, {{0, 20}, {150, 200}});
    const PlaybackTimeline midway(0, 100, {{0, 40}, {60, 100}});
    struct Case {
        const PlaybackTimeline* timeline;
        double fraction;
        std::optional<double> expected;
    };
    // The fraction is limited to 0..1, multiplied by the duration, and moved to an endpoint if it
    // lands in a gap. Infinity is refused, although the finite 7 is merely limited to 1.
    const Case cases[] = {
        {&gapped, 0.5, 150},  // 100 s: the second start is 50 s away, the first end 80 s
        {&gapped, 0.43, 150}, // 86 s: 64 s to 150 against 66 s to 20
        {&gapped, 0.2, 20},   // 40 s
        {&gapped, 0.05, 10},  // inside the first range
        {&gapped, 1, 200},    // the full duration
        {&gapped, 7, 200},    // above 1 counts as the full duration
        {&gapped, -0.5, 0},   // below 0 counts as 0
        {&gapped, infinity, std::nullopt},
        {&gapped, notANumber, std::nullopt},
        {&midway, 0.5, 40}, // 50 s is 10 s from both; the earlier endpoint wins
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.timeline->target(c.fraction), c.expected) << c.fraction;
    }
}

TEST(PlaybackTimeline, NothingSeekableGivesNoTarget)
{
    // Two ways to end up without ranges: none given, or one given but discarded along with the
    // zero duration.
    EXPECT_EQ(PlaybackTimeline(-3, 200, {}).target(0.5), std::nullopt);
    EXPECT_EQ(PlaybackTimeline(0, 0, {{0, 10}}).target(0.5), std::nullopt);
    EXPECT_FALSE(PlaybackTimeline().canSeek());
}
