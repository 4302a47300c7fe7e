// The last run's song brought back onto the reels, and installing a located
// selection.

#include <app/listening/tests/ListeningFixture.h>

#include <app/listening/PlaybackRestoration.h>
#include <app/listening/PlayerLayout.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/CenteredTitleLabel.h>
#include <core/library/LibraryStorage.h>

#include <QWidget>

namespace ferrotune::testing {
namespace {

// Seeds the provider with three songs for a2 before start() runs. The restoration tests then store
// a queue, start the session, call restoreLastPlayback and only then loadGroups, so the stored
// song is pending when the groups arrive.
class PlaybackRestorationTest : public ListeningFixture {
protected:
    PlaybackRestorationTest()
    {
        provider->setSongs(QStringLiteral("a2"), makeSongs(providerID, QStringLiteral("a2-"), 3));
    }

    // The queue of a2 stored with its second song current.
    void storeLastSong(const Song& song, bool withContext = true)
    {
        // The given song replaces index 1, the snapshot's current entry, and is also the
        // bookmark's song. Passing a song that a2 does not hold therefore stores a place whose
        // song cannot be found, and withContext false stores a queue with no group or collection
        // to search in.
        auto songs = makeSongs(providerID, QStringLiteral("a2-"), 3);
        songs[1] = song;
        std::optional<SongBookmark> context;
        if (withContext) {
            context = SongBookmark(song, makeGroup("A"), makeCollection("a2"), 1, providerID);
        }
        LibraryStorage::writeQueue(PlaybackSnapshot(songs, 1, context, PlaybackPosition{30.0, 60.0}), providerID,
                                   defaults);
    }

    PlaybackRestoration& restoration() { return session->restoration(); }
    std::optional<QString> storedBrowseGroup() const
    {
        return defaults.string(LibraryStorage::browseGroupKey(providerID));
    }
};

TEST_F(PlaybackRestorationTest, TheLastSongIsShownAtOnceAndPutOnTheReelsAfterTheGroupsLoad)
{
    const Song last = makeSongs(providerID, QStringLiteral("a2-"), 3)[1];
    storeLastSong(last);
    start();
    int nowPlaying = 0;
    // The counter is linked before the restore starts, so a call made by the restore itself or by
    // the later group load is counted.
    session->links().updateNowPlaying = [&] { ++nowPlaying; };
    session->restoreLastPlayback(providerID);
    // No catalogue has been loaded yet, so both titles can only come from the stored snapshot. The
    // flag stays set because the reels still have to find the song.
    EXPECT_TRUE(state().needsPlaybackRestoration);
    EXPECT_EQ(view->songTitle()->stringValue(), last.title);
    EXPECT_EQ(view->collectionTitle()->text(), QStringLiteral("Collection a2"));

    session->loadGroups();
    // The cleared flag marks the end of the restoration, which finishes on the event loop some
    // time after loadGroups returns. The indexes below are meaningful only after it.
    ASSERT_TRUE(waitUntil([&] { return !state().needsPlaybackRestoration; }));
    EXPECT_EQ(state().groupIndex, 0);
    EXPECT_EQ(state().collectionIndex, 1);
    EXPECT_EQ(state().songIndex, 1);
    EXPECT_FALSE(state().isLoading);
    EXPECT_EQ(view->collectionWheel()->selectedIndex(), 1);
    EXPECT_EQ(view->songWheel()->selectedIndex(), 1);
    EXPECT_EQ(playback->context()->collection.id, QStringLiteral("a2")) << "the engine adopted the place";
    EXPECT_EQ(playback->restoredIdentity(), last.identity) << "play resumes the stored place";
    // A lower bound, because the restoration may report more than once on its way; what matters is
    // that the desktop hears of the song.
    EXPECT_GE(nowPlaying, 1);
    EXPECT_EQ(storedBrowseGroup(), QStringLiteral("A"));
    EXPECT_FALSE(view->statusIsError());
}

TEST_F(PlaybackRestorationTest, ASongTheCatalogueLostOffersARetryThatReloadsTheGroups)
{
    // This song is not among the three that the constructor gave a2, so the stored group and
    // collection can be searched but the song is not there.
    storeLastSong(makeSong(providerID, "gone"));
    start();
    session->restoreLastPlayback(providerID);
    session->loadGroups();
    ASSERT_TRUE(waitUntil([&] { return view->statusIsError(); }));
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("上次歌曲暂时无法恢复，请重试或重新选择"));
    EXPECT_FALSE(state().isLoading);
    // A failed restoration leaves both reels empty instead of settling on some other song, and the
    // browse group is not written, so the failed place does not become a stored choice.
    EXPECT_TRUE(view->collectionWheel()->values().isEmpty());
    EXPECT_TRUE(view->songWheel()->values().isEmpty());
    EXPECT_TRUE(state().needsPlaybackRestoration) << "the next load restores again";
    EXPECT_FALSE(storedBrowseGroup().has_value());

    // The song is back in the catalogue: the retry reloads and restores.
    auto songs = makeSongs(providerID, QStringLiteral("a2-"), 3);
    songs[1] = makeSong(providerID, "gone");
    provider->setSongs(QStringLiteral("a2"), songs);
    // The count is taken just before the retry, so the later comparison proves that the retry asks
    // for the directory again and does not work from the groups already loaded.
    const int directoryCalls = provider->calls(FakeCatalogProvider::Operation::directory);
    ASSERT_TRUE(view->onRetry);
    view->onRetry();
    // The flag was still set after the failure, so this wait can end only through the restoration
    // that the retry started.
    ASSERT_TRUE(waitUntil([&] { return !state().needsPlaybackRestoration; }));
    EXPECT_GT(provider->calls(FakeCatalogProvider::Operation::directory), directoryCalls);
    EXPECT_EQ(state().songIndex, 1);
    EXPECT_FALSE(view->statusIsError());
}

TEST_F(PlaybackRestorationTest, WithoutAStoredPlaceTheUserIsAskedToChooseAgain)
{
    // Without a bookmark the song is known but its group and collection are not. The flag is still
    // set by the restore, and the group load then ends in a message asking for a new choice,
    // unlike the retry message for a song missing from a known collection.
    storeLastSong(makeSongs(providerID, QStringLiteral("a2-"), 3)[1], false);
    start();
    session->restoreLastPlayback(providerID);
    ASSERT_TRUE(state().needsPlaybackRestoration);
    session->loadGroups();
    ASSERT_TRUE(waitUntil([&] { return view->statusIsError(); }));
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("上次听的歌找不到了，请重新选一首"));
    EXPECT_FALSE(state().isLoading);
}

// Holding the song request stops the restoration halfway, after the groups have loaded and before
// the song is located. That gap is where browsing can overtake it.
TEST_F(PlaybackRestorationTest, BrowsingBeforeTheSongIsFoundDropsTheFoundPlace)
{
    storeLastSong(makeSongs(providerID, QStringLiteral("a2-"), 3)[1]);
    start();
    session->restoreLastPlayback(providerID);
    provider->hold(FakeCatalogProvider::Operation::songs);
    session->loadGroups();
    ASSERT_TRUE(waitUntil([&] { return provider->waiting(FakeCatalogProvider::Operation::songs) > 0; }));
    // Clearing the flag by hand stands in for browsing. The held answer arrives afterwards and has
    // to find the restoration cancelled before it touches the reels.
    state().needsPlaybackRestoration = false;
    provider->release(FakeCatalogProvider::Operation::songs);
    // Lets the released answer be handled; without this the checks could pass simply because it
    // had not arrived yet.
    drainEvents();
    EXPECT_EQ(state().songIndex, 0);
    EXPECT_TRUE(view->songWheel()->values().isEmpty());
    EXPECT_FALSE(view->statusIsError());
}

TEST_F(PlaybackRestorationTest, InSelfCheckModesTheBrowseGroupIsNotStored)
{
    storeLastSong(makeSongs(providerID, QStringLiteral("a2-"), 3)[1]);
    // The session is started in the self-check mode here. The restoration still runs to its end,
    // but it neither stores the browse group nor reports to the desktop, so a check leaves the
    // user's place alone.
    start(true);
    int nowPlaying = 0;
    session->links().updateNowPlaying = [&] { ++nowPlaying; };
    session->restoreLastPlayback(providerID);
    session->loadGroups();
    ASSERT_TRUE(waitUntil([&] { return !state().needsPlaybackRestoration; }));
    EXPECT_FALSE(storedBrowseGroup().has_value());
    EXPECT_EQ(nowPlaying, 0);
}

TEST_F(PlaybackRestorationTest, ASelectionThatDoesNotFitIsRefusedAndChangesNothing)
{
    start();
    loadCatalog();
    LibrarySelection fitting;
    fitting.providerID = providerID;
    fitting.group = state().groups[1];
    // The page holds two collections, so the valid indexes are 0 and 1. The cases below try 2, one
    // past the end, and a song index of -1, below the start.
    fitting.page = CatalogPage{{makeCollection("f1"), makeCollection("f2")}, 1, 1};
    fitting.collectionIndex = 1;
    fitting.songs = makeSongs(providerID, QStringLiteral("f2-"), 2);
    fitting.songIndex = 1;

    struct Case {
        const char* name;
        std::function<void(LibrarySelection&)> spoil;
    };
    const Case cases[] = {
        {"another provider", [](LibrarySelection& s) { s.providerID = QStringLiteral("other"); }},
        {"a group not loaded", [](LibrarySelection& s) { s.group = makeGroup("Z"); }},
        {"a collection outside its page", [](LibrarySelection& s) { s.collectionIndex = 2; }},
        {"a song outside its songs", [](LibrarySelection& s) { s.songIndex = -1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps a single fault per selection, so a refusal can be
        // traced to the one field that was spoiled.
        LibrarySelection spoiled = fitting;
        c.spoil(spoiled);
        EXPECT_FALSE(session->links().installCatalogSelection(spoiled));
        // The refusal has to come before the first write: group 0 and the three collections from
        // loadCatalog must still be there after each case.
        EXPECT_EQ(state().groupIndex, 0);
        EXPECT_EQ(state().collections.size(), 3u);
    }

    // A leftover page and a running randomization are planted so that the accepted selection
    // visibly replaces them. If pages were merged, the count below would be above 1.
    state().pages[2] = CatalogPage{};
    state().isRandomizing = true;
    ASSERT_TRUE(session->links().installCatalogSelection(fitting));
    EXPECT_EQ(state().groupIndex, 1);
    EXPECT_EQ(state().collectionIndex, 1);
    EXPECT_EQ(state().songIndex, 1);
    EXPECT_EQ(state().pages.size(), 1u) << "only the selection's page is kept";
    EXPECT_FALSE(state().isRandomizing);
    EXPECT_EQ(view->songWheel()->values(), (QStringList{"Song f2-1", "Song f2-2"}));
    EXPECT_EQ(view->songWheel()->selectedIndex(), 1);
}

TEST(PlayerLayoutTest, TheLayoutChangesThePanelOnlyOnThePlayerPageAndKeepsItsTop)
{
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    ManualClock clock;
    ManualScheduler scheduler{clock};
    PlayerWindowView view(WheelEnvironment{&clock, &scheduler, &appearance, {}});
    QWidget panel;
    panel.setGeometry(40, 30, PlayerWindowView::defaultWidth, PlayerWindowView::fullHeight);
    bool playerPage = true;
    // The panel and the current page are reached through callbacks, so the test can switch pages
    // by changing playerPage without building the window around it.
    PlayerLayout layout({view, [&] { return &panel; }, [&] { return playerPage; }});

    layout.setLayout(false);
    EXPECT_FALSE(view.isExpanded());
    EXPECT_EQ(panel.geometry(), QRect(40, 30, PlayerWindowView::defaultWidth, 64));
    layout.toggleLayout();
    // Only the height changes: the top stays at 30, so the lower edge moves from 30 + 64 = 94 to
    // 30 + 132 = 162.
    EXPECT_EQ(panel.geometry(), QRect(40, 30, PlayerWindowView::defaultWidth, 132));

    // Another page shows: the view collapses, the panel keeps its height.
    playerPage = false;
    layout.setLayout(false);
    EXPECT_FALSE(view.isExpanded());
    EXPECT_EQ(panel.height(), 132);
    // Asking for the layout shown changes nothing, even on the player page.
    playerPage = true;
    // The view is already collapsed, so this request is a repeat. The panel stays at 132 even
    // though a real collapse on this page gives 64.
    layout.setLayout(false);
    EXPECT_EQ(panel.height(), 132);
}

} // namespace
} // namespace ferrotune::testing
