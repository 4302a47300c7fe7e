#include <app/selfcheck/MainThreadWait.h>

#include <gtest/gtest.h>

#include <optional>

namespace ferrotune {
namespace {

TEST(MainThreadWaitTest, TheRunQueueWaitIsTheSchedstatFilesSecondFieldInSeconds)
{
    const struct {
        const char* text;
        std::optional<double> wait;
    } cases[] = {
        {"5012260 811663 3\n", 0.000811663},
        {"1000000000 2500000000 17", 2.5},
        {"5012260 811663", std::nullopt},
        {"5012260 -811663 3\n", std::nullopt},
        {"on cpu 3\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& test : cases) {
        const std::optional<double> wait = runQueueWaitFromSchedstat(QByteArray(test.text));
        ASSERT_EQ(wait.has_value(), test.wait.has_value()) << test.text;
        if (wait) {
            EXPECT_DOUBLE_EQ(*wait, *test.wait) << test.text;
        }
    }
}

// The test runs on the process's main thread, whose figures the kernel
// keeps; without them a run on a loaded machine would forgive nothing.
TEST(MainThreadWaitTest, TheMainThreadsWaitIsReadAndOnlyGrows)
{
    const MainThreadReading before = readMainThread();
    ASSERT_TRUE(before.runQueueWait.has_value());
    const MainThreadReading after = readMainThread();
    ASSERT_TRUE(after.runQueueWait.has_value());
    EXPECT_GE(*after.runQueueWait, *before.runQueueWait);
    EXPECT_GE(after.uptime, before.uptime);
}

// A span over its limit is forgiven only as far as the main thread stood on
// a run queue: a thread that ran (busy) or slept through the span made it
// late itself.
TEST(MainThreadWaitTest, ASpanOverItsLimitIsForgivenOnlyForTheTimeTheThreadWaitedForAProcessor)
{
    using Kind = StallVerdict::Kind;
    const struct {
        const char* name;
        double span;
        std::optional<double> waitBefore;
        std::optional<double> waitAfter;
        Kind kind;
        double waited;
    } cases[] = {
        {"within its limit", 1.2, 3.0, 3.0, Kind::withinLimit, 0},
        {"waiting on a run queue, sharing its core", 2.6, 3.0, 3.9, Kind::forgiven, 0.9},
        {"busy alone on its core", 2.6, 3.0, 3.00005, Kind::programsOwn, 0.00005},
        {"asleep", 2.6, 3.0, 3.0, Kind::programsOwn, 0},
        {"waited, but too little to explain it", 2.6, 3.0, 3.5, Kind::programsOwn, 0.5},
        {"exactly at the limit once the wait is taken off", 2.5, 3.0, 3.5, Kind::programsOwn, 0.5},
        {"the figure unreadable at the start", 2.6, std::nullopt, 3.9, Kind::programsOwn, 0},
        {"the figure unreadable at the end", 2.6, 3.0, std::nullopt, Kind::programsOwn, 0},
    };
    for (const auto& test : cases) {
        const StallVerdict verdict =
            judgeSpan(test.span, 2.0, MainThreadReading{100.0, test.waitBefore},
                      MainThreadReading{100.0 + test.span, test.waitAfter});
        EXPECT_EQ(verdict.kind, test.kind) << test.name;
        EXPECT_NEAR(verdict.waited, test.waited, 1e-9) << test.name;
    }
}

} // namespace
} // namespace ferrotune
