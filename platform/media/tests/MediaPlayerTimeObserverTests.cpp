// The media player's periodic time observers: no timer while nothing plays,
// and a prompt call once time starts moving after a start, resume or seek.

#include <platform/media/MediaPlayer.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

// Counts the timer events delivered to the player's own objects.
class PlayerTimerEvents final : public QObject {
public:
    explicit PlayerTimerEvents(const QObject& player) : player_(player) { qApp->installEventFilter(this); }
    ~PlayerTimerEvents() override { qApp->removeEventFilter(this); }

    int count = 0;
    // Calls queued to the player: among them each wake-up for mpv's events.
    int queuedCalls = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Timer && (watched == &player_ || watched->parent() == &player_)) {
            ++count;
        }
        if (event->type() == QEvent::MetaCall && watched == &player_) {
            ++queuedCalls;
        }
        return false;
    }

private:
    const QObject& player_;
};

TEST(MediaPlayer, PeriodicObserversSetNoTimerWhilePausedOrWithoutAnItem)
{
    const QString file = toneMp3(30);
    ASSERT_FALSE(file.isEmpty());
    auto player = makeMediaPlayer(nullAudioOutput());
    PlayerTimerEvents timers(*player);
    int calls = 0;
    player->addPeriodicTimeObserver(0.1, [&](double) { ++calls; });
    // Quiet: counts what arrives over a while, after what was already due.
    const auto quietPeriod = [&] {
        drainEvents(100ms);
        timers.count = 0;
        calls = 0;
        drainEvents(600ms);
        return std::pair{timers.count, calls};
    };
    EXPECT_EQ(quietPeriod(), std::pair(0, 0)) << "idle without an item";

    auto item = MediaItem::create(QUrl::fromLocalFile(file));
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitReady(*item));
    EXPECT_EQ(quietPeriod(), std::pair(0, 0)) << "an item loaded, paused";

    player->play();
    // Its regular timer runs while it plays (a start adds calls of its own).
    ASSERT_TRUE(waitUntil([&] { return calls >= 3 && timers.count >= 2; }, 10s));

    player->pause();
    EXPECT_EQ(quietPeriod(), std::pair(0, 0)) << "paused";

    // A second observer added while paused waits for playback like the first.
    int secondCalls = 0;
    player->addPeriodicTimeObserver(0.1, [&](double) { ++secondCalls; });
    EXPECT_EQ(quietPeriod(), std::pair(0, 0)) << "paused, second observer";
    player->play();
    ASSERT_TRUE(waitUntil([&] { return calls >= 3 && secondCalls >= 3; }, 10s));

    // Removed while a reading of its time is still awaited: mpv answers it
    // once, and then nothing more comes from mpv.
    std::this_thread::sleep_for(60ms);
    static_cast<void>(player->currentTime());
    player->replaceCurrentItem(nullptr);
    EXPECT_EQ(quietPeriod(), std::pair(0, 0)) << "the item removed while not paused";
    drainEvents(100ms);
    timers.queuedCalls = 0;
    drainEvents(500ms);
    EXPECT_EQ(timers.queuedCalls, 0) << "mpv still wakes the player without an item";
}

TEST(MediaPlayer, ObserversHearTimeStartMovingAtOnceAfterEachStartAndOnlyThen)
{
    const QString file = toneMp3(30);
    ASSERT_FALSE(file.isEmpty());
    auto player = makeMediaPlayer(nullAudioOutput());
    // Regular ticks a minute apart: every call seen here is a jump or a start.
    std::vector<double> calls;
    player->addPeriodicTimeObserver(60, [&](double seconds) { calls.push_back(seconds); });
    auto item = MediaItem::create(QUrl::fromLocalFile(file));
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitReady(*item));

    struct Start {
        const char* name;
        std::function<void()> begin;
    };
    bool sought = false;
    const Start starts[] = {
        {"first play", [&] { player->play(); }},
        {"resume", [&] { player->play(); }},
        {"seek while playing", [&] { player->seekExact(20.0, [&](bool finished) { sought = finished; }); }},
    };
    // A loaded machine can starve the audio output: each time playback stalls
    // and goes on again is a start of its own, with its one call.
    int startsPlaying = 0;
    QObject::connect(player.get(), &MediaPlayer::timeControlStatusChanged, player.get(), [&] {
        if (player->timeControlStatus() == MediaPlayer::TimeControlStatus::playing) {
            ++startsPlaying;
        }
    });
    for (const Start& start : starts) {
        SCOPED_TRACE(start.name);
        drainEvents(50ms);
        const double from = player->currentTime();
        calls.clear();
        startsPlaying = 0;
        start.begin();
        ASSERT_TRUE(waitUntil([&] { return !calls.empty() && calls.back() > from + 0.005; }, 10s));
        // The start's own call and one when time moves (the seek's restart, or
        // each time it goes on playing), then none for every time update while
        // it plays on: that would be a call every few hundredths of a second.
        // Meanwhile the time is read as a seek bar reads it, each reading
        // asking mpv for a new one.
        for (int read = 0; read < 25; ++read) {
            drainEvents(20ms);
            static_cast<void>(player->currentTime());
        }
        EXPECT_LE(calls.size(), 2u + static_cast<std::size_t>(startsPlaying))
            << "calls " << calls.size() << ", times it went on playing " << startsPlaying;
        // Time still moves on past the last call.
        const double lastCall = calls.back();
        EXPECT_TRUE(waitUntil([&] { return player->currentTime() > lastCall; }, 10s));
        if (std::strcmp(start.name, "first play") == 0) {
            player->pause();
        }
    }
    EXPECT_TRUE(sought);
    EXPECT_GT(player->currentTime(), 20.0);
}

TEST(MediaPlayer, CurrentTimeFollowsTheAudioClockWhilePlaying)
{
    const QString file = toneMp3(30);
    ASSERT_FALSE(file.isEmpty());
    auto player = makeMediaPlayer(nullAudioOutput());
    auto item = MediaItem::create(QUrl::fromLocalFile(file));
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitReady(*item));
    player->play();
    ASSERT_TRUE(waitUntil([&] { return player->currentTime() > 0.1; }, 10s));
    // Read every millisecond for a fifth of a second. Time read as the audio
    // plays it takes a new value nearly every time; mpv's own time moves in
    // steps of 50 ms or more when it plays audio alone (four or five here).
    std::vector<double> seen{player->currentTime()};
    for (int read = 0; read < 200; ++read) {
        std::this_thread::sleep_for(1ms);
        seen.push_back(player->currentTime());
    }
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "time went back";
    const auto distinct = std::unique(seen.begin(), seen.end()) - seen.begin();
    EXPECT_GE(distinct, 50) << "time from " << seen.front() << " to " << seen.back();

    // Paused, it stands.
    player->pause();
    drainEvents(100ms);
    const double paused = player->currentTime();
    drainEvents(100ms);
    EXPECT_EQ(player->currentTime(), paused);
}
