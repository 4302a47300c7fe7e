// The engine's checkpoint and the restore of the last playback, over real
// players on the null audio output and an in-memory preferences store.

#include "EngineFixture.h"

#include <app/texts/PlaybackTexts.h>
#include <core/library/LibraryStorage.h>
#include <core/playback/PlaybackTiming.h>
#include <testsupport/CatalogFixtures.h>

#include <gtest/gtest.h>

#include <functional>

#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace std::chrono_literals;

namespace {

const QString provider = QStringLiteral("provider");

struct RestoreTest : ::testing::Test {
    EngineFixture fixture;
    std::vector<Song> songs{toneSong(QStringLiteral("a"), 60), toneSong(QStringLiteral("b"), 60)};
    QUrl url;

    void SetUp() override
    {
        url = fixture.serveTone(QStringLiteral("/a.mp3"), 60);
        ASSERT_TRUE(url.isValid());
    }

    void store(std::optional<PlaybackPosition> position)
    {
        LibraryStorage::writeQueue(PlaybackSnapshot(songs, 0, bookmarkOf(songs[0]), position), provider,
                                   fixture.store);
    }

    // The stored queue once every checkpoint the engine gave is written.
    std::optional<PlaybackSnapshot> stored() const
    {
        if (fixture.engine) {
            fixture.engine->flushCheckpoint();
        }
        return LibraryStorage::readQueue(provider, fixture.store);
    }

    int checkpoints() const { return fixture.engine->checkpointWritesForTest(); }

    Playback& engine() { return *fixture.engine; }
};

} // namespace

TEST_F(RestoreTest, ARestoreWithoutAStoredQueueOnlyNamesTheProvider)
{
    fixture.engine = fixture.makeEngine();
    engine().restore(provider);
    EXPECT_EQ(engine().providerID(), provider);
    EXPECT_TRUE(engine().queue().empty());
    EXPECT_EQ(fixture.events->total(), 0);
}

TEST_F(RestoreTest, TheRestoredSongShowsItsPlaceAndResumesThereExactly)
{
    struct Case {
        const char* name;
        PlaybackPosition stored;
        // Where the song resumes; none: 0.1 s before the item's end, by the
        // duration the item had when the engine sought there.
        std::optional<double> resumesAt;
    };
    // The audio runs 2 s longer than the catalogue says: the player cannot
    // land a seek within about 0.2 s of the end of the audio (it lands at the
    // end), so the exact cases stay clear of it. A seek there reads its
    // target at first and the end a moment later, and the item's duration
    // can grow a little meanwhile: mpv gives the length the file's header
    // states at first, and the length of the audio once it reads the end.
    const QUrl longer = fixture.serveTone(QStringLiteral("/longer.mp3"), 62);
    for (const auto& c : {Case{"inside the song", {59.9, 60.0}, 59.9}, Case{"midway", {30.25, 60.0}, 30.25},
                          Case{"beyond its end", {75.0, std::nullopt}, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        store(c.stored);
        fixture.engine = fixture.makeEngine();
        engine().restore(provider);
        EXPECT_EQ(engine().track()->id(), songs[0].id());
        EXPECT_EQ(engine().restoredIdentity(), songs[0].identity);
        EXPECT_FALSE(engine().isTransitionPending());
        EXPECT_DOUBLE_EQ(engine().timeline().elapsed(), c.stored.elapsed);
        EXPECT_EQ(engine().timeline().duration(), c.stored.duration ? c.stored.duration : 60.0);
        EXPECT_GE(fixture.events->changed, 1);

        // Played, then paused at once: the seek lands, the song stays paused.
        std::optional<double> landed;
        std::optional<double> soughtWithin;
        auto callbacks = fixture.callbacks();
        callbacks.progressChanged = [&] {
            const auto item = fixture.engine->playerForTest().currentItem();
            if (!soughtWithin && item && fixture.engine->isSeeking()) {
                soughtWithin = item->duration();
            }
            if (!landed && item && !fixture.engine->restoredPosition()) {
                landed = fixture.engine->playerForTest().currentTime();
            }
        };
        engine().setCallbacks(callbacks);
        fixture.play(engine(), songs, 0, longer);
        EXPECT_TRUE(engine().needsResumeSeek());
        engine().pauseTransport();
        ASSERT_TRUE(fixture.runUntil([&] { return !engine().restoredPosition().has_value(); }));
        EXPECT_FALSE(engine().isSeeking());
        const double duration = engine().playerForTest().currentItem()->duration();
        ASSERT_TRUE(landed);
        if (c.resumesAt) {
            EXPECT_NEAR(*landed, *c.resumesAt, 0.005);
        } else {
            ASSERT_TRUE(soughtWithin);
            EXPECT_GE(*landed, *soughtWithin - 0.105);
            EXPECT_LE(*landed, duration + 0.1);
        }
        EXPECT_EQ(engine().playerForTest().rate(), 0.0);
        EXPECT_FLOAT_EQ(engine().playerForTest().volume(), float(PlaybackOutputPolicy::baseGain));
        EXPECT_FALSE(engine().failure().has_value());
    }
}

TEST_F(RestoreTest, TheRestoredSongStartsAfterItsSeekAndAnotherSongForgetsThePlace)
{
    store(PlaybackPosition{20.0, 60.0});
    fixture.engine = fixture.makeEngine();
    engine().restore(provider);
    fixture.play(engine(), songs, 0, url);
    ASSERT_TRUE(fixture.runUntil([&] { return !fixture.events->started.empty(); }));
    EXPECT_GE(engine().playerForTest().currentTime(), 20.0);
    EXPECT_LT(engine().playerForTest().currentTime(), 22.0);
    EXPECT_FALSE(engine().restoredIdentity().has_value());

    store(PlaybackPosition{20.0, 60.0});
    fixture.engine = fixture.makeEngine();
    engine().restore(provider);
    fixture.play(engine(), songs, 1, url);
    EXPECT_FALSE(engine().restoredIdentity().has_value());
    EXPECT_FALSE(engine().needsResumeSeek());
}

TEST_F(RestoreTest, ARestoredPlaceNoRangeReachesFailsAfterFifteenSeconds)
{
    // A server without ranges: nothing beyond what was loaded can be sought.
    const QUrl unranged = fixture.serveTone(QStringLiteral("/unranged.mp3"), 60,
                                            {.honourRanges = false, .chunkBytes = 4096, .interval = 200ms});
    store(PlaybackPosition{59.0, 60.0});
    fixture.engine = fixture.makeEngine();
    engine().restore(provider);
    fixture.play(engine(), songs, 0, unranged);
    ASSERT_TRUE(fixture.runUntil([&] { return engine().playerForTest().currentItem()->status() ==
                                              MediaItem::Status::readyToPlay; }));
    fixture.run(300ms);
    fixture.scheduler.advance(15);
    ASSERT_TRUE(fixture.runUntil([&] { return engine().failure().has_value(); }, 3s));
    EXPECT_EQ(engine().failure(), texts::playback::resumeFailed());
    // The stored place survives for the next attempt.
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->position, (PlaybackPosition{59.0, 60.0}));
}

TEST_F(RestoreTest, TheCheckpointIsWrittenAtMostEveryFiveSecondsAndForcedOnPause)
{
    fixture.engine = fixture.makeEngine();
    fixture.play(engine(), songs, 0, url);
    ASSERT_TRUE(fixture.runUntil([&] { return !fixture.events->started.empty(); }));
    // The first audible start forces a write.
    EXPECT_EQ(checkpoints(), 1);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->songs, songs);

    // Thirty seconds of virtual time, the time observer ticking all along.
    const int before = checkpoints();
    for (int step = 0; step < 300; ++step) {
        drainEvents(10ms);
        fixture.scheduler.advance(0.1);
    }
    EXPECT_LE(checkpoints() - before + 1, 7);
    EXPECT_GE(checkpoints() - before, 2);

    engine().pauseTransport();
    const int afterPause = checkpoints();
    EXPECT_GT(afterPause, before);
    ASSERT_TRUE(stored() && stored()->position);
    // The player stops a moment after the request; on a busy machine that
    // moment is tens of milliseconds. A checkpoint left from before the pause
    // would be up to five seconds behind.
    EXPECT_NEAR(stored()->position->elapsed, engine().playerForTest().currentTime(), 0.5);

    // Once the player has settled, an unchanged snapshot is not written
    // again, forced or not.
    drainEvents(200ms);
    engine().saveCheckpoint(true);
    const int settled = checkpoints();
    engine().saveCheckpoint(true);
    fixture.scheduler.advance(6);
    engine().saveCheckpoint(false);
    EXPECT_EQ(checkpoints(), settled);
}

TEST_F(RestoreTest, TheCheckpointFileIsWrittenOffTheMainThreadInOrderAndFlushed)
{
    // Writes on a writer thread wait inside the store until released; one on
    // the calling thread is only recorded (holding it would hang the test).
    const auto mainThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::thread::id> writers;
    std::atomic<bool> holding = true;
    std::binary_semaphore entered(0);
    std::binary_semaphore released(0);
    fixture.store.queueWriteHook = [&] {
        const auto self = std::this_thread::get_id();
        {
            const std::lock_guard guard(mutex);
            writers.push_back(self);
        }
        if (self != mainThread && holding) {
            entered.release();
            released.acquire();
        }
    };
    const auto release = [&] {
        if (holding.exchange(false)) {
            released.release();
        }
    };
    // Whatever the outcome, no write stays held once the test ends.
    const auto cleanup = qScopeGuard([&] {
        release();
        if (fixture.engine) {
            fixture.engine->flushCheckpoint();
        }
        fixture.store.queueWriteHook = {};
    });
    const auto writtenOnMainThread = [&] {
        const std::lock_guard guard(mutex);
        return std::count(writers.begin(), writers.end(), mainThread);
    };

    fixture.engine = fixture.makeEngine();
    fixture.play(engine(), songs, 0, url);
    ASSERT_TRUE(fixture.runUntil([&] { return !fixture.events->started.empty(); }));
    // The first audible start's checkpoint is in the store's write, held.
    EXPECT_EQ(writtenOnMainThread(), 0);
    ASSERT_TRUE(entered.try_acquire_for(std::chrono::seconds(10)));
    EXPECT_FALSE(LibraryStorage::readQueue(provider, fixture.store));

    // The forced writes of a pause and a new request return at once, the
    // file still held; the latest of them is what ends up stored.
    fixture.run(300ms);
    engine().pauseTransport();
    drainEvents(200ms);
    const double pausedAt = engine().playerForTest().currentTime();
    engine().saveCheckpoint(true);
    fixture.play(engine(), songs, 1, url);
    EXPECT_EQ(writtenOnMainThread(), 0);
    EXPECT_FALSE(LibraryStorage::readQueue(provider, fixture.store));

    release();
    engine().flushCheckpoint();
    EXPECT_EQ(writtenOnMainThread(), 0);
    const auto last = LibraryStorage::readQueue(provider, fixture.store);
    ASSERT_TRUE(last && last->position);
    EXPECT_EQ(last->songs, songs);
    EXPECT_EQ(last->index, 0);
    EXPECT_NEAR(last->position->elapsed, pausedAt, 0.05);
}

TEST_F(RestoreTest, NothingIsWrittenWithoutPersistenceNorAPositionBeforeTheSongWasHeard)
{
    fixture.engine = fixture.makeEngine();
    engine().setPersistSelection(false);
    fixture.play(engine(), songs, 0, url);
    ASSERT_TRUE(fixture.runUntil([&] { return !fixture.events->started.empty(); }));
    engine().pauseTransport();
    EXPECT_EQ(checkpoints(), 0);

    // A new request saves the song leaving with its position, and nothing of
    // the new one until it is heard.
    engine().setPersistSelection(true);
    engine().resume();
    fixture.run(300ms);
    fixture.play(engine(), songs, 1, url);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->index, 0);
    ASSERT_TRUE(stored()->position);
    EXPECT_GT(stored()->position->elapsed, 0.0);
    ASSERT_TRUE(fixture.runUntil([&] { return fixture.events->started.size() == 2; }));
    EXPECT_EQ(stored()->index, 1);
}

TEST_F(RestoreTest, ResetSourceKeepsTheOldProvidersPlaceAndEmptiesTheEngine)
{
    store(PlaybackPosition{12.0, 60.0});
    fixture.engine = fixture.makeEngine();
    engine().restore(provider);
    fixture.play(engine(), songs, 0, url);
    engine().resetSource();
    EXPECT_TRUE(engine().queue().empty());
    EXPECT_FALSE(engine().providerID().has_value());
    EXPECT_FALSE(engine().installedSong().has_value());
    EXPECT_FALSE(engine().playerForTest().currentItem());
    EXPECT_EQ(engine().timeline(), PlaybackTimeline());
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->position, (PlaybackPosition{12.0, 60.0}));
    fixture.run(300ms);
    EXPECT_FALSE(engine().failure().has_value());
}

TEST_F(RestoreTest, CancellingTheRestoredPreparationShowsTheStoredPlaceAgain)
{
    store(PlaybackPosition{12.0, 60.0});
    fixture.engine = fixture.makeEngine();
    engine().restore(provider);
    engine().cancelRestoredPreparation();
    EXPECT_EQ(fixture.events->total(), 2);

    fixture.play(engine(), songs, 0, url);
    EXPECT_TRUE(engine().isTransitionPending());
    engine().cancelRestoredPreparation();
    EXPECT_FALSE(engine().playerForTest().currentItem());
    EXPECT_EQ(engine().restoredPosition(), (PlaybackPosition{12.0, 60.0}));
    EXPECT_DOUBLE_EQ(engine().timeline().elapsed(), 12.0);
}

TEST_F(RestoreTest, AdoptingASelectionTakesOnlyTheRestoredSongOfTheSameProvider)
{
    store(PlaybackPosition{12.0, 60.0});
    fixture.engine = fixture.makeEngine();
    engine().restore(provider);
    const int events = fixture.events->total();
    LibrarySelection selection;
    selection.providerID = provider;
    selection.group = makeGroup(QStringLiteral("g2"));
    selection.page.items = {makeCollection(QStringLiteral("c1")), makeCollection(QStringLiteral("c2"))};
    selection.page.number = 3;
    selection.collectionIndex = 1;
    selection.songs = {songs[1], songs[0]};

    selection.songIndex = 1;
    // A selection that does not hold the restored song where it says changes
    // nothing.
    struct Misfit {
        const char* name;
        std::function<void(LibrarySelection&)> spoil;
    };
    const Misfit misfits[] = {
        {"another provider", [](LibrarySelection& s) { s.providerID = QStringLiteral("other"); }},
        {"another song", [](LibrarySelection& s) { s.songIndex = 0; }},
        {"a collection just past its page", [](LibrarySelection& s) { s.collectionIndex = 2; }},
        {"a collection before its page", [](LibrarySelection& s) { s.collectionIndex = -1; }},
        {"a song just past the songs", [](LibrarySelection& s) { s.songIndex = 2; }},
    };
    const std::int64_t storedIndex = engine().index();
    for (const Misfit& misfit : misfits) {
        SCOPED_TRACE(misfit.name);
        LibrarySelection spoiled = selection;
        misfit.spoil(spoiled);
        engine().adoptRestoredSelection(spoiled);
        EXPECT_EQ(engine().context(), bookmarkOf(songs[0]));
        EXPECT_EQ(engine().index(), storedIndex);
    }

    engine().adoptRestoredSelection(selection);
    EXPECT_EQ(engine().index(), 1);
    EXPECT_EQ(engine().queue(), selection.songs);
    ASSERT_TRUE(engine().context());
    EXPECT_EQ(engine().context()->collection.id, QStringLiteral("c2"));
    EXPECT_EQ(engine().context()->page, 3);
    EXPECT_EQ(fixture.events->total(), events);
}

