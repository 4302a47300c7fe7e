#include <runtime/async/SerialExecutor.h>

#include <testsupport/TestSupport.h>

#include <QThread>

#include <QCoro/QCoroFuture>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ferrotune {
namespace {

using testing::runTask;
using testing::waitUntil;

// What the jobs of a test saw: their order, the threads they ran on and how
// many ran at once.
struct Trace {
    void enter(int job)
    {
        const int running = ++inFlight;
        const std::lock_guard guard(lock);
        mostAtOnce = std::max(mostAtOnce, running);
        order.push_back(job);
        threads.push_back(QThread::currentThread());
    }
    void leave() { --inFlight; }

    std::mutex lock;
    std::vector<int> order;
    std::vector<QThread*> threads;
    std::atomic<int> inFlight{0};
    int mostAtOnce = 0;
};

TEST(SerialExecutorTest, RunsJobsOneAtATimeInOrderOffTheCallersThread)
{
    SerialExecutor executor(QStringLiteral("test.serial"));
    EXPECT_EQ(executor.label(), QStringLiteral("test.serial"));
    auto trace = std::make_shared<Trace>();
    std::atomic<bool> released{false};
    // The first job holds the executor until every other job is queued.
    executor.async([trace, &released] {
        trace->enter(0);
        while (!released.load()) {
            QThread::yieldCurrentThread();
        }
        trace->leave();
    });
    constexpr int jobs = 200;
    for (int i = 1; i < jobs; ++i) {
        executor.async([trace, i] {
            trace->enter(i);
            trace->leave();
        });
    }
    released = true;
    bool inside = false;
    executor.sync([&] { inside = executor.isCurrent(); });
    EXPECT_TRUE(inside);
    EXPECT_FALSE(executor.isCurrent());

    ASSERT_EQ(trace->order.size(), std::size_t(jobs));
    for (int i = 0; i < jobs; ++i) {
        EXPECT_EQ(trace->order[std::size_t(i)], i);
    }
    EXPECT_EQ(trace->mostAtOnce, 1);
    EXPECT_TRUE(std::none_of(trace->threads.begin(), trace->threads.end(),
                             [](QThread* thread) { return thread == QThread::currentThread(); }));
}

QCoro::Task<std::pair<int, QThread*>> awaitResult(SerialExecutor* executor)
{
    QFuture<int> answer = executor->run([] { return 42; });
    const int value = co_await answer;
    co_return std::pair{value, QThread::currentThread()};
}

QCoro::Task<QString> awaitFailure(SerialExecutor* executor)
{
    QFuture<int> answer = executor->run([]() -> int { throw std::runtime_error("disk gone"); });
    try {
        co_await answer;
    } catch (const std::runtime_error& error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return QString();
}

TEST(SerialExecutorTest, AnAwaitedJobAnswersOnTheAwaitingThreadWithItsResultOrItsFailure)
{
    SerialExecutor executor(QStringLiteral("test.serial"));
    const auto [value, thread] = runTask(awaitResult(&executor));
    EXPECT_EQ(value, 42);
    EXPECT_EQ(thread, QThread::currentThread());
    EXPECT_EQ(runTask(awaitFailure(&executor)), QStringLiteral("disk gone"));

    // A job that throws is logged and the jobs after it still run.
    executor.async([] { throw std::runtime_error("one bad job"); });
    bool ran = false;
    executor.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(executor.sync([] { throw std::logic_error("handed back"); }), std::logic_error);
}

TEST(SerialExecutorTest, DroppingTheExecutorNeitherWaitsNorLosesItsQueuedJobs)
{
    auto trace = std::make_shared<Trace>();
    auto released = std::make_shared<std::atomic<bool>>(false);
    {
        SerialExecutor executor(QStringLiteral("test.serial"));
        executor.async([trace, released] {
            trace->enter(0);
            while (!released->load()) {
                QThread::yieldCurrentThread();
            }
            trace->leave();
        });
        executor.async([trace] {
            trace->enter(1);
            trace->leave();
        });
    }
    // Gone while its first job is still held (a drop that waited would hang
    // here): the queued jobs still run, in order, once it is let go.
    released->store(true);
    ASSERT_TRUE(waitUntil([&] {
        const std::lock_guard guard(trace->lock);
        return trace->order.size() == 2;
    }));
    const std::lock_guard guard(trace->lock);
    EXPECT_EQ(trace->order, (std::vector<int>{0, 1}));
}

} // namespace
} // namespace ferrotune
