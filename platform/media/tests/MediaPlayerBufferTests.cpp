// How far ahead the media player reads: an item's own forward buffer, and
// the short buffer a streamed item starts with until it first plays.

#include "MemoryMediaDelegate.h"

#include <platform/media/MediaPlayer.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

TEST(MediaPlayer, ForwardBufferLimitCanBeSetAndLifted)
{
    const QString file = toneMp3(60);
    ASSERT_FALSE(file.isEmpty());
    auto player = makeMediaPlayer(nullAudioOutput());
    auto item = delegateItem(file, {});
    item->setPreferredForwardBufferDuration(2.0);
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitReady(*item));
    ASSERT_TRUE(waitUntil([&] { return loadedEnd(*item) > 0; }));
    drainEvents(500ms);
    EXPECT_LT(loadedEnd(*item), 8.0);

    // Lifted, the player reads on as soon as it plays.
    item->setPreferredForwardBufferDuration(0);
    player->play();
    EXPECT_TRUE(waitUntil([&] { return loadedEnd(*item) > 59.0; }));
    EXPECT_TRUE(item->isPlaybackLikelyToKeepUp());
}

TEST(MediaPlayer, OnlyAStreamedItemBuffersShortUntilEachLoadFirstPlays)
{
    const QString file = toneMp3(60);
    ASSERT_FALSE(file.isEmpty());
    MediaPlayerOptions options = nullAudioOutput();
    options.streamStartForwardBuffer = 4.0;
    // Never played, a streamed item stops reading well before this.
    constexpr double startLimit = 12.0;
    const auto settledLoadedEnd = [](const MediaItem& item) {
        drainEvents(500ms);
        return loadedEnd(item);
    };

    // A local file reads on before it ever plays.
    auto player = makeMediaPlayer(options);
    auto local = MediaItem::create(QUrl::fromLocalFile(file));
    player->replaceCurrentItem(local);
    EXPECT_TRUE(waitUntil([&] { return loadedEnd(*local) > 59.0; }));

    auto streamed = delegateItem(file, {});
    player->replaceCurrentItem(streamed);
    ASSERT_TRUE(waitReady(*streamed));
    ASSERT_TRUE(waitUntil([&] { return loadedEnd(*streamed) > 0; }));
    EXPECT_LT(settledLoadedEnd(*streamed), startLimit);
    // A seek before the first start keeps the short buffer.
    std::vector<bool> seeks;
    player->seekExact(30.0, [&](bool finished) { seeks.push_back(finished); });
    ASSERT_TRUE(waitUntil([&] { return !seeks.empty(); }));
    EXPECT_LT(settledLoadedEnd(*streamed), 30.0 + startLimit);
    player->play();
    EXPECT_TRUE(waitUntil([&] { return loadedEnd(*streamed) > 59.0; }));

    // Loaded again, the item starts short again.
    player->pause();
    player->replaceCurrentItem(nullptr);
    player->replaceCurrentItem(streamed);
    // (Its ranges from the last load stand until the new load's come.)
    ASSERT_TRUE(waitUntil([&] { return loadedEnd(*streamed) > 0 && loadedEnd(*streamed) < 59.0; }));
    EXPECT_LT(settledLoadedEnd(*streamed), startLimit);
}
