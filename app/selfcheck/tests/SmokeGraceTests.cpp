#include <app/selfcheck/SmokeRun.h>

#include <gtest/gtest.h>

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

} // namespace
} // namespace ferrotune
