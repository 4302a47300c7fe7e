/*
 * Checks how a run starts and ends without building the application object: the command line
 * becomes options, a gate holds back the preparation, and termination undoes what was begun. The
 * gate goes from idle to scheduled in start(), through preparing to ready when the deferred body
 * or prepareIfScheduled() gets there first, and to stopped from any of them. Several tests pass
 * their own scheduler to start(), which keeps, runs or drops the body, so each state can be held
 * without an event loop. The log tests replace the process-wide sink and start time and have to
 * put both back. The warm-up test runs on the real event loop and reads the turns from the order
 * of recorded names.
 */
#include <app/shell/ApplicationShutdown.h>
#include <app/shell/ApplicationStartup.h>
#include <app/shell/LaunchOptions.h>
#include <app/shell/StartupDiagnostics.h>
#include <app/shell/StartupWarmup.h>
#include <platform/systemlog/SystemLog.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <memory>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrotune {
namespace {

using State = ApplicationStartup::State;

// One command line and the four options expected from it. The rows fill the flags by position, so
// reordering these bools would swap expectations without a compile error.
struct FlagCase {
    const char* name;
    QStringList arguments;
    bool smoke;
    bool uiTest;
    bool shortcut;
    bool performance;
};

TEST(LaunchOptions, FlagsAreWholeArgumentsAnywhere)
{
    // The whole list is parsed, index 0 included: a lone "--performance-test" sets performance
    // although it stands where the program name usually does. An argument that merely begins with
    // a flag, such as "--smoke-test=1", sets nothing.
    const std::vector<FlagCase> cases = {
        {"none", {"ferrotune"}, false, false, false, false},
        {"smoke", {"ferrotune", "--smoke-test"}, true, false, false, false},
        {"shortcut alone sets smoke", {"ferrotune", "--shortcut-smoke-test"}, true, false, true, false},
        {"smoke and ui test", {"ferrotune", "--ui-test", "x", "--smoke-test"}, true, true, false, false},
        {"prefix is not a flag", {"ferrotune", "--smoke-test=1", "--ui-testing"}, false, false, false, false},
        {"case matters", {"ferrotune", "--SMOKE-TEST"}, false, false, false, false},
        {"program name position counts", {"--performance-test"}, false, false, false, true},
        {"performance among others", {"ferrotune", "--smoke-test", "--performance-test"}, true, false, false, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto options = LaunchOptions::parse(test.arguments);
        EXPECT_EQ(options.smokeMode, test.smoke);
        EXPECT_EQ(options.uiTestMode, test.uiTest);
        EXPECT_EQ(options.shortcutSmokeTest, test.shortcut);
        EXPECT_EQ(options.performanceTest, test.performance);
    }
    // These switches can all be combined, and none of them may count as a self-check mode.
    const auto rest = LaunchOptions::parse({"ferrotune", "--muted", "--show-window", "--directory-refresh-test",
                                            "--help", "--version"});
    EXPECT_TRUE(rest.muted && rest.showWindow && rest.directoryRefreshTest && rest.help && rest.version);
    EXPECT_FALSE(rest.anySelfCheckMode());
}

TEST(LaunchOptions, OneSuiteRunsOnlyAsASmokeRunAgainstAGivenSource)
{
    // A row is accepted when parsing leaves the problem text empty. The shortcut row is refused
    // although "--shortcut-smoke-test" also turns smokeMode on, so smokeMode by itself is not
    // enough to admit a suite.
    const struct {
        const char* name;
        QStringList arguments;
        bool accepted;
    } cases[] = {
        {"smoke run with a source", {"ferrotune", "--smoke-test", "--self-check-suite", "menu",
                                     "--source-connection-file", "/c.json"}, true},
        {"no source", {"ferrotune", "--smoke-test", "--self-check-suite", "menu"}, false},
        {"no smoke run", {"ferrotune", "--ui-test", "--source-connection-file", "/c.json", "--self-check-suite",
                          "menu"}, false},
        {"the shortcut self-check", {"ferrotune", "--shortcut-smoke-test", "--source-connection-file", "/c.json",
                                     "--self-check-suite", "menu"}, false},
        {"no name", {"ferrotune", "--smoke-test", "--source-connection-file", "/c.json", "--self-check-suite"}, false},
        {"twice", {"ferrotune", "--smoke-test", "--source-connection-file", "/c.json", "--self-check-suite", "a",
                   "--self-check-suite", "b"}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto options = LaunchOptions::parse(test.arguments);
        EXPECT_EQ(options.problem.isEmpty(), test.accepted) << options.problem.toStdString();
    }
    // Reuses the first row, which therefore has to stay the accepted one with the suite "menu" and
    // the file "/c.json".
    const auto accepted = LaunchOptions::parse(cases[0].arguments);
    EXPECT_EQ(accepted.selfCheckSuite, QStringLiteral("menu"));
    EXPECT_EQ(accepted.sourceConnectionFile, QStringLiteral("/c.json"));
    EXPECT_TRUE(accepted.smokeMode);
    // The suite's name is a value, not a flag.
    EXPECT_FALSE(LaunchOptions::parse({"ferrotune", "--smoke-test", "--source-connection-file", "/c.json",
                                       "--self-check-suite", "--muted"})
                     .muted);
}

TEST(ApplicationStartup, DefersPreparationPastTheCallThatStartsIt)
{
    auto gate = ApplicationStartup::create();
    std::vector<std::string> events;
    ApplicationStartup::Body queued;
    // This scheduler stores the body instead of running it, so the test decides when the deferral
    // ends. The preparation records the gate's state to show that it is already preparing while
    // the callback runs.
    gate->start([&] { events.push_back("install"); }, [&](ApplicationStartup::Body body) { queued = std::move(body); },
                [&] {
                    events.push_back("prepare:" + std::string(toRaw(gate->state())));
                });
    EXPECT_EQ(gate->state(), State::scheduled);
    EXPECT_EQ(events, std::vector<std::string>{"install"});

    // A second start changes nothing.
    gate->start([&] { events.push_back("install again"); }, [](ApplicationStartup::Body) {}, [] {});
    ASSERT_TRUE(queued);
    queued();
    EXPECT_EQ(gate->state(), State::ready);
    // The comparison is exact, so it also fails if the second start had run its own install step
    // or replaced the first preparation.
    EXPECT_EQ(events, (std::vector<std::string>{"install", "prepare:preparing"}));
    // The deferred body runs the preparation only once.
    queued();
    EXPECT_EQ(events.size(), 2u);
}

TEST(ApplicationStartup, AClickBeforeTheFirstPassPreparesAtOnceAndTheDeferredBodyThenDoesNothing)
{
    auto gate = ApplicationStartup::create();
    int prepared = 0;
    // Starts as true so that a false afterwards can only have come from the nested call inside the
    // preparation.
    bool reentrantAnswer = true;
    gate->start({}, &ApplicationStartup::afterInitialUpdate, [&] {
        ++prepared;
        // A click arriving while the preparation runs does not go on.
        reentrantAnswer = gate->prepareIfScheduled();
    });
    EXPECT_EQ(prepared, 0) << "the body never runs inside the call that schedules it";
    EXPECT_TRUE(gate->prepareIfScheduled());
    EXPECT_EQ(prepared, 1);
    EXPECT_FALSE(reentrantAnswer);
    // Lets the deferred body have its turn; it finds the gate already ready and must leave the
    // count at 1.
    testing::drainEvents();
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(gate->state(), State::ready);
}

TEST(ApplicationStartup, TheDeferredBodyRunsAfterTheFirstEventLoopPass)
{
    auto gate = ApplicationStartup::create();
    int prepared = 0;
    gate->start({}, &ApplicationStartup::afterInitialUpdate, [&] { ++prepared; });
    EXPECT_TRUE(testing::waitUntil([&] { return prepared == 1; }));
    EXPECT_EQ(gate->state(), State::ready);
}

TEST(ApplicationStartup, IdleAndStoppedGatesRefuseToPrepare)
{
    auto gate = ApplicationStartup::create();
    // A refused call leaves the gate idle, so the start below still works on the same gate.
    EXPECT_FALSE(gate->prepareIfScheduled());
    EXPECT_EQ(gate->state(), State::idle);

    int prepared = 0;
    ApplicationStartup::Body queued;
    gate->start({}, [&](ApplicationStartup::Body body) { queued = std::move(body); }, [&] { ++prepared; });
    // stop() answers the state the gate was in before, here scheduled, while state() reads stopped
    // from then on. Termination depends on that earlier state to choose its steps.
    EXPECT_EQ(gate->stop(), State::scheduled);
    EXPECT_FALSE(gate->prepareIfScheduled());
    // The scheduler cannot take back a body it was given, so the body itself has to notice the
    // stop.
    queued();
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(gate->state(), State::stopped);
}

TEST(ApplicationStartup, TheDeferredBodyDoesNothingOnceTheGateIsGone)
{
    ApplicationStartup::Body queued;
    int prepared = 0;
    {
        auto gate = ApplicationStartup::create();
        // The body outlives the gate here. If it kept the gate alive, the call below would still
        // prepare and the count would be 1.
        gate->start({}, [&](ApplicationStartup::Body body) { queued = std::move(body); }, [&] { ++prepared; });
    }
    queued();
    EXPECT_EQ(prepared, 0);
}

// Collects log lines in memory instead of the system log. The sink holds a pointer to the fixture,
// so it has to be reset before the fixture is destroyed; the recorded start is cleared so that the
// next test does not inherit it.
class StartupLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        SystemLog::setSink([this](SystemLogLevel level, const QString& category, const QString& message) {
            lines.push_back({level, category, message});
        });
    }
    void TearDown() override
    {
        SystemLog::resetSink();
        StartupDiagnostics::clearStart();
    }

    struct Line {
        SystemLogLevel level;
        QString category;
        QString message;
    };
    std::vector<Line> lines;
};

TEST_F(StartupLog, AStageBeforeTheStartIsDroppedAndLaterOnesAreInfoLinesOfTheStartupCategory)
{
    // Another test in the same process may have recorded a start, and the stage below would then
    // be logged.
    StartupDiagnostics::clearStart();
    StartupDiagnostics::mark(StartupDiagnostics::Stage::runtimeBegin);
    EXPECT_TRUE(lines.empty());

    StartupDiagnostics::recordStart(0.0);
    StartupDiagnostics::mark(StartupDiagnostics::Stage::statusItemConfigured);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, SystemLogLevel::info);
    EXPECT_EQ(lines[0].category, QStringLiteral("startup"));
    // The elapsed time comes from a running clock, so the comparison stops right before the
    // number.
    EXPECT_TRUE(lines[0].message.startsWith(QStringLiteral("startup phase=statusItemConfigured elapsed_ms=")));
}

TEST_F(StartupLog, LinesNameEveryStageWithSixDecimals)
{
    using Stage = StartupDiagnostics::Stage;
    const std::vector<std::pair<Stage, const char*>> stages = {
        {Stage::statusItemConfigured, "startup phase=statusItemConfigured elapsed_ms=12.500000"},
        {Stage::runtimeBegin, "startup phase=runtimeBegin elapsed_ms=12.500000"},
        {Stage::mediaCommandsRegistered, "startup phase=mediaCommandsRegistered elapsed_ms=12.500000"},
        {Stage::playerPrepared, "startup phase=playerPrepared elapsed_ms=12.500000"},
        {Stage::sourceRestoreBegin, "startup phase=sourceRestoreBegin elapsed_ms=12.500000"},
        {Stage::runtimeReady, "startup phase=runtimeReady elapsed_ms=12.500000"},
    };
    for (const auto& [stage, expected] : stages) {
        // The elapsed time is passed in, so no start has to be recorded and the whole text can be
        // compared: 12.5 becomes "12.500000".
        EXPECT_EQ(StartupDiagnostics::line(stage, 12.5), QString::fromLatin1(expected));
    }
}

TEST(ApplicationShutdown, RunsEveryStepInOrderAfterPreparationHadBegun)
{
    for (const State state : {State::preparing, State::ready}) {
        SCOPED_TRACE(toRaw(state));
        auto gate = ApplicationStartup::create();
        // The scheduler calls the body directly, so the whole preparation runs before start()
        // returns. In the preparing round the termination happens inside that callback; in the
        // ready round it follows below.
        gate->start({}, [](ApplicationStartup::Body body) { body(); }, [&] {
            if (state == State::preparing) {
                // Terminating from inside the preparation.
                std::vector<std::string> inner;
                // Only the flush is set, so the termination also has to get past steps that were
                // left empty.
                ShutdownSteps steps;
                steps.flushFavorites = [&] { inner.push_back("flush"); };
                EXPECT_EQ(runTermination(*gate, steps), State::preparing);
                EXPECT_EQ(inner, std::vector<std::string>{"flush"});
            }
        });
        // The termination has already run inside the callback, so this round has only the final
        // state left to check.
        if (state == State::preparing) {
            EXPECT_EQ(gate->state(), State::stopped) << "a stopped gate is not moved on to ready";
            continue;
        }
        std::vector<std::string> order;
        // The name is captured by value because the returned callback runs after record() has
        // returned; the list is shared by reference.
        const auto record = [&order](const char* name) { return [&order, name] { order.push_back(name); }; };
        // The names are assigned by member position, so a member added or moved in ShutdownSteps
        // shifts them. The flush comes last, after the transport has paused.
        ShutdownSteps steps{record("welcome"),       record("import"),       record("draft"),
                            record("sourceTasks"),   record("sourceService"), record("shortcuts"),
                            record("nowPlaying"),    record("catalogTasks"),  record("requests"),
                            record("metadata"),      record("pause"),         record("flush")};
        EXPECT_EQ(runTermination(*gate, steps), State::ready);
        EXPECT_EQ(order, (std::vector<std::string>{"welcome", "import", "draft", "sourceTasks", "sourceService",
                                                   "shortcuts", "nowPlaying", "catalogTasks", "requests",
                                                   "metadata", "pause", "flush"}));
        EXPECT_EQ(gate->state(), State::stopped);
    }
}

TEST(ApplicationShutdown, BeforePreparationOnlyThePageStepsRunAndNothingIsFlushed)
{
    for (const bool started : {false, true}) {
        auto gate = ApplicationStartup::create();
        if (started) {
            // The scheduler drops the body, which leaves the gate scheduled for the second round;
            // the first round stays idle.
            gate->start({}, [](ApplicationStartup::Body) {}, [] {});
        }
        std::vector<std::string> order;
        const auto record = [&order](const char* name) { return [&order, name] { order.push_back(name); }; };
        ShutdownSteps steps;
        steps.stopWelcomeAnimation = record("welcome");
        steps.clearImportForm = record("import");
        steps.dropImportDraft = record("draft");
        // The pause and the flush are set on purpose: their absence from the recorded order shows
        // that they were skipped, not merely empty.
        steps.pauseTransport = record("pause");
        steps.flushFavorites = record("flush");
        EXPECT_EQ(runTermination(*gate, steps), started ? State::scheduled : State::idle);
        EXPECT_EQ(order, (std::vector<std::string>{"welcome", "import", "draft"}));
        // Termination closes the gate even when nothing had been prepared, so a late click cannot
        // start the preparation.
        EXPECT_FALSE(gate->prepareIfScheduled());
    }
}

// The warm-up's steps come one to a turn of the event loop, so the loop
// handles what arrived meanwhile (a click) between two of them; none runs
// inside the call that schedules them, and what is left is dropped with its
// context.
TEST(StartupWarmup, RunsItsStepsInOrderOneToATurnAndStopsWithItsContext)
{
    std::vector<std::string> seen;
    // Held by pointer so that a step can destroy it while the warm-up is still under way.
    auto context = std::make_unique<QObject>();
    QObject* raw = context.get();
    const auto step = [&seen, raw](std::string name) {
        return [&seen, raw, name] {
            seen.push_back(name);
            // Anything queued during a step is handled before the next step.
            QMetaObject::invokeMethod(raw, [&seen, name] { seen.push_back("after " + name); }, Qt::QueuedConnection);
        };
    };
    StartupWarmup::run({step("one"), step("two"), step("three")}, context.get());
    EXPECT_TRUE(seen.empty());
    // Three steps and the event each one queues make six entries.
    ASSERT_TRUE(testing::waitUntil([&seen] { return seen.size() >= 6; }));
    // Had two steps shared a turn, "two" would stand before "after one".
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "after one", "two", "after two", "three", "after three"}));

    seen.clear();
    // The second step destroys the context from inside its own callback, so the warm-up must cope
    // with losing it in mid-step. The event queued by "four" was handled a turn earlier and is
    // still recorded.
    StartupWarmup::run({step("four"), [&context] { context.reset(); }, step("never")}, context.get());
    ASSERT_TRUE(testing::waitUntil([&context] { return context == nullptr; }));
    // Two more turns, in which a step still scheduled would have run.
    for (int turn = 0; turn < 2; ++turn) {
        bool turned = false;
        QTimer::singleShot(0, [&turned] { turned = true; });
        ASSERT_TRUE(testing::waitUntil([&turned] { return turned; }));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"four", "after four"}));
}

} // namespace
} // namespace ferrotune
