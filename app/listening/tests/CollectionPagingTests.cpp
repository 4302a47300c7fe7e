// Collection paging: pages load near the ends of the loaded range, at most
// three are kept, the current collection stays put, and a failed page is
// retried by reaching the end again.

#include <app/listening/tests/ListeningFixture.h>

#include <app/browsing/CatalogLoader.h>
#include <app/browsing/CollectionPager.h>
#include <app/listening/NavigationApplier.h>
#include <app/views/wheel/WheelPicker.h>

#include <QTextDocument>

namespace ferrotune::testing {
namespace {

// Checks paging first on a bare BrowsingState, where hand-made pages go straight into
// CollectionPager::merge, and then through a running session backed by a fake provider. In the
// session tests, choosing a collection near an end of the loaded rows asks for the neighbouring
// page; the merge updates the collections, the page table and the selected index together, and the
// collection wheel has to show the same rows. The directory is set before start() and
// loadCatalog(), and swapping it afterwards decides how later page requests turn out. State is
// read only once loading and paging have both finished, since pages arrive after the choice that
// asked for them.
CatalogPage pageOf(std::vector<QString> ids, std::int64_t number, std::int64_t count = 5)
{
    CatalogPage page;
    for (const auto& id : ids) {
        page.items.push_back(makeCollection(id));
    }
    page.number = number;
    page.pageCount = count;
    return page;
}

std::vector<QString> idsOf(const BrowsingState& state)
{
    std::vector<QString> ids;
    for (const auto& collection : state.collections) {
        ids.push_back(collection.id);
    }
    return ids;
}

// The page table is ordered by page number, so the keys come out ascending whatever order the
// pages were merged in; expected lists must be written lowest first.
std::vector<std::int64_t> keysOf(const BrowsingState& state)
{
    std::vector<std::int64_t> keys;
    for (const auto& entry : state.pages) {
        keys.push_back(entry.first);
    }
    return keys;
}

TEST(CollectionMergeTest, TrimsAwayFromTheNewPageAndKeepsTheCurrentCollection)
{
    struct Case {
        const char* name;
        std::vector<std::int64_t> loaded;
        std::int64_t current; // page holding the current collection
        std::int64_t arriving;
        std::vector<std::int64_t> kept;
    };
    // The page farthest from the arriving one goes, unless it holds the current collection. With
    // 1, 2, 3 loaded and 4 arriving, page 1 is farthest; when it is current, page 2 goes instead,
    // so the kept pages need not be consecutive.
    const std::vector<Case> cases = {
        {"forward drops the lowest", {1, 2, 3}, 3, 4, {2, 3, 4}},
        {"backward drops the highest", {3, 4, 5}, 4, 2, {2, 3, 4}},
        {"the current page is never dropped", {1, 2, 3}, 1, 4, {1, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BrowsingState state;
        for (const auto number : c.loaded) {
            CollectionPager::merge(state, number, pageOf({QStringLiteral("p%1").arg(number)}, number));
        }
        // Each page holds a single collection named after its number, so the row is looked up by
        // id after the merges. The index has to be set before the next merge, which reads it to
        // know which page to protect.
        state.collectionIndex = std::distance(
            state.collections.begin(),
            std::find_if(state.collections.begin(), state.collections.end(),
                         [&](const CatalogCollection& item) { return item.id == QStringLiteral("p%1").arg(c.current); }));
        CollectionPager::merge(state, c.arriving, pageOf({QStringLiteral("p%1").arg(c.arriving)}, c.arriving));
        EXPECT_EQ(keysOf(state), c.kept);
        ASSERT_TRUE(state.hasCollection());
        EXPECT_EQ(state.collections[static_cast<std::size_t>(state.collectionIndex)].id,
                  QStringLiteral("p%1").arg(c.current));
    }
}

TEST(CollectionMergeTest, ACollectionOnTwoPagesIsListedOnceAtItsFirstPlace)
{
    BrowsingState state;
    CollectionPager::merge(state, 2, pageOf({"b", "c"}, 2));
    state.collectionIndex = 1; // "c"
    // Page 1 goes in front although it arrives second. Its "b" takes the listed place and the one
    // from page 2 is dropped, so two incoming rows move "c" by just one, from 1 to 2; adding the
    // size of the page would give 3, past the end.
    CollectionPager::merge(state, 1, pageOf({"a", "b"}, 1));
    EXPECT_EQ(idsOf(state), (std::vector<QString>{"a", "b", "c"}));
    EXPECT_EQ(state.collectionIndex, 2) << "still on c, though rows came in front of it";
}

class CollectionPagingTest : public ListeningFixture {
protected:
    void SetUp() override
    {
        std::vector<QString> ids;
        for (int i = 1; i <= 94; ++i) {
            ids.push_back(QStringLiteral("c%1").arg(i));
        }
        // 94 collections in tens make ten pages, the last with only four, so the far end is tested
        // on a partly filled page.
        provider->setDirectory(makeDirectory({{QStringLiteral("G"), ids}}, 10));
        start();
        loadCatalog();
    }

    // Commits a collection and waits for its songs and any page it asked
    // for; the reel holds the merged rows and stays on the committed one.
    void commit(std::int64_t index)
    {
        session->chooseCollection(index);
        // The condition moves the test clock one poll interval on each try, because a page request
        // waits for the wheel to rest and would not get there with the time standing still.
        ASSERT_TRUE(waitUntil([&] {
            advance(CollectionPager::restPollInterval);
            return !state().isLoading && !state().isPaging;
        }));
        ASSERT_LE(state().pages.size(), 3u);
        ASSERT_EQ(state().collections.size(), static_cast<std::size_t>(rows(view->collectionWheel()).size()));
        ASSERT_EQ(view->collectionWheel()->selectedIndex(), state().collectionIndex);
    }

    QString current() const
    {
        return session->state().collections.at(static_cast<std::size_t>(session->state().collectionIndex)).id;
    }
};

TEST_F(CollectionPagingTest, ScrollingToTheEndAndBackKeepsAtMostThreePages)
{
    EXPECT_EQ(state().pageCount, 10);
    // Each pass chooses the last loaded row, which brings in the next page. Once three pages are
    // held the row numbers shift: c30 is row 29 of pages 1 to 3, but row 19 after page 4 replaces
    // page 1.
    while (state().pages.rbegin()->first < state().pageCount) {
        commit(std::ssize(state().collections) - 1);
    }
    // The loop stops when page 10 arrives, with the selection still on c90, the last row of page
    // 9. One more choice reaches c94.
    commit(std::ssize(state().collections) - 1);
    EXPECT_EQ(current(), QStringLiteral("c94"));
    EXPECT_EQ(keysOf(state()), (std::vector<std::int64_t>{8, 9, 10}));

    while (state().pages.begin()->first > 1) {
        commit(0);
    }
    // Page 1 arrives while c11 is selected, now at row 10, so c1 has to be chosen separately.
    commit(0);
    EXPECT_EQ(current(), QStringLiteral("c1"));
    EXPECT_EQ(keysOf(state()), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(view->collectionWheel()->selectedIndex(), 0);
}

TEST_F(CollectionPagingTest, AMiddleRowLoadsNothing)
{
    // Row 9 is the last of the first ten and brings in page 2. Row 10 of the resulting twenty is
    // then far from both ends.
    commit(9);
    ASSERT_EQ(keysOf(state()), (std::vector<std::int64_t>{1, 2}));
    commit(10);
    EXPECT_EQ(keysOf(state()), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(CollectionPagingTest, AFailedPageSaysSoAndIsRetriedAtTheEnd)
{
    // The failure is set after the catalogue has loaded, so page 1 stays in place and only the
    // request for page 2 meets it.
    provider->setDirectory(FakeCatalogProvider::error(std::runtime_error("down")));
    provider->setDefaultSongs(makeSongs(providerID, QStringLiteral("s"), 3));
    session->chooseCollection(9);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(waitUntil([&] { return !state().isPaging; }));
    // The tooltip is held as rich text, so the expected wording goes through the same Qt
    // conversion before the comparison.
    EXPECT_EQ(view->collectionWheel()->toolTip(),
              Qt::convertFromPlainText(QStringLiteral("更早歌单加载失败，再滚到列表尽头可重试")));
    EXPECT_FALSE(view->statusIsError()) << "the player's status is not touched";
    EXPECT_EQ(keysOf(state()).size(), 1u);

    std::vector<QString> ids;
    for (int i = 1; i <= 94; ++i) {
        ids.push_back(QStringLiteral("c%1").arg(i));
    }
    provider->setDirectory(makeDirectory({{QStringLiteral("G"), ids}}, 10));
    // Row 8 is a different row from the one that failed, yet still close enough to the end of ten
    // rows to ask for page 2.
    commit(8);
    EXPECT_EQ(keysOf(state()), (std::vector<std::int64_t>{1, 2}));
}

// Groups G (c1..c94) and H (h1..h5), ten collections a page.
CatalogDirectory twoPagedGroups()
{
    std::vector<QString> g;
    for (int i = 1; i <= 94; ++i) {
        g.push_back(QStringLiteral("c%1").arg(i));
    }
    std::vector<QString> h;
    for (int i = 1; i <= 5; ++i) {
        h.push_back(QStringLiteral("h%1").arg(i));
    }
    return makeDirectory({{QStringLiteral("G"), g}, {QStringLiteral("H"), h}}, 10);
}

class PageFailureNoteTest : public ListeningFixture {
protected:
    // Group H's first collection with its songs, as a navigation finds it.
    LibrarySelection selectionInH()
    {
        LibrarySelection selection;
        selection.providerID = providerID;
        // Needs a loaded catalogue with both groups, since H is taken from the state by its
        // position.
        selection.group = state().groups.at(1);
        for (int i = 1; i <= 5; ++i) {
            selection.page.items.push_back(makeCollection(QStringLiteral("h%1").arg(i)));
        }
        selection.page.number = 1;
        selection.page.pageCount = 1;
        selection.songs = makeSongs(providerID, QStringLiteral("h1-"), 3);
        return selection;
    }
};

TEST_F(PageFailureNoteTest, TheNoteOfAFailedPageGoesWhenAPageLoadsOrTheGroupChanges)
{
    struct Case {
        const char* name;
        std::function<void()> change;
        // The pages loaded after the change.
        std::vector<std::int64_t> pages;
    };
    // The changes capture the fixture and reach the session when called, so they act on the one
    // started for their own case. G gains page 2 from row 8, H fits its five collections on one
    // page, and a reset leaves no pages.
    const Case cases[] = {
        {"a later page loads", [this] { session->chooseCollection(8); }, {1, 2}},
        {"another group is chosen", [this] { session->chooseGroup(1); }, {1}},
        {"a navigation lands in another group",
         [this] {
             session->applier().applySelection(selectionInH(), false, std::nullopt, std::nullopt,
                                               PlaybackTransitionTiming(0));
         },
         {1}},
        {"the source or provider changes", [this] { session->resetForSourceChange(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old session goes before the defaults are cleared, so it cannot write its group back
        // into them.
        session.reset();
        // Each case starts in group G, whatever group the last one kept.
        for (const QString& key : defaults.keys()) {
            defaults.remove(key);
        }
        provider->setDirectory(twoPagedGroups());
        start();
        loadCatalog();

        provider->setDirectory(FakeCatalogProvider::error(std::runtime_error("down")));
        provider->setDefaultSongs(makeSongs(providerID, QStringLiteral("s"), 3));
        session->chooseCollection(9);
        ASSERT_TRUE(waitUntil([&] { return !state().isLoading && !state().isPaging; }));
        // Without this check the empty tooltip expected at the end would also pass if no note had
        // ever appeared.
        ASSERT_FALSE(view->collectionWheel()->toolTip().isEmpty()) << "the failed page is noted";

        // The provider has to work again before the change, or the first case would only fail its
        // page a second time.
        provider->setDirectory(twoPagedGroups());
        c.change();
        ASSERT_TRUE(waitUntil([&] {
            advance(CollectionPager::restPollInterval);
            return !state().isLoading && !state().isPaging;
        }));
        EXPECT_EQ(keysOf(state()), c.pages);
        EXPECT_EQ(view->collectionWheel()->toolTip(), QString());
    }
}

} // namespace
} // namespace ferrotune::testing

namespace ferrotune::testing {
namespace {

class HiddenPageScanTest : public ListeningFixture {
protected:
    void SetUp() override
    {
        std::vector<QString> ids;
        for (int i = 1; i <= 40; ++i) {
            ids.push_back(QStringLiteral("c%1").arg(i));
        }
        provider->setDirectory(makeDirectory({{QStringLiteral("G"), ids}}, 10));
        start();
        loadCatalog();
        // Pages 1 and 2 hold only excluded collections, and they are hidden.
        for (int i = 1; i <= 20; ++i) {
            // Only page 1 is loaded here; the ids of page 2 are excluded in advance, so that page
            // is hidden as soon as it is merged.
            state().playbackExclusions.collectionIDs.insert(QStringLiteral("c%1").arg(i));
        }
        state().hidesExcludedContent = true;
        // The state was edited directly, so the wheel is given the hiding flag and the excluded
        // rows by hand.
        view->collectionWheel()->setHidesExcluded(true);
        view->collectionWheel()->configure(rows(view->collectionWheel()), 0, {},
                                           CatalogLoader::excludedCollectionIndices(state()));
        ASSERT_TRUE(view->collectionWheel()->displayValues().isEmpty());
    }
};

TEST_F(HiddenPageScanTest, WalksThePagesLowestFirstUntilSomethingShows)
{
    // The header update after each merge finds nothing visible and asks for
    // the next unvisited page, so one request walks on until page 3 shows.
    session->pager().requestMoreCollections(state().collectionIndex);
    // The exact page list also shows where the walk stops: page 4 exists, but is not asked for
    // once page 3 has something to show.
    ASSERT_TRUE(waitUntil([&] {
        advance(CollectionPager::restPollInterval);
        return keysOf(state()) == std::vector<std::int64_t>{1, 2, 3} && !state().isPaging && !state().isLoading;
    }));
    // Thirty rows are merged and twenty are hidden, which leaves c21 to c30.
    EXPECT_EQ(view->collectionWheel()->displayValues().size(), 10) << "page 3 has visible collections";
    EXPECT_EQ(state().collections.at(static_cast<std::size_t>(state().collectionIndex)).id, QStringLiteral("c21"))
        << "the selection moved onto the first visible collection";
}

} // namespace
} // namespace ferrotune::testing
