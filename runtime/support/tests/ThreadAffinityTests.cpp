#include <runtime/support/ThreadAffinity.h>

#include <gtest/gtest.h>

#include <thread>

using namespace ferrotune;

TEST(ThreadAffinityDeathTest, OnlyTheMakingThreadPasses)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ThreadAffinity affinity;
    EXPECT_TRUE(affinity.isCurrent());
    affinity.check("Widget");

    bool elsewhere = true;
    std::thread([&] { elsewhere = affinity.isCurrent(); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_DEATH(std::thread([&] { affinity.check("Widget"); }).join(),
                 "precondition failed: Widget used off its own thread");

    // An affinity made on a worker belongs to the worker.
    std::thread([] {
        const ThreadAffinity workerAffinity;
        workerAffinity.check("Worker");
    }).join();
}
