#include <runtime/async/LibraryLoads.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

using namespace ferrotune;

TEST(LibraryLoads, WorkWaitsForTheLastLoadUnderWayAndRunsOnItsThread)
{
    std::vector<int> ran;
    EXPECT_FALSE(libraryloads::callWhenDone([&] { ran.push_back(0); })) << "no load under way";
    EXPECT_TRUE(ran.empty()) << "work refused is not run";

    std::optional<libraryloads::Scope> first;
    first.emplace();
    std::thread::id ranOn;
    {
        const libraryloads::Scope second;
        EXPECT_TRUE(libraryloads::callWhenDone([&] { ran.push_back(1); }));
        EXPECT_TRUE(libraryloads::callWhenDone([&] {
            ran.push_back(2);
            ranOn = std::this_thread::get_id();
        }));
    }
    EXPECT_TRUE(ran.empty()) << "a load is still under way";
    std::thread ending([&] { first.reset(); });
    const std::thread::id endingThread = ending.get_id();
    ending.join();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_EQ(ranOn, endingThread);

    // Once ended, nothing is kept, and nothing runs twice.
    EXPECT_FALSE(libraryloads::callWhenDone([&] { ran.push_back(3); }));
    {
        const libraryloads::Scope again;
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}
