#include <platform/process/TerminationSignals.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace ferrotune {
namespace {

TEST(TerminationSignals, TermAndIntReachTheEventLoopInsteadOfEndingTheProcess)
{
    std::vector<int> received;
    {
        TerminationSignals watcher;
        watcher.onSignal = [&](int number) { received.push_back(number); };
        std::raise(SIGTERM);
        std::raise(SIGINT);
        EXPECT_TRUE(received.empty()) << "delivered through the event loop, never inside the handler";
        EXPECT_TRUE(testing::waitUntil([&] { return received.size() == 2; }));
    }
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGINT}));

    // The previous handlers are back: a second object can be made.
    TerminationSignals again;
    int count = 0;
    again.onSignal = [&](int) { ++count; };
    std::raise(SIGTERM);
    EXPECT_TRUE(testing::waitUntil([&] { return count == 1; }));
}

// Two watchers would each take the signals from the other: the second one
// while the first lives stops the program.
TEST(TerminationSignalsDeathTest, ASecondWatcherWhileOneLivesStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TerminationSignals first;
            TerminationSignals second;
        },
        "precondition failed: only one TerminationSignals may exist at a time");
}

} // namespace
} // namespace ferrotune
