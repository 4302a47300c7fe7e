// The look-ahead of the next song: which selections are prefetched, and that
// nothing is planned or handed to next unless a song plays steadily.

#include <app/listening/tests/ListeningFixture.h>

#include <app/engine/PlaybackPreloader.h>
#include <app/engine/PreparedAudio.h>
#include <app/listening/NextTrackPreparation.h>
#include <testsupport/ManualTime.h>

#include <algorithm>

namespace ferrotune::testing {
namespace {

class NextTrackPreparationTest : public ListeningFixture {
protected:
    void SetUp() override
    {
        start();
        loadCatalog();
    }

    NextTrackPreparation& preparation() { return session->preparation(); }

    LibrarySelection selectionAt(std::int64_t songIndex) const
    {
        const auto& state = session->state();
        LibrarySelection selection;
        selection.providerID = QString::fromLatin1(providerID);
        selection.group = state.groups.at(static_cast<std::size_t>(state.groupIndex));
        selection.page = state.pages.begin()->second;
        selection.collectionIndex = state.collectionIndex;
        selection.songs = state.songs;
        selection.songIndex = songIndex;
        return selection;
    }
};

TEST_F(NextTrackPreparationTest, OnlyAPlayableSelectionOfTheActiveProviderIsPrefetched)
{
    struct Case {
        const char* name;
        std::function<LibrarySelection()> selection;
        std::function<void()> arrange;
        bool prefetched;
    };
    const std::vector<Case> cases = {
        {"a playable song", [this] { return selectionAt(1); }, [] {}, true},
        {"another provider",
         [this] {
             auto selection = selectionAt(1);
             selection.providerID = QStringLiteral("other");
             return selection;
         },
         [] {}, false},
        {"a song index outside the songs", [this] { return selectionAt(3); }, [] {}, false},
        {"an excluded song", [this] { return selectionAt(1); },
         [this] {
             ASSERT_TRUE(state().playbackExclusions.toggle(CatalogColumn::track,
                                                            *session->facts().bookmarkForSong(1)));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state().playbackExclusions.clear();
        preloader->cancel();
        c.arrange();
        const LibrarySelection selection = c.selection();
        preparation().prepareAudio(selection);
        const bool prepared =
            selection.songIndex < std::ssize(selection.songs) &&
            preloader->matches(selection.songs[static_cast<std::size_t>(selection.songIndex)], selection.providerID);
        EXPECT_EQ(prepared, c.prefetched);
        EXPECT_EQ(preloader->hasEntryForTest(), c.prefetched);
    }
}

TEST_F(NextTrackPreparationTest, NothingIsPlannedOrHandedToNextWithoutSteadyPlay)
{
    // Paused on a selected song: the tick plans nothing.
    preparation().prepareNextAudioIfNeeded();
    EXPECT_FALSE(preparation().isPlanning());
    EXPECT_FALSE(preparation().hasPlan());
    EXPECT_FALSE(preparation().takeNextAudioPlan(PlaybackNavigation::next(false)).has_value());
    EXPECT_FALSE(preparation().takeNextAudioPlan(PlaybackNavigation::previous()).has_value());

    // A song that is only loading (not yet advancing) is not planned for.
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    ASSERT_TRUE(waitUntil([&] { return playback->wantsPlayback(); }));
    preparation().prepareNextAudioIfNeeded();
    EXPECT_FALSE(preparation().isPlanning());

    // Dropping the preparation also drops the preloaded song.
    preparation().prepareAudio(selectionAt(2));
    ASSERT_TRUE(preloader->hasEntryForTest());
    preparation().invalidateAudioPreparation();
    EXPECT_FALSE(preloader->hasEntryForTest());
}

// A song playing steadily over real media.
class SteadyPlayPreparationTest : public ServedMediaListeningFixture {
protected:
    void SetUp() override
    {
        start();
        loadCatalog();
    }

    int sourceCalls() const
    {
        using Operation = FakeCatalogProvider::Operation;
        return provider->calls(Operation::directory) + provider->calls(Operation::songs) +
               provider->calls(Operation::resolve);
    }
};

TEST_F(SteadyPlayPreparationTest, WhileTheReelsPreviewASelectionTheNextSongIsNotPlanned)
{
    NextTrackPreparation& preparation = session->preparation();
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    ASSERT_TRUE(runAlong(scheduler, [&] { return playback->isActuallyPlaying(); }));
    // The reels show another selection than the one that plays (as after a
    // song on them is included again).
    state().previewing = true;
    const int calls = sourceCalls();

    // The song plays steadily for twice the look-ahead's wait, with more of
    // its audio loaded ahead than the look-ahead needs: the source is asked
    // nothing.
    const auto steadyAndLoaded = [&] {
        const std::optional<double>& since = playback->advancingSince();
        const double steadyFor = 2 * NextTrackPreparation::steadyPlay;
        if (!playback->isActuallyPlaying() || !since || clock.uptime() - *since < steadyFor) {
            return false;
        }
        const PlaybackTimeline timeline = playback->timeline();
        const double needed = std::min(NextTrackPreparation::bufferedAhead,
                                       timeline.duration().value_or(0) - timeline.elapsed());
        const auto item = playback->player().currentItem();
        return std::any_of(item->loadedTimeRanges().begin(), item->loadedTimeRanges().end(), [&](const auto& range) {
            return range.start <= timeline.elapsed() && range.end() - timeline.elapsed() >= needed;
        });
    };
    ASSERT_TRUE(runAlong(scheduler, steadyAndLoaded));
    EXPECT_FALSE(preparation.isPlanning());
    EXPECT_FALSE(preparation.hasPlan());
    EXPECT_EQ(sourceCalls(), calls);

    // The preview ends: the next song is planned and asked for.
    state().previewing = false;
    EXPECT_TRUE(runAlong(scheduler, [&] { return sourceCalls() > calls; }));
    EXPECT_TRUE(preparation.isPlanning() || preparation.hasPlan());
}

// While a song plays on, the look-ahead gives its planned next song back to
// the preloader whenever the preloader let it go (as when the preparation
// outlived its lifetime), without planning again.
TEST_F(SteadyPlayPreparationTest, APlannedNextSongThePreloaderLetGoOfIsPreparedAgain)
{
    NextTrackPreparation& preparation = session->preparation();
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    ASSERT_TRUE(runAlong(scheduler, [&] {
        const PreparedAudio* prepared = preloader->preparedAudioForTest();
        return preparation.hasPlan() && prepared && prepared->isPlayerReady();
    }));
    preloader->cancel();
    EXPECT_TRUE(runAlong(
        scheduler, [&] { return preloader->hasEntryForTest(); }, std::chrono::seconds(5)));
    EXPECT_FALSE(preparation.isPlanning());
    const std::optional<PlaybackNavigationPlan> plan = preparation.takeNextAudioPlan(PlaybackNavigation::next(false));
    ASSERT_TRUE(plan.has_value());
    const LibrarySelection& next = plan.value().selection;
    EXPECT_TRUE(preloader->matches(next.songs.at(static_cast<std::size_t>(next.songIndex)), next.providerID));
}

} // namespace
} // namespace ferrotune::testing
