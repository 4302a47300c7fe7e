// A song that played to its end while the song picked after it is on its way,
// which then does not come, over the real stack: the loopback source service
// holds back or fails the media address, real media, the real engine. Once
// nothing more is on its way, the ended song stops where the user sees it:
// the control offers play and the progress bar no longer waits.

#include <app/listening/tests/SourceListeningFixture.h>

#include <app/browsing/ListeningFacts.h>
#include <app/listening/ListeningPolicy.h>
#include <app/texts/BrowsingTexts.h>
#include <app/texts/PlayerWindowTexts.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/widgets/SymbolButton.h>

#include <core/playback/PlaybackRequestCoordinator.h>
#include <runtime/support/RandomSource.h>

namespace ferrotune::testing {
namespace {

using Kind = SourceOperationKind;

class EndedPlaybackEndToEndTest : public SourceListeningFixture {
protected:
    SourceTestProvider& served() { return source->catalogue().providers.front(); }
    QString selectedSong()
    {
        const std::optional<SongBookmark> selected = session->facts().selectedBookmark();
        return selected ? selected->song.id() : QString();
    }
    int songPagesAskedFor(const QString& collectionID) const
    {
        int count = 0;
        for (const SourceRequest& request : source->decodedRequests()) {
            const auto* page = request.operation.get<SourceOperation::SongPage>();
            count += page && page->query.collection.id == collectionID ? 1 : 0;
        }
        return count;
    }
    // A new start whose random moves stay in the first collection (three
    // songs), its first song excluded when asked; then the second song is
    // landed on and plays. Answers that song's id.
    QString playTheSecondSongLockedToItsCollection(bool excludingTheFirst)
    {
        stop();
        startAndLoad();
        EXPECT_EQ(state().songIndex, 0);
        session->togglePlaybackLock(CatalogColumn::collection);
        EXPECT_TRUE(state().playbackLock.isLocked(CatalogColumn::collection));
        if (excludingTheFirst) {
            session->togglePlaybackExclusion(CatalogColumn::track);
            EXPECT_FALSE(state().playbackExclusions.isEmpty());
        }
        const QString playing = playLandedSong();
        EXPECT_EQ(playing, songID(1));
        return playing;
    }
    // The playing song plays to its end while the service holds back every
    // media address: the random move that follows lands on the reels, and
    // the picked song's request waits.
    void endWithThePickHeld()
    {
        source->addFault(SourceTestFault::of(SourceTestFault::Kind::hold), Kind::resolve, 20);
        const std::optional<Song>& installed = playback->installedSong();
        const std::optional<double> duration = playback->timeline().duration();
        ASSERT_TRUE(installed && duration) << "the playing song has no length";
        const PlaybackSeekPosition nearTheEnd = PlaybackSeekPosition::seconds(*duration - 1.0);
        ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::seek(nearTheEnd, installed->identity)).isAccepted());
        ASSERT_TRUE(runUntil([&] {
            return playback->isEnded() && !state().isRandomizing && session->requests().isPending() &&
                   !session->facts().anyWheelInMotion();
        }));
        ASSERT_GT(source->heldCount(), 0);
        ASSERT_TRUE(playback->wantsPlayback());
        ASSERT_NE(selectedSong(), playback->installedTrackID());
    }
    // From now on the service answers at once, the held requests too.
    void releaseHeld()
    {
        source->clearFaults();
        source->release();
    }
    void settle()
    {
        for (int step = 0; step < 30; ++step) {
            tick();
        }
    }
    void passTheGrace() { advance(2.0 + 2.0 / 30.0); }
    // Two changes that cancel whatever is on its way to the engine.
    void changeTheRandomStrategy() { session->policy().setRandomStrategy(RandomStrategy::lessRepetition); }
    void refreshTheCatalogue()
    {
        session->refreshCatalog();
        ASSERT_TRUE(runUntil([&] { return !session->isRefreshingCatalog() && !state().isLoading; }));
    }
    // The user scrolls the song reel (three songs) to a row, one notch away.
    void scrollSongReelTo(std::int64_t row)
    {
        const std::int64_t ahead = (row - state().songIndex + 3) % 3;
        ASSERT_NE(ahead, 0);
        notch(*view->songWheel(), ahead == 1 ? 1 : -1);
        ASSERT_TRUE(landReel(*view->songWheel()));
        ASSERT_EQ(state().songIndex, row);
    }
    // The ended song stopped where the user sees it: the button offers play
    // and takes a press, the progress bar does not wait.
    void expectStoppedVisibly(const QString& ended)
    {
        EXPECT_EQ(playback->installedTrackID(), ended) << "nothing else plays";
        EXPECT_FALSE(playback->wantsPlayback()) << "the ended song stops";
        EXPECT_EQ(view->playButton()->label(), texts::player::play()) << "the control offers play";
        EXPECT_TRUE(view->playButton()->isEnabled());
        EXPECT_FALSE(view->progressView()->isWaiting()) << "the progress bar no longer waits";
    }
};

TEST_F(EndedPlaybackEndToEndTest, AFailedRequestForTheSongPickedAfterAnEndStopsTheEndedSongAndOnePressOfPlayRetriesIt)
{
    SeededRandomSource seeded(7);
    random = &seeded;
    struct Case {
        const char* name;
        // Made after the failure, instead of pressing play.
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"play pressed", nullptr},
        {"the random strategy changed", [&] { changeTheRandomStrategy(); }},
        {"the catalogue refreshed", [&] { refreshTheCatalogue(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The song picked after the end is in the ended song's collection:
        // the reels must not follow the ended song back.
        const QString ended = playTheSecondSongLockedToItsCollection(false);
        ASSERT_FALSE(ended.isEmpty());
        ASSERT_NO_FATAL_FAILURE(endWithThePickHeld());
        const QString picked = selectedSong();
        const QString pickedTitle = state().songs.at(std::size_t(state().songIndex)).title;

        // The service answers the picked song's address with a failure.
        auto media = served().media.extract(picked);
        ASSERT_FALSE(media.empty());
        releaseHeld();
        ASSERT_TRUE(runUntil([&] { return !session->requests().isPending() && session->requests().failure(); }));
        settle();
        served().media.insert(std::move(media));
        EXPECT_EQ(selectedSong(), picked) << "the reels stay on the failed song";
        EXPECT_EQ(view->songTitle()->stringValue(), pickedTitle);
        EXPECT_EQ(view->statusToolTip(), texts::browsing::requestFailed()) << "the failure is shown";
        EXPECT_TRUE(view->statusIsError());
        EXPECT_TRUE(view->onRetry) << "with its retry";
        expectStoppedVisibly(ended);

        if (c.change) {
            c.change();
            settle();
            // The failure goes with the change; the song stays stopped.
            expectStoppedVisibly(ended);
            EXPECT_FALSE(session->facts().hasPlaybackIntent());
            continue;
        }
        const int resolves = source->requestCount(Kind::resolve);
        view->playButton()->click();
        EXPECT_TRUE(runUntil([&] { return startedAudibly(picked); })) << "one press retries the picked song";
        EXPECT_GT(source->requestCount(Kind::resolve), resolves) << "its address is asked for again";
        EXPECT_FALSE(session->requests().failure().has_value());
    }
}

TEST_F(EndedPlaybackEndToEndTest, AScrollAfterTheMoveThatFollowsAnEndStopsTheEndedSongWhereverTheReelsComeToRest)
{
    struct Case {
        const char* name;
        // From the picked song (the third), the user scrolls a reel.
        std::function<void()> scroll;
        // The ended song comes to rest again and gets a grace of its own.
        bool endedPlaysAgain;
    };
    QString failingCollection;
    const std::vector<Case> cases = {
        {"on the ended song", [&] { scrollSongReelTo(1); }, true},
        {"on the excluded song", [&] { scrollSongReelTo(0); }, false},
        {"on a collection whose songs fail to load",
         [&] {
             // One back, round to the last collection loaded: one whose
             // songs were never asked for.
             const std::int64_t count = std::ssize(state().collections);
             const std::int64_t target = (state().collectionIndex + count - 1) % count;
             failingCollection = state().collections.at(std::size_t(target)).id;
             ASSERT_EQ(songPagesAskedFor(failingCollection), 0) << "not cached";
             served().songs.erase(failingCollection);
             notch(*view->collectionWheel(), -1);
             ASSERT_TRUE(landReel(*view->collectionWheel()));
             ASSERT_EQ(view->collectionWheel()->sourceSelection(), std::optional<std::int64_t>(target));
             ASSERT_TRUE(runUntil([&] { return !state().isLoading; }));
             EXPECT_EQ(songPagesAskedFor(failingCollection), 1) << "the load asked the service";
             EXPECT_EQ(view->statusToolTip(), texts::browsing::songsLoadFailed());
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ended = playTheSecondSongLockedToItsCollection(true);
        ASSERT_FALSE(ended.isEmpty());
        ASSERT_NO_FATAL_FAILURE(endWithThePickHeld());
        ASSERT_EQ(selectedSong(), songID(2)) << "the one song left is picked";

        ASSERT_NO_FATAL_FAILURE(c.scroll());
        releaseHeld();
        settle();
        if (c.endedPlaysAgain) {
            EXPECT_EQ(state().grace.trackID, ended) << "the ended song is not taken as playing";
            passTheGrace();
            EXPECT_TRUE(runUntil([&] {
                return playback->installedTrackID() == ended && playback->isActuallyPlaying() && !playback->isEnded();
            })) << "it plays again";
            // It ended a second after the point it was sent to; played
            // again, it starts over, well before that point.
            const std::optional<double> length = playback->timeline().duration();
            ASSERT_TRUE(length.has_value());
            EXPECT_LT(playback->elapsed(), *length / 2) << "from its start, not from its end";
            continue;
        }
        EXPECT_FALSE(state().grace.trackID.has_value());
        expectStoppedVisibly(ended);
        // No grace comes, and nothing starts on its own.
        passTheGrace();
        settle();
        expectStoppedVisibly(ended);
    }
}

TEST_F(EndedPlaybackEndToEndTest, AUserSelectionMadeAfterAnEndAndThenCancelledLeavesTheEndedSongStopped)
{
    SeededRandomSource seeded(11);
    random = &seeded;
    struct Case {
        const char* name;
        std::function<void()> cancel;
    };
    const std::vector<Case> cases = {
        {"by a change of the random strategy", [&] { changeTheRandomStrategy(); }},
        {"by a refresh of the catalogue", [&] { refreshTheCatalogue(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ended = playTheSecondSongLockedToItsCollection(false);
        ASSERT_FALSE(ended.isEmpty());
        ASSERT_NO_FATAL_FAILURE(endWithThePickHeld());

        // The user scrolls to the song neither ended nor picked; after its
        // grace the user's own selection is requested, and held back too.
        const std::int64_t chosenRow = state().songIndex == 0 ? 2 : 0;
        ASSERT_NO_FATAL_FAILURE(scrollSongReelTo(chosenRow));
        const QString chosen = songID(chosenRow);
        ASSERT_EQ(state().grace.trackID, chosen);
        passTheGrace();
        ASSERT_TRUE(runUntil([&] {
            const std::optional<MediaIdentity> requested = session->requests().requestedIdentity();
            return session->requests().isPending() && requested && requested->key() == chosen;
        }));

        c.cancel();
        releaseHeld();
        ASSERT_TRUE(runUntil([&] { return !session->requests().isPending() && source->heldCount() == 0; }));
        settle();
        expectStoppedVisibly(ended);
        EXPECT_FALSE(session->facts().hasPlaybackIntent());
    }
}

} // namespace
} // namespace ferrotune::testing
