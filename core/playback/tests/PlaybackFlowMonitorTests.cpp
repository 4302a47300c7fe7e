/*
 * Drives the monitor that watches whether playback moves and says when to nudge or give up. begin
 * sets the clock and position; each sample then either counts as progress and restarts the stall
 * clock, or adds idle time. Enough idle time with enough buffer yields one startBuffered before
 * the first advance or one resumeBuffered after it, and reaching the timeout yields timeout. All
 * times are passed in as seconds, so samples must be fed in the order the test means.
 */
#include <core/playback/PlaybackFlowMonitor.h>

#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace ferrotune;
using namespace ferrotune::testing;
using Action = PlaybackFlowMonitor::Action;
using FlowResult = PlaybackFlowMonitor::Result;

namespace {

// One player sample; defaults describe a ready, playing item that keeps up.
struct Sample {
    double now;
    double position;
    bool ready = true;
    bool playing = true;
    // Above both the initial buffer of 2 used here and the 4 s needed to resume, so the buffer
    // holds nothing back unless a test lowers it.
    double buffer = 10;
    std::optional<double> remaining = std::nullopt;
    bool keepUp = true;
};

// Names the fields once in the order sample expects; several neighbours share a type, so a swap
// would still compile.
FlowResult feed(PlaybackFlowMonitor& monitor, const Sample& s)
{
    return monitor.sample(s.now, s.position, s.ready, s.playing, s.buffer, s.remaining, s.keepUp);
}

} // namespace

TEST(PlaybackFlowMonitor, InitialBufferIsSanitised)
{
    // Finite values are raised to at least 1. Values that aren't finite become 2, and that check
    // comes first: negative infinity gives 2, not 1.
    const std::pair<double, double> cases[] = {{0.2, 1},      {-5, 1},        {2, 2},         {3.5, 3.5},
                                               {infinity, 2}, {-infinity, 2}, {notANumber, 2}};
    for (auto [given, expected] : cases) {
        EXPECT_EQ(PlaybackFlowMonitor(15, given).initialBuffer(), expected) << given;
    }
    // The timeout, unlike the buffer, is kept as given.
    EXPECT_EQ(PlaybackFlowMonitor(-1, 2).timeout(), -1);
}

TEST(PlaybackFlowMonitor, FirstStartIsNudgedOnceFromTheBuffer)
{
    PlaybackFlowMonitor monitor(15, 2);
    monitor.begin(0, 0);
    // Up to 0.7 s idle is too short for a nudge, though the 3 s buffer already exceeds the 2 s
    // needed. The sample at 0.8 is the first to pass.
    for (int tick = 1; tick <= 7; ++tick) {
        EXPECT_EQ(feed(monitor, {tick / 10.0, 0, true, false, 3}), (FlowResult{false, Action::none})) << tick;
    }
    EXPECT_EQ(feed(monitor, {0.8, 0, true, false, 3}), (FlowResult{false, Action::startBuffered}));
    // The nudge is given once: without an advance, more waiting doesn't repeat it.
    for (int tick = 9; tick <= 30; ++tick) {
        EXPECT_EQ(feed(monitor, {tick / 10.0, 0, true, false, 3}), (FlowResult{false, Action::none})) << tick;
    }
}

TEST(PlaybackFlowMonitor, StartWaitsForTheInitialBuffer)
{
    PlaybackFlowMonitor monitor(15, 2);
    monitor.begin(0, 0);
    // A sample refused for lack of buffer doesn't use up the nudge; it comes as soon as the buffer
    // reaches exactly 2.
    EXPECT_EQ(feed(monitor, {1, 0, true, false, 1.9}).action, Action::none);
    EXPECT_EQ(feed(monitor, {1.1, 0, true, false, 2}).action, Action::startBuffered);
}

TEST(PlaybackFlowMonitor, StallOfAPlayingSongResumesThenTimesOut)
{
    PlaybackFlowMonitor monitor(15, 2);
    monitor.begin(0, 0);
    // Advancing every 0.1 s.
    for (int tick = 1; tick <= 10; ++tick) {
        EXPECT_EQ(feed(monitor, {tick / 10.0, tick / 10.0}), (FlowResult{true, Action::none})) << tick;
    }
    // The position sticks at 1.0, last advance at 1.0.
    EXPECT_TRUE(feed(monitor, {1.4, 1.0}).advancing);
    // Advancing holds for a short pause: 0.4 s after the last advance it is still true, at 0.5 s
    // it is not.
    EXPECT_EQ(feed(monitor, {1.5, 1.0}), (FlowResult{false, Action::none}));
    EXPECT_EQ(feed(monitor, {1.7, 1.0, true, true, 3.9}), (FlowResult{false, Action::none}));
    // 0.75 s idle, but less than 4 s buffered.
    EXPECT_EQ(feed(monitor, {1.8, 1.0, true, true, 3.9}), (FlowResult{false, Action::none}));
    // The idle time was long enough before; the buffer reaching 4 s releases the resume.
    EXPECT_EQ(feed(monitor, {1.9, 1.0, true, true, 4.0}), (FlowResult{false, Action::resumeBuffered}));
    EXPECT_EQ(feed(monitor, {2.0, 1.0, true, true, 8.0}), (FlowResult{false, Action::none}));
    // The timeout counts from the last advance at 1.0, not from the resume at 1.9: 14.99 s is too
    // short and 16.0 gives exactly 15. It then repeats on the next sample.
    EXPECT_EQ(feed(monitor, {15.99, 1.0}), (FlowResult{false, Action::none}));
    EXPECT_EQ(feed(monitor, {16.0, 1.0}), (FlowResult{false, Action::timeout}));
    EXPECT_EQ(feed(monitor, {17.0, 1.0}), (FlowResult{false, Action::timeout}));
    // An advance after the stall allows one more resume later.
    EXPECT_EQ(feed(monitor, {17.1, 1.2}), (FlowResult{true, Action::none}));
    EXPECT_EQ(feed(monitor, {18.0, 1.2}), (FlowResult{false, Action::resumeBuffered}));
}

TEST(PlaybackFlowMonitor, ProgressRules)
{
    struct Case {
        const char* name;
        Sample after;      // at now 1, after advancing to position 10 at now 0.5
        bool counted;      // the sample counts as progress (stall clock restarted at 1)
        bool resetToStart; // the sample jumped back: the next resume is a start
    };
    // Small moves are ignored in both directions: 0.004 s forward and 0.05 s back leave the stall
    // clock at 0.5. A jump back of 0.2 s restarts the clock and also clears hasAdvanced, as if the
    // song began anew. Moves while not ready, or to NaN, don't count.
    const Case cases[] = {
        {"advance of 0.004 s", {1, 10.004}, false, false},
        {"advance of 0.01 s", {1, 10.01}, true, false},
        {"jump back of 0.05 s", {1, 9.95}, false, false},
        {"jump back of 0.2 s", {1, 9.8}, true, true},
        {"advance while not ready", {1, 12, false}, false, false},
        {"non-finite position", {1, notANumber}, false, false},
    };
    for (const auto& c : cases) {
        PlaybackFlowMonitor monitor(15, 2);
        monitor.begin(0, 0);
        feed(monitor, {0.5, 10});
        ASSERT_TRUE(monitor.hasAdvanced());
        const FlowResult result = feed(monitor, c.after);
        EXPECT_EQ(monitor.lastAdvance(), c.counted ? 1 : 0.5) << c.name;
        EXPECT_EQ(monitor.hasAdvanced(), !c.resetToStart) << c.name;
        if (c.resetToStart) {
            EXPECT_EQ(result, (FlowResult{false, Action::none})) << c.name;
            // 0.8 s after the restart at 1, with the position unchanged at 9.8. The action is
            // startBuffered rather than resumeBuffered because hasAdvanced was cleared.
            EXPECT_EQ(feed(monitor, {1.8, 9.8, true, false}).action, Action::startBuffered) << c.name;
        }
    }
}

TEST(PlaybackFlowMonitor, RemainingTimeLimitsTheResumeTarget)
{
    struct Case {
        std::optional<double> remaining;
        double buffer;
        Action expected;
    };
    // The buffer needed is 4 s or the time remaining, whichever is smaller: with 1.2 s left, 1.2
    // is enough and 1.1 is not. With 0.03 s left, or a negative or NaN remainder, no resume comes
    // however full the buffer is.
    const Case cases[] = {
        {1.2, 1.2, Action::resumeBuffered},
        {1.2, 1.1, Action::none},
        {0.03, 5, Action::none},
        {std::nullopt, 3.9, Action::none},
        {std::nullopt, 4, Action::resumeBuffered},
        {-1, 10, Action::none},
        {notANumber, 10, Action::none},
    };
    for (const auto& c : cases) {
        PlaybackFlowMonitor monitor(15, 2);
        monitor.begin(0, 0);
        // One advance first, so the later stall of 0.9 s asks for a resume and not a start.
        feed(monitor, {0.1, 0.1});
        EXPECT_EQ(feed(monitor, {1, 0.1, true, true, c.buffer, c.remaining}), (FlowResult{false, c.expected}))
            << c.remaining.value_or(-99) << " " << c.buffer;
    }
}

TEST(PlaybackFlowMonitor, NoNudgeWhileNotReadyOrNotKeepingUp)
{
    PlaybackFlowMonitor monitor(15, 2);
    monitor.begin(0, 0);
    // The position moved to 0.5, but a sample that isn't ready can't count as the first advance.
    EXPECT_EQ(feed(monitor, {1, 0.5, false, false, 5}), (FlowResult{false, Action::none}));
    EXPECT_FALSE(monitor.hasAdvanced());
    EXPECT_EQ(feed(monitor, {1.1, 0, true, false, 5, std::nullopt, false}), (FlowResult{false, Action::none}));
    // Neither blocked sample used up the nudge, so it comes once the item is ready and keeps up.
    EXPECT_EQ(feed(monitor, {1.2, 0, true, false, 5}).action, Action::startBuffered);
}

TEST(PlaybackFlowMonitor, ClockOddities)
{
    // A clock reading before the last advance counts as no idle time.
    PlaybackFlowMonitor monitor(15, 2);
    monitor.begin(10, 0);
    EXPECT_EQ(feed(monitor, {5, 0, true, false, 5}), (FlowResult{false, Action::none}));
    EXPECT_EQ(feed(monitor, {notANumber, 0, true, false, 5}), (FlowResult{false, Action::none}));
    // A timeout of zero fires on every sample that gets that far.
    PlaybackFlowMonitor immediate(0, 2);
    immediate.begin(0, 0);
    // Zero idle time already reaches a timeout of 0.
    EXPECT_EQ(feed(immediate, {0, 0}), (FlowResult{false, Action::timeout}));
    // begin with a non-finite position starts from 0.
    monitor.begin(0, infinity);
    EXPECT_EQ(monitor.lastPosition(), 0);
}
