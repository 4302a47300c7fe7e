#include <runtime/async/SerialQueue.h>

#include <gtest/gtest.h>

#include <thread>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#include <pthread.h>

namespace ferrotune {
namespace {

TEST(SerialQueueTest, RunsJobsInOrderOnItsOwnNamedThread)
{
    SerialQueue queue(QStringLiteral("app.ferrotune.player.favorites-write"), SerialQueue::Priority::utility);
    EXPECT_EQ(queue.label(), QStringLiteral("app.ferrotune.player.favorites-write"));
    EXPECT_FALSE(queue.isCurrent());

    std::vector<int> order; // touched only on the queue until sync returns
    for (int i = 0; i < 100; ++i) {
        queue.async([&order, i] { order.push_back(i); });
    }
    std::thread::id worker;
    char name[16] = {};
    bool onQueue = false;
    queue.sync([&] {
        worker = std::this_thread::get_id();
        onQueue = queue.isCurrent();
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[std::size_t(i)], i);
    }
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_TRUE(onQueue);
    EXPECT_STREQ(name, "favorites-write");
}

TEST(SerialQueueTest, FailingJobsAreContainedAndSyncRethrows)
{
    SerialQueue queue(QStringLiteral("test"));
    std::atomic<int> ran{0};
    queue.async([] { throw std::runtime_error("boom"); });
    queue.async([&ran] { ++ran; });
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("sync boom"); }), std::runtime_error);
    queue.sync([&ran] { ++ran; });
    EXPECT_EQ(ran.load(), 2);
}

TEST(SerialQueueTest, DestructionRunsEverythingQueuedBefore)
{
    std::atomic<int> ran{0};
    {
        SerialQueue queue(QStringLiteral("test"));
        // Hold the worker so the rest is still queued at destruction.
        std::promise<void> release;
        auto released = release.get_future().share();
        queue.async([released] { released.wait(); });
        for (int i = 0; i < 50; ++i) {
            queue.async([&ran] { ++ran; });
        }
        release.set_value();
    }
    EXPECT_EQ(ran.load(), 50);
}

} // namespace
} // namespace ferrotune
