#include <platform/media/MpvLibrary.h>
#include <runtime/async/LibraryLoads.h>

#include <gtest/gtest.h>

#include <atomic>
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
