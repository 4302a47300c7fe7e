/*
 * Pins down how a self-check reports and ends: the stamped log line, the failure's escaped form,
 * the requirement helpers, the polling wait and the final verdict. Most wait and verdict tests
 * share a fixture whose virtual time moves only through poll() and whose hooks record the pause,
 * flush and exit, so a time-out takes no real seconds and the test process survives the ending. A
 * failure travels as an exception from the wait or scenario to run(), which prints one verdict
 * line and exits. The last test lets the real exit happen, in a child process.
 */
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeHarness.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/tests/CapturedOutput.h>
#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>
#include <runtime/support/Clock.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <QFile>
#include <QTemporaryDir>

#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace ferrotune {
namespace {

using testing::StartedTask;

// The class leaves what() alone, so the expected message can come only from description(). That
// shows the user-facing text is preferred to the standard one.
struct UserVisible final : std::exception, UserFacingError {
    QString description() const override { return QStringLiteral("这首歌暂时连不上"); }
};

TEST(SmokeLogTest, StampsEachLineInUtcToWholeSeconds)
{
    // The 987 ms are cut off, not rounded: 42.987 s is stamped as 42, where rounding would give
    // 43.
    const QDateTime utc(QDate(2026, 1, 31), QTime(8, 15, 42, 987), QTimeZone::utc());
    EXPECT_EQ(smokeLine(utc, QStringLiteral("PASS ok")), QStringLiteral("2026-01-31T08:15:42Z PASS ok\n"));
    // Eight hours ahead of UTC, 03:04:05 on 1 January is 19:04:05 on 31 December, so the
    // conversion has to carry the day, month and year along.
    const QDateTime shanghai(QDate(2026, 1, 1), QTime(3, 4, 5), QTimeZone(8 * 3600));
    EXPECT_EQ(smokeLine(shanghai, QStringLiteral("中文")), QStringLiteral("2025-12-31T19:04:05Z 中文\n"));
}

TEST(SmokeFailureTest, DescribesItselfInTheFailedFormWithBackslashesAndQuotesEscaped)
{
    // The input of one backslash and one quote shows why the order of escaping matters. The right
    // result is three backslashes and a quote; escaping the quote first and then doubling
    // backslashes would also double the new one and give four. A line break is kept as it is, so a
    // description can span two lines.
    const struct {
        const char* text;
        const char* description;
    } cases[] = {
        {"timeout: initial catalogue", R"(failed("timeout: initial catalogue"))"},
        {R"(say "hi")", R"(failed("say \"hi\""))"},
        {R"(C:\path\)", R"(failed("C:\\path\\"))"},
        {R"(\")", R"(failed("\\\""))"},
        {"", R"(failed(""))"},
        {"音频连接超时\n第二行", "failed(\"音频连接超时\n第二行\")"},
    };
    for (const auto& test : cases) {
        const SmokeFailure failure = SmokeFailure::failed(QString::fromUtf8(test.text));
        EXPECT_EQ(failure.text(), QString::fromUtf8(test.text)) << "the text itself stays unchanged";
        EXPECT_EQ(failure.description(), QString::fromUtf8(test.description));
        EXPECT_STREQ(failure.what(), test.description);
    }
}

TEST(SmokeFailureTest, MessagesOfOtherErrorsThatEndASelfCheck)
{
    EXPECT_EQ(smokeFailureMessage(std::make_exception_ptr(SmokeFailure::failed("x\"y"))), R"(failed("x\"y"))");
    EXPECT_EQ(smokeFailureMessage(std::make_exception_ptr(CancellationError{})), "CancellationError()");
    EXPECT_EQ(smokeFailureMessage(std::make_exception_ptr(UserVisible{})), QStringLiteral("这首歌暂时连不上"));
    EXPECT_EQ(smokeFailureMessage(std::make_exception_ptr(std::runtime_error("disk full"))), "disk full");
    // An int is no std::exception and has no text of its own. The expected value comes from
    // errorDescription itself, so this holds the two functions together without fixing the
    // wording.
    EXPECT_EQ(smokeFailureMessage(std::make_exception_ptr(42)), errorDescription(std::make_exception_ptr(42)));
}

TEST(SmokeLogTest, RequireIsSilentWhenTheConditionHoldsAndOtherwiseWritesOneLineAndThrows)
{
    CapturedOutput output;
    EXPECT_NO_THROW(require(true, QStringLiteral("fine")));
    EXPECT_TRUE(output.lines().isEmpty());
    try {
        require(false, QStringLiteral("launch must not autoplay"));
        // FAIL records the failure and returns from the test, so the catch below does not take it
        // for the expected throw.
        FAIL() << "require did not throw";
    } catch (const SmokeFailure& failure) {
        EXPECT_EQ(failure.text(), QStringLiteral("launch must not autoplay"));
    }
    EXPECT_EQ(output.lines(), QStringList{QStringLiteral("ASSERTION FAILED: launch must not autoplay")});
}

TEST(SmokeLogTest, RequiredHandsBackAPresentValueAndFailsAsRequireDoesWithout)
{
    CapturedOutput output;
    EXPECT_EQ(required(std::optional<int>(7), QStringLiteral("fine")), 7);
    EXPECT_TRUE(output.lines().isEmpty());
    try {
        static_cast<void>(required(std::optional<int>(), QStringLiteral("the stage follows the grace stage")));
        FAIL() << "required did not throw";
    } catch (const SmokeFailure& failure) {
        EXPECT_EQ(failure.text(), QStringLiteral("the stage follows the grace stage"));
    }
    EXPECT_EQ(output.lines(), QStringList{QStringLiteral("ASSERTION FAILED: the stage follows the grace stage")});
}

// A harness on virtual time whose ending is recorded instead of performed.
struct HarnessFixture {
    // The order of these members matters: the scheduler takes the clock by reference, and the
    // harness, declared last, is built after what its hooks use and destroyed before it.
    ManualClock clock;
    ManualScheduler scheduler{clock};
    std::optional<QString> failure;
    QStringList steps;
    std::optional<int> exitStatus;
    // What the hold check finds: a failing hold's text, or nothing.
    std::optional<QString> hold;
    QStringList holdChecks;
    // The hooks keep the fixture's address, so it must stay where it was built; a test changes
    // what they report by assigning to the members.
    SmokeHarness harness{[this] {
        SmokeHarnessHooks hooks;
        hooks.transportFailure = [this] { return failure; };
        hooks.pause = [this] { steps.append(QStringLiteral("pause")); };
        hooks.flushFavorites = [this] { steps.append(QStringLiteral("flush")); };
        // Unlike a real exit this returns, so the harness code after the call still runs; the
        // tests take a set exitStatus as the sign that the run has ended.
        hooks.exitProcess = [this](int status) {
            steps.append(QStringLiteral("exit"));
            exitStatus = status;
        };
        hooks.checkHolds = [this](bool verdict) {
            holdChecks.append(verdict ? QStringLiteral("verdict") : QStringLiteral("poll"));
            // The exchange clears the hold before the throw, so each hold a test sets fails one
            // check. Otherwise the next wait or the verdict would report the same hold again.
            if (hold) {
                failRequirement(*std::exchange(hold, std::nullopt));
            }
        };
        hooks.clock = &clock;
        hooks.scheduler = &scheduler;
        return hooks;
    }()};

    // Moves virtual time one poll ahead and lets the resumed wait run.
    void poll()
    {
        scheduler.advance(SmokeHarness::pollInterval);
        testing::drainEvents();
    }
};

// Turns a task's stored exception into a comparable text. The pointer must not be null, as
// rethrowing needs an exception; the bracketed markers keep a cancellation and foreign errors
// apart from real failure texts.
QString thrownText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SmokeFailure& failure) {
        return failure.text();
    } catch (const CancellationError&) {
        return QStringLiteral("<cancelled>");
    } catch (...) {
        return QStringLiteral("<other>");
    }
}

TEST(SmokeWaitTest, AConditionThatHoldsAtOnceWinsEvenOverATransportFailure)
{
    HarnessFixture fixture;
    fixture.failure = QStringLiteral("音频连接超时，请重试或选择其他歌曲");
    int evaluations = 0;
    // The condition is true from its first call and counts its calls, so the 1 expected below
    // shows that it was asked once, before the failure already set could stop the wait.
    StartedTask<void> wait(fixture.harness.smokeWait(QStringLiteral("ready"), 20, [&] { return ++evaluations > 0; }, {}));
    testing::drainEvents();
    ASSERT_TRUE(wait.isDone());
    EXPECT_FALSE(wait.error());
    EXPECT_EQ(evaluations, 1);
    EXPECT_EQ(fixture.scheduler.pendingCount(), 0u) << "returned without sleeping";
}

TEST(SmokeWaitTest, ATransportFailureStopsTheWaitAtTheNextPollWithItsText)
{
    HarnessFixture fixture;
    bool condition = false;
    StartedTask<void> wait(fixture.harness.smokeWait(QStringLiteral("song plays"), 30, [&] { return condition; }, {}));
    for (int i = 0; i < 10; ++i) {
        fixture.poll();
    }
    ASSERT_FALSE(wait.isDone());
    fixture.failure = QStringLiteral("音频连接超时，请重试或选择其他歌曲");
    fixture.poll();
    ASSERT_TRUE(wait.isDone()) << "stopped at once, long before the time-out";
    EXPECT_EQ(thrownText(wait.error()), QStringLiteral("音频连接超时，请重试或选择其他歌曲"));

    // Failing from the first poll on.
    StartedTask<void> second(fixture.harness.smokeWait(QStringLiteral("again"), 30, [] { return false; }, {}));
    // Only events are drained here and no virtual time passes, so the failure must be found at the
    // wait's first look, without a sleep.
    testing::drainEvents();
    ASSERT_TRUE(second.isDone());
    EXPECT_EQ(thrownText(second.error()), QStringLiteral("音频连接超时，请重试或选择其他歌曲"));
}

TEST(SmokeWaitTest, TimesOutAtTheFirstPollPastTheTimeOutAndNotBefore)
{
    HarnessFixture fixture;
    int evaluations = 0;
    // The time-out lies halfway between two polls, at 1.000 s and 1.050 s, so rounding in the time
    // sums cannot shift the result by a poll.
    StartedTask<void> wait(fixture.harness.smokeWait(QStringLiteral("initial catalogue"), 1.025,
                                                     [&] {
                                                         ++evaluations;
                                                         return false;
                                                     },
                                                     {}));
    // 20 polls of 50 ms stay inside the time-out; the 21st is past it.
    for (int i = 0; i < 20; ++i) {
        fixture.poll();
    }
    EXPECT_FALSE(wait.isDone());
    fixture.poll();
    ASSERT_TRUE(wait.isDone());
    EXPECT_EQ(thrownText(wait.error()), QStringLiteral("timeout: initial catalogue"));
    // That makes one look at the start, before any sleep, plus 21 polls.
    EXPECT_EQ(evaluations, 22) << "the condition is checked at every poll, the last one included";
}

TEST(SmokeWaitTest, AConditionMetLaterEndsTheWaitAndAStopEndsItWithCancellation)
{
    HarnessFixture fixture;
    bool condition = false;
    StartedTask<void> met(fixture.harness.smokeWait(QStringLiteral("met"), 20, [&] { return condition; }, {}));
    fixture.poll();
    condition = true;
    fixture.poll();
    ASSERT_TRUE(met.isDone());
    EXPECT_FALSE(met.error());

    std::stop_source stop;
    StartedTask<void> stopped(
        fixture.harness.smokeWait(QStringLiteral("stopped"), 20, [] { return false; }, stop.get_token()));
    fixture.poll();
    // Virtual time stands still from here on, so the stop itself has to wake the sleeping wait; it
    // does not hold out until the next poll.
    stop.request_stop();
    testing::drainEvents();
    ASSERT_TRUE(stopped.isDone());
    EXPECT_EQ(thrownText(stopped.error()), QStringLiteral("<cancelled>"));
}

TEST(SmokeHarnessTest, AFailedRequirementEndsTheRunWithExactlyTwoLinesAndStatusOne)
{
    CapturedOutput output;
    HarnessFixture fixture;
    // The second requirement throws, so the third is not reached and its text must not show up.
    // The assertion line carries the text as written, the FAIL line the escaped description. The
    // label passed to run() belongs to a PASS line, so it must be absent too.
    fixture.harness.run(
        [](std::stop_token) -> QCoro::Task<void> {
            require(true, QStringLiteral("first check"));
            require(false, QStringLiteral(R"(launch must not "autoplay" \ here)"));
            require(false, QStringLiteral("never reached"));
            co_return;
        },
        QStringLiteral("not this"));
    ASSERT_TRUE(testing::waitUntil([&] { return fixture.exitStatus.has_value(); }));
    EXPECT_EQ(*fixture.exitStatus, 1);
    EXPECT_EQ(output.lines(), (QStringList{QStringLiteral(R"(ASSERTION FAILED: launch must not "autoplay" \ here)"),
                                           QStringLiteral(R"(FAIL failed("launch must not \"autoplay\" \\ here"))")}));
    EXPECT_EQ(fixture.steps, (QStringList{"pause", "flush", "exit"})) << "paused and flushed before the end";
}

TEST(SmokeHarnessTest, AScenarioThatReturnsPassesAndAWaitThatTimesOutFails)
{
    {
        CapturedOutput output;
        HarnessFixture fixture;
        fixture.harness.run([](std::stop_token) -> QCoro::Task<void> { co_return; },
                            QStringLiteral("shortcut integration"));
        ASSERT_TRUE(testing::waitUntil([&] { return fixture.exitStatus.has_value(); }));
        EXPECT_EQ(*fixture.exitStatus, 0);
        EXPECT_EQ(output.lines(), QStringList{QStringLiteral("PASS shortcut integration")});
    }
    {
        CapturedOutput output;
        HarnessFixture fixture;
        SmokeHarness* harness = &fixture.harness;
        // The lambda is no coroutine itself; it hands back the wait's task, and the harness it
        // points to lives in the fixture until the block ends.
        fixture.harness.run(
            [harness](std::stop_token stop) {
                return harness->smokeWait(QStringLiteral("initial catalogue"), 0.1, [] { return false; }, stop);
            },
            QStringLiteral("not this"));
        // Three polls reach 0.15 s, past the time-out of 0.1 s. The other two are room to spare,
        // and the loop stops as soon as an exit status is recorded.
        for (int i = 0; i < 5 && !fixture.exitStatus; ++i) {
            fixture.poll();
        }
        ASSERT_TRUE(testing::waitUntil([&] { return fixture.exitStatus.has_value(); }));
        EXPECT_EQ(*fixture.exitStatus, 1);
        EXPECT_EQ(output.lines(), QStringList{QStringLiteral(R"(FAIL failed("timeout: initial catalogue"))")})
            << "a wait prints nothing of its own";
    }
}

// The main thread's holds are judged at every poll of a wait, before its
// condition, and once more before the verdict, where a hold fails a run that
// passed and takes the place of a failure that came after it.
TEST(SmokeHarnessTest, AHoldOverItsLimitEndsAWaitAtItsPollAndFailsTheRunAtTheVerdict)
{
    {
        CapturedOutput output;
        HarnessFixture fixture;
        StartedTask<void> wait(fixture.harness.smokeWait(QStringLiteral("ready"), 20, [] { return false; }, {}));
        fixture.poll();
        ASSERT_FALSE(wait.isDone());
        fixture.hold = QStringLiteral("held in the stage \"launch\"");
        fixture.poll();
        ASSERT_TRUE(wait.isDone());
        EXPECT_EQ(thrownText(wait.error()), QStringLiteral("held in the stage \"launch\""));
        // The second wait's condition is true at once, so without the hold it would end without an
        // error.
        fixture.hold = QStringLiteral("held again");
        StartedTask<void> met(fixture.harness.smokeWait(QStringLiteral("met"), 20, [] { return true; }, {}));
        testing::drainEvents();
        EXPECT_EQ(thrownText(met.error()), QStringLiteral("held again")) << "judged before the condition";
        // The first wait's look at once and two polls, the second's look.
        EXPECT_EQ(fixture.holdChecks, (QStringList{"poll", "poll", "poll", "poll"}));
        EXPECT_EQ(output.lines(), (QStringList{QStringLiteral("ASSERTION FAILED: held in the stage \"launch\""),
                                               QStringLiteral("ASSERTION FAILED: held again")}));
    }
    // In the second case the failed requirement has already printed its line when the hold is
    // judged, so both assertion lines appear, but the FAIL line names the hold alone.
    const struct {
        const char* name;
        bool requirementFails;
        QStringList lines;
    } cases[] = {
        {"a run that passed", false,
         {QStringLiteral("ASSERTION FAILED: held 1.0 s in \"closing\""),
          QStringLiteral(R"(FAIL failed("held 1.0 s in \"closing\""))")}},
        {"a run that failed after the hold", true,
         {QStringLiteral("ASSERTION FAILED: grace too short"), QStringLiteral("ASSERTION FAILED: held 1.0 s in \"closing\""),
          QStringLiteral(R"(FAIL failed("held 1.0 s in \"closing\""))")}},
    };
    for (const auto& test : cases) {
        CapturedOutput output;
        HarnessFixture fixture;
        fixture.hold = QStringLiteral("held 1.0 s in \"closing\"");
        SmokeHarness::Scenario passes = [](std::stop_token) -> QCoro::Task<void> { co_return; };
        SmokeHarness::Scenario fails = [](std::stop_token) -> QCoro::Task<void> {
            require(false, QStringLiteral("grace too short"));
            // The co_return makes this lambda a coroutine, so the throw above is stored in its
            // task and reaches the harness there. Without it the lambda would be a plain function
            // that throws while being called.
            co_return;
        };
        fixture.harness.run(test.requirementFails ? fails : passes, QStringLiteral("not this"));
        ASSERT_TRUE(testing::waitUntil([&] { return fixture.exitStatus.has_value(); })) << test.name;
        EXPECT_EQ(*fixture.exitStatus, 1) << test.name;
        EXPECT_EQ(output.lines(), test.lines) << test.name;
        // Neither scenario waits, so no poll judges the hold and the single check is the one
        // before the verdict.
        EXPECT_EQ(fixture.holdChecks, QStringList{"verdict"}) << test.name;
    }
}

TEST(SmokeHarnessDeathTest, FinishingEndsTheProcessWithItsStatusAndTheResultLine)
{
    // Forked, so the child writes to the file this test reads afterwards.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The fast style goes on in the forked child from the statement under test. A style that runs
    // the test anew in the child would make a second temporary directory there, and the parent
    // would read a file nobody wrote.
    QTemporaryDir directory;
    const QByteArray path = QFile::encodeName(directory.filePath(QStringLiteral("out")));
    const auto finish = [&path](bool passed) {
        // Truncating keeps the two runs apart: the file holds only the last child's output when it
        // is read.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        exchangeSmokeOutputForTest(fd);
        // With no hooks set, finishSmoke must end the process for real. A death test also fails
        // when its statement returns, so this checks that it does not come back.
        SmokeHarness harness(SmokeHarnessHooks{});
        harness.finishSmoke(passed, QStringLiteral("done"));
    };
    EXPECT_EXIT(finish(false), ::testing::ExitedWithCode(1), "");
    // EXPECT_EXIT waits for the child, so the file is complete here. The stamp comes from the
    // current time, so only its closing Z is compared, along with the rest of the line.
    EXPECT_TRUE(testing::readFileBytes(QString::fromLocal8Bit(path)).endsWith("Z FAIL done\n"));
    EXPECT_EXIT(finish(true), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(testing::readFileBytes(QString::fromLocal8Bit(path)).endsWith("Z PASS done\n"));
}

} // namespace
} // namespace ferrotune
