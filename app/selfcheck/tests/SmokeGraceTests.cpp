#include <app/selfcheck/SmokeRun.h>

#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/tests/CapturedOutput.h>

#include <gtest/gtest.h>

#include <cstring>

namespace ferrotune {
namespace {

// The grace judged from the clock read before arming: its deadline and every
// selection of its song since then, in seconds after that start.
TEST(SmokeGraceTest, AGraceIsShortWhenItsDeadlineOrAnySelectionComesBeforeTwoSecondsFromItsStart)
{
    constexpr double start = 5000.0;
    const struct {
        const char* name;
        double deadline;
        std::vector<double> selections;
        const char* shortfall;
    } cases[] = {
        {"not selected yet", 2.0, {}, ""},
        {"selected at the first tick after the deadline", 2.0, {2.02}, ""},
        {"armed a moment after the start", 2.0004, {2.03}, ""},
        {"selected late after a stall", 2.0, {7.5}, ""},
        {"armed short", 1.5, {1.5}, ": deadline=+1.500s selected=+1.500s"},
        {"armed short, not selected yet", 1.5, {}, ": deadline=+1.500s"},
        {"armed from a stale reading", 1.7, {1.72}, ": deadline=+1.700s selected=+1.720s"},
        {"a stray selection before a sound one", 2.0, {0.4, 2.02},
         ": deadline=+2.000s selected=+0.400s selected=+2.020s"},
        {"selected before its own later deadline", 2.5, {2.1}, ": deadline=+2.500s selected=+2.100s"},
    };
    for (const auto& test : cases) {
        std::vector<double> selections;
        selections.reserve(test.selections.size());
        for (const double after : test.selections) {
            selections.push_back(start + after);
        }
        const ArmedGrace grace{QStringLiteral("indie:a-1"), start, start + test.deadline, MainThreadReading{start, 0.0}};
        EXPECT_EQ(graceShortfall(grace, selections), QString::fromUtf8(test.shortfall)) << test.name;
    }
}

// A look meant for 1.6 s into the grace that came after the song's
// selection at 2.0 s: forgiven, with a SKIPPED line naming the wait, only
// when the main thread's wait for a processor since the arming explains
// it; a late look the program made itself fails the run, naming the look
// and the wait rather than an early play.
TEST(SmokeGraceTest, ALookAfterTheSelectionIsForgivenOnlyForTheMainThreadsWaitForAProcessor)
{
    constexpr double start = 5000.0;
    const struct {
        const char* name;
        double look;
        std::optional<double> waitedSinceArming;
        // A fragment of the SKIPPED line, or of the failure when empty.
        const char* skipped;
        const char* failure;
    } cases[] = {
        {"held up on a run queue", 2.3, 0.9,
         "SKIPPED the check: the look at +2.300s came after the song's selection at +2.000s, the main thread waited "
         "0.900 s for a processor; judged by the selection's time",
         ""},
        {"busy itself", 2.3, 0.0001, "",
         "the program held its main thread: the look: the look at +2.300s came after the song's selection at "
         "+2.000s, the main thread waited 0.000 s for a processor since the grace was armed"},
        {"asleep", 2.3, 0.0, "", "the program held its main thread"},
        {"waited, but not enough", 2.9, 0.6, "", "the main thread waited 0.600 s"},
        {"the wait unreadable", 2.3, std::nullopt, "", "the program held its main thread"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const MainThreadReading armed{start, 10.0};
        const ArmedGrace grace{QStringLiteral("indie:a-1"), start, start + 2.0, armed};
        const MainThreadReading look{start + test.look, test.waitedSinceArming
                                                            ? std::optional<double>(10.0 + *test.waitedSinceArming)
                                                            : std::nullopt};
        CapturedOutput output;
        QString failure;
        try {
            judgeLookAfterSelection(QStringLiteral("the check"), QStringLiteral("the look"), grace, start + 2.0, look);
        } catch (const SmokeFailure& failed) {
            failure = failed.text();
        }
        const QString lines = output.lines().join(QLatin1Char('\n'));
        if (*test.skipped != '\0') {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            EXPECT_TRUE(lines.contains(QString::fromUtf8(test.skipped))) << lines.toStdString();
        } else {
            EXPECT_TRUE(failure.contains(QString::fromUtf8(test.failure))) << failure.toStdString();
            EXPECT_FALSE(failure.contains(QStringLiteral("must not play"))) << failure.toStdString();
            EXPECT_FALSE(lines.contains(QStringLiteral("SKIPPED"))) << lines.toStdString();
        }
    }
}


// A look at 1.6 s into a grace judged in order: the grace first, by when
// its song was selected, so that a grace shortened to 1.5 s fails as too
// short and is never taken for a main thread the program held; the look's
// lateness only when the selection came on time.
TEST(SmokeGraceTest, AGraceTooShortFailsAsSuchBeforeItsLookIsJudgedLate)
{
    constexpr double start = 5000.0;
    const struct {
        const char* name;
        double deadline;
        std::vector<double> selections;
        double look;
        double waitedSinceArming;
        // What the failure says, or nothing for a run that goes on.
        const char* failure;
        bool judged;
    } cases[] = {
        {"shortened to 1.5 s, the look after the selection", 1.5, {1.5}, 1.6, 0.0,
         "must not play before 2 seconds: deadline=+1.500s selected=+1.500s", false},
        {"shortened to 1.5 s, the look late on a run queue", 1.5, {1.5}, 2.4, 0.9,
         "must not play before 2 seconds: deadline=+1.500s selected=+1.500s", false},
        {"shortened to 1.5 s, not selected yet", 1.5, {}, 1.45, 0.0, "must not play before 2 seconds: deadline=+1.500s",
         false},
        {"two seconds, not selected yet", 2.0, {}, 1.6, 0.0, "", false},
        {"two seconds, the look late on a run queue", 2.0, {2.0}, 2.3, 0.9, "", true},
        {"two seconds, the look held past the selection", 2.0, {2.0}, 2.3, 0.0,
         "the program held its main thread: the look: the look at +2.300s came after the song's selection at "
         "+2.000s",
         false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<double> selections;
        for (const double after : test.selections) {
            selections.push_back(start + after);
        }
        const ArmedGrace grace{QStringLiteral("indie:a-1"), start, start + test.deadline, MainThreadReading{start, 10.0}};
        CapturedOutput output;
        QString failure;
        std::optional<StallVerdict> verdict;
        try {
            verdict = judgeGraceLook(QStringLiteral("must not play before 2 seconds"), QStringLiteral("the check"),
                                     QStringLiteral("the look"), grace, selections,
                                     MainThreadReading{start + test.look, 10.0 + test.waitedSinceArming});
        } catch (const SmokeFailure& failed) {
            failure = failed.text();
        }
        EXPECT_EQ(failure.left(int(std::strlen(test.failure))), QString::fromUtf8(test.failure));
        EXPECT_EQ(failure.isEmpty(), *test.failure == '\0') << failure.toStdString();
        EXPECT_EQ(verdict.has_value(), test.judged);
        if (test.deadline < 2.0) {
            EXPECT_FALSE(failure.contains(QStringLiteral("held its main thread"))) << failure.toStdString();
        }
    }
}

} // namespace
} // namespace ferrotune
