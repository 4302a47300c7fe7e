/*
 * Tests how stretches in which the main thread stays away from its poll are found, judged and
 * reported. The early tests feed fixed text, looks and times to the parser, the idle test, the
 * tracker and the judge, so their figures are exact. The last two run the real meter on the test's
 * own main thread: the meter takes looks while the thread spins or sleeps in poll, and the guard
 * turns an overlong hold into a SmokeFailure. There the order matters, since a hold must have been
 * seen by the meter before the guard is asked.
 */
#include <app/selfcheck/MainThreadHolds.h>
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeHoldGuard.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/selfcheck/tests/CapturedOutput.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <time.h>

#include <optional>

namespace ferrotune {
namespace {

TEST(MainThreadHoldsTest, ALookIsReadFromTheThreadsStatWaitChannelAndSchedstat)
{
    // The second schedstat field is the run-queue wait in nanoseconds: 7000000 gives 0.007 s. The
    // state is the letter after the last closing parenthesis, since a thread name may hold spaces
    // and parentheses itself. A row without a state expects no look at all.
    const struct {
        const char* name;
        const char* stat;
        const char* waitChannel;
        const char* schedstat;
        std::optional<char> state;
        const char* channel;
        double wait;
    } cases[] = {
        {"asleep in poll", "4242 (ferrotune) S 1 4242 4242 0 -1 4194560 2890", "do_sys_poll", "51203 7000000 9\n", 'S',
         "do_sys_poll", 0.007},
        {"a name with spaces and parentheses", "17 (Qt (bg) pool) R 1 17", "0\n", "1 2500000000 3", 'R', "0", 2.5},
        {"in the disk", "9 (x) D 1", "folio_wait_bit_common", "1 0 1", 'D', "folio_wait_bit_common", 0},
        {"no closing parenthesis", "9 (x S 1", "0", "1 0 1", std::nullopt, "", 0},
        {"nothing after the name", "9 (x)", "0", "1 0 1", std::nullopt, "", 0},
        {"a state that is no letter", "9 (x) 3 1", "0", "1 0 1", std::nullopt, "", 0},
        {"an unreadable schedstat", "9 (x) S 1", "do_sys_poll", "", std::nullopt, "", 0},
        {"an empty stat (the thread ended)", "", "", "", std::nullopt, "", 0},
    };
    for (const auto& test : cases) {
        const std::optional<ThreadLook> look =
            threadLookFromProc(QByteArray(test.stat), QByteArray(test.waitChannel), QByteArray(test.schedstat));
        ASSERT_EQ(look.has_value(), test.state.has_value()) << test.name;
        if (look) {
            EXPECT_EQ(look->state, *test.state) << test.name;
            EXPECT_EQ(look->waitChannel, QByteArray(test.channel)) << test.name;
            EXPECT_DOUBLE_EQ(look->runQueueWait, test.wait) << test.name;
        }
    }
}

TEST(MainThreadHoldsTest, OnlyASleepInPollSelectOrEpollIsIdle)
{
    // Idle takes both a sleeping state and a poll-like channel: 'R' or 'D' with a poll channel is
    // not idle, nor is 'S' in a futex. The suffixed name shows that the channel need not equal a
    // bare function name.
    const struct {
        char state;
        const char* channel;
        bool idle;
    } cases[] = {
        {'S', "do_sys_poll", true},
        {'S', "poll_schedule_timeout.constprop.0", true},
        {'S', "do_epoll_wait", true},
        {'S', "ep_poll", true},
        {'S', "do_select", true},
        {'R', "poll_schedule_timeout.constprop.0", false},
        {'S', "futex_wait_queue", false},
        {'S', "hrtimer_nanosleep", false},
        {'S', "0", false},
        {'S', "", false},
        {'D', "do_sys_poll", false},
        {'D', "folio_wait_bit_common", false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(idleInPoll(ThreadLook{test.state, QByteArray(test.channel), 0}), test.idle)
            << test.state << " " << test.channel;
    }
}

// The wait passed to these helpers is a running total in seconds, not the wait of one look; a
// hold's share is the difference between two totals.
ThreadLook polling(double wait)
{
    return ThreadLook{'S', QByteArrayLiteral("do_sys_poll"), wait};
}

ThreadLook busy(double wait)
{
    return ThreadLook{'R', QByteArrayLiteral("0"), wait};
}

ThreadLook blocked(double wait)
{
    return ThreadLook{'S', QByteArrayLiteral("futex_wait_queue"), wait};
}

TEST(MainThreadHoldsTest, LooksAwayFromThePollFoldIntoOneHoldEndedByTheNextLookInIt)
{
    HoldTracker tracker;
    EXPECT_FALSE(tracker.look(10.000, polling(1.0)));
    EXPECT_FALSE(tracker.look(10.001, polling(1.0))) << "idle in poll is no hold";
    EXPECT_FALSE(tracker.current());
    EXPECT_FALSE(tracker.look(10.002, busy(1.0)));
    EXPECT_FALSE(tracker.look(10.300, blocked(1.1)));
    EXPECT_FALSE(tracker.look(10.400, blocked(1.1)));
    // The hold runs from the first look away to the latest one: 10.400 - 10.002 = 0.398 s.
    const std::optional<MainThreadHold> going = tracker.current();
    ASSERT_TRUE(going);
    EXPECT_NEAR(going->span(), 0.398, 1e-9);
    // The look back in the poll closes the hold at its own time, so the span grows to 10.602 -
    // 10.002 = 0.6 s. The waiting total rose from 1.0 to 1.25, which leaves 0.6 - 0.25 = 0.35 s of
    // its own. Two futex looks against one running look put the futex first.
    const std::optional<MainThreadHold> ended = tracker.look(10.602, polling(1.25));
    ASSERT_TRUE(ended);
    EXPECT_NEAR(ended->start, 10.002, 1e-9);
    EXPECT_NEAR(ended->span(), 0.6, 1e-9);
    EXPECT_NEAR(ended->runQueueWait(), 0.25, 1e-9);
    EXPECT_NEAR(ended->own(), 0.35, 1e-9);
    EXPECT_EQ(ended->kinds, QStringLiteral("S:futex_wait_queue,R")) << "the most frequent first";
    EXPECT_FALSE(tracker.current());
    EXPECT_FALSE(tracker.look(10.603, polling(1.25)));
}

// An absent wait stands for a run-queue figure that could not be read when the stage began.
SmokeStageMark mark(const char* name, double at, std::optional<double> wait, bool exempt = false)
{
    return SmokeStageMark{QString::fromUtf8(name), MainThreadReading{at, wait}, exempt};
}

MainThreadHold hold(double start, double end, double waitAtStart, double waitAtEnd)
{
    return MainThreadHold{start, end, waitAtStart, waitAtEnd, QStringLiteral("R")};
}

// Over 0.5 s of its own fails; the run-queue wait is the only time forgiven,
// and an exempt stage's share is not judged.
TEST(MainThreadHoldsTest, AHoldFailsWhenItsOwnTimeOutsideExemptStagesPassesTheLimit)
{
    // A stage lasts from its mark to the next one, and the last has no end. The wait at each mark
    // lets a hold that crosses it be split into parts, each with its own share of waiting.
    const std::vector<SmokeStageMark> stages = {mark("launch", 1.0, 0.0), mark("layout", 5.0, 0.1),
                                                mark("wheel suites", 6.0, 0.2, true), mark("first grace", 8.0, 0.3)};
    // From 4.2 to 5.5 the hold has 0.8 s in launch, less the 0.1 s waited by the border, and 0.5 s
    // in layout: 0.7 + 0.5 = 1.2, named after launch. From 5.8 to 7.5 just the 0.2 s before the
    // exempt stage count, less 0.1 s of waiting. A hold of exactly 0.5 s of its own still passes.
    const struct {
        const char* name;
        MainThreadHold hold;
        bool fails;
        const char* stage;
        double own;
    } cases[] = {
        {"busy 0.6 s", hold(2.0, 2.6, 0.0, 0.0), true, "launch", 0.6},
        {"0.45 s of its own", hold(2.0, 2.45, 0.0, 0.0), false, "launch", 0.45},
        {"1 s, half of it waiting for a processor", hold(2.0, 3.0, 0.0, 0.5), false, "launch", 0.5},
        {"1 s, 0.4 s of it waiting", hold(2.0, 3.0, 0.0, 0.4), true, "launch", 0.6},
        {"across a border, named after the larger part", hold(4.7, 5.5, 0.1, 0.1), true, "layout", 0.8},
        {"the wait counted where it fell", hold(4.2, 5.5, 0.0, 0.1), true, "launch", 1.2},
        {"mostly in an exempt stage", hold(5.8, 7.5, 0.1, 0.2), false, "layout", 0.1},
        {"before the first stage", hold(0.2, 0.9, 0.0, 0.0), true, "launch", 0.7},
        {"the last stage", hold(8.5, 9.5, 0.3, 0.3), true, "first grace", 1.0},
    };
    for (const auto& test : cases) {
        const HoldJudgement judgement = judgeHold(test.hold, stages, 0.5);
        EXPECT_EQ(judgement.fails, test.fails) << test.name;
        EXPECT_EQ(judgement.stage, QString::fromUtf8(test.stage)) << test.name;
        EXPECT_NEAR(judgement.own, test.own, 1e-9) << test.name;
    }
    // Without the figure at a border nothing is forgiven up to it.
    const HoldJudgement unread = judgeHold(hold(4.0, 5.2, 0.0, 0.1), {mark("a", 1.0, 0.0), mark("b", 5.0, std::nullopt)}, 0.5);
    // The border at 5.0 has no figure, so the first 1.0 s counts in full and the 0.1 s of waiting
    // comes off the 0.2 s after it: 1.0 + 0.1 = 1.1.
    EXPECT_NEAR(unread.own, 1.1, 1e-9);
}

TEST(MainThreadHoldsTest, TheFailureNamesTheStageAndTheHold)
{
    const HoldJudgement judgement =
        judgeHold(MainThreadHold{2.0, 3.013, 0.5, 0.511, QStringLiteral("R,S:futex_wait_queue")},
                  {mark("first grace", 1.0, 0.0)}, 0.5);
    EXPECT_EQ(judgement.description,
              QStringLiteral("held its main thread for 1.013 s in the stage \"first grace\" (1.002 s its own, 0.011 s "
                             "waiting for a processor; seen R,S:futex_wait_queue)"));
}

double threadCpu()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Spends this much processor time on the calling thread.
void spin(double seconds)
{
    // Thread processor time stands still while the thread waits for a processor, so on a loaded
    // machine the loop lasts longer but still uses the full amount as its own time.
    const double until = threadCpu() + seconds;
    while (threadCpu() < until) {
    }
}

// Sleeps in poll (idle for the meter) until the condition holds.
bool idleUntil(const std::function<bool()>& condition)
{
    // Gives up after 2000 sleeps of 5 ms, about ten seconds, with one last try after the loop.
    for (int i = 0; i < 2000; ++i) {
        if (condition()) {
            return true;
        }
        ::poll(nullptr, 0, 5);
    }
    return condition();
}

// The real meter on this test's main thread: a busy stretch is a hold, the
// sleep in poll after it ends it, and the guard fails it naming its stage.
TEST(MainThreadHoldsTest, TheGuardFailsABusyStretchOfTheMainThreadNamingItsStage)
{
    CapturedOutput output;
    auto meter = std::make_unique<MainThreadHoldMeter>(ownMainThreadFolder(), 0.1);
    // The guard takes over the meter below, so this plain pointer is kept for watching it and is
    // valid as long as the guard holds the meter.
    MainThreadHoldMeter* watched = meter.get();
    ASSERT_TRUE(idleUntil([&] { return watched->looks() > 5; }));
    SmokeHoldGuard guard(std::move(meter));
    guard.enterStage(QStringLiteral("calm"));
    ASSERT_TRUE(idleUntil([&] { return watched->looks() > 20; }));
    EXPECT_NO_THROW(guard.check()) << "idle in poll is no hold";
    guard.enterStage(QStringLiteral("busy"));
    spin(0.6);
    // Sleeping in poll lets the meter close the hold; check() is asked once no hold is going on.
    ASSERT_TRUE(idleUntil([&] { return !watched->current(); }));
    try {
        guard.check();
        FAIL() << "a busy stretch of 0.6 s passed";
    } catch (const SmokeFailure& failure) {
        EXPECT_TRUE(failure.text().startsWith(QStringLiteral("the program held its main thread for "))) << failure.text().toStdString();
        EXPECT_TRUE(failure.text().contains(QStringLiteral(" in the stage \"busy\" ("))) << failure.text().toStdString();
        EXPECT_TRUE(failure.text().endsWith(QStringLiteral(", over the 0.500 s a hold may last"))) << failure.text().toStdString();
    }
    ASSERT_EQ(output.lines().size(), 1);
    EXPECT_TRUE(output.lines().constFirst().startsWith(QStringLiteral("ASSERTION FAILED: the program held its main thread")));
    // This second stretch would be over the limit as well, yet the verdict must stay quiet because
    // a failure has already been raised.
    spin(0.6);
    EXPECT_NO_THROW(guard.checkAtVerdict()) << "a failing hold is reported once";
}

// At the verdict the hold going on is judged too: the last synchronous
// stretch before it has no poll to end it.
TEST(MainThreadHoldsTest, TheVerdictJudgesTheHoldGoingOn)
{
    CapturedOutput output;
    auto meter = std::make_unique<MainThreadHoldMeter>(ownMainThreadFolder(), 0.1);
    MainThreadHoldMeter* watched = meter.get();
    ASSERT_TRUE(idleUntil([&] { return watched->looks() > 5; }));
    SmokeHoldGuard guard(std::move(meter));
    guard.enterStage(QStringLiteral("closing"));
    spin(0.6);
    // Still busy until the sampler has looked again.
    const std::int64_t seen = watched->looks();
    // Spins without sleeping, since a poll here would end the hold the verdict is meant to judge.
    // It waits for two further looks, and stops if the meter finds the thread gone.
    while (watched->looks() <= seen + 1 && !watched->threadGone()) {
    }
    EXPECT_THROW(guard.checkAtVerdict(), SmokeFailure);
    EXPECT_NO_THROW(guard.check()) << "nothing is watched after the verdict";
}

} // namespace
} // namespace ferrotune
