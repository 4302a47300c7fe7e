#include <runtime/support/Clock.h>
#include <runtime/async/SharedTask.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ferrotune;
using ferrotune::testing::drainEvents;
using ferrotune::testing::runTask;

namespace {

// A shared task that finishes when the test says so, counting its runs.
struct Gate {
    ManualClock clock;
    ManualScheduler scheduler{clock};
    int runs = 0;

    SharedTask<int> start(int value, bool fail = false)
    {
        return SharedTask<int>::start([this, value, fail](std::stop_token stop) -> QCoro::Task<int> {
            ++runs;
            co_await sleepFor(1.0, stop, &scheduler);
            if (fail) {
                throw std::runtime_error("load failed");
            }
            co_return value;
        });
    }
};

struct CallerResult {
    std::optional<int> value;
    std::exception_ptr error;
    bool done = false;
};

QCoro::Task<void> caller(SharedTask<int> task, std::stop_token stop, CallerResult& out)
{
    try {
        out.value = co_await waitForSharedTask(task, stop);
    } catch (...) {
        out.error = std::current_exception();
    }
    out.done = true;
}

} // namespace

TEST(SharedTask, CancellingOneCallerReleasesOnlyThatCaller)
{
    Gate gate;
    auto shared = gate.start(42);
    std::stop_source s1, s2, s3;
    CallerResult r1, r2, r3;
    auto c1 = caller(shared, s1.get_token(), r1);
    auto c2 = caller(shared, s2.get_token(), r2);
    auto c3 = caller(shared, s3.get_token(), r3);

    s2.request_stop();
    drainEvents();
    ASSERT_TRUE(r2.done);
    EXPECT_TRUE(isCancellation(r2.error));
    EXPECT_FALSE(r1.done);
    EXPECT_FALSE(r3.done);
    EXPECT_FALSE(shared.isFinished());

    gate.scheduler.advance(1.0);
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return r1.done && r3.done; }));
    EXPECT_EQ(r1.value, 42);
    EXPECT_EQ(r3.value, 42);
    EXPECT_EQ(gate.runs, 1);
    EXPECT_TRUE(shared.isFinished());
}

TEST(SharedTask, CallerCancelledBeforeWaitingFailsAtOnce)
{
    Gate gate;
    auto shared = gate.start(7);
    std::stop_source stopped;
    stopped.request_stop();
    CallerResult result;
    auto c = caller(shared, stopped.get_token(), result);
    EXPECT_TRUE(result.done); // no event-loop turn needed
    EXPECT_TRUE(isCancellation(result.error));
    gate.scheduler.advance(1.0);
    drainEvents();
}

TEST(SharedTask, FinishedTaskStillDeliversValueOrError)
{
    Gate gate;
    auto good = gate.start(5);
    auto bad = gate.start(0, /*fail=*/true);
    gate.scheduler.advance(1.0);
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return good.isFinished() && bad.isFinished(); }));

    EXPECT_EQ(runTask(waitForSharedTask(good, std::stop_token{})), 5);
    try {
        runTask(waitForSharedTask(bad, std::stop_token{}));
        FAIL() << "expected the task's error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "load failed");
    }
}

TEST(SharedTask, FailureReachesEveryWaitingCaller)
{
    Gate gate;
    auto shared = gate.start(0, /*fail=*/true);
    CallerResult r1, r2;
    auto c1 = caller(shared, {}, r1);
    auto c2 = caller(shared, {}, r2);
    gate.scheduler.advance(1.0);
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return r1.done && r2.done; }));
    EXPECT_TRUE(r1.error && !isCancellation(r1.error));
    EXPECT_TRUE(r2.error && !isCancellation(r2.error));
}

TEST(SharedTask, CancellationAfterDeliveryChangesNothing)
{
    Gate gate;
    auto shared = gate.start(9);
    std::stop_source source;
    CallerResult result;
    auto c = caller(shared, source.get_token(), result);
    gate.scheduler.advance(1.0);
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return result.done; }));
    source.request_stop();
    drainEvents();
    EXPECT_EQ(result.value, 9);
    EXPECT_FALSE(result.error);
}

TEST(SharedTask, OwnerCancelStopsTheWorkAndCallersSeeCancellation)
{
    Gate gate;
    auto shared = gate.start(1);
    CallerResult result;
    auto c = caller(shared, {}, result);
    shared.cancel();
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return result.done; }));
    EXPECT_TRUE(isCancellation(result.error));
}
