// The lock and the exclusions as the reels change them: which columns a lock
// covers and marks, when a gesture is ignored, how touching a reel releases
// the lock, and what an exclusion does to the marks and to the music.

#include <app/listening/tests/ListeningFixture.h>

#include <app/listening/ListeningNavigation.h>
#include <app/listening/ListeningRules.h>
#include <app/views/wheel/WheelPicker.h>

namespace ferrotune::testing {
namespace {

// SetUp() loads the catalogue before each test, so a test begins on the first song of collection
// a1 in group A, with no lock and no exclusion.
class ListeningRulesTest : public ListeningFixture {
protected:
    void SetUp() override
    {
        start();
        loadCatalog();
    }

    ListeningRules& rules() { return session->rules(); }
    // Needs a loaded selection, since the optional is dereferenced unchecked. The bookmark is
    // returned by value, so it does not follow later moves of the reels.
    SongBookmark selected() const { return *session->facts().selectedBookmark(); }
    std::optional<CatalogColumn> lockDepth() { return state().playbackLock.column(); }

    // The marks are in the order group, collection, song. A lock covers its own column and the
    // wider ones before it, so a collection lock reads true, true, false.
    std::array<bool, 3> rangeMarks() const
    {
        return {view->groupWheel()->isRangeLocked(), view->collectionWheel()->isRangeLocked(),
                view->songWheel()->isRangeLocked()};
    }
};

using Column = CatalogColumn;
constexpr std::optional<Column> noLock = std::nullopt;

TEST_F(ListeningRulesTest, LockTogglesSetReduceAndClearTheLockAndMarkTheCoveredReels)
{
    struct Step {
        const char* name;
        Column toggled;
        std::optional<Column> depth;
        std::array<bool, 3> marks;
    };
    // The steps build on one another and their order matters. From no lock the depth goes to
    // collection, down to group, up to song, then to none, and at last to group. Toggling the
    // locked column again steps back by one column, while toggling a wider one clears the lock
    // altogether.
    const std::vector<Step> steps = {
        {"collection lock", Column::collection, Column::collection, {true, true, false}},
        {"the same collection again reduces to the group", Column::collection, Column::group, {true, false, false}},
        {"song lock", Column::track, Column::track, {true, true, true}},
        {"group toggle over a deeper lock clears it", Column::group, noLock, {false, false, false}},
        {"group lock", Column::group, Column::group, {true, false, false}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        rules().togglePlaybackLock(step.toggled);
        EXPECT_EQ(lockDepth(), step.depth);
        EXPECT_EQ(rangeMarks(), step.marks);
    }
}

TEST_F(ListeningRulesTest, TogglesAreIgnoredWhileLoadingRandomisingOrAReelMoves)
{
    struct Case {
        const char* name;
        std::function<void()> busy;
        std::function<void()> idle;
    };
    // One moving reel is enough to refuse a toggle: the group reel moves here while the song
    // column is toggled.
    const std::vector<Case> cases = {
        {"group reel coasting", [this] { view->groupWheel()->startMotionTimer(); },
         [this] { view->groupWheel()->cancelMotion(); }},
        {"loading", [this] { state().isLoading = true; }, [this] { state().isLoading = false; }},
        {"random move", [this] { state().isRandomizing = true; }, [this] { state().isRandomizing = false; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before this one ended with a song lock. Left in place, the final toggle would
        // reduce it to the collection instead of setting it.
        state().playbackLock.clear();
        state().playbackExclusions.clear();
        c.busy();
        rules().togglePlaybackLock(Column::track);
        rules().togglePlaybackExclusion(Column::track);
        EXPECT_EQ(lockDepth(), noLock);
        EXPECT_TRUE(state().playbackExclusions.isEmpty());
        c.idle();
        rules().togglePlaybackLock(Column::track);
        EXPECT_EQ(lockDepth(), Column::track) << "once everything rests the same toggle locks";
    }
}

TEST_F(ListeningRulesTest, TouchingAReelReleasesTheLockFromItsColumnOnly)
{
    struct Case {
        const char* name;
        Column locked;
        Column touched;
        std::optional<Column> after;
    };
    // Touching the locked column or a wider one cuts the lock back to the column before the
    // touched one. A song lock thus falls to the collection when the song reel is touched, and to
    // nothing when the group reel is. Touching a narrower column leaves the lock alone.
    const std::vector<Case> cases = {
        {"song reel under a song lock", Column::track, Column::track, Column::collection},
        {"group reel under a song lock", Column::track, Column::group, noLock},
        {"collection reel under a collection lock", Column::collection, Column::collection, Column::group},
        {"song reel outside a collection lock", Column::collection, Column::track, Column::collection},
        {"collection reel outside a group lock", Column::group, Column::collection, Column::group},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lock is assigned directly, so no case depends on the depth the last one left. The
        // serial is read after that, so a change in it comes from unlockPlayback().
        state().playbackLock = PlaybackLock(selected(), c.locked);
        const std::uint64_t serial = session->navigation().navigationSerial();
        session->unlockPlayback(c.touched);
        EXPECT_EQ(lockDepth(), c.after);
        const bool changed = c.after != std::optional<Column>(c.locked);
        EXPECT_EQ(session->navigation().navigationSerial() != serial, changed)
            << "only a released lock cancels the navigation";
        // The assignment above does not go through the rules that mark the reels, so the mark is
        // compared only when the lock was released. The group stays marked as long as some lock is
        // left, whatever its depth.
        if (changed) {
            EXPECT_EQ(view->groupWheel()->isRangeLocked(), c.after.has_value());
        }
    }
}

TEST_F(ListeningRulesTest, AnExcludedGroupMarksItsRowsAndItsCollectionsCannotBeToggledAlone)
{
    ASSERT_EQ(selected().group.id, QStringLiteral("A"));
    rules().togglePlaybackExclusion(Column::group);
    EXPECT_TRUE(state().playbackExclusions.excludesGroup(QStringLiteral("A")));
    EXPECT_EQ(view->groupWheel()->sourceExcluded(), WheelIndexSet{0});
    EXPECT_EQ(view->collectionWheel()->sourceExcluded(), (WheelIndexSet{0, 1, 2})) << "inherited from the group";
    EXPECT_EQ(view->songWheel()->sourceExcluded(), (WheelIndexSet{0, 1, 2}));

    // Excluding or re-including a collection of the excluded group alone is
    // refused and only clears the status.
    for (const Column column : {Column::collection, Column::track}) {
        // An old error is put up first, so that its clearing can be seen.
        view->setStatusToolTip(QStringLiteral("上一条"));
        view->setStatusIsError(true);
        const PlaybackExclusions before = state().playbackExclusions;
        rules().togglePlaybackExclusion(column);
        EXPECT_EQ(state().playbackExclusions, before);
        EXPECT_FALSE(view->statusToolTip().has_value());
        EXPECT_FALSE(view->statusIsError());
    }

    // Re-including the group clears every mark.
    rules().togglePlaybackExclusion(Column::group);
    // The one stored exclusion was the group itself. The marks on the collections and songs were
    // derived from it, so removing that entry is enough to clear them.
    EXPECT_TRUE(state().playbackExclusions.isEmpty());
    EXPECT_TRUE(view->collectionWheel()->sourceExcluded().empty());
}

TEST_F(ListeningRulesTest, ExcludingTheLockAnchorReleasesTheLockFromThatColumn)
{
    rules().togglePlaybackLock(Column::track);
    ASSERT_EQ(lockDepth(), Column::track);
    // The lock rests on the song being excluded, so it falls back by one column to the collection.
    rules().togglePlaybackExclusion(Column::track);
    EXPECT_EQ(lockDepth(), Column::collection);
    EXPECT_EQ(rangeMarks(), (std::array<bool, 3>{true, true, false}));

    // An excluded song does not stop its collection from being excluded, whereas an excluded group
    // does refuse toggles on the columns below it. The lock falls back once more, from collection
    // to group.
    rules().togglePlaybackExclusion(Column::collection);
    EXPECT_EQ(lockDepth(), Column::group);
    EXPECT_EQ(rangeMarks(), (std::array<bool, 3>{true, false, false}));
}

TEST_F(ListeningRulesTest, ExcludingTheSelectedSongPausesAnotherPlayingSongAndReincludingResumesNothing)
{
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    // The command is accepted before the media is resolved, so the test waits until the engine
    // wants to play. It does not wait for sound.
    ASSERT_TRUE(waitUntil([&] { return playback->wantsPlayback(); }));
    const QString playing = playback->track()->id();

    // The user browses to another song of the collection and excludes it.
    session->previewSong(1);
    // These two checks fix the starting point: browsing moved the selection and left the music
    // running, so the pause below can only come from the exclusion.
    ASSERT_NE(selected().song.id(), playing);
    ASSERT_TRUE(playback->wantsPlayback());
    rules().togglePlaybackExclusion(Column::track);
    EXPECT_FALSE(playback->wantsPlayback()) << "the playing song pauses";
    EXPECT_FALSE(state().grace.trackID.has_value()) << "the grace of the excluded song ends";
    EXPECT_EQ(view->songWheel()->sourceExcluded(), WheelIndexSet{1});

    rules().togglePlaybackExclusion(Column::track);
    EXPECT_TRUE(state().playbackExclusions.isEmpty());
    EXPECT_FALSE(playback->wantsPlayback());
}

} // namespace
} // namespace ferrotune::testing
