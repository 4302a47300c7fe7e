// The road from a source connection to the reels, through the application
// object: discovery loads the groups, a provider switch starts browsing over.
#include <app/listening/ListeningSession.h>
#include <app/shell/tests/UiTestApplication.h>
#include <app/sources/SourceConnector.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/wheel/WheelPicker.h>
#include <core/library/LibraryStorage.h>
#include <core/service/LibraryService.h>
#include <platform/preferences/PreferencesStore.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

using testing::SourceOperationKind;
using testing::SourceTestService;

QStringList groupTitles(SourceTestService& source, const QString& providerID)
{
    QStringList titles;
    for (const CatalogGroup& group : source.catalogue().provider(providerID)->directory->groups()) {
        titles << group.title;
    }
    return titles;
}

class SourceBrowsingTest : public testing::UiTestApplicationTest {
protected:
    // The reels show the provider's groups and a song of its first collection.
    bool showsCatalogueOf(const QString& providerID)
    {
        return view().groupWheel()->values() == groupTitles(source, providerID) &&
               !view().songWheel()->values().isEmpty() && !delegate->listening()->state().isLoading &&
               delegate->catalog().descriptor().id == providerID;
    }
};

TEST_F(SourceBrowsingTest, AConnectionDiscoversItsProvidersAndLoadsTheGroupsOntoTheReels)
{
    launch();
    // No connection yet: the header asks for one and offers a retry.
    EXPECT_EQ(view().songTitle()->stringValue(), QStringLiteral("请先连接音源服务"));
    EXPECT_TRUE(view().statusIsError());
    EXPECT_TRUE(static_cast<bool>(view().onRetry));
    EXPECT_TRUE(view().groupWheel()->values().isEmpty());

    std::optional<bool> saved;
    delegate->testAndSaveSourceConnection(source.configuration(), [&](bool ok, const QString&) { saved = ok; });
    ASSERT_TRUE(testing::waitUntil([&] { return showsCatalogueOf(QStringLiteral("alpha")); }));
    EXPECT_EQ(saved, std::optional<bool>(true));
    EXPECT_EQ(view().groupWheel()->sourceSelection(), std::optional<std::int64_t>(0));
    EXPECT_EQ(view().groupWheel()->columnName(), QStringLiteral("分类"));
    EXPECT_EQ(view().collectionWheel()->columnName(), QStringLiteral("期刊"));
    EXPECT_FALSE(view().statusIsError());
    EXPECT_TRUE(delegate->sources().isPolling());
    EXPECT_EQ(source.requestCount(SourceOperationKind::manifest), 1) << "the discovery reuses the tested answer";
}

TEST_F(SourceBrowsingTest, SwitchingProviderStartsBrowsingOverAndReselectingTheActiveOneChangesNothing)
{
    launch();
    delegate->testAndSaveSourceConnection(source.configuration());
    ASSERT_TRUE(testing::waitUntil([&] { return showsCatalogueOf(QStringLiteral("alpha")); }));

    BrowsingState& state = delegate->listening()->state();
    const auto serial = state.rootSerial;
    delegate->selectProvider(QStringLiteral("alpha"));
    EXPECT_EQ(state.rootSerial, serial) << "the active provider with the same description";

    state.playbackExclusions.collectionIDs.insert(state.collections.front().id);
    delegate->selectProvider(QStringLiteral("beta"));
    // At once: the old catalogue is gone from the state and the reels.
    EXPECT_TRUE(state.songs.empty());
    EXPECT_TRUE(state.playbackExclusions.isEmpty());
    EXPECT_EQ(delegate->libraryDefaults()->string(LibraryStorage::providerKey), QStringLiteral("beta"));
    EXPECT_TRUE(view().songWheel()->values().isEmpty());
    ASSERT_TRUE(testing::waitUntil([&] { return showsCatalogueOf(QStringLiteral("beta")); }));

    // A provider no manifest lists leaves the catalogue without one.
    delegate->selectProvider(QStringLiteral("gone"));
    EXPECT_FALSE(delegate->catalog().isConfigured());
    EXPECT_TRUE(view().groupWheel()->values().isEmpty());
}

} // namespace
} // namespace ferrotune
