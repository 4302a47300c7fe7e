// The media player's loading of items: a resource-loader delegate's reads to
// the end, an address mpv reads itself played to its end or cut off, and
// every way an item can fail or be stopped while it loads (a failed read, a
// missing file, a delegate that turns it down, mpv's own failures, a player
// destroyed or an asset cancelled mid-read).

#include "MemoryMediaDelegate.h"

#include <platform/media/MediaPlayer.h>
#include <platform/media/MpvValues.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <mpv/client.h>

#include <string>
#include <thread>
#include <utility>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

TEST(MediaPlayer, DelegateItemPlaysToItsEndAndAFailedReadIsAFailureNotAnEnd)
{
    const QString file = toneMp3(3);
    ASSERT_FALSE(file.isEmpty());
    auto player = makeMediaPlayer(nullAudioOutput());

    auto whole = delegateItem(file, {});
    ItemEvents wholeEvents(*whole);
    player->replaceCurrentItem(whole);
    player->playImmediately(4.0);
    ASSERT_TRUE(waitUntil([&] { return wholeEvents.playedToEnd > 0; }, 10s));
    EXPECT_NEAR(whole->duration(), 3.0, 0.1);
    EXPECT_TRUE(wholeEvents.failures.empty());

    // The data stop a third of the way in: mpv sees an end of file, the item
    // reports the delegate's error.
    const qint64 size = QFile(file).size();
    auto cut = delegateItem(file, {.failAt = size / 3});
    ItemEvents cutEvents(*cut);
    player->replaceCurrentItem(cut);
    EXPECT_EQ(player->rate(), 0.0); // paused at the end of the previous item
    player->playImmediately(4.0);
    ASSERT_TRUE(waitUntil([&] { return !cutEvents.failures.empty(); }, 10s));
    drainEvents(300ms);
    EXPECT_EQ(cutEvents.playedToEnd, 0);
    ASSERT_EQ(cutEvents.failures.size(), 1u);
    EXPECT_EQ(cutEvents.failures[0], MemoryDelegate::failure);
    EXPECT_TRUE(cutEvents.mainThread);

    // Failing before anything can be decoded fails the item itself.
    auto early = delegateItem(file, {.failAt = 0});
    player->replaceCurrentItem(early);
    ASSERT_TRUE(waitReady(*early));
    EXPECT_EQ(early->status(), MediaItem::Status::failed);
    EXPECT_EQ(early->error(), MemoryDelegate::failure);
}

TEST(MediaPlayer, AnAddressWithoutALengthFailsWhenCutBeforeItsCountedDurationAndEndsWhereItEnds)
{
    // An address served over HTTP without a length, which mpv reads itself:
    // a connection that closes early looks to mpv like the end of the data,
    // and only a duration known from the start tells the two apart (here the
    // header frame's frame count: a header that also names the file's size
    // is dropped by the demuxer when it cannot learn the size, and then
    // nothing does). With a length the bytes read decide (the engine's
    // tests serve those).
    constexpr int seconds = 12;
    const QByteArray tone = readFileBytes(toneMp3(seconds, 128));
    const QByteArray counted = withoutHeaderFileSize(tone);
    ASSERT_FALSE(tone.isEmpty() || counted.isEmpty());
    // A third of the way in: far more than two seconds before the end.
    const qsizetype cutAt = tone.size() / 3;
    struct Case {
        const char* name;
        QByteArray path;
        Handler handler;
        bool durationKnown;
        bool cut;
    };
    const Case cases[] = {
        {"without a length, cut off", "/counted-cut", responses::unframed(counted.left(cutAt), "audio/mpeg"), true,
         true},
        {"without a length, whole", "/counted-whole", responses::unframed(counted, "audio/mpeg"), true, false},
        {"without a length or a duration, whole", "/unframed-whole", responses::unframed(tone, "audio/mpeg"), false,
         false},
    };
    LoopbackServer::Options plainHTTP;
    plainHTTP.security = LoopbackServer::Security::http;
    LoopbackServer server(plainHTTP);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        server.route(test.path, test.handler);
        auto player = makeMediaPlayer(nullAudioOutput());
        auto item = MediaItem::create(server.url(QString::fromLatin1(test.path)));
        ItemEvents events(*item);
        player->replaceCurrentItem(item);
        player->playImmediately(4.0);
        ASSERT_TRUE(waitReady(*item));
        ASSERT_EQ(item->status(), MediaItem::Status::readyToPlay);
        if (test.durationKnown) {
            EXPECT_NEAR(item->duration(), seconds, 0.5);
        }
        ASSERT_TRUE(waitUntil([&] { return events.playedToEnd > 0 || !events.failures.empty(); }, 30s));
        drainEvents(300ms);
        if (test.cut) {
            EXPECT_EQ(events.playedToEnd, 0);
            ASSERT_EQ(events.failures.size(), 1u);
            EXPECT_EQ(events.failures[0].domain, QStringLiteral("MediaPlayer"));
            EXPECT_EQ(events.failures[0].code, MPV_ERROR_LOADING_FAILED);
            // It stopped where the data did, about a third of the way in.
            EXPECT_LT(player->currentTime(), seconds / 2.0);
        } else {
            EXPECT_EQ(events.playedToEnd, 1);
            EXPECT_TRUE(events.failures.empty());
            EXPECT_GT(player->currentTime(), seconds - 1.0);
        }
        EXPECT_TRUE(events.mainThread);
    }
}

TEST(MediaPlayer, MissingFileFailsTheItemWithAText)
{
    auto player = makeMediaPlayer(nullAudioOutput());
    auto item = MediaItem::create(QUrl::fromLocalFile(QStringLiteral("/nonexistent/ferrotune/none.mp3")));
    ItemEvents events(*item);
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitReady(*item));
    EXPECT_EQ(item->status(), MediaItem::Status::failed);
    ASSERT_TRUE(item->error().has_value());
    EXPECT_FALSE(item->error().value_or(MediaError{}).description.isEmpty());
    EXPECT_EQ(events.playedToEnd, 0);
}

// A delegate that turns the item down, or cannot say how long it is: the item
// fails with the text a user reads, and never plays to an end.
TEST(MediaPlayer, ADelegateItemThatCannotBeLoadedFailsWithTheLoadingText)
{
    const QString file = toneMp3(1);
    ASSERT_FALSE(file.isEmpty());
    auto player = makeMediaPlayer(nullAudioOutput());
    const MediaError loadingFailed{QStringLiteral("MediaPlayer"), MPV_ERROR_LOADING_FAILED,
                                   QStringLiteral("无法载入媒体。")};
    struct Case {
        const char* name;
        MemoryDelegate::Options options;
    };
    for (const Case& c : {Case{"declined", {.decline = true}}, Case{"unknown length", {.announcedLength = -1}}}) {
        SCOPED_TRACE(c.name);
        auto item = delegateItem(file, c.options);
        ItemEvents events(*item);
        player->replaceCurrentItem(item);
        player->play();
        ASSERT_TRUE(waitReady(*item));
        EXPECT_EQ(item->status(), MediaItem::Status::failed);
        EXPECT_EQ(item->error(), loadingFailed);
        drainEvents(200ms);
        EXPECT_EQ(events.playedToEnd, 0);
    }
}

// What a user reads for each of mpv's failures.
TEST(MediaPlayer, EachMpvFailureReadsAsItsOwnText)
{
    for (const auto& [code, text] : {std::pair{MPV_ERROR_UNKNOWN_FORMAT, "无法识别媒体格式。"},
                                     std::pair{MPV_ERROR_NOTHING_TO_PLAY, "媒体中没有可播放的音频。"},
                                     std::pair{MPV_ERROR_AO_INIT_FAILED, "无法打开音频输出。"},
                                     std::pair{MPV_ERROR_LOADING_FAILED, "无法载入媒体。"},
                                     std::pair{MPV_ERROR_GENERIC, "无法播放媒体。"},
                                     std::pair{MPV_ERROR_UNSUPPORTED, "无法播放媒体。"}}) {
        EXPECT_EQ(mpvvalues::mpvError(code), (MediaError{QStringLiteral("MediaPlayer"), code, QString::fromUtf8(text)}))
            << mpv_error_string(code);
    }
}

TEST(MediaPlayer, TwoPlayersPlaySideBySide)
{
    const QString file = toneMp3(3);
    ASSERT_FALSE(file.isEmpty());
    auto first = makeMediaPlayer(nullAudioOutput());
    auto second = makeMediaPlayer(nullAudioOutput());
    auto a = delegateItem(file, {});
    auto b = delegateItem(file, {});
    first->replaceCurrentItem(a);
    second->replaceCurrentItem(b);
    first->play();
    second->play();
    EXPECT_TRUE(waitUntil([&] { return first->currentTime() > 0.5 && second->currentTime() > 0.5; }));
    EXPECT_EQ(first->timeControlStatus(), MediaPlayer::TimeControlStatus::playing);
    EXPECT_EQ(second->timeControlStatus(), MediaPlayer::TimeControlStatus::playing);
}

// Playing is reported only while mpv plays: a seek whose data has not come
// waits to play, with its rate kept, and plays once the data arrives.
TEST(MediaPlayer, ASeekIntoDataNotYetReceivedWaitsToPlayUntilItArrives)
{
    const QString file = toneMp3(60);
    ASSERT_FALSE(file.isEmpty());
    std::shared_ptr<MemoryDelegate> delegate;
    // The middle half waits; the start and the end (where mpv looks for
    // tags) come at once.
    const qint64 size = QFile(file).size();
    auto item = delegateItem(file, {.holdFrom = size / 4, .holdBefore = size - size / 4}, &delegate);
    auto player = makeMediaPlayer(nullAudioOutput());
    player->replaceCurrentItem(item);
    player->play();
    ASSERT_TRUE(waitUntil(
        [&] {
            return player->timeControlStatus() == MediaPlayer::TimeControlStatus::playing &&
                   player->currentTime() > 0.2;
        },
        10s));

    bool landed = false;
    player->seekExact(30.0, [&](bool finished) { landed = finished; });
    const auto waiting = [&] {
        return player->timeControlStatus() == MediaPlayer::TimeControlStatus::waitingToPlayAtSpecifiedRate;
    };
    ASSERT_TRUE(waitUntil(waiting, 10s));
    drainEvents(300ms);
    EXPECT_TRUE(waiting());
    EXPECT_EQ(player->rate(), 1.0);
    EXPECT_FALSE(landed);

    delegate->release();
    EXPECT_TRUE(waitUntil(
        [&] {
            return landed && player->timeControlStatus() == MediaPlayer::TimeControlStatus::playing &&
                   player->currentTime() > 30.05;
        },
        10s));
}

TEST(MediaPlayer, DestroyingAPlayerReleasesABlockedRead)
{
    const QString file = toneMp3(3);
    ASSERT_FALSE(file.isEmpty());
    std::shared_ptr<MemoryDelegate> delegate;
    auto item = delegateItem(file, {.holdData = true}, &delegate);
    auto player = makeMediaPlayer(nullAudioOutput());
    player->replaceCurrentItem(item);
    player->play();
    ASSERT_TRUE(waitUntil([&] { return delegate->dataRequestsHeld() > 0; }));
    // A completion still on its way is dropped with the player.
    bool completed = false;
    player->seekExact(1.0, [&](bool) { completed = true; });
    // The held read never ends by itself: returning at all shows it was
    // released. The bound is a hang guard, not a speed target.
    const auto started = std::chrono::steady_clock::now();
    player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(item->player(), nullptr);
    drainEvents(100ms);
    EXPECT_FALSE(completed);
}

// An item replaced while its stream waits for the delegate gives its
// requests up, and the next item plays: whether the wait is for the length
// (before mpv can cancel the stream itself) or for data.
TEST(MediaPlayer, ReplacingAnItemWhoseLoadingWaitsReleasesItAndPlaysTheNext)
{
    const QString file = toneMp3(3);
    ASSERT_FALSE(file.isEmpty());
    const struct {
        const char* name;
        MemoryDelegate::Options options;
    } cases[] = {
        {"waiting for its length", {.holdInformation = true}},
        {"waiting for data", {.holdData = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<MemoryDelegate> delegate;
        auto waiting = delegateItem(file, c.options, &delegate);
        auto player = makeMediaPlayer(nullAudioOutput());
        player->replaceCurrentItem(waiting);
        player->play();
        ASSERT_TRUE(waitUntil(
            [&] { return c.options.holdData ? delegate->dataRequestsHeld() > 0 : delegate->requestsReceived() > 0; },
            10s));

        auto next = delegateItem(file, {});
        player->replaceCurrentItem(next);
        EXPECT_TRUE(waitUntil(
            [&] {
                return player->timeControlStatus() == MediaPlayer::TimeControlStatus::playing &&
                       player->currentTime() > 0.2;
            },
            10s));
        EXPECT_EQ(next->status(), MediaItem::Status::readyToPlay);
        EXPECT_GE(delegate->requestsCancelled(), 1);
    }
}

TEST(MediaPlayer, CancelledAssetStopsLoadingWithoutEndEvents)
{
    const QString file = toneMp3(3);
    ASSERT_FALSE(file.isEmpty());
    std::shared_ptr<MemoryDelegate> delegate;
    auto item = delegateItem(file, {.holdData = true}, &delegate);
    ItemEvents events(*item);
    auto player = makeMediaPlayer(nullAudioOutput());
    player->replaceCurrentItem(item);
    player->play();
    ASSERT_TRUE(waitUntil([&] { return delegate->dataRequestsHeld() > 0; }));
    item->asset()->cancelLoading();
    EXPECT_TRUE(item->asset()->isLoadingCancelled());
    drainEvents(500ms);
    EXPECT_EQ(events.playedToEnd, 0);
    EXPECT_TRUE(events.failures.empty());
}
