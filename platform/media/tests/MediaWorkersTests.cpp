// The media players' workers, started by their first job. In an executable
// of its own: the workers are the process's, started once.

#include <platform/media/MpvMediaPlayerInternal.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ferrotune;

namespace {

void runAndWait()
{
    std::atomic<bool> ran = false;
    mpvplayer::runOffThread([&ran] { ran = true; });
    for (int wait = 0; wait < 1000 && !ran; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ran);
}

} // namespace

// Both workers start together with the first job, before any job of the
// audio library could be loading on one of them; later jobs start none.
TEST(MediaWorkers, TheFirstJobStartsBothWorkersAndLaterJobsNone)
{
    const qsizetype before = ferrotune::testing::threadIds().size();
    runAndWait();
    EXPECT_EQ(ferrotune::testing::threadIds().size(), before + 2);
    runAndWait();
    runAndWait();
    EXPECT_EQ(ferrotune::testing::threadIds().size(), before + 2);
}
