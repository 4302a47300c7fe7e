// Where a player's mpv instance is made and ended: on its worker, stepped
// here by hand, never on the thread the player lives on, whatever moment
// the player is given an item or goes.

#include <platform/media/MediaPlayer.h>
#include <platform/media/MpvLibrary.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

namespace {

// Keeps the jobs it is given until the test runs them, each on a thread of
// its own.
class SteppedWorker {
public:
    MediaPlayerOptions options()
    {
        MediaPlayerOptions options = nullAudioOutput();
        options.instanceWorker = [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
        return options;
    }

    std::size_t pending() const { return jobs_.size(); }

    // Runs the oldest job to its end.
    void step()
    {
        ASSERT_FALSE(jobs_.empty());
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        std::thread(std::move(job)).join();
    }

private:
    std::deque<std::function<void()>> jobs_;
};

// Waits until the instances of earlier tests have ended on their workers,
// so that the steps a log records are this test's.
void waitForEarlierInstances()
{
    ASSERT_EQ(mpvThreadsAtRest(), 0) << "an earlier instance outlived its player";
}

} // namespace

TEST(MediaPlayerInstance, IsMadeOnTheWorkerForTheFirstItemWhichLoadsWhenItArrives)
{
    const QString file = toneMp3(2);
    ASSERT_FALSE(file.isEmpty());
    waitForEarlierInstances();
    MpvLifecycleLog log;
    SteppedWorker worker;
    auto player = makeMediaPlayer(worker.options());
    player->setVolume(0.5f);
    auto item = MediaItem::create(QUrl::fromLocalFile(file));
    player->replaceCurrentItem(item);
    player->play();
    drainEvents(20ms);
    // Nothing was made here: the item waits for the worker.
    EXPECT_EQ(log.count(MpvLifecycleStep::instanceCreated), 0);
    EXPECT_EQ(worker.pending(), 1u);
    EXPECT_EQ(item->status(), MediaItem::Status::unknown);
    EXPECT_EQ(player->status(), MediaPlayer::Status::unknown);
    EXPECT_EQ(player->timeControlStatus(), MediaPlayer::TimeControlStatus::waitingToPlayAtSpecifiedRate);

    worker.step();
    EXPECT_EQ(log.count(MpvLifecycleStep::instanceCreated), 1);
    ASSERT_TRUE(waitUntil([&] { return player->currentTime() > 0.1; }));
    EXPECT_EQ(item->status(), MediaItem::Status::readyToPlay);
    EXPECT_EQ(player->volume(), 0.5f);

    player.reset();
    // Ended on the worker, not by the player's destructor.
    EXPECT_EQ(log.count(MpvLifecycleStep::instanceDestroyed), 0);
    ASSERT_EQ(worker.pending(), 1u);
    worker.step();
    EXPECT_EQ(log.count(MpvLifecycleStep::instanceDestroyed), 1);
    EXPECT_EQ(log.onHomeThread(), 0) << "libmpv opened, or an instance made or ended, on the player's thread";
}

TEST(MediaPlayerInstance, APlayerThatGoesWhileItsInstanceIsMadeLeavesItToTheWorker)
{
    // When the player goes: before the worker began, after it made the
    // instance but before the player took it, and after it took it.
    enum class Moment { beforeTheWorker, beforeTheHandOver, afterTheHandOver };
    struct Case {
        Moment moment;
        int made;
        std::size_t jobsLeft; // after the player went
    };
    const Case cases[] = {
        {Moment::beforeTheWorker, 0, 1},
        {Moment::beforeTheHandOver, 1, 1},
        {Moment::afterTheHandOver, 1, 1},
    };
    waitForEarlierInstances();
    for (const auto& test : cases) {
        SCOPED_TRACE(int(test.moment));
        MpvLifecycleLog log;
        SteppedWorker worker;
        auto player = makeMediaPlayer(worker.options());
        player->prepareInstance();
        player->prepareInstance(); // asked once only
        ASSERT_EQ(worker.pending(), 1u);
        if (test.moment != Moment::beforeTheWorker) {
            worker.step();
        }
        if (test.moment == Moment::afterTheHandOver) {
            drainEvents(20ms);
        }
        player.reset();
        EXPECT_EQ(worker.pending(), test.jobsLeft);
        while (worker.pending() > 0) {
            worker.step();
        }
        drainEvents(20ms);
        EXPECT_EQ(log.count(MpvLifecycleStep::instanceCreated), test.made);
        EXPECT_EQ(log.count(MpvLifecycleStep::instanceDestroyed), test.made);
        EXPECT_EQ(log.onHomeThread(), 0);
        EXPECT_EQ(mpvThreadCount(), 0) << "an instance outlived its player";
    }
}

TEST(MediaPlayerInstance, AnItemReplacedBeforeTheInstanceArrivesIsNeverLoaded)
{
    const QString file = toneMp3(2);
    ASSERT_FALSE(file.isEmpty());
    SteppedWorker worker;
    auto player = makeMediaPlayer(worker.options());
    auto first = MediaItem::create(QUrl::fromLocalFile(file));
    ItemEvents firstEvents(*first);
    player->replaceCurrentItem(first);
    auto second = MediaItem::create(QUrl::fromLocalFile(file));
    player->replaceCurrentItem(second);
    player->play();
    ASSERT_EQ(worker.pending(), 1u) << "one instance for both items";
    worker.step();
    ASSERT_TRUE(waitUntil([&] { return player->currentTime() > 0.1; }));
    EXPECT_EQ(second->status(), MediaItem::Status::readyToPlay);
    EXPECT_EQ(first->status(), MediaItem::Status::unknown);
    EXPECT_EQ(first->player(), nullptr);
    player.reset();
    worker.step();
}
