// The road from a source connection to the reels, through the application
// object: discovery loads the groups, a provider switch starts browsing over,
// the status menu offers the providers of the source connected now.
#include <app/keyboard/KeyboardDispatch.h>
#include <app/listening/FavoriteToggling.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/StatusMenu.h>
#include <app/shell/tests/UiTestApplication.h>
#include <app/sources/SourceConnector.h>
#include <app/sources/SourcePages.h>
#include <app/texts/ShellTexts.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/sources/SourceManagementView.h>
#include <app/views/wheel/ScrollSample.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/SymbolButton.h>
#include <core/library/Favorites.h>
#include <core/library/LibraryStorage.h>
#include <core/service/LibraryService.h>
#include <platform/preferences/PreferencesStore.h>
#include <app/texts/PlayerWindowTexts.h>
#include <app/views/window/CoverView.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestImages.h>

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>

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

// The provider submenu of a freshly built status menu: a provider item as
// its id ("(x)" when checked), any other item by its text ("[off]" when
// disabled), a separator as "---".
QStringList providerMenu(AppDelegate& delegate)
{
    const std::unique_ptr<QMenu> menu = delegate.makeStatusMenu();
    for (const QAction* item : menu->actions()) {
        const QMenu* submenu = item->menu();
        if (!submenu || !submenu->findChild<QAction*>(QLatin1String(StatusMenuItem::manageSourceConnections))) {
            continue;
        }
        QStringList lines;
        for (const QAction* action : submenu->actions()) {
            if (action->isSeparator()) {
                lines << QStringLiteral("---");
                continue;
            }
            const QString name = action->data().isValid() ? action->data().toString() : action->text();
            lines << (action->isChecked() ? QStringLiteral("(x)") : QString()) + name +
                         (action->isEnabled() ? QString() : QStringLiteral("[off]"));
        }
        return lines;
    }
    return {};
}

// The provider's media on mediaHost and its artwork on artworkHost; its first
// collection's cover at cover, the others without one.
void serveFrom(testing::SourceTestProvider& provider, const QString& mediaHost, const QString& artworkHost,
               const QUrl& cover)
{
    provider.descriptor.mediaHosts = {mediaHost};
    provider.descriptor.artworkHosts = {artworkHost};
    std::vector<CatalogCollection> collections = provider.directory->collections();
    collections.front().artworkURL = cover.toString();
    provider.directory = CatalogDirectory(std::move(collections), provider.directory->sections(),
                                          provider.directory->pageSize(), provider.directory->capturedAt());
}

QByteArray filledPng(QRgb colour)
{
    return testing::filledPng(colour, 24);
}

// The source's next manifest lists only beta.
void dropAlphaFromTheManifest(SourceTestService& source)
{
    auto& providers = source.catalogue().providers;
    providers.erase(
        std::remove_if(providers.begin(), providers.end(),
                       [](const testing::SourceTestProvider& p) { return p.descriptor.id == QLatin1String("alpha"); }),
        providers.end());
    source.catalogue().defaultID = QStringLiteral("beta");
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
    // Loaded and at rest: the keys and the buttons act.
    bool settled()
    {
        const ListeningSession& listening = *delegate->listening();
        return !listening.state().isLoading && !listening.state().songs.empty() &&
               !listening.facts().anyWheelInMotion();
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

TEST_F(SourceBrowsingTest, CoversComeOnlyFromTheActiveProvidersArtworkHostsWhichDifferFromItsMediaHosts)
{
    // Each host its own loopback address; either would serve a cover if asked.
    testing::LoopbackServer artwork;
    testing::LoopbackServer media;
    artwork.setHandler(testing::responses::ok(filledPng(0xffcc2233), "image/png"));
    media.setHandler(testing::responses::ok(filledPng(0xff2233cc), "image/png"));
    ASSERT_NE(artwork.host(), media.host());
    // Alpha's cover is on its artwork host; beta's on its media host, which
    // is none of its artwork hosts.
    serveFrom(*source.catalogue().provider(QStringLiteral("alpha")), media.host(), artwork.host(),
              artwork.url(QStringLiteral("/alpha.png")));
    serveFrom(*source.catalogue().provider(QStringLiteral("beta")), media.host(), artwork.host(),
              media.url(QStringLiteral("/beta.png")));
    const auto coverSettled = [&] {
        return view().artworkLoaded() || view().cover()->accessibleName() == texts::player::coverFailed();
    };

    launch();
    delegate->testAndSaveSourceConnection(source.configuration());
    ASSERT_TRUE(testing::waitUntil([&] { return showsCatalogueOf(QStringLiteral("alpha")) && coverSettled(); }));
    ASSERT_TRUE(view().artworkLoaded()) << "the cover on the artwork host was refused";
    EXPECT_EQ(view().cover()->artwork().pixel(12, 12), 0xffcc2233);
    EXPECT_FALSE(view().cover()->isPlaceholderVisible());
    ASSERT_EQ(artwork.requestCount(), 1);
    EXPECT_EQ(artwork.requests().front().path(), "/alpha.png");

    delegate->selectProvider(QStringLiteral("beta"));
    EXPECT_TRUE(testing::waitUntil([&] {
        return showsCatalogueOf(QStringLiteral("beta")) &&
               view().cover()->accessibleName() == texts::player::coverFailed();
    })) << "the cover on the media host was not refused";
    EXPECT_FALSE(view().artworkLoaded());
    EXPECT_TRUE(view().cover()->isPlaceholderVisible());
    EXPECT_EQ(media.connectionCount(), 0) << "a cover was asked of a host that serves only media";
}

TEST_F(SourceBrowsingTest, TheProviderSubmenuListsTheProvidersOfTheSourceConnectedNow)
{
    launch();
    const QString manage = texts::shell::manageSources();
    delegate->testAndSaveSourceConnection(source.configuration());
    ASSERT_TRUE(testing::waitUntil([&] { return showsCatalogueOf(QStringLiteral("alpha")); }));
    EXPECT_EQ(providerMenu(*delegate), (QStringList{"(x)alpha", "beta", "---", manage}));

    // The active connection is deleted: its providers go with it, and the
    // menu has none to offer (nor an id of the old source to store).
    SourcePages& forms = delegate->sourcePages();
    forms.presentSourceManagement();
    ASSERT_NE(forms.managementView(), nullptr);
    const SourceConnectionRegistry stored = SourceConnectionStore::registry(*delegate->libraryDefaults());
    ASSERT_NE(stored.active(), nullptr);
    forms.managementView()->onDelete(stored.active()->id);
    ASSERT_EQ(forms.managementView(), nullptr);
    const QString unavailable = delegate->vocabulary()[VocabularyTerm::chefUnavailable];
    EXPECT_EQ(providerMenu(*delegate), (QStringList{unavailable + "[off]", "---", manage}));

    // Another service takes its place: the menu offers its providers only.
    testing::SourceTestCatalogue catalogue;
    catalogue.providers = {testing::SourceTestCatalogue::sampleProvider(QStringLiteral("gamma"))};
    catalogue.defaultID = QStringLiteral("gamma");
    SourceTestService other(catalogue);
    delegate->testAndSaveSourceConnection(other.configuration());
    ASSERT_TRUE(testing::waitUntil([&] {
        return delegate->catalog().descriptor().id == QStringLiteral("gamma") &&
               !delegate->listening()->state().isLoading;
    }));
    EXPECT_EQ(providerMenu(*delegate), (QStringList{"(x)gamma", "---", manage}));
}

TEST_F(SourceBrowsingTest, ASourceOrProviderChangePutsTheFavouriteButtonAndTheCompactKeyBackOnTheSong)
{
    launch();
    delegate->testAndSaveSourceConnection(source.configuration());
    ASSERT_TRUE(testing::waitUntil([&] { return showsCatalogueOf(QStringLiteral("alpha")) && settled(); }));
    ListeningSession& listening = *delegate->listening();
    KeyboardDispatch& keys = *delegate->keyboard();
    const BrowsingState& state = listening.state();
    const auto songIsFavourite = [&] {
        const auto header = listening.facts().headerBookmark();
        return header && delegate->favorites().contains(CatalogColumn::track, *header);
    };
    const auto nothingIsFavourite = [&] { return !listening.favorites().hasActiveFavorites(); };

    // The reset of a new connection follows its test; the discovery serial
    // moves with it.
    std::uint64_t serial = 0;
    const auto reset = [&] { return delegate->sources().discoverySerial() != serial; };
    const struct {
        const char* name;
        std::function<void()> change;
        std::function<bool()> changed;
        const char* provider;
    } changes[] = {
        {"a provider switch", [&] { delegate->selectProvider(QStringLiteral("beta")); }, [] { return true; }, "beta"},
        {"a new connection", [&] { delegate->testAndSaveSourceConnection(source.configuration()); }, reset, "alpha"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // A touch of the group wheel puts the favourite button on the group.
        keys.focusKeyboardColumn(CatalogColumn::group, false);
        ASSERT_EQ(state.favoriteColumn, CatalogColumn::group);
        serial = delegate->sources().discoverySerial();
        c.change();
        ASSERT_TRUE(testing::waitUntil(c.changed));
        EXPECT_EQ(state.favoriteColumn, CatalogColumn::track);
        EXPECT_EQ(keys.favoriteColumn(), CatalogColumn::track);
        ASSERT_TRUE(testing::waitUntil([&] { return showsCatalogueOf(QLatin1String(c.provider)) && settled(); }));

        // The favourite button toggles the song in the header.
        ASSERT_TRUE(nothingIsFavourite());
        view().favoriteButton()->click();
        EXPECT_TRUE(songIsFavourite());
        view().favoriteButton()->click();
        EXPECT_TRUE(nothingIsFavourite());

        // So does the favourite key in the compact layout.
        delegate->setLayout(false);
        EXPECT_TRUE(delegate->panel()->onPlayerKey(*makeKeyEvent({3, 0})));
        EXPECT_TRUE(songIsFavourite());
        EXPECT_TRUE(delegate->panel()->onPlayerKey(*makeKeyEvent({3, 0})));
        EXPECT_TRUE(nothingIsFavourite());
        delegate->setLayout(true);

        // The keyboard reads the column where the reset left it: touching the
        // group wheel moves it again.
        keys.focusKeyboardColumn(CatalogColumn::group, false);
        EXPECT_EQ(state.favoriteColumn, CatalogColumn::group);
        keys.focusKeyboardColumn(CatalogColumn::track, false);
    }
}

TEST_F(SourceBrowsingTest, AProviderTheManifestDropsDuringALoadEndsTheLoadAndLeavesNoReelLocked)
{
    launch();
    delegate->testAndSaveSourceConnection(source.configuration());
    ASSERT_TRUE(testing::waitUntil([&] { return showsCatalogueOf(QStringLiteral("alpha")) && settled(); }));
    ListeningSession& listening = *delegate->listening();
    const BrowsingState& state = listening.state();
    ASSERT_GE(state.groups.size(), 2u);
    const QString shownSong = view().songTitle()->stringValue();

    source.setHolding(true);
    listening.chooseGroup(1);
    ASSERT_TRUE(source.waitForHeld(1));
    ASSERT_TRUE(state.isLoading);
    ASSERT_TRUE(view().collectionWheel()->inputLocked());

    dropAlphaFromTheManifest(source);
    delegate->sources().installManifest(source.catalogue().manifest(), delegate->sources().service());

    EXPECT_FALSE(delegate->catalog().isConfigured());
    EXPECT_EQ(delegate->sources().selectedProviderID(), std::optional<QString>(QStringLiteral("alpha")));
    EXPECT_FALSE(state.isLoading);
    EXPECT_FALSE(view().groupWheel()->inputLocked());
    EXPECT_FALSE(view().collectionWheel()->inputLocked());
    EXPECT_FALSE(view().songWheel()->inputLocked());
    // No text of its own in the header.
    EXPECT_FALSE(view().statusIsError());
    EXPECT_EQ(view().songTitle()->stringValue(), shownSong);

    // The load's request was withdrawn, not left to answer later.
    EXPECT_TRUE(testing::waitUntil([&] { return source.abandonedCount() == 1; }));
    source.setHolding(false);
    source.release();
}

TEST_F(SourceBrowsingTest, ARefreshWhoseManifestRedescribesTheProviderActivatesItWhileAReelIsHeld)
{
    launch();
    delegate->testAndSaveSourceConnection(source.configuration());
    ASSERT_TRUE(testing::waitUntil([&] { return showsCatalogueOf(QStringLiteral("alpha")) && settled(); }));
    ListeningSession& listening = *delegate->listening();

    // The source renames alpha's collection column.
    ProviderDescriptor& described = source.catalogue().provider(QStringLiteral("alpha"))->descriptor;
    described.columns.collection = QStringLiteral("专辑");
    // A touchpad gesture holds the group reel while the manifest arrives.
    WheelPicker& groups = *view().groupWheel();
    groups.handleScrollInput(0, true, ScrollPhase::began, {}, std::nullopt);
    ASSERT_TRUE(groups.gestureActive());

    listening.refreshCatalog();
    ASSERT_TRUE(testing::waitUntil([&] { return !listening.isRefreshingCatalog(); }));
    EXPECT_EQ(delegate->catalog().descriptor().columns.collection, QStringLiteral("专辑"))
        << "the refreshed provider is the active one";
    EXPECT_EQ(view().collectionWheel()->columnName(), QStringLiteral("专辑"));

    groups.handleScrollInput(0, true, ScrollPhase::ended, {}, std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] { return showsCatalogueOf(QStringLiteral("alpha")) && settled(); }));
    EXPECT_FALSE(view().statusIsError());
}

TEST_F(SourceBrowsingTest, ARefreshWhoseManifestDropsTheProviderPutsTheNoProviderLabelsUpAndSaysSo)
{
    launch();
    delegate->testAndSaveSourceConnection(source.configuration());
    ASSERT_TRUE(testing::waitUntil([&] { return showsCatalogueOf(QStringLiteral("alpha")) && settled(); }));
    const QStringList shownGroups = view().groupWheel()->values();

    dropAlphaFromTheManifest(source);
    delegate->listening()->refreshCatalog();
    ASSERT_TRUE(testing::waitUntil([&] { return !delegate->listening()->isRefreshingCatalog(); }));

    EXPECT_FALSE(delegate->catalog().isConfigured());
    EXPECT_EQ(delegate->sources().selectedProviderID(), std::optional<QString>(QStringLiteral("alpha")));
    const BrowseColumns& none = ProviderDescriptor::unconfigured().columns;
    EXPECT_EQ(view().groupWheel()->columnName(), none.group);
    EXPECT_EQ(view().collectionWheel()->columnName(), none.collection);
    EXPECT_EQ(view().songWheel()->columnName(), none.track);
    // The cache clearing finds no provider: its term in the current wording.
    EXPECT_TRUE(view().statusIsError());
    EXPECT_EQ(view().statusToolTip(), std::optional<QString>(delegate->vocabulary()[VocabularyTerm::chooseChefFirst]));
    EXPECT_EQ(view().groupWheel()->values(), shownGroups) << "the groups are not reloaded";
    EXPECT_FALSE(delegate->listening()->state().isLoading);
}

} // namespace
} // namespace ferrotune
