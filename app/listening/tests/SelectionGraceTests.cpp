// The road from a landed song to sound: preview, the 2-second grace on the
// ring, the select command at its end, the media request and the engine;
// and everything that ends a grace early.

#include <app/listening/tests/ListeningFixture.h>

#include <app/listening/SongPreview.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/wheel/WheelPicker.h>
#include <core/playback/PlaybackRequestCoordinator.h>

namespace ferrotune::testing {
namespace {

using Operation = FakeCatalogProvider::Operation;

// Time moves only through advance(), so a test can stop at an exact point of the grace. armed()
// tells whether a song waits on the ring, engineRequested() whether the wait has ended in a
// request to the engine.
class SelectionGraceTest : public ListeningFixture {
protected:
    void SetUp() override
    {
        start();
        loadCatalog();
    }

    SymbolButton& ring() { return *view->countdownRing(); }
    bool armed() const { return session->state().grace.trackID.has_value(); }
    // The engine was asked for the song (its requested generation).
    bool engineRequested(const QString& id) const { return playback->track() && playback->track()->id() == id; }
};

TEST_F(SelectionGraceTest, TheRingFillsOverTwoSecondsAndThenTheSongPlays)
{
    session->previewSong(1);
    EXPECT_TRUE(armed());
    EXPECT_FALSE(ring().isRingHidden());
    EXPECT_DOUBLE_EQ(ring().ringStrokeEnd(), 0.0);
    EXPECT_EQ(view->songTitle()->stringValue(), QStringLiteral("Song s2")) << "the header previews the song";
    EXPECT_TRUE(preloader->hasEntryForTest()) << "the song is prepared while the ring fills";

    advance(1.0);
    // One of two seconds gives 1.0 / 2.0 = 0.5. The ring moves in ticks, so it may lag slightly;
    // the tolerance covers that, plus rounding.
    EXPECT_NEAR(ring().ringStrokeEnd(), 0.5, 1.0 / 30.0 + 1e-9);
    EXPECT_FALSE(engineRequested(songID(1)));

    // The first tick at or after the deadline sends the song.
    advance(1.0 + SongPreview::tickInterval);
    ASSERT_TRUE(waitUntil([&] { return engineRequested(songID(1)); }));
    EXPECT_FALSE(armed());
    EXPECT_TRUE(ring().isRingHidden());
    EXPECT_FALSE(session->preview().isTicking()) << "no tick without a grace";
    // The preview already resolved the song while the ring filled. A count of 2 would mean that
    // the select had resolved it again.
    EXPECT_EQ(provider->calls(Operation::resolve), 1) << "the prepared resolution is reused";
    EXPECT_FALSE(state().previewing);
    EXPECT_EQ(playback->context()->song.id(), songID(1));
    EXPECT_NE(std::find_if(smokeLines.begin(), smokeLines.end(),
                           [](const QString& line) { return line.startsWith(QStringLiteral("SELECT id=")); }),
              smokeLines.end());
}

TEST_F(SelectionGraceTest, BrowsingAndPausingEndTheGraceAtOnce)
{
    struct Case {
        const char* name;
        std::function<void(ListeningSession&)> action;
    };
    const std::vector<Case> cases = {
        {"a touch on the collection reel", [](ListeningSession& s) { s.beginBrowsing(); }},
        {"pause", [](ListeningSession& s) { s.sendPlaybackCommand(PlaybackCommand::pause()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session->previewSong(2);
        ASSERT_TRUE(armed());
        c.action(*session);
        EXPECT_FALSE(armed());
        EXPECT_TRUE(ring().isRingHidden());
        EXPECT_FALSE(session->preview().isTicking());
        EXPECT_FALSE(preloader->hasEntryForTest()) << "prepared audio is dropped";
        // Three seconds is well past the two-second deadline, so a grace that was only hidden and
        // not ended would send its song here.
        advance(3.0);
        drainEvents();
        EXPECT_EQ(playback->track(), nullptr) << "no song starts";
    }
}

// The smoke trace of a touch on a reel names the group's row, the selected
// collection's id and the song's row, each its own.
TEST_F(SelectionGraceTest, ATouchOnAReelTracesTheGroupTheCollectionAndTheSongItStandsOn)
{
    session->chooseCollection(2);
    // The state is checked for the new collection and its songs as well as for the end of loading,
    // so that the preview below acts on the songs of a3.
    ASSERT_TRUE(
        waitUntil([&] { return !state().isLoading && state().collectionIndex == 2 && !state().songs.empty(); }));
    session->previewSong(1);
    // Choosing and previewing may write lines of their own; clearing them leaves only the line of
    // the touch. The three values differ, so swapped fields would show.
    smokeLines.clear();
    session->beginBrowsing();
    EXPECT_EQ(smokeLines, std::vector<QString>{QStringLiteral("BROWSE group=0 issue=a3 song=1")});
}

TEST_F(SelectionGraceTest, ADifferentSongOnTheReelEndsTheGraceAtTheNextTick)
{
    session->previewSong(1);
    // The reel and the state are moved without calling previewSong or beginBrowsing, so nothing
    // cancels the grace directly. The tick has to notice that the armed song is no longer the
    // selected one.
    view->songWheel()->select(2);
    state().songIndex = 2;
    EXPECT_TRUE(armed()) << "not before the tick";
    advance(SongPreview::tickInterval);
    EXPECT_FALSE(armed());
    advance(3.0);
    EXPECT_EQ(playback->track(), nullptr);
}

TEST_F(SelectionGraceTest, NoGraceForTheSongAlreadyPlaying)
{
    // The first preview runs its full grace so that song 0 is really the engine's song. The second
    // preview of it then has nothing to start and also clears the flags of a pending choice.
    session->previewSong(0);
    advance(2.0 + SongPreview::tickInterval);
    ASSERT_TRUE(waitUntil([&] { return engineRequested(songID(0)); }));
    session->previewSong(0);
    EXPECT_FALSE(armed());
    EXPECT_TRUE(ring().isRingHidden());
    EXPECT_FALSE(state().previewing);
    EXPECT_FALSE(state().userSelectionRequested);
}

TEST_F(SelectionGraceTest, ABusySelectStaysArmedAndIsSentAgainEachTick)
{
    // A navigation still running keeps the player busy.
    bool navigating = true;
    session->links().hasNavigationTask = [&] { return navigating; };
    session->previewSong(1);
    // Three ticks past the deadline, the select has been refused more than once. The ring stays at
    // 1.0 and does not run beyond its full stroke.
    advance(2.0 + 3 * SongPreview::tickInterval);
    EXPECT_TRUE(armed()) << "a busy refusal keeps the grace";
    EXPECT_DOUBLE_EQ(ring().ringStrokeEnd(), 1.0);
    EXPECT_FALSE(view->statusIsError()) << "busy shows nothing";
    EXPECT_EQ(playback->track(), nullptr);

    // The link reads this variable on each call, so the next tick already finds the player free.
    navigating = false;
    advance(SongPreview::tickInterval);
    EXPECT_FALSE(armed()) << "the next tick's select was accepted";
    ASSERT_TRUE(waitUntil([&] { return engineRequested(songID(1)); }));
}

TEST_F(SelectionGraceTest, AGroupChosenWhileBrowsingArmsItsFirstSongWhenItLands)
{
    session->beginBrowsing();
    // Holding the directory keeps the group from landing, which makes the moment between the
    // choice and its arrival observable: the grace is off there and is armed only after the
    // release.
    provider->hold(Operation::directory);
    session->chooseGroup(1);
    EXPECT_FALSE(armed()) << "the choice cancels at once";
    provider->release(Operation::directory);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(armed());
    EXPECT_EQ(*state().grace.trackID, songID(0));
}

} // namespace
} // namespace ferrotune::testing
