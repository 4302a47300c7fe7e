// The media player over libmpv with the null audio output: items from files
// and from a resource-loader delegate, transport, seeks, volume, events.

#include <platform/media/MediaPlayer.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

namespace {

// Serves a resource from memory on a thread of its own, the way a network
// loader would: content information, then data in chunks. Can fail at an
// offset, or hold data requests unanswered.
class MemoryDelegate final : public MediaResourceLoaderDelegate {
public:
    struct Options {
        bool byteRanges = true;
        std::int64_t failAt = -1;
        bool holdData = false;
    };

    static inline const MediaError failure{QStringLiteral("Test"), 7, QStringLiteral("数据中断")};

    MemoryDelegate(QByteArray bytes, Options options) : bytes_(std::move(bytes)), options_(options)
    {
        worker_ = std::thread([this] { work(); });
    }

    ~MemoryDelegate() override
    {
        {
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    bool shouldWaitForLoadingOfRequestedResource(std::shared_ptr<MediaLoadingRequest> request) override
    {
        {
            std::lock_guard guard(mutex_);
            queue_.push_back(std::move(request));
            ++received_;
        }
        changed_.notify_all();
        return true;
    }

    void didCancel(std::shared_ptr<MediaLoadingRequest>) override
    {
        std::lock_guard guard(mutex_);
        ++cancelled_;
    }

    int dataRequestsHeld() const
    {
        std::lock_guard guard(mutex_);
        return int(held_.size());
    }

private:
    void work()
    {
        for (;;) {
            std::shared_ptr<MediaLoadingRequest> request;
            {
                std::unique_lock guard(mutex_);
                changed_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) {
                    return;
                }
                request = queue_.front();
                queue_.pop_front();
            }
            answer(request);
        }
    }

    void answer(const std::shared_ptr<MediaLoadingRequest>& request)
    {
        if (request->wantsContentInformation()) {
            request->setContentInformation({QStringLiteral("public.mp3"), bytes_.size(), options_.byteRanges});
        }
        const auto& data = request->dataRequest();
        if (!data) {
            request->finishLoading();
            return;
        }
        if (options_.holdData) {
            std::lock_guard guard(mutex_);
            held_.push_back(request);
            return;
        }
        const std::int64_t end = data->requestsAllDataToEndOfResource
                                     ? bytes_.size()
                                     : std::min<std::int64_t>(bytes_.size(), data->requestedOffset + data->requestedLength);
        std::int64_t position = request->currentOffset();
        while (position < end && !request->isCancelled()) {
            if (options_.failAt >= 0 && position >= options_.failAt) {
                request->finishLoading(failure);
                return;
            }
            std::int64_t count = std::min<std::int64_t>(65536, end - position);
            if (options_.failAt >= 0) {
                count = std::min(count, options_.failAt - position);
            }
            request->respond(QByteArrayView(bytes_.constData() + position, count));
            position += count;
        }
        request->finishLoading();
    }

    const QByteArray bytes_;
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<MediaLoadingRequest>> queue_;
    std::vector<std::shared_ptr<MediaLoadingRequest>> held_;
    int received_ = 0;
    int cancelled_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

std::shared_ptr<MediaItem> delegateItem(const QString& file, MemoryDelegate::Options options,
                                        std::shared_ptr<MemoryDelegate>* delegateOut = nullptr)
{
    auto delegate = std::make_shared<MemoryDelegate>(readFileBytes(file), options);
    if (delegateOut) {
        *delegateOut = delegate;
    }
    return MediaItem::create(
        std::make_shared<MediaAsset>(QUrl(QStringLiteral("test-memory://host/tone.mp3")), delegate));
}

double loadedEnd(const MediaItem& item)
{
    double end = 0;
    for (const auto& range : item.loadedTimeRanges()) {
        end = std::max(end, range.end());
    }
    return end;
}

// The mean absolute sample value of a 16-bit PCM WAV file's data.
double meanAmplitude(const QString& path)
{
    const QByteArray bytes = readFileBytes(path);
    const qsizetype data = bytes.indexOf("data");
    if (data < 0) {
        return 0;
    }
    const auto* samples = reinterpret_cast<const std::int16_t*>(bytes.constData() + data + 8);
    const qsizetype count = (bytes.size() - data - 8) / 2;
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        sum += std::abs(double(samples[i]));
    }
    return count > 0 ? sum / double(count) : 0;
}

// The number of 16-bit samples in a PCM WAV file's data.
qsizetype sampleCount(const QString& path)
{
    const QByteArray bytes = readFileBytes(path);
    const qsizetype data = bytes.indexOf("data");
    return data < 0 ? 0 : (bytes.size() - data - 8) / 2;
}

} // namespace

TEST(MediaPlayer, FilePlaysToItsEndWithEveryEventOnTheMainThread)
{
    const QString file = toneMp3(2);
    ASSERT_FALSE(file.isEmpty());
    auto player = makeMediaPlayer(nullAudioOutput());
    auto item = MediaItem::create(QUrl::fromLocalFile(file));
    ItemEvents events(*item);
    bool playerSignalsOnMain = true;
    int timeControlChanges = 0;
    QObject::connect(player.get(), &MediaPlayer::timeControlStatusChanged, [&] {
        playerSignalsOnMain = playerSignalsOnMain && onMainThread();
        ++timeControlChanges;
    });
    std::vector<double> ticks;
    player->addPeriodicTimeObserver(0.1, [&](double seconds) {
        playerSignalsOnMain = playerSignalsOnMain && onMainThread();
        ticks.push_back(seconds);
    });

    player->replaceCurrentItem(item);
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->timeControlStatus(), MediaPlayer::TimeControlStatus::paused);
    ASSERT_TRUE(waitReady(*item));
    EXPECT_EQ(item->status(), MediaItem::Status::readyToPlay);
    EXPECT_EQ(player->status(), MediaPlayer::Status::readyToPlay);
    EXPECT_NEAR(item->duration(), 2.0, 0.1);
    ASSERT_EQ(item->seekableTimeRanges().size(), 1u);
    EXPECT_NEAR(item->seekableTimeRanges()[0].end(), item->duration(), 1e-9);

    player->playImmediately(2.0);
    EXPECT_EQ(player->rate(), 2.0);
    ASSERT_TRUE(waitUntil([&] { return events.playedToEnd > 0; }, 10s));
    drainEvents(200ms);
    EXPECT_EQ(events.playedToEnd, 1);
    EXPECT_TRUE(events.failures.empty());
    EXPECT_TRUE(events.mainThread);
    EXPECT_TRUE(playerSignalsOnMain);
    EXPECT_GE(timeControlChanges, 2); // waiting or playing, then paused at the end
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->timeControlStatus(), MediaPlayer::TimeControlStatus::paused);
    EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
    EXPECT_GE(ticks.size(), 5u);
    EXPECT_GT(player->currentTime(), 1.5);

    // After the end a seek back and play start the item again.
    bool sought = false;
    player->seekExact(0.0, [&](bool finished) { sought = finished; });
    ASSERT_TRUE(waitUntil([&] { return sought; }));
    EXPECT_LT(player->currentTime(), 0.05);
    player->playImmediately(2.0);
    ASSERT_TRUE(waitUntil([&] { return events.playedToEnd == 2; }, 10s));
}

TEST(MediaPlayer, SeeksLandExactlyOrWithinToleranceAndCompleteOnce)
{
    const QString file = toneMp3(60);
    ASSERT_FALSE(file.isEmpty());
    auto player = makeMediaPlayer(nullAudioOutput());
    auto item = MediaItem::create(QUrl::fromLocalFile(file));
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitReady(*item));

    std::vector<bool> first, second;
    player->seekExact(10.0, [&](bool finished) { first.push_back(finished); });
    player->seekExact(30.123, [&](bool finished) {
        EXPECT_TRUE(onMainThread());
        second.push_back(finished);
    });
    ASSERT_TRUE(waitUntil([&] { return !second.empty(); }));
    drainEvents(300ms);
    EXPECT_EQ(first, std::vector<bool>{false}); // superseded
    EXPECT_EQ(second, std::vector<bool>{true});
    EXPECT_NEAR(player->currentTime(), 30.123, 0.005);

    std::vector<bool> tolerant;
    player->seek(45.0, 0.1, 0.1, [&](bool finished) { tolerant.push_back(finished); });
    ASSERT_TRUE(waitUntil([&] { return !tolerant.empty(); }));
    EXPECT_EQ(tolerant, std::vector<bool>{true});
    EXPECT_NEAR(player->currentTime(), 45.0, 0.1);

    std::vector<bool> cancelled;
    player->seekExact(20.0, [&](bool finished) { cancelled.push_back(finished); });
    player->cancelPendingSeeks();
    drainEvents(300ms);
    EXPECT_EQ(cancelled, std::vector<bool>{false});

    // Without an item a seek completes unfinished.
    player->replaceCurrentItem(nullptr);
    std::vector<bool> none;
    player->seekExact(1.0, [&](bool finished) { none.push_back(finished); });
    drainEvents(50ms);
    EXPECT_EQ(none, std::vector<bool>{false});
    EXPECT_EQ(player->currentTime(), 0.0);
}

TEST(MediaPlayer, VolumeIsLinearAndReadBackAsSet)
{
    const QString file = toneMp3(2);
    ASSERT_FALSE(file.isEmpty());
    QTemporaryDir directory;
    const auto render = [&](float volume, const QString& name) {
        MediaPlayerOptions options;
        options.audioOutput = QStringLiteral("pcm");
        options.extraOptions = {{QStringLiteral("ao-pcm-file"), directory.filePath(name)},
                                {QStringLiteral("audio-format"), QStringLiteral("s16")}};
        auto player = makeMediaPlayer(options);
        player->setVolume(volume);
        EXPECT_EQ(player->volume(), volume);
        auto item = MediaItem::create(QUrl::fromLocalFile(file));
        ItemEvents events(*item);
        player->replaceCurrentItem(item);
        player->play();
        EXPECT_TRUE(waitUntil([&] { return events.playedToEnd > 0; }, 20s));
        player.reset(); // closes the file
        return meanAmplitude(directory.filePath(name));
    };
    const double full = render(1.0f, QStringLiteral("full.wav"));
    const double reduced = render(0.50118721f, QStringLiteral("reduced.wav"));
    ASSERT_GT(full, 1000.0);
    EXPECT_NEAR(reduced / full, 0.501, 0.005);

    auto player = makeMediaPlayer(nullAudioOutput());
    player->setMuted(true);
    EXPECT_TRUE(player->isMuted());
    player->setVolume(2.0f);
    EXPECT_EQ(player->volume(), 1.0f);
}

TEST(MediaPlayer, MakesItsMpvInstanceForItsFirstItemOnly)
{
    const QString file = toneMp3(1);
    ASSERT_FALSE(file.isEmpty());
    const int before = mpvThreadCount();
    {
        auto player = makeMediaPlayer(nullAudioOutput());
        player->setVolume(0.5f);
        player->setMuted(true);
        player->play();
        player->pause();
        std::vector<bool> sought;
        player->seekExact(1.0, [&](bool finished) { sought.push_back(finished); });
        player->addPeriodicTimeObserver(0.1, [](double) {});
        player->replaceCurrentItem(nullptr);
        drainEvents(50ms);
        EXPECT_EQ(sought, std::vector<bool>{false});
        EXPECT_EQ(player->status(), MediaPlayer::Status::unknown);
        EXPECT_EQ(mpvThreadCount(), before) << "a player without an item runs mpv";

        auto item = MediaItem::create(QUrl::fromLocalFile(file));
        player->replaceCurrentItem(item);
        EXPECT_GT(mpvThreadCount(), before);
        ASSERT_TRUE(waitReady(*item));
        EXPECT_EQ(item->status(), MediaItem::Status::readyToPlay);
        EXPECT_EQ(player->status(), MediaPlayer::Status::readyToPlay);
    }
    EXPECT_TRUE(waitUntil([&] { return mpvThreadCount() == before; }));
}

TEST(MediaPlayer, WhatIsSetBeforeTheFirstItemHoldsForIt)
{
    const QString file = toneMp3(2);
    ASSERT_FALSE(file.isEmpty());
    QTemporaryDir directory;
    struct Rendered {
        double amplitude = 0;
        qsizetype samples = 0;
    };
    // Plays the file through a new player, set up before it has an item,
    // into a WAV file.
    const auto render = [&](const QString& name, const std::function<void(MediaPlayer&)>& setUp) {
        MediaPlayerOptions options;
        options.audioOutput = QStringLiteral("pcm");
        options.extraOptions = {{QStringLiteral("ao-pcm-file"), directory.filePath(name)},
                                {QStringLiteral("audio-format"), QStringLiteral("s16")}};
        auto player = makeMediaPlayer(options);
        setUp(*player);
        auto item = MediaItem::create(QUrl::fromLocalFile(file));
        ItemEvents events(*item);
        player->replaceCurrentItem(item);
        EXPECT_TRUE(waitUntil([&] { return events.playedToEnd > 0; }, 20s)) << name.toStdString();
        player.reset(); // closes the file
        return Rendered{meanAmplitude(directory.filePath(name)), sampleCount(directory.filePath(name))};
    };
    const Rendered plain = render(QStringLiteral("plain.wav"), [](MediaPlayer& player) { player.play(); });
    ASSERT_GT(plain.amplitude, 1000.0);
    ASSERT_GT(plain.samples, 0);

    const Rendered muted = render(QStringLiteral("muted.wav"), [](MediaPlayer& player) {
        player.setMuted(true);
        player.play();
    });
    EXPECT_LT(muted.amplitude, 1.0);
    const Rendered quieter = render(QStringLiteral("quieter.wav"), [](MediaPlayer& player) {
        player.setVolume(0.50118721f);
        player.play();
    });
    EXPECT_NEAR(quieter.amplitude / plain.amplitude, 0.501, 0.005);
    // At twice the rate the two seconds take one.
    const Rendered faster =
        render(QStringLiteral("faster.wav"), [](MediaPlayer& player) { player.playImmediately(2.0); });
    EXPECT_NEAR(double(faster.samples) / double(plain.samples), 0.5, 0.05);
}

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

TEST(MediaPlayer, MissingFileFailsTheItemWithAText)
{
    auto player = makeMediaPlayer(nullAudioOutput());
    auto item = MediaItem::create(QUrl::fromLocalFile(QStringLiteral("/nonexistent/ferrotune/none.mp3")));
    ItemEvents events(*item);
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitReady(*item));
    EXPECT_EQ(item->status(), MediaItem::Status::failed);
    ASSERT_TRUE(item->error().has_value());
    EXPECT_FALSE(item->error()->description.isEmpty());
    EXPECT_EQ(events.playedToEnd, 0);
}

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

TEST(MediaPlayer, RaisedEndEventsArriveLaterOnTheMainThread)
{
    auto item = MediaItem::create(QUrl(QStringLiteral("file:///nothing.mp3")));
    ItemEvents events(*item);
    item->raisePlayedToEnd();
    item->raiseFailedToPlayToEnd(MemoryDelegate::failure);
    EXPECT_EQ(events.playedToEnd, 0);
    drainEvents(50ms);
    EXPECT_EQ(events.playedToEnd, 1);
    ASSERT_EQ(events.failures.size(), 1u);
    EXPECT_EQ(events.failures[0], MemoryDelegate::failure);
    EXPECT_TRUE(events.mainThread);

    // Nothing arrives for an item that is gone.
    auto gone = MediaItem::create(QUrl(QStringLiteral("file:///nothing.mp3")));
    bool delivered = false;
    QObject::connect(gone.get(), &MediaItem::playedToEnd, [&] { delivered = true; });
    gone->raisePlayedToEnd();
    gone.reset();
    drainEvents(50ms);
    EXPECT_FALSE(delivered);
}

TEST(MediaPlayer, PrerollCompletesOnceTheItemCanStartAndUnfinishedWhenCancelled)
{
    const QString file = toneMp3(3);
    ASSERT_FALSE(file.isEmpty());
    auto player = makeMediaPlayer(nullAudioOutput());
    std::vector<bool> noItem;
    player->preroll(1.0, [&](bool finished) { noItem.push_back(finished); });
    drainEvents(50ms);
    EXPECT_EQ(noItem, std::vector<bool>{false});

    auto item = delegateItem(file, {});
    player->replaceCurrentItem(item);
    std::vector<bool> prerolled;
    player->preroll(1.0, [&](bool finished) {
        EXPECT_TRUE(onMainThread());
        prerolled.push_back(finished);
    });
    ASSERT_TRUE(waitUntil([&] { return !prerolled.empty(); }));
    EXPECT_EQ(prerolled, std::vector<bool>{true});
    EXPECT_EQ(item->status(), MediaItem::Status::readyToPlay);
    EXPECT_EQ(player->rate(), 0.0);

    // A preroll still waiting ends unfinished when cancelled or when the item goes.
    std::shared_ptr<MemoryDelegate> held;
    player->replaceCurrentItem(delegateItem(file, {.holdData = true}, &held));
    std::vector<bool> cancelled, replaced;
    player->preroll(1.0, [&](bool finished) { cancelled.push_back(finished); });
    player->cancelPendingPrerolls();
    player->preroll(1.0, [&](bool finished) { replaced.push_back(finished); });
    player->replaceCurrentItem(nullptr);
    drainEvents(100ms);
    EXPECT_EQ(cancelled, std::vector<bool>{false});
    EXPECT_EQ(replaced, std::vector<bool>{false});
}

TEST(MediaPlayer, AnItemMadeOnAnotherThreadBelongsToTheMainThread)
{
    std::shared_ptr<MediaItem> item;
    std::thread([&] { item = MediaItem::create(QUrl(QStringLiteral("file:///nothing.mp3"))); }).join();
    EXPECT_EQ(item->thread(), QCoreApplication::instance()->thread());
    ItemEvents events(*item);
    item->raisePlayedToEnd();
    drainEvents(50ms);
    EXPECT_EQ(events.playedToEnd, 1);
    EXPECT_TRUE(events.mainThread);
}
