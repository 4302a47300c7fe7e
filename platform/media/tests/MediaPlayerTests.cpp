// The media player over libmpv with the null audio output: items from files,
// transport, seeks, volume, its mpv instance, preroll and events.

#include "MemoryMediaDelegate.h"

#include <platform/media/MediaPlayer.h>
#include <platform/media/MpvValues.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <mpv/client.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

namespace {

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

    // The time as the item becomes ready, before mpv's first reading of it.
    std::vector<double> timeWhenReady;
    QObject::connect(player.get(), &MediaPlayer::statusChanged, [&] {
        if (player->status() == MediaPlayer::Status::readyToPlay) {
            timeWhenReady.push_back(player->currentTime());
        }
    });

    player->replaceCurrentItem(item);
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(player->timeControlStatus(), MediaPlayer::TimeControlStatus::paused);
    ASSERT_TRUE(waitReady(*item));
    EXPECT_EQ(timeWhenReady, std::vector<double>{0.0});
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
    // Time never goes back; at the start mpv may report the first moment as
    // a rounding residue above zero (2.8e-17) and then as 0, the same moment.
    EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end(), [](double a, double b) { return a < b - 1e-9; }))
        << ::testing::PrintToString(ticks);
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

TEST(MediaPlayer, AGeneratedToneLastsAsLongAsAskedAndPlaysToItsEnd)
{
    // The generated tones have no frame count: their duration comes from
    // their size and bit rate, to within half a frame of what was asked.
    for (const auto& [seconds, kilobits] : {std::pair{207, 64}, std::pair{40, 128}}) {
        SCOPED_TRACE(seconds);
        const QString file = toneMp3(seconds, kilobits);
        ASSERT_FALSE(file.isEmpty());
        auto player = makeMediaPlayer(nullAudioOutput());
        auto item = MediaItem::create(QUrl::fromLocalFile(file));
        ItemEvents events(*item);
        player->replaceCurrentItem(item);
        ASSERT_TRUE(waitReady(*item));
        EXPECT_NEAR(item->duration(), seconds, 0.5 * 1152 / 44100.0);
        bool sought = false;
        player->seekExact(seconds - 1.5, [&](bool finished) { sought = finished; });
        ASSERT_TRUE(waitUntil([&] { return sought; }));
        player->playImmediately(2.0);
        ASSERT_TRUE(waitUntil([&] { return events.playedToEnd > 0 || !events.failures.empty(); }, 10s));
        EXPECT_EQ(events.playedToEnd, 1);
        EXPECT_TRUE(events.failures.empty());
        EXPECT_GT(player->currentTime(), seconds - 0.1);
    }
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

    // A time before the start lands at the start (mpv itself would count a
    // negative one back from the end).
    std::vector<bool> beforeStart;
    player->seekExact(-0.5, [&](bool finished) { beforeStart.push_back(finished); });
    ASSERT_TRUE(waitUntil([&] { return !beforeStart.empty(); }));
    drainEvents(100ms);
    EXPECT_EQ(beforeStart, std::vector<bool>{true});
    EXPECT_LT(player->currentTime(), 0.05);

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
    // Renders the tone at the volume; muted, with the mute switched on once
    // the player's instance runs.
    const auto render = [&](float volume, const QString& name, bool muted = false) {
        MediaPlayerOptions options;
        options.audioOutput = QStringLiteral("pcm");
        options.extraOptions = {{QStringLiteral("ao-pcm-file"), directory.filePath(name)},
                                {QStringLiteral("audio-format"), QStringLiteral("s16")}};
        const int before = mpvThreadsAtRest();
        EXPECT_EQ(before, 0) << "an earlier instance outlived its player";
        auto player = makeMediaPlayer(options);
        player->setVolume(volume);
        EXPECT_EQ(player->volume(), volume);
        auto item = MediaItem::create(QUrl::fromLocalFile(file));
        ItemEvents events(*item);
        player->replaceCurrentItem(item);
        if (muted) {
            EXPECT_TRUE(waitReady(*item));
            player->setMuted(true);
        }
        player->play();
        EXPECT_TRUE(waitUntil([&] { return events.playedToEnd > 0; }, 20s));
        player.reset();
        // Its instance ends on the worker, closing the file.
        EXPECT_TRUE(waitUntil([&] { return mpvThreadCount() == before; }));
        return meanAmplitude(directory.filePath(name));
    };
    ferrotune::testing::LogCapture log;
    const double full = render(1.0f, QStringLiteral("full.wav"));
    const double reduced = render(0.50118721f, QStringLiteral("reduced.wav"));
    const double silenced = render(1.0f, QStringLiteral("muted.wav"), true);
    EXPECT_TRUE(ferrotune::testing::LogCapture::lines().filter(QStringLiteral("refused the property")).isEmpty())
        << "every volume set was taken";
    ASSERT_GT(full, 1000.0);
    EXPECT_NEAR(reduced / full, 0.501, 0.005);
    EXPECT_LT(silenced, 1.0) << "the mute switch silences the output";

    auto player = makeMediaPlayer(nullAudioOutput());
    player->setMuted(true);
    EXPECT_TRUE(player->isMuted());
    player->setVolume(2.0f);
    EXPECT_EQ(player->volume(), 1.0f);
}

TEST(MediaPlayer, NoCommandChangeOrReadOnTheCallersThreadWaitsForMpvsCore)
{
    // Loads, stops, seeks and every property change are queued for mpv's
    // core with its asynchronous calls, and what the player reads of it
    // (the time, an item's duration and seekability, how far it was read)
    // arrives among its events: none is made with a call that waits until
    // the core takes it, however busy the core is. The events themselves are
    // waited for on another thread, as that wait takes the lock the core
    // holds while it queues them.
    const QString file = toneMp3(4);
    ASSERT_FALSE(file.isEmpty());
    MpvLifecycleLog log;
    auto player = makeMediaPlayer(nullAudioOutput());
    std::vector<double> observed;
    player->addPeriodicTimeObserver(0.05, [&](double seconds) { observed.push_back(seconds); });
    player->setVolume(0.5f);
    auto first = MediaItem::create(QUrl::fromLocalFile(file));
    player->replaceCurrentItem(first);
    ASSERT_TRUE(waitReady(*first));
    EXPECT_EQ(first->status(), MediaItem::Status::readyToPlay);
    EXPECT_NEAR(first->duration(), 4.0, 0.1);

    player->setVolume(0.25f);
    player->setMuted(true);
    player->setMuted(false);
    player->setAutomaticallyWaitsToMinimizeStalling(false);
    player->playImmediately(2.0);
    ASSERT_TRUE(waitUntil([&] { return player->currentTime() > 0.2; }));
    EXPECT_FALSE(observed.empty());
    bool sought = false;
    player->seekExact(1.0, [&](bool finished) { sought = finished; });
    ASSERT_TRUE(waitUntil([&] { return sought; }));
    player->pause();
    EXPECT_NEAR(player->currentTime(), 1.0, 0.5);

    // A second item takes the place of the first and plays to its end, then none.
    auto second = MediaItem::create(QUrl::fromLocalFile(file));
    ItemEvents events(*second);
    player->replaceCurrentItem(second);
    ASSERT_TRUE(waitReady(*second));
    EXPECT_EQ(second->status(), MediaItem::Status::readyToPlay);
    EXPECT_NEAR(second->duration(), 4.0, 0.1);
    player->playImmediately(4.0);
    ASSERT_TRUE(waitUntil([&] { return events.playedToEnd > 0; }));
    player->replaceCurrentItem(nullptr);
    drainEvents(50ms);

    EXPECT_EQ(log.count(MpvLifecycleStep::commandWaited), 0);
    EXPECT_GT(log.count(MpvLifecycleStep::eventWaited), 0);
    EXPECT_EQ(log.onHomeThread(), 0) << "a command, read or wait for events on the caller's thread waited for mpv";
    EXPECT_EQ(log.count(MpvLifecycleStep::instanceCreated), 1);
}

TEST(MediaPlayer, MakesItsMpvInstanceForItsFirstItemOnly)
{
    const QString file = toneMp3(1);
    ASSERT_FALSE(file.isEmpty());
    const int before = mpvThreadsAtRest();
    ASSERT_EQ(before, 0) << "an earlier instance outlived its player";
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
        EXPECT_TRUE(waitUntil([&] { return mpvThreadCount() > before; }));
        ASSERT_TRUE(waitReady(*item));
        EXPECT_EQ(item->status(), MediaItem::Status::readyToPlay);
        EXPECT_EQ(player->status(), MediaPlayer::Status::readyToPlay);
    }
    EXPECT_TRUE(waitUntil([&] { return mpvThreadCount() == before; }));
}

TEST(MediaPlayer, AnInstanceMadeAheadRunsWithoutAnItemAndGoesWithItsPlayer)
{
    const QString file = toneMp3(1);
    ASSERT_FALSE(file.isEmpty());
    const int before = mpvThreadsAtRest();
    ASSERT_EQ(before, 0) << "an earlier instance outlived its player";
    // Dropped at once, while mpv is being made and once it is made (most
    // likely, a while later): nothing is left.
    for (const auto wait : {0ms, 1ms, 300ms}) {
        {
            auto player = makeMediaPlayer(nullAudioOutput());
            player->prepareInstance();
            if (wait > 0ms) {
                ASSERT_TRUE(waitUntil([&] { return mpvThreadCount() > before; }));
                drainEvents(wait);
            }
        }
        EXPECT_TRUE(waitUntil([&] { return mpvThreadCount() == before; }))
            << "an instance made ahead outlived its player (" << wait.count() << " ms)";
    }
    {
        auto player = makeMediaPlayer(nullAudioOutput());
        player->prepareInstance();
        EXPECT_TRUE(waitUntil([&] { return mpvThreadCount() > before; })) << "nothing was made ahead";
        drainEvents(50ms);
        EXPECT_EQ(player->status(), MediaPlayer::Status::unknown);
        auto item = MediaItem::create(QUrl::fromLocalFile(file));
        player->replaceCurrentItem(item);
        player->play();
        EXPECT_TRUE(waitUntil([&] { return player->currentTime() > 0.1; }));
        EXPECT_EQ(item->status(), MediaItem::Status::readyToPlay);
        EXPECT_EQ(player->status(), MediaPlayer::Status::readyToPlay);
    }
    {
        // Asked to play before it has any item (the play key pressed with
        // nothing chosen yet): it waits, and the item given later plays
        // with its time running.
        auto player = makeMediaPlayer(nullAudioOutput());
        player->prepareInstance();
        ASSERT_TRUE(waitUntil([&] { return mpvThreadCount() > before; }));
        drainEvents(50ms);
        player->play();
        drainEvents(100ms);
        EXPECT_EQ(player->timeControlStatus(), MediaPlayer::TimeControlStatus::waitingToPlayAtSpecifiedRate);
        auto item = MediaItem::create(QUrl::fromLocalFile(file));
        player->replaceCurrentItem(item);
        EXPECT_TRUE(waitUntil([&] { return player->currentTime() > 0.1; }));
        EXPECT_EQ(player->timeControlStatus(), MediaPlayer::TimeControlStatus::playing);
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
    // When the player's mpv instance is made: for the first item, or ahead
    // of it, before or after the settings.
    enum class Made { forTheItem, aheadThenSet, setThenAhead };
    // Plays the file through a new player, set up before it has an item,
    // into a WAV file.
    const auto render = [&](Made made, const QString& name, const std::function<void(MediaPlayer&)>& setUp) {
        MediaPlayerOptions options;
        options.audioOutput = QStringLiteral("pcm");
        options.extraOptions = {{QStringLiteral("ao-pcm-file"), directory.filePath(name)},
                                {QStringLiteral("audio-format"), QStringLiteral("s16")}};
        const int before = mpvThreadsAtRest();
        EXPECT_EQ(before, 0) << "an earlier instance outlived its player";
        auto player = makeMediaPlayer(options);
        if (made == Made::aheadThenSet) {
            player->prepareInstance();
        }
        setUp(*player);
        if (made == Made::setThenAhead) {
            player->prepareInstance();
        }
        if (made != Made::forTheItem) {
            // The worker has begun: the first item takes its instance.
            EXPECT_TRUE(waitUntil([&] { return mpvThreadCount() > before; }));
        }
        auto item = MediaItem::create(QUrl::fromLocalFile(file));
        ItemEvents events(*item);
        player->replaceCurrentItem(item);
        EXPECT_TRUE(waitUntil([&] { return events.playedToEnd > 0; }, 20s)) << name.toStdString();
        player.reset();
        // Its instance ends on the worker, closing the file.
        EXPECT_TRUE(waitUntil([&] { return mpvThreadCount() == before; }));
        return Rendered{meanAmplitude(directory.filePath(name)), sampleCount(directory.filePath(name))};
    };
    for (const Made made : {Made::forTheItem, Made::aheadThenSet, Made::setThenAhead}) {
        SCOPED_TRACE(int(made));
        const QString tag = QString::number(int(made));
        const Rendered plain = render(made, tag + QStringLiteral("plain.wav"), [](MediaPlayer& player) { player.play(); });
        ASSERT_GT(plain.amplitude, 1000.0);
        ASSERT_GT(plain.samples, 0);

        const Rendered muted = render(made, tag + QStringLiteral("muted.wav"), [](MediaPlayer& player) {
            player.setMuted(true);
            player.play();
        });
        EXPECT_LT(muted.amplitude, 1.0);
        const Rendered quieter = render(made, tag + QStringLiteral("quieter.wav"), [](MediaPlayer& player) {
            player.setVolume(0.50118721f);
            player.play();
        });
        EXPECT_NEAR(quieter.amplitude / plain.amplitude, 0.501, 0.005);
        // At twice the rate the two seconds take one.
        const Rendered faster = render(made, tag + QStringLiteral("faster.wav"),
                                       [](MediaPlayer& player) { player.playImmediately(2.0); });
        EXPECT_NEAR(double(faster.samples) / double(plain.samples), 0.5, 0.05);
    }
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
