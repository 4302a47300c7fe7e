#include "HeldWorker.h"

#include <core/catalog/LibraryError.h>
#include <providers/client/WorkerCall.h>
#include <runtime/async/Cancellation.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace ferrotune;
using namespace ferrotune::sitetests;
using ferrotune::testing::StartedTask;

namespace {

// What the awaiting coroutine saw: the value or the error's kind, and the
// thread it went on on.
struct Resumed {
    std::string outcome;
    QThread* thread = nullptr;
};

QCoro::Task<Resumed> awaitWork(indie::Worker worker, std::function<int()> work)
{
    std::string outcome;
    try {
        indie::OnWorker<int> working(std::move(worker), std::move(work));
        outcome = std::to_string(co_await std::move(working));
    } catch (const CancellationError&) {
        outcome = "cancelled";
    } catch (const LibraryError& error) {
        outcome = "library error: " + error.message().toStdString();
    } catch (const std::exception& error) {
        outcome = std::string("other error: ") + error.what();
    }
    co_return Resumed{outcome, QThread::currentThread()};
}

} // namespace

// The default worker is the program's pool: Qt's pool, kept for painting,
// may be busy meanwhile.
TEST(WorkerCall, ThePoolWorkerRunsTheWorkWhileQtsPoolIsBusy)
{
    const auto ran = std::make_shared<std::atomic<int>>(0);
    const ferrotune::testing::QtPoolHeld qtPoolBusy;
    indie::poolWorker()([ran] { *ran = QThreadPool::globalInstance()->contains(QThread::currentThread()) ? 2 : 1; });
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return ran->load() != 0; }));
    EXPECT_EQ(ran->load(), 1) << "ran on Qt's pool";
}

// The work runs on the worker's thread only when the worker runs it; the
// awaiting coroutine goes on on its own thread, through its event loop, with
// the work's value or its very error; a job dropped unrun cancels the wait.
TEST(WorkerCall, TheWorkRunsOnTheWorkerAndItsOutcomeComesBackToTheAwaitingThread)
{
    enum class End { value, libraryError, otherError, dropped };
    const struct {
        End end;
        const char* outcome;
    } cases[] = {
        {End::value, "42"},
        {End::libraryError, "library error: broken"},
        {End::otherError, "other error: disk"},
        {End::dropped, "cancelled"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.outcome);
        HeldWorker held;
        std::thread::id workedOn;
        auto work = [&workedOn, end = entry.end]() -> int {
            workedOn = std::this_thread::get_id();
            if (end == End::libraryError) {
                throw LibraryError::invalidData(QStringLiteral("broken"));
            }
            if (end == End::otherError) {
                throw std::runtime_error("disk");
            }
            return 42;
        };
        StartedTask<Resumed> task(awaitWork(held.worker(), work));
        ferrotune::testing::drainEvents();
        ASSERT_EQ(held.pending(), 1u);
        EXPECT_FALSE(task.isDone());
        if (entry.end == End::dropped) {
            held.drop();
            EXPECT_EQ(workedOn, std::thread::id());
        } else {
            const std::thread::id ranOn = held.run();
            EXPECT_EQ(workedOn, ranOn);
            EXPECT_NE(workedOn, std::this_thread::get_id());
        }
        // The answer waits for the awaiting thread's event loop.
        EXPECT_FALSE(task.isDone());
        ASSERT_TRUE(task.wait());
        ASSERT_FALSE(task.error());
        EXPECT_EQ(task.value().outcome, entry.outcome);
        EXPECT_EQ(task.value().thread, QThread::currentThread());
    }
}
