// The listening scope, the random strategy, hidden excluded rows, favourites
// on the player, and the selection kept off hidden rows.

#include <app/listening/tests/ListeningFixture.h>

#include <app/listening/FavoriteToggling.h>
#include <app/listening/ListeningNavigation.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/VisibleSelection.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/SymbolButton.h>
#include <core/library/Favorites.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <testsupport/StoredScopeCases.h>

namespace ferrotune::testing {
namespace {

// Starting is left to each test through begin() instead of SetUp(), because some tests run the
// same steps twice, once as a normal run and once as a self-check.
class ListeningPolicyTest : public ListeningFixture {
protected:
    void begin(bool selfCheckMode = false)
    {
        start(selfCheckMode);
        loadCatalog();
    }

    FavoriteToggling& favorites() { return session->favorites(); }
    ListeningPolicy& policy() { return session->policy(); }
    // Reads the preference store itself, so a test sees what was written and gets nullopt when
    // nothing was.
    std::optional<QString> storedScope() const { return defaults.string(listeningScopeStorageKey); }
};

TEST_F(ListeningPolicyTest, TheScopeSwitchesIsStoredOutsideTheSelfChecksAndExplainsEmptyFavourites)
{
    for (const bool selfCheckMode : {false, true}) {
        SCOPED_TRACE(selfCheckMode ? "self-check" : "normal run");
        // The store outlives the session. Without this the "all" left by the normal run would
        // still be there in the self-check pass, where nothing may be stored.
        defaults.remove(listeningScopeStorageKey);
        begin(selfCheckMode);
        int cancelled = 0;
        // Replacing the link counts the cancellations instead of carrying them out.
        session->links().cancelNavigation = [&](bool) { ++cancelled; };

        policy().toggleScope();
        EXPECT_EQ(state().scope, ListeningScope::favorites);
        EXPECT_EQ(cancelled, 1);
        EXPECT_EQ(view->scopeButton()->label(), QStringLiteral("播放范围：我的收藏（暂无收藏，请点击收藏按钮）"))
            << "no favourite of the active provider";
        EXPECT_EQ(storedScope(), selfCheckMode ? std::nullopt : std::optional<QString>("favorites"));

        policy().toggleScope();
        EXPECT_EQ(state().scope, ListeningScope::all);
        EXPECT_EQ(view->scopeButton()->label(), QStringLiteral("播放范围：大锅菜"));
        EXPECT_EQ(storedScope(), selfCheckMode ? std::nullopt : std::optional<QString>("all"));
        // The session refers to the library, engine and view that the next begin() replaces, so it
        // has to end before they do.
        session.reset();
    }
}

TEST_F(ListeningPolicyTest, WithAFavouriteTheScopeButtonKeepsItsOrdinaryLabel)
{
    begin();
    // The favourite must exist before the scope changes, since an empty favourites scope gets the
    // longer label with the hint.
    favorites().toggleFavorite();
    policy().toggleScope();
    EXPECT_EQ(view->scopeButton()->label(), QStringLiteral("播放范围：私房菜"));
}

TEST_F(ListeningPolicyTest, TheFavouritesScopeWithOneFavouriteReplaysIt)
{
    begin();
    // The third song is chosen because the first one is selected after loading. The first round
    // therefore has to move, while the later rounds start on the favourite itself and must come
    // back to it.
    const SongBookmark favourite = *session->facts().bookmarkForSong(2);
    favorites().toggleFavorite(CatalogColumn::track, favourite);
    policy().toggleScope();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::next()).isAccepted());
        // An accepted command finishes later, so the loop waits for the reels, the navigation task
        // and the media request in turn. Each poll moves manual time by 20 ms, without which the
        // timed steps would stand still. The last condition guards the dereference of the track
        // below.
        ASSERT_TRUE(waitUntil([&] {
            advance(0.02);
            return !state().isRandomizing && !session->navigation().hasNavigationTask() &&
                   !session->requests().isPending() && playback->track();
        }));
        EXPECT_EQ(playback->track()->id(), favourite.song.id());
        EXPECT_EQ(playback->context()->collection.id, favourite.collection.id);
    }
}

TEST_F(ListeningPolicyTest, TheStoredScopeIsRestoredOnlyWithFavouritesAndTheLegacyKeyGoes)
{
    begin();
    const SongBookmark favourite = *session->facts().selectedBookmark();
    for (const StoredScopeCase& c : storedScopeCases()) {
        SCOPED_TRACE(c.stored.value_or("absent").toStdString() + (c.hasFavorites ? " with" : " without"));
        // The cases share one session and the toggle flips, so it is called only when the present
        // state differs from what the case wants.
        if (favorites().hasActiveFavorites() != c.hasFavorites) {
            favorites().toggleFavorite(CatalogColumn::track, favourite);
        }
        // A fresh store for each case carries the old key again, so its removal is proved every
        // time, and the value written back cannot come from an earlier case.
        InMemoryPreferencesStore store;
        store.setString("listeningMode", "favourites");
        if (c.stored) {
            store.setString(listeningScopeStorageKey, *c.stored);
        }
        policy().restoreListeningPolicy(store);
        EXPECT_EQ(state().scope, c.expected);
        EXPECT_EQ(store.string(listeningScopeStorageKey), toRaw(c.expected)) << "written back";
        EXPECT_FALSE(store.string("listeningMode").has_value());
    }
}

TEST_F(ListeningPolicyTest, ExperiencePreferencesAreReadLeniently)
{
    struct Case {
        std::optional<QString> strategy;
        std::optional<bool> hides;
        RandomStrategy expectedStrategy;
        bool expectedHides;
    };
    // The third row differs from a known name only in its capitals and still falls back to
    // classic, with an absent flag read as false. The fourth has no strategy but keeps its flag,
    // so a missing value in one key does not reset the other.
    const Case cases[] = {
        {QStringLiteral("lessRepetition"), true, RandomStrategy::lessRepetition, true},
        {QStringLiteral("classic"), false, RandomStrategy::classic, false},
        {QStringLiteral("LessRepetition"), std::nullopt, RandomStrategy::classic, false},
        {std::nullopt, true, RandomStrategy::classic, true},
    };
    begin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strategy.value_or("absent").toStdString());
        InMemoryPreferencesStore store;
        if (c.strategy) {
            store.setString(randomStrategyStorageKey, *c.strategy);
        }
        // An absent value is left out of the store instead of being written as false, so the
        // default is tested too.
        if (c.hides) {
            store.setBool(ListeningPolicy::hidesExcludedKey, *c.hides);
        }
        policy().restoreExperiencePreferences(store);
        EXPECT_EQ(state().randomStrategy, c.expectedStrategy);
        EXPECT_EQ(state().hidesExcludedContent, c.expectedHides);
        // The flag has to reach all three reels as well as the state.
        for (WheelPicker* wheel : {view->groupWheel(), view->collectionWheel(), view->songWheel()}) {
            EXPECT_EQ(wheel->hidesExcluded(), c.expectedHides);
        }
    }
}

TEST_F(ListeningPolicyTest, AStrategyChangeCancelsWhatWasPreparedAndIsStoredOnlyInNormalRuns)
{
    for (const bool selfCheckMode : {false, true}) {
        SCOPED_TRACE(selfCheckMode ? "self-check" : "normal run");
        // The store is shared by both passes, so the strategy saved by the normal run is removed
        // before the self-check looks for an absent key.
        defaults.remove(randomStrategyStorageKey);
        begin(selfCheckMode);
        int cancelled = 0;
        int invalidated = 0;
        session->links().cancelNavigation = [&](bool) { ++cancelled; };
        session->links().invalidatePreparedMetadata = [&] { ++invalidated; };

        policy().setRandomStrategy(RandomStrategy::classic);
        // The counters can only grow, so a sum of zero means that neither link was called.
        EXPECT_EQ(cancelled + invalidated, 0) << "the strategy in force changes nothing";
        EXPECT_FALSE(defaults.string(randomStrategyStorageKey).has_value());

        policy().setRandomStrategy(RandomStrategy::lessRepetition);
        EXPECT_EQ(state().randomStrategy, RandomStrategy::lessRepetition);
        EXPECT_EQ(session->facts().navigationContext().randomStrategy, RandomStrategy::lessRepetition);
        EXPECT_EQ(cancelled, 1);
        EXPECT_EQ(invalidated, 1);
        // The state and both links behave alike in the two modes; the write to the store is the
        // one difference.
        EXPECT_EQ(defaults.string(randomStrategyStorageKey),
                  selfCheckMode ? std::nullopt : std::optional<QString>("lessRepetition"));
        session.reset();
    }
}

TEST_F(ListeningPolicyTest, FavouritesAreToggledOnTheChosenColumnAndMarkedOnTheReels)
{
    begin();
    ASSERT_TRUE(view->favoriteButton()->isEnabled()) << "the header's song is a target";
    EXPECT_EQ(view->favoriteTargetDescription(), QStringLiteral("歌曲 · Song s1"));

    favorites().toggleFavorite();
    // The first song is the selected one, so its key enters the store and row 0 is marked on the
    // song reel.
    EXPECT_TRUE(favorites().store().contains(state().songs[0].identity.persistenceKey()));
    EXPECT_EQ(view->songWheel()->favoriteIndices(), WheelIndexSet{0});
    EXPECT_TRUE(view->controlsState()->favorite);
    EXPECT_EQ(favorites().activeFavorites().size(), 1u);
    EXPECT_EQ(session->facts().navigationContext().favorites.tracks.size(), 1u);

    // The collection column: the selected collection becomes a favourite range.
    state().favoriteColumn = CatalogColumn::collection;
    // The column was written straight into the state, so the controls are refreshed by hand. The
    // heart goes out because the favourite is a song, and the collection that holds it does not
    // count as one.
    session->updateControls();
    EXPECT_FALSE(view->controlsState()->favorite);
    EXPECT_EQ(view->favoriteTargetDescription(), view->collectionWheel()->columnName() + " · Collection a1");
    favorites().toggleFavorite();
    EXPECT_EQ(view->collectionWheel()->favoriteIndices(), WheelIndexSet{0});
    EXPECT_TRUE(view->controlsState()->favorite);

    // No refresh is needed before the toggle here, because toggleFavorite() takes its column from
    // the state when it is called.
    state().favoriteColumn = CatalogColumn::group;
    favorites().toggleFavorite();
    EXPECT_EQ(view->groupWheel()->favoriteIndices(), WheelIndexSet{0});

    // Toggling again removes it.
    favorites().toggleFavorite();
    EXPECT_TRUE(view->groupWheel()->favoriteIndices().empty());
    EXPECT_FALSE(view->controlsState()->favorite);
}

TEST_F(ListeningPolicyTest, TheHeartButtonNamesTheFocusedColumnAndItsSelectedTitle)
{
    // The selected group, collection and song have titles of their own
    // ("Group A", "Collection a1", "Song s1"), so a title taken from the
    // wrong column shows.
    struct Case {
        const char* name;
        CatalogColumn column;
        QString label;
        QString labelWhenFavourite;
    };
    const Case cases[] = {
        {"group", CatalogColumn::group, QStringLiteral("鸡腿！：分组 · Group A"),
         QStringLiteral("姜块？：分组 · Group A")},
        {"collection", CatalogColumn::collection, QStringLiteral("鸡腿！：歌单 · Collection a1"),
         QStringLiteral("姜块？：歌单 · Collection a1")},
        {"song", CatalogColumn::track, QStringLiteral("鸡腿！：歌曲 · Song s1"),
         QStringLiteral("姜块？：歌曲 · Song s1")},
    };
    begin();
    // Each case switches its favourite on and off again, so no mark is carried into the next
    // column.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state().favoriteColumn = c.column;
        session->updateControls();
        EXPECT_EQ(view->favoriteButton()->label(), c.label);

        // The toggle has to update the label itself, as updateControls() is not called again.
        favorites().toggleFavorite();
        EXPECT_EQ(view->favoriteButton()->label(), c.labelWhenFavourite);
        favorites().toggleFavorite();
        EXPECT_EQ(view->favoriteButton()->label(), c.label);
    }
}

TEST_F(ListeningPolicyTest, TogglingAFavouriteCancelsNavigationOnlyInTheFavouritesScopeAndSparesASpinningReel)
{
    begin();
    int cancelled = 0;
    int dropped = 0;
    session->links().cancelNavigation = [&](bool) { ++cancelled; };
    session->links().invalidateAudioPreparation = [&] { ++dropped; };
    // This first toggle adds the song in the scope of all songs. The second one below removes it
    // again under the favourites scope.
    favorites().toggleFavorite();
    EXPECT_EQ(cancelled + dropped, 0) << "all songs: nothing planned depends on favourites";

    // The scope is set directly because toggleScope() cancels the navigation itself and would add
    // to the count.
    state().scope = ListeningScope::favorites;
    state().isRandomizing = true;
    favorites().toggleFavorite();
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(favorites().store().contains(state().songs[0].identity.persistenceKey())) << "the store changed";
    // The store has already lost the song while the reel still shows row 0 as a favourite, so
    // during a random move the marks may lag behind the store.
    EXPECT_EQ(view->songWheel()->favoriteIndices(), WheelIndexSet{0}) << "the moving reels keep their marks";
}

TEST_F(ListeningPolicyTest, TheReplacementRowSkipsExcludedRowsAndWraps)
{
    struct Case {
        std::int64_t count;
        std::int64_t current;
        WheelIndexSet excluded;
        std::optional<std::int64_t> expected;
    };
    // Each row gives the count, the current row, the excluded rows and the expected result. With
    // three rows, current 2 and rows 0 and 2 excluded, the search rejects 2, wraps to 0, rejects
    // that and ends at 1. A current row that is not excluded is kept. Of the positions outside the
    // range, -1 gives 0, and 7 gives 1, which is its remainder by 3 and not the last row. No rows,
    // or none left visible, gives nullopt.
    const Case cases[] = {
        {0, 0, {}, std::nullopt},   {3, 1, {}, 1},        {3, 1, {1}, 2},           {3, 2, {2}, 0},
        {3, 2, {0, 2}, 1},          {3, 1, {0, 1, 2}, std::nullopt}, {3, -1, {}, 0}, {3, 7, {}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VisibleSelection::replacement(c.count, c.current, c.excluded), c.expected)
            << c.count << " rows from " << c.current;
    }
}

TEST_F(ListeningPolicyTest, WithExcludedRowsHiddenTheSelectionWalksToVisibleRowsAsAPreview)
{
    begin();
    policy().setHidesExcludedContent(true);
    EXPECT_EQ(defaults.boolean(ListeningPolicy::hidesExcludedKey), std::optional<bool>(true)) << "stored";

    // An excluded song moves the song reel on.
    ASSERT_TRUE(state().playbackExclusions.toggle(CatalogColumn::track, *session->facts().selectedBookmark()));
    // The exclusion went straight into the state, so the selection stays on row 0 until this call
    // looks for a visible row and finds 1.
    session->updateHeader();
    EXPECT_EQ(state().songIndex, 1);
    EXPECT_TRUE(state().previewing) << "the user did not ask for it";
    EXPECT_TRUE(state().isVisibilityPreview);

    // An excluded group: the next visible group loads.
    ASSERT_TRUE(state().playbackExclusions.toggle(CatalogColumn::group, *session->facts().selectedBookmark()));
    session->updateHeader();
    // Another group needs its collections and songs loaded, which takes time, unlike the move
    // within the song reel above.
    ASSERT_TRUE(settle());
    EXPECT_EQ(state().groupIndex, 1);
    EXPECT_EQ(state().groups[1].id, QStringLiteral("Folk"));

    // Every group excluded: the other reels are emptied and nothing loads.
    ASSERT_TRUE(state().playbackExclusions.toggle(CatalogColumn::group, *session->facts().selectedBookmark()));
    // The count is taken just before the refresh, so an unchanged number afterwards means that no
    // song list was requested.
    const int songCalls = provider->calls(FakeCatalogProvider::Operation::songs);
    session->updateHeader();
    EXPECT_FALSE(state().isLoading);
    EXPECT_TRUE(view->collectionWheel()->values().isEmpty());
    EXPECT_TRUE(view->songWheel()->values().isEmpty());
    EXPECT_EQ(provider->calls(FakeCatalogProvider::Operation::songs), songCalls);
}

TEST_F(ListeningPolicyTest, NothingMovesWhileRowsAreShownOrTheReelsAreBusy)
{
    begin();
    ASSERT_TRUE(state().playbackExclusions.toggle(CatalogColumn::track, *session->facts().selectedBookmark()));
    session->updateHeader();
    EXPECT_EQ(state().songIndex, 0) << "excluded rows are shown";

    // Both flags are set before the refresh, so the excluded row is already due to be left and the
    // random move alone holds the selection back.
    state().hidesExcludedContent = true;
    state().isRandomizing = true;
    session->updateHeader();
    EXPECT_EQ(state().songIndex, 0) << "a random move runs";
    // The song is still excluded, so the same call that did nothing a moment ago now moves from
    // row 0 to row 1.
    state().isRandomizing = false;
    session->updateHeader();
    EXPECT_EQ(state().songIndex, 1);
}

} // namespace
} // namespace ferrotune::testing
