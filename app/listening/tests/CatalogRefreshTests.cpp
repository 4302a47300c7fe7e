// Re-reading the catalogue: the listening rules are reset at once, the
// caches emptied, the groups loaded again; refusals and failures.

#include <app/listening/tests/ListeningFixture.h>

#include <app/views/wheel/WheelPicker.h>

namespace ferrotune::testing {
namespace {

using Operation = FakeCatalogProvider::Operation;
using SelectedProvider = CatalogRefresh::SelectedProvider;

// A source whose refreshed manifest lists the selected provider as given.
QCoro::Task<std::optional<SelectedProvider>> listing(SelectedProvider selected)
{
    // The parameter is taken by value, so the coroutine frame keeps its own copy after the
    // caller's object is gone.
    co_return selected;
}

class CatalogRefreshTest : public ListeningFixture {
protected:
    // Excludes the selected song, moves the selection to row 1 and locks the collection through
    // that other song, so each test starts with one exclusion, one lock and a reel shown as
    // locked. The directory is changed after the first load, so Group New on the reel is the sign
    // of a reload.
    void SetUp() override
    {
        start();
        loadCatalog();
        const auto selected = session->facts().selectedBookmark();
        ASSERT_TRUE(selected);
        ASSERT_TRUE(state().playbackExclusions.toggle(CatalogColumn::track, *selected));
        state().songIndex = 1;
        const auto other = session->facts().selectedBookmark();
        ASSERT_TRUE(state().playbackLock.toggle(CatalogColumn::collection, *other, state().playbackExclusions));
        view->collectionWheel()->setRangeLocked(true);
        // The source now lists another group.
        provider->setDirectory(makeDirectory({{QStringLiteral("New"), {QStringLiteral("n1")}}}));
    }
};

// Holding the cache clearing separates the two halves of a refresh: the rules and the reel's lock
// must be gone while it still waits, and the new groups follow once it is released.
TEST_F(CatalogRefreshTest, ClearsTheRulesAtOnceThenReloadsFromEmptiedCaches)
{
    provider->hold(Operation::clearCache);
    session->refreshCatalog();
    EXPECT_TRUE(state().playbackExclusions.isEmpty());
    EXPECT_TRUE(state().playbackLock.isEmpty());
    EXPECT_FALSE(view->collectionWheel()->isRangeLocked());
    EXPECT_FALSE(state().isLoading) << "the old catalogue stays until the groups reload";

    provider->release(Operation::clearCache);
    ASSERT_TRUE(waitUntil([this] { return rows(view->groupWheel()) == QStringList{"Group New"}; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(provider->calls(Operation::clearCache), 1);
}

// The second part holds the songs so that chooseCollection stays in the loading state, in which a
// refresh must be ignored. The clearing count is already above zero from the first part, so it is
// compared with the value read just before.
TEST_F(CatalogRefreshTest, TwoRefreshesInARowReloadOnceAndALoadingCatalogueIsLeftAlone)
{
    provider->hold(Operation::clearCache);
    session->refreshCatalog();
    session->refreshCatalog();
    provider->release(Operation::clearCache);
    ASSERT_TRUE(waitUntil([this] { return rows(view->groupWheel()) == QStringList{"Group New"}; }));
    ASSERT_TRUE(settle());
    drainEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(provider->songCalls(QStringLiteral("n1")), 1) << "the groups were loaded once";

    provider->hold(Operation::songs);
    session->chooseCollection(0);
    const int before = provider->calls(Operation::clearCache);
    session->refreshCatalog();
    EXPECT_EQ(provider->calls(Operation::clearCache), before) << "ignored while loading";
    provider->release(Operation::songs);
}

// The cache clearing fails before the groups are reloaded, so the reel keeps the old groups
// although the directory already lists another. The rules do not come back, because they are
// cleared before the outcome is known.
TEST_F(CatalogRefreshTest, AFailedRefreshShowsItsErrorAndKeepsTheCatalogue)
{
    provider->setClearCacheError(FakeCatalogProvider::error(std::runtime_error("<i>磁盘已满</i>")));
    session->refreshCatalog();
    ASSERT_TRUE(waitUntil([this] { return view->statusIsError(); }));
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("<i>磁盘已满</i>"));
    EXPECT_EQ(rows(view->groupWheel()), (QStringList{"Group A", "Group Folk"}));
    EXPECT_TRUE(state().playbackExclusions.isEmpty()) << "the rules stay cleared";
}

TEST_F(CatalogRefreshTest, TheSelectedProviderIsActivatedAfreshOnlyWhenTheManifestDescribesItOtherwise)
{
    int made = 0;
    int labelled = 0;
    session->links().updateSourceLabels = [&] { ++labelled; };
    const auto refreshListing = [&](const ProviderDescriptor& described,
                                    const std::shared_ptr<FakeCatalogProvider>& fresh) {
        // The lambda is not a coroutine itself; it passes its captures to listing by value, so the
        // task does not depend on the lambda object.
        session->setSourceRefresh([&made, described, fresh](const std::stop_token&) {
            return listing(SelectedProvider{described, [&made, fresh] {
                                                ++made;
                                                return fresh;
                                            }});
        });
        session->refreshCatalog();
    };

    // The same description: the provider object stays, its caches are
    // cleared and the groups reloaded.
    refreshListing(provider->descriptor(), nullptr);
    ASSERT_TRUE(waitUntil([this] { return rows(view->groupWheel()) == QStringList{"Group New"}; }));
    ASSERT_TRUE(settle());
    // The factory was handed a null provider, which does no harm because it is not called when the
    // descriptions match.
    EXPECT_EQ(made, 0);
    EXPECT_EQ(labelled, 0);
    EXPECT_EQ(provider->calls(Operation::clearCache), 1);

    // Another column name: a fresh provider is active, its labels are up,
    // and the groups come from it.
    ProviderDescriptor renamed = provider->descriptor();
    renamed.columns.collection = QStringLiteral("专辑");
    const auto fresh = std::make_shared<FakeCatalogProvider>(renamed);
    fresh->setDirectory(makeDirectory({{QStringLiteral("Fresh"), {QStringLiteral("x1")}}}));
    fresh->setDefaultSongs(makeSongs(providerID, QStringLiteral("x"), 2));
    refreshListing(renamed, fresh);
    ASSERT_TRUE(waitUntil([this] { return rows(view->groupWheel()) == QStringList{"Group Fresh"}; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(labelled, 1);
    EXPECT_EQ(catalog->descriptor(), renamed);
    // The new provider's caches are cleared as part of the same refresh; the old one stays at the
    // 1 call from the first part.
    EXPECT_EQ(fresh->calls(Operation::clearCache), 1);
    EXPECT_EQ(provider->calls(Operation::clearCache), 1);
}

} // namespace
} // namespace ferrotune::testing
