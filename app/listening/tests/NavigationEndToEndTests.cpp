// Next, previous, the look-ahead work and the return of the last playback
// over the real stack: the loopback source service, real media and the real
// engine.

#include <app/listening/tests/SourceListeningFixture.h>

#include <app/browsing/ListeningFacts.h>
#include <app/listening/FavoriteToggling.h>
#include <app/listening/ListeningNavigation.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/MetadataWarming.h>
#include <app/listening/NextTrackPreparation.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/wheel/WheelPicker.h>

#include <core/playback/PlaybackRequestCoordinator.h>
#include <runtime/support/RandomSource.h>

#include <QDeadlineTimer>
#include <QSet>

#include <map>

namespace ferrotune::testing {
namespace {

using Kind = SourceOperationKind;

class NavigationEndToEndTest : public SourceListeningFixture {
protected:
    // What the service and the media host were asked so far.
    std::map<Kind, int> serviceCounts() const
    {
        std::map<Kind, int> counts;
        for (Kind kind : {Kind::manifest, Kind::directory, Kind::songPage, Kind::resolve}) {
            counts[kind] = source->requestCount(kind);
        }
        return counts;
    }
    bool lookAheadIdle() { return !session->warming().isFillingPool() && !session->warming().isWarmingNearby(); }
    // The installed song, once its start was heard.
    std::optional<QString> heardSong() const
    {
        const std::optional<QString> installed = playback->installedTrackID();
        return installed && startedAudibly(*installed) ? installed : std::nullopt;
    }
    QString songOnTheReels() { return songID(state().songIndex); }
    // How long the installed song has advanced without a break.
    double steadySeconds() const
    {
        const std::optional<double>& since = playback->advancingSince();
        return since ? clock.uptime() - *since : -1.0;
    }
    bool reelsAtRest() const
    {
        return view->groupWheel()->isAtRest() && view->collectionWheel()->isAtRest() &&
               view->songWheel()->isAtRest();
    }
    WheelPicker* wheelOf(CatalogColumn column) const
    {
        switch (column) {
        case CatalogColumn::group:
            return view->groupWheel();
        case CatalogColumn::collection:
            return view->collectionWheel();
        case CatalogColumn::track:
            break;
        }
        return view->songWheel();
    }
    // The pool slot that shows the reel's selected row.
    static int selectedSlot(const WheelPicker& wheel)
    {
        for (int slot = 0; slot < std::ssize(wheel.rows()); ++slot) {
            const WheelRow& row = wheel.rows()[std::size_t(slot)];
            if (!row.hidden && row.representedIndex == wheel.visibleSelectedIndex()) {
                return slot;
            }
        }
        return -1;
    }
    // Like runUntil, with manual time running two and a half times faster
    // than real time: the spins and the player's fades pass sooner while the
    // requests and the media still take their real time (the watchdogs, on
    // manual time, still leave seconds of real time).
    bool hurryUntil(const std::function<bool()>& predicate)
    {
        const QDeadlineTimer deadline(std::chrono::seconds(15));
        while (!predicate()) {
            if (deadline.hasExpired()) {
                return false;
            }
            drainEvents(std::chrono::milliseconds(4));
            advance(0.01);
        }
        return true;
    }
    bool warmedFor(const MediaIdentity& identity)
    {
        const std::optional<MediaIdentity>& warmed = state().metadataAudioResumeIdentity;
        return warmed && ListeningFacts::sameIdentity(*warmed, identity);
    }
};

TEST_F(NavigationEndToEndTest, NextDuringSteadyPlayStartsThePreparedSongWithoutAskingAgainAndPreviousReturns)
{
    startAndLoad();
    const QString first = playLandedSong();
    ASSERT_FALSE(first.isEmpty());

    // Playing steadily, the next song is planned and its audio prerolled.
    ASSERT_TRUE(runUntil([&] {
        const PreparedAudio* prepared = preloader->preparedAudioForTest();
        return session->preparation().hasPlan() && prepared && prepared->isPlayerReady() && lookAheadIdle();
    }));
    const std::map<Kind, int> before = serviceCounts();
    const int mediaBefore = mediaLoads();

    EXPECT_TRUE(session->sendPlaybackCommand(PlaybackCommand::next()).isAccepted());
    ASSERT_TRUE(runUntil([&] { return heardSong() && *heardSong() != first; }));
    const QString second = *heardSong();
    EXPECT_EQ(serviceCounts(), before) << "no metadata or media address asked again";
    EXPECT_EQ(mediaLoads(), mediaBefore) << "the prerolled player went on";
    ASSERT_TRUE(runUntil([&] { return view->songWheel()->isAtRest() && !state().isRandomizing; }));
    EXPECT_EQ(songOnTheReels(), second) << "the reels came to rest on the song";
    EXPECT_EQ(view->songTitle()->stringValue(), playback->installedSong()->title);

    EXPECT_TRUE(session->sendPlaybackCommand(PlaybackCommand::previous()).isAccepted());
    ASSERT_TRUE(runUntil([&] { return heardSong() == first; }));
    ASSERT_TRUE(runUntil([&] { return view->songWheel()->isAtRest() && !state().isRandomizing; }));
    EXPECT_EQ(songOnTheReels(), first);
    EXPECT_FALSE(playback->failure().has_value());
}

TEST_F(NavigationEndToEndTest, NextsStayInsideACollectionLockAndNeverEnterAnExcludedGroup)
{
    SeededRandomSource seeded(25);
    random = &seeded;
    startAndLoad();
    const QString first = playLandedSong();
    ASSERT_FALSE(first.isEmpty());

    struct Case {
        const char* name;
        int moves;
        CatalogColumn column;
        // A click on the selected row (a lock) or a long press (an exclusion).
        bool locks;
        std::function<bool(const SongBookmark& place, const SongBookmark& ruled)> allowed;
    };
    const std::vector<Case> cases = {
        {"a collection lock", 20, CatalogColumn::collection, true,
         [](const SongBookmark& place, const SongBookmark& ruled) {
             return place.collection.id == ruled.collection.id;
         }},
        {"an excluded group", 50, CatalogColumn::group, false,
         [](const SongBookmark& place, const SongBookmark& ruled) { return place.group.id != ruled.group.id; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A next song is planned and prerolled under no rule; the rule must
        // drop it.
        ASSERT_TRUE(runUntil([&] { return session->preparation().hasPlan() && lookAheadIdle() && reelsAtRest(); }));
        const SongBookmark ruled = *session->facts().selectedBookmark();
        WheelPicker& wheel = *wheelOf(c.column);
        if (c.locks) {
            wheel.activateVisibleRow(*wheel.visibleSelectedIndex(), std::nullopt);
            ASSERT_TRUE(state().playbackLock.isLocked(c.column));
        } else {
            ASSERT_TRUE(wheel.performExclusionAction(selectedSlot(wheel)));
            ASSERT_TRUE(state().playbackExclusions.excludesGroup(ruled.group.id));
        }
        EXPECT_FALSE(session->preparation().hasPlan()) << "the plan made under no rule is dropped";

        QSet<QString> songs;
        for (int move = 0; move < c.moves; ++move) {
            SCOPED_TRACE(move);
            // Now and then the next song has time to be prepared first.
            if (move % 10 == 9) {
                ASSERT_TRUE(runUntil([&] { return session->preparation().hasPlan(); }));
            }
            const std::optional<QString> before = playback->installedTrackID();
            ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::next()).isAccepted());
            ASSERT_TRUE(hurryUntil([&] {
                return playback->installedTrackID() != before && !state().isRandomizing &&
                       !session->requests().isPending() && reelsAtRest();
            })) << view->statusToolTip().value_or(QString()).toStdString();
            const SongBookmark& place = *playback->installedContext();
            EXPECT_TRUE(c.allowed(place, ruled))
                << place.group.id.toStdString() << " / " << place.collection.id.toStdString();
            EXPECT_EQ(songOnTheReels(), place.song.id()) << "the reels rest on the installed song";
            songs.insert(place.song.id());
        }
        const QString last = *playback->installedTrackID();
        ASSERT_TRUE(runUntil([&] { return heardSong() == last; })) << "the last pick plays";
        EXPECT_GT(songs.size(), 1) << "the picks vary";

        if (c.locks) {
            // The same click on the locked row releases it.
            wheel.activateVisibleRow(*wheel.visibleSelectedIndex(), std::nullopt);
            ASSERT_FALSE(state().playbackLock.isLocked(c.column));
        }
    }
    EXPECT_FALSE(playback->failure().has_value());
}

TEST_F(NavigationEndToEndTest, AUserScrollCancelsTheLookAheadRequestOnTheServiceAndDropsItsAnswer)
{
    startAndLoad();
    // Idle after the load, the player fills its pool of random picks, one
    // request at a time; the service keeps the next one waiting.
    source->setHolding(true);
    ASSERT_TRUE(runUntil([&] { return source->heldCount() > 0; }));
    ASSERT_TRUE(session->warming().isFillingPool());
    EXPECT_EQ(source->heldCount(), 1) << "one look-ahead request at a time";
    const std::size_t pooled = state().preparedRandom.count();

    notch(*view->collectionWheel());
    EXPECT_FALSE(session->warming().isFillingPool()) << "at once";
    ASSERT_TRUE(waitUntil([&] { return source->abandonedCount() == 1; })) << "its request is cancelled on the wire";

    // The reel lands and its collection is asked for while the look-ahead
    // request still waits on the service: nothing queues behind it.
    ASSERT_TRUE(runUntil([&] { return source->heldCount() == 2; }));
    const auto* asked = source->decodedRequests().back().operation.get<SourceOperation::SongPage>();
    ASSERT_NE(asked, nullptr);
    ASSERT_TRUE(view->collectionWheel()->isAtRest());
    const std::int64_t landed = *view->collectionWheel()->sourceSelection();
    EXPECT_EQ(asked->query.collection.id, state().collections.at(std::size_t(landed)).id);

    source->setHolding(false);
    source->release();
    ASSERT_TRUE(runUntil([&] {
        return !state().isLoading && state().collectionIndex == landed && !state().songs.empty() &&
               view->songWheel()->values().front().startsWith(state().collections.at(std::size_t(landed)).title);
    }));
    EXPECT_EQ(state().preparedRandom.count(), pooled) << "the cancelled pick's answer is dropped";
}

TEST_F(NavigationEndToEndTest, ASongPlayedToThirtySecondsResumesThereAfterTheProgramEndsAndStartsAgain)
{
    startAndLoad();
    const QString played = playLandedSong();
    ASSERT_FALSE(played.isEmpty());
    const MediaIdentity identity = playback->installedSong()->identity;
    const QString collection = playback->installedContext()->collection.id;
    EXPECT_TRUE(session->sendPlaybackCommand(PlaybackCommand::seek(PlaybackSeekPosition::seconds(29.8), identity))
                    .isAccepted());
    ASSERT_TRUE(runUntil([&] { return !playback->isSeeking() && playback->elapsed() >= 30.0; }));

    // The program ends the way SIGTERM ends it: the transport pauses (which
    // writes the checkpoint), then everything goes.
    playback->pauseTransport();
    const double stoppedAt = playback->elapsed();
    EXPECT_NEAR(stoppedAt, 30.0, 0.1);
    stop();

    // A new start shows the song on the reels and resumes it where it stopped.
    startAndLoad(true);
    EXPECT_EQ(playback->track()->id(), played);
    ASSERT_TRUE(runUntil([&] { return !state().isLoading && !state().songs.empty() && songOnTheReels() == played; }));
    EXPECT_EQ(state().collections.at(std::size_t(state().collectionIndex)).id, collection);
    EXPECT_EQ(view->songTitle()->stringValue(), playback->track()->title);

    const int resolvesBefore = source->requestCount(Kind::resolve);
    EXPECT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    // Where the player stands once the restoring seek is done.
    std::optional<double> resumedAt;
    ASSERT_TRUE(runUntil([&] {
        if (!resumedAt && playback->installedTrackID() == played && !playback->restoredPosition()) {
            resumedAt = playback->player().currentTime();
        }
        return heardSong() == played;
    }));
    ASSERT_TRUE(resumedAt.has_value());
    EXPECT_NEAR(*resumedAt, stoppedAt, 0.1);
    EXPECT_NEAR(*resumedAt, 30.0, 0.1);
    EXPECT_EQ(source->requestCount(Kind::resolve), resolvesBefore + 1) << "a new run asks for the address again";
}

TEST_F(NavigationEndToEndTest, EachSongThatPlaysSteadilyForFiveSecondsWarmsTheCatalogueOnce)
{
    startAndLoad();
    ASSERT_TRUE(runUntil([&] { return lookAheadIdle(); })) << "the load's own warming is over";
    const QString first = playLandedSong();
    ASSERT_FALSE(first.isEmpty());

    const auto expectWarmedOnce = [&](const MediaIdentity& identity) {
        // The progress tick warms once the song has advanced for five seconds.
        ASSERT_TRUE(runUntil([&] { return warmedFor(identity); }));
        EXPECT_GE(steadySeconds(), 5.0) << "not before";
        EXPECT_LT(steadySeconds(), 6.0) << "soon after";
        EXPECT_TRUE(session->warming().isWarmingNearby());
        ASSERT_TRUE(runUntil([&] { return lookAheadIdle(); }));

        // Later ticks of the same song, still steady, warm nothing again.
        ASSERT_TRUE(session->warming().canWarmMetadata());
        bool warmedAgain = false;
        for (int step = 0; step < 150; ++step) {
            tick();
            warmedAgain = warmedAgain || !lookAheadIdle();
        }
        EXPECT_FALSE(warmedAgain);
        EXPECT_TRUE(session->warming().canWarmMetadata()) << "the song played steadily all along";
    };
    const MediaIdentity landed = playback->installedSong()->identity;
    {
        SCOPED_TRACE("the landed song");
        expectWarmedOnce(landed);
    }

    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::next()).isAccepted());
    ASSERT_TRUE(runUntil([&] { return heardSong() && *heardSong() != first; }));
    EXPECT_FALSE(warmedFor(landed));
    {
        SCOPED_TRACE("the song next starts");
        expectWarmedOnce(playback->installedSong()->identity);
    }
}

TEST_F(NavigationEndToEndTest, CancellingTheNavigationThatFollowsASongsEndPausesTheEndedSong)
{
    startAndLoad();
    const QString first = playLandedSong();
    ASSERT_FALSE(first.isEmpty());
    ListeningNavigation& navigation = session->navigation();

    // A next cancelled while the song still plays leaves it playing.
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::next()).isAccepted());
    ASSERT_TRUE(state().isRandomizing);
    navigation.cancelNavigation(false);
    EXPECT_FALSE(state().isRandomizing);
    EXPECT_TRUE(playback->wantsPlayback());
    EXPECT_EQ(playback->installedTrackID(), first);

    // The song plays to its end, which starts an automatic next; its reels
    // still spin on the manual time.
    const MediaIdentity identity = playback->installedSong()->identity;
    const std::optional<double> duration = playback->timeline().duration();
    ASSERT_TRUE(duration.has_value());
    ASSERT_TRUE(
        session->sendPlaybackCommand(PlaybackCommand::seek(PlaybackSeekPosition::seconds(*duration - 1.0), identity))
            .isAccepted());
    ASSERT_TRUE(runUntil([&] { return playback->isEnded() && state().isRandomizing; }));
    EXPECT_TRUE(playback->wantsPlayback());

    // Keeping the end's intent (as a newer navigation does), or cancelling
    // when nothing runs, leaves the transport wanted.
    navigation.cancelNavigation(true);
    EXPECT_FALSE(state().isRandomizing);
    EXPECT_TRUE(playback->wantsPlayback());
    navigation.cancelNavigation(false);
    EXPECT_TRUE(playback->wantsPlayback());

    // Any other cancel of a running navigation pauses the ended song.
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::next()).isAccepted());
    ASSERT_TRUE(state().isRandomizing);
    ASSERT_TRUE(playback->isEnded());
    navigation.cancelNavigation(false);
    EXPECT_FALSE(state().isRandomizing);
    EXPECT_FALSE(playback->wantsPlayback());
    EXPECT_EQ(playback->installedTrackID(), first);
}

TEST_F(NavigationEndToEndTest, ARuleChangedWhileTheSongPickedAfterAnEndIsResolvedStopsTheEndedSongAndStartsNothing)
{
    startAndLoad();
    struct Case {
        const char* name;
        // The move follows the song's end; else it is a user's next while
        // the song still plays.
        bool afterTheEnd;
        // Before the move (the song plays).
        std::function<void()> arrange;
        // While the picked song's media is being resolved.
        std::function<void()> change;
    };
    const auto pickedSong = [&] {
        const std::optional<SongBookmark> picked = session->facts().selectedBookmark();
        return picked ? picked->song.id() : QString();
    };
    const std::vector<Case> cases = {
        {"a user's next, the song still playing", false, nullptr,
         [&] { session->policy().setRandomStrategy(RandomStrategy::lessRepetition); }},
        {"unmarking the picked favourite", true,
         [&] {
             // The other songs of the playing collection are the favourites
             // the pick is made from.
             const SongBookmark playing = *session->facts().selectedBookmark();
             for (const Song& song : state().songs) {
                 if (song.id() != playing.song.id()) {
                     SongBookmark other = playing;
                     other.song = song;
                     session->favorites().toggleFavorite(CatalogColumn::track, other);
                 }
             }
             session->policy().toggleScope();
             ASSERT_EQ(state().scope, ListeningScope::favorites);
         },
         [&] {
             // The favourite key, as it acts on the song the header shows.
             const std::optional<FavoriteTarget> target = session->favorites().favoriteTarget();
             ASSERT_TRUE(target && target->isFavorite);
             ASSERT_EQ(target->bookmark.song.id(), pickedSong());
             session->favorites().toggleFavorite();
         }},
        {"switching the scope", true, nullptr, [&] { session->policy().toggleScope(); }},
        {"locking the collection", true, nullptr,
         [&] {
             session->togglePlaybackLock(CatalogColumn::collection);
             ASSERT_TRUE(state().playbackLock.isLocked(CatalogColumn::collection));
         }},
        {"changing the random strategy", true, nullptr,
         [&] { session->policy().setRandomStrategy(RandomStrategy::lessRepetition); }},
        {"excluding the picked song", true, nullptr,
         [&] {
             session->togglePlaybackExclusion(CatalogColumn::track);
             ASSERT_FALSE(state().playbackExclusions.isEmpty());
         }},
        {"refreshing the catalogue", true, nullptr, [&] { session->refreshCatalog(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever the case before left playing or waiting is paused.
        session->sendPlaybackCommand(PlaybackCommand::pause());
        session->unlockPlayback(CatalogColumn::group);
        if (state().scope != ListeningScope::all) {
            session->policy().toggleScope();
        }
        session->policy().setRandomStrategy(RandomStrategy::classic);
        const QString playing = playLandedSong();
        ASSERT_FALSE(playing.isEmpty());
        if (c.arrange) {
            c.arrange();
        }

        // Every media address is held back from now on.
        source->addFault(SourceTestFault::of(SourceTestFault::Kind::hold), Kind::resolve, 8);
        if (c.afterTheEnd) {
            const std::optional<Song>& installed = playback->installedSong();
            const std::optional<double> duration = playback->timeline().duration();
            if (!installed || !duration) {
                FAIL() << "the playing song has no length";
            }
            const PlaybackSeekPosition nearTheEnd = PlaybackSeekPosition::seconds(*duration - 1.0);
            ASSERT_TRUE(
                session->sendPlaybackCommand(PlaybackCommand::seek(nearTheEnd, installed->identity)).isAccepted());
        } else {
            ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::next()).isAccepted());
        }
        // The reels rest on the pick, whose request waits on the service.
        ASSERT_TRUE(runUntil([&] {
            return playback->isEnded() == c.afterTheEnd && !state().isRandomizing && session->requests().isPending() &&
                   !session->facts().anyWheelInMotion();
        }));
        ASSERT_GT(source->heldCount(), 0);
        ASSERT_NE(pickedSong(), playing);
        ASSERT_TRUE(playback->wantsPlayback());
        const std::uint64_t moves = state().randomSerial;

        c.change();
        source->clearFaults();
        source->release();
        ASSERT_TRUE(runUntil([&] { return !session->requests().isPending() && source->heldCount() == 0; }));
        for (int step = 0; step < 30; ++step) {
            tick();
        }

        EXPECT_EQ(playback->installedTrackID(), playing) << "the pick does not play";
        EXPECT_EQ(state().randomSerial, moves) << "no other move starts";
        EXPECT_FALSE(state().isRandomizing);
        EXPECT_FALSE(session->navigation().hasNavigationTask());
        const std::optional<PlayControl>& control = view->renderedPlayControl();
        ASSERT_TRUE(control.has_value());
        const bool pauseShown = control && control->isPause();
        if (c.afterTheEnd) {
            EXPECT_FALSE(playback->wantsPlayback()) << "the ended song stops";
            EXPECT_FALSE(pauseShown) << "the control offers play";
            EXPECT_FALSE(view->progressView()->isWaiting()) << "the progress bar no longer waits";
        } else {
            EXPECT_TRUE(playback->wantsPlayback()) << "the song plays on";
            EXPECT_TRUE(pauseShown);
        }
    }
    EXPECT_FALSE(playback->failure().has_value());
}

} // namespace
} // namespace ferrotune::testing
