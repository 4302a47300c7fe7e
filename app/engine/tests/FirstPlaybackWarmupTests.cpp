// The first-playback gate on virtual time, over a scripted silent output; and
// the real silent output on the null audio device.

#include <app/engine/FirstPlaybackWarmup.h>

#include <testsupport/MediaEvents.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;
using Phase = FirstPlaybackWarmup::Phase;

namespace {

// A silent output whose start the test answers (or never answers).
struct ScriptedOutput {
    // Completions are kept after use, so the size counts the start requests, and a test can answer
    // one long after the output was stopped.
    std::vector<std::function<void(bool)>> starts;
    int stops = 0;
    // Set by the request itself and not by its answer, so it is already true while a start is
    // still unreported.
    bool running = false;

    FirstPlaybackWarmup::StartOutput start()
    {
        return [this](std::function<void(bool)> completion) {
            running = true;
            starts.push_back(std::move(completion));
        };
    }
    FirstPlaybackWarmup::StopOutput stop()
    {
        return [this] {
            running = false;
            ++stops;
        };
    }
};

struct WarmupFixture : ::testing::Test {
    ManualClock clock;
    ManualScheduler scheduler{clock};
    ScriptedOutput output;
    // The closures from output hold a pointer to it, and the scheduler is passed in as well, so
    // this member must come after both: it is then built last and destroyed before them.
    FirstPlaybackWarmup warmup{output.start(), output.stop(), scheduler};
    int readyCalls = 0;

    std::function<void()> ready()
    {
        return [this] { ++readyCalls; };
    }
    // The output's answer reaches the warm-up on a later turn of the event loop.
    void answer(bool started)
    {
        // A failed assertion leaves only this helper, not the calling test; it keeps back() from
        // being called on an empty vector.
        ASSERT_FALSE(output.starts.empty());
        output.starts.back()(started);
        drainEvents();
    }
};

} // namespace

TEST_F(WarmupFixture, TheGateOpensFourTenthsAfterTheOutputStartedAndTheSilenceEndsAtOneAndAHalfSeconds)
{
    EXPECT_FALSE(warmup.allowPlayback(ready()));
    EXPECT_EQ(warmup.phase(), Phase::waiting);
    EXPECT_EQ(output.starts.size(), 1u);
    scheduler.advance(0.1);
    answer(true);
    // The output answered at 0.1 s, so the gate is due at 0.5 s. This step reaches 0.49 s and the
    // next one 0.51 s.
    scheduler.advance(0.39);
    EXPECT_EQ(readyCalls, 0);
    scheduler.advance(0.02);
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(warmup.phase(), Phase::ready);
    // The gate does not stop the silence under the first notes.
    EXPECT_TRUE(output.running);
    EXPECT_TRUE(warmup.allowPlayback(ready()));
    // The clock goes from 0.51 to 1.49 s, then to 1.51 s. The silence is measured from the
    // request: one and a half seconds from the answer at 0.1 s would still be running at 1.6 s.
    scheduler.advance(0.98);
    EXPECT_TRUE(output.running);
    scheduler.advance(0.02);
    EXPECT_FALSE(output.running);
    EXPECT_EQ(readyCalls, 1);
}

TEST_F(WarmupFixture, AnOutputThatNeverReportsOpensTheGateAtTheDeadlineWithTheOutputStopped)
{
    warmup.allowPlayback(ready());
    // With no answer at all, the checks at 0.59 and 0.61 s enclose the deadline.
    scheduler.advance(0.59);
    EXPECT_EQ(readyCalls, 0);
    scheduler.advance(0.02);
    EXPECT_EQ(readyCalls, 1);
    EXPECT_FALSE(output.running);
    // A late report of the output changes nothing.
    answer(true);
    scheduler.advance(1);
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(warmup.phase(), Phase::ready);
}

TEST_F(WarmupFixture, AnOutputThatCannotStartOpensTheGateAtOnce)
{
    warmup.allowPlayback(ready());
    // Virtual time does not move in this test, so a gate that waited for any timer would fail the
    // next check.
    answer(false);
    EXPECT_EQ(readyCalls, 1);
    EXPECT_EQ(warmup.phase(), Phase::ready);
    EXPECT_FALSE(output.running);
}

TEST_F(WarmupFixture, OnlyTheLatestWaitingClosureRunsAndOnlyOnce)
{
    int first = 0;
    warmup.allowPlayback([&] { ++first; });
    EXPECT_FALSE(warmup.allowPlayback(ready()));
    EXPECT_EQ(output.starts.size(), 1u);
    answer(true);
    // Two seconds pass both the gate and the end of the silence, so a second run of the closure at
    // either point would be counted.
    scheduler.advance(2);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(readyCalls, 1);
}

TEST_F(WarmupFixture, EndingUnfinishedReturnsToIdleAndIgnoresTheOldWarmupsReports)
{
    warmup.allowPlayback(ready());
    warmup.end(false);
    EXPECT_EQ(warmup.phase(), Phase::idle);
    EXPECT_FALSE(output.running);
    // This answers the start of the warm-up that was ended; taking it for a live one would open
    // the gate and run the dropped closure.
    answer(true);
    scheduler.advance(2);
    EXPECT_EQ(readyCalls, 0);
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // The next request warms up again.
    EXPECT_FALSE(warmup.allowPlayback(ready()));
    EXPECT_EQ(output.starts.size(), 2u);
    answer(false);
    EXPECT_EQ(readyCalls, 1);
}

TEST_F(WarmupFixture, ACompletedWarmupStaysOpenWithoutStartingTheOutput)
{
    warmup.allowPlayback(ready());
    answer(true);
    scheduler.advance(0.4);
    // Ended at 0.4 s, well before the silence would stop by itself, so the stopped output below is
    // the work of this call.
    warmup.end(true);
    EXPECT_FALSE(output.running);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(warmup.allowPlayback(ready()));
    }
    EXPECT_EQ(output.starts.size(), 1u);
    EXPECT_EQ(warmup.phase(), Phase::completed);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(WarmupFixture, DestroyingAWaitingWarmupStopsTheOutputAndRunsNothingLater)
{
    // A second warm-up on the same scripted output. The fixture's own one stays idle, so the last
    // start recorded belongs to this one.
    auto owned = std::make_unique<FirstPlaybackWarmup>(output.start(), output.stop(), scheduler);
    owned->allowPlayback(ready());
    // The copy outlives the warm-up, as a real output's pending report may; calling it after the
    // destruction must touch nothing of the destroyed object.
    auto completion = output.starts.back();
    owned.reset();
    EXPECT_FALSE(output.running);
    completion(true);
    drainEvents();
    scheduler.advance(2);
    EXPECT_EQ(readyCalls, 0);
}

TEST(StartupSilenceOutput, StartsOnTheNullOutputAndStops)
{
    StartupSilenceOutput output(nullAudioOutput());
    std::vector<bool> reports;
    output.start([&](bool started) { reports.push_back(started); });
    ASSERT_TRUE(waitUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports, std::vector<bool>{true});
    EXPECT_TRUE(output.isRunningForTest());
    output.stop();
    EXPECT_FALSE(output.isRunningForTest());

    // Again, and a stop before the report: nothing is reported.
    output.start([&](bool started) { reports.push_back(started); });
    // The stop comes before the event loop has turned, so the report of this start is still
    // outstanding and has to be dropped.
    output.stop();
    drainEvents(300ms);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_FALSE(output.isRunningForTest());
}

TEST(StartupSilenceOutput, StoppingEndsTheSilentPlayersInstanceAndAStartMakesAnother)
{
    // The checks below count mpv threads, so one left by an earlier test would make the count
    // positive without this output having started.
    ASSERT_EQ(mpvThreadsAtRest(), 0) << "an earlier instance outlived its player";
    StartupSilenceOutput output(nullAudioOutput());
    for (int round = 0; round < 2; ++round) {
        // Declared anew for each round, so the second wait cannot be met by the first round's
        // report.
        bool started = false;
        output.start([&](bool reported) { started = reported; });
        ASSERT_TRUE(waitUntil([&] { return started; })) << "round " << round;
        EXPECT_GT(mpvThreadCount(), 0);
        output.stop();
        // Nothing of mpv stays behind a silence that has ended.
        EXPECT_TRUE(waitUntil([] { return mpvThreadCount() == 0; })) << "round " << round;
    }
}
