// The whole sound path: an MP3 address, its item on the private scheme, the
// media player over libmpv (null output) and a loopback range server.

#include <io/streaming/ProgressiveAudioLoader.h>
#include <io/streaming/tests/LoaderFixture.h>
#include <platform/media/MediaPlayer.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

namespace {

using loaderfixture::httpServer;

std::int64_t rangeStart(const ReceivedRequest& request)
{
    const QByteArray range = request.header("Range");
    return range.startsWith("bytes=") ? range.mid(6, range.indexOf('-') - 6).toLongLong() : -1;
}

} // namespace

TEST(ProgressiveStreaming, ALongMp3PlaysThroughThePrivateSchemeToItsNaturalEnd)
{
    const QString file = toneMp3(60);
    ASSERT_FALSE(file.isEmpty());
    const QByteArray bytes = readFileBytes(file);
    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(bytes));
    auto player = makeMediaPlayer(nullAudioOutput());
    bool playerOnMain = true;
    QObject::connect(player.get(), &MediaPlayer::timeControlStatusChanged,
                     [&] { playerOnMain = playerOnMain && onMainThread(); });
    player->addPeriodicTimeObserver(0.1, [&](double) { playerOnMain = playerOnMain && onMainThread(); });

    auto item = ProgressiveAudioAsset::item(server.url(QStringLiteral("/media/tone.mp3")));
    ASSERT_EQ(item->asset()->url().scheme(), QStringLiteral("ferrotune-stream"));
    ItemEvents events(*item);
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitUntil([&] { return item->status() == MediaItem::Status::readyToPlay; }));
    EXPECT_NEAR(item->duration(), 60.0, 0.2);

    // Played at eight times real time to keep the test short. How fast the
    // media advances is measured in the streaming benchmark; here the deadline
    // only catches a stream that stops.
    constexpr double rate = 8.0;
    player->playImmediately(rate);
    ASSERT_TRUE(waitUntil([&] { return events.playedToEnd > 0 || !events.failures.empty(); }, 120s));
    drainEvents(300ms);
    EXPECT_EQ(events.playedToEnd, 1);
    EXPECT_TRUE(events.failures.empty());
    EXPECT_TRUE(events.mainThread);
    EXPECT_TRUE(playerOnMain);

    const auto snapshot = ProgressiveAudioAsset::transferSnapshot(*item);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_GE(snapshot->receivedBytes, bytes.size());
    EXPECT_TRUE(snapshot->firstDataMS.has_value());
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.target, "/media/tone.mp3");
        EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    }
}

TEST(ProgressiveStreaming, SeeksLandExactlyAndAFarSeekStartsOneRangedRequestNearItsByte)
{
    const QString file = toneMp3(60);
    ASSERT_FALSE(file.isEmpty());
    const QByteArray bytes = readFileBytes(file);
    // About six times real time, so a far seek lands where nothing is loaded.
    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(bytes, {.chunkBytes = 16384, .interval = 100ms}));
    auto player = makeMediaPlayer(nullAudioOutput());
    auto item = ProgressiveAudioAsset::item(server.url(QStringLiteral("/tone.mp3")));
    ItemEvents events(*item);
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitUntil([&] { return item->status() == MediaItem::Status::readyToPlay; }));

    std::vector<bool> exact;
    player->seekExact(30.123, [&](bool finished) { exact.push_back(finished); });
    ASSERT_TRUE(waitUntil([&] { return !exact.empty(); }));
    drainEvents(200ms);
    EXPECT_EQ(exact, std::vector<bool>{true});
    EXPECT_NEAR(player->currentTime(), 30.123, 0.005);

    // A far seek resumes playback from one new ranged request (how soon is
    // measured in the streaming benchmark).
    const int before = server.requestCount();
    std::vector<bool> far;
    player->seekExact(50.0, [&](bool finished) { far.push_back(finished); });
    player->play();
    ASSERT_TRUE(waitUntil([&] { return player->currentTime() > 50.05; }, 60s));
    EXPECT_EQ(far, std::vector<bool>{true});

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const double expected = 50.0 / 60.0 * double(bytes.size());
    EXPECT_NEAR(double(rangeStart(requests.back())), expected, 0.03 * double(bytes.size()));
    EXPECT_TRUE(events.failures.empty());
}

TEST(ProgressiveStreaming, ASongFetchesLittleBeforeItsFirstSoundThenBuffersFarAheadUnlessItAsksForLess)
{
    const QString file = toneMp3(60);
    ASSERT_FALSE(file.isEmpty());
    const QByteArray bytes = readFileBytes(file);
    const double bytesPerSecond = double(bytes.size()) / 60.0;
    const double startSeconds = nullAudioOutput().streamStartForwardBuffer;
    ASSERT_GT(startSeconds, 0.0);
    ASSERT_LT(startSeconds, 20.0);
    // Beyond the buffered seconds: what the player reads as it opens the
    // file (its format probe takes up to 256 KiB from the start, then the
    // tags at the end), what the loader answers ahead of the player's reads,
    // and a little more for the player's read buffers.
    constexpr double opening = 262144.0;
    constexpr double slack = opening + double(ProgressiveAudioLoader::readAheadLimit) +
                             double(ProgressiveAudioLoader::transferBufferLimit);

    struct Case {
        double preferredBuffer;
        double buffered; // seconds the start may fetch
        bool readsOn;    // once it plays, the player buffers far ahead
    };
    for (const Case& c : {Case{0.0, startSeconds, true}, Case{2.0, 2.0, false}}) {
        SCOPED_TRACE(c.preferredBuffer);
        LoopbackServer server = httpServer();
        server.setHandler(responses::rangedBytes(bytes));
        auto player = makeMediaPlayer(nullAudioOutput());
        auto item = ProgressiveAudioAsset::item(server.url(QStringLiteral("/tone.mp3")));
        item->setPreferredForwardBufferDuration(c.preferredBuffer);
        // The bytes fetched when the player reports its first sound, and how
        // far it had played by then (on a busy machine the report can come a
        // little late, and the buffer counts from where playback is).
        std::optional<std::int64_t> atFirstSound;
        double playedAtFirstSound = 0;
        player->addPeriodicTimeObserver(60.0, [&](double seconds) {
            if (seconds > 0 && !atFirstSound) {
                atFirstSound = ProgressiveAudioAsset::transferSnapshot(*item)->receivedBytes;
                playedAtFirstSound = std::max(seconds, player->currentTime());
            }
        });
        player->replaceCurrentItem(item);
        player->play();
        ASSERT_TRUE(waitUntil([&] { return atFirstSound.has_value(); }, 60s));
        EXPECT_LE(double(*atFirstSound), (c.buffered + playedAtFirstSound) * bytesPerSecond + slack)
            << "played " << playedAtFirstSound << " s";

        // As it plays on: the whole song long before the start-up buffer
        // could reach its end, or no more than the item asked for.
        const auto received = [&] { return ProgressiveAudioAsset::transferSnapshot(*item)->receivedBytes; };
        if (c.readsOn) {
            EXPECT_TRUE(waitUntil([&] { return received() >= bytes.size(); }, 60s)) << received();
            EXPECT_LT(player->currentTime(), 60.0 - startSeconds - slack / bytesPerSecond);
        } else {
            drainEvents(1s);
            EXPECT_LE(double(received()), (c.buffered + player->currentTime()) * bytesPerSecond + slack);
        }
        player->pause();
        ProgressiveAudioAsset::cancelLoading(item->asset());
    }
}

TEST(ProgressiveStreaming, AServerThatDropsTheSongMidwayIsAFailureNeverAnEnd)
{
    const QString file = toneMp3(60);
    ASSERT_FALSE(file.isEmpty());
    const QByteArray bytes = readFileBytes(file);
    // A body that starts before 300,000 bytes (12.5 s of audio) drops there.
    // Its last thousand bytes wait until the song plays: a drop while the
    // player still opens the file (a slow machine) fails the opening
    // instead, which is another path. The tags at the end come whole.
    constexpr qint64 cutAt = 300000;
    const auto released = std::make_shared<std::atomic<qint64>>(cutAt - 1000);
    const Handler cutting = responses::rangedBytes(bytes, {.cutAt = cutAt, .releasedUpTo = released});
    const Handler whole = responses::rangedBytes(bytes);
    LoopbackServer server = httpServer();
    server.setHandler([cutting, whole](ExchangePtr exchange) {
        (rangeStart(exchange->request()) < cutAt ? cutting : whole)(exchange);
    });
    auto player = makeMediaPlayer(nullAudioOutput());
    auto item = ProgressiveAudioAsset::item(server.url(QStringLiteral("/tone.mp3")));
    ItemEvents events(*item);
    player->replaceCurrentItem(item);
    player->playImmediately(8.0);
    const auto settled = [&] {
        return events.playedToEnd > 0 || !events.failures.empty() || item->status() == MediaItem::Status::failed;
    };
    // Only a hang should miss these: a sanitizer build on a busy machine
    // decodes far slower than the rate asked for.
    ASSERT_TRUE(waitUntil([&] { return player->currentTime() > 1.0 || settled(); }, 180s));
    ASSERT_EQ(item->status(), MediaItem::Status::readyToPlay);
    released->store(bytes.size());
    ASSERT_TRUE(waitUntil(settled, 180s));
    drainEvents(300ms);
    EXPECT_EQ(events.playedToEnd, 0);
    ASSERT_EQ(events.failures.size(), 1u);
    auto loader = std::dynamic_pointer_cast<ProgressiveAudioLoader>(item->asset()->resourceLoaderDelegate());
    ASSERT_TRUE(loader);
    const auto failure = loader->failure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code(), URLError::Code::networkConnectionLost);
    EXPECT_EQ(events.failures[0], ProgressiveAudioLoader::mediaError(*failure));
    EXPECT_EQ(events.failures[0].description, failure->description());
    EXPECT_GT(player->currentTime(), 10.0);
    EXPECT_LT(player->currentTime(), 20.0);
    EXPECT_TRUE(events.mainThread);
}

TEST(ProgressiveStreaming, DestroyingThePlayerWithAReadWaitingOnTheNetworkReturnsPromptly)
{
    const QString file = toneMp3(10);
    ASSERT_FALSE(file.isEmpty());
    const QByteArray bytes = readFileBytes(file);
    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(bytes, {.releasedUpTo = std::make_shared<std::atomic<qint64>>(0)}));
    auto player = makeMediaPlayer(nullAudioOutput());
    auto item = ProgressiveAudioAsset::item(server.url(QStringLiteral("/tone.mp3")));
    player->replaceCurrentItem(item);
    player->play();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() > 0; }));
    drainEvents(100ms);
    // The read would otherwise wait for the network's 15-second time-out; the
    // bound only tells the two apart and leaves room for a loaded machine.
    const auto started = std::chrono::steady_clock::now();
    player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

    // The item and its loader outlive the player; cancelling stops the run.
    ProgressiveAudioAsset::cancelLoading(item->asset());
    auto loader = std::dynamic_pointer_cast<ProgressiveAudioLoader>(item->asset()->resourceLoaderDelegate());
    EXPECT_EQ(loader->failure(), URLError(URLError::Code::cancelled));
}
