#include <platform/media/MediaPlayer.h>
#include <platform/media/MpvLibrary.h>
#include <platform/media/MpvMediaPlayerInternal.h>
#include <runtime/async/LibraryLoads.h>

#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ferrotune;

// Whoever is about to have a thread started can see the audio library's
// load under way, and hears when it is over.
TEST(MediaLibraryLoad, TheAudioLibrarysLoadIsAnnouncedUntilItEnds)
{
    std::atomic<bool> heldBack = false;
    std::atomic<bool> toldOfTheEnd = false;
    std::thread::id toldOn;
    observeMpvLifecycle([&](MpvLifecycleStep step) {
        if (step == MpvLifecycleStep::libraryOpened) {
            heldBack = libraryloads::callWhenDone([&] {
                toldOn = std::this_thread::get_id();
                toldOfTheEnd = true;
            });
        }
    });
    std::thread::id loadedOn;
    bool loaded = false;
    std::thread loader([&] {
        loadedOn = std::this_thread::get_id();
        loaded = loadMpvLibrary();
    });
    loader.join();
    observeMpvLifecycle({});
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(heldBack) << "the load was not announced while under way";
    EXPECT_TRUE(toldOfTheEnd);
    EXPECT_EQ(toldOn, loadedOn) << "told on the loading thread, as the load ended";
    EXPECT_FALSE(libraryloads::callWhenDone([] {})) << "no load under way after it";
}

// The program's start-up prepares the players' workers on a worker of its
// own; the first job handed to them afterwards, from this thread, starts no
// thread here (one started while the library loads would wait for the load).
TEST(MediaLibraryLoad, WorkersPreparedElsewhereTakeTheFirstJobWithoutAThreadStartedHere)
{
    std::thread([] { prepareMediaWorkers(); }).join();
    const qsizetype before = ferrotune::testing::threadIds().size();
    std::atomic<bool> ran = false;
    std::atomic<bool> ranHere = true;
    const std::thread::id here = std::this_thread::get_id();
    mpvplayer::runOffThread([&] {
        ranHere = std::this_thread::get_id() == here;
        ran = true;
    });
    for (int wait = 0; wait < 1000 && !ran; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(ran);
    EXPECT_FALSE(ranHere);
    EXPECT_EQ(ferrotune::testing::threadIds().size(), before);
}
