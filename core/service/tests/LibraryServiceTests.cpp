#include "ServiceTestSupport.h"

#include <core/service/LibraryService.h>

#include <QDateTime>

using namespace ferrotune;
using namespace ferrotune::servicetests;

namespace {

class LibraryServiceTest : public ::testing::Test {
protected:
    LibraryServiceTest()
    {
        provider->setDirectory(makeDirectory({{"g1", {"c1", "c2"}}, {"g2", {"c3"}}}));
        provider->setSongs("c1", std::vector<Song>{song("a"), song("b")});
    }

    std::shared_ptr<FakeCatalogProvider> provider = makeProvider();
    ManualClock clock;
    LibraryService service{provider, clock};
    std::stop_source stop;
};

} // namespace

TEST(LibraryServiceUnconfigured, AnswersTheStandInDescriptorZerosAndNoProvider)
{
    LibraryService service;
    const ProviderDescriptor descriptor = service.descriptor();
    EXPECT_EQ(descriptor.id, "unconfigured");
    EXPECT_EQ(descriptor.name, "还没选主厨");
    EXPECT_EQ(descriptor.columns, (BrowseColumns{"分组", "歌单", "歌曲"}));
    EXPECT_FALSE(service.isConfigured());

    const LibraryError noProvider = LibraryError::noProvider();
    EXPECT_EQ(noProvider.description(), "请先选位主厨");
    EXPECT_EQ(libraryErrorOf(service.groups({})), noProvider);
    EXPECT_EQ(libraryErrorOf(service.directorySnapshot({})), noProvider);
    EXPECT_EQ(libraryErrorOf(service.collectionPage(makeGroup("g1"), 1, {})), noProvider);
    EXPECT_EQ(libraryErrorOf(service.songs(makeCollection("c1"), {})), noProvider);
    EXPECT_EQ(libraryErrorOf(service.selection(makeGroup("g1"), std::nullopt, {})), noProvider);
    EXPECT_EQ(libraryErrorOf(service.resolveMedia(song("a"), {})), noProvider);

    const ProviderDiagnostics statistics = runTask(service.metadataStatistics());
    EXPECT_EQ(statistics.memoryHits, 0);
    EXPECT_EQ(statistics.diskHits, 0);
    EXPECT_EQ(statistics.entries, 0);
}

TEST_F(LibraryServiceTest, ConfiguredServiceAnswersItsProvidersDescriptorAndGroups)
{
    EXPECT_TRUE(service.isConfigured());
    EXPECT_EQ(service.descriptor(), provider->descriptor());
    EXPECT_EQ(runTask(service.groups(stop.get_token())), (std::vector<CatalogGroup>{makeGroup("g1"), makeGroup("g2")}));
    ASSERT_TRUE(service.currentDirectory().has_value());
    EXPECT_EQ(service.currentDirectory()->collectionIDs(), (std::vector<QString>{"c1", "c2", "c3"}));
}

TEST_F(LibraryServiceTest, EveryQuestionAsksTheProviderAgain)
{
    runTask(service.groups(stop.get_token()));
    runTask(service.directorySnapshot(stop.get_token()));
    runTask(service.collectionPage(makeGroup("g1"), 1, stop.get_token()));
    EXPECT_EQ(provider->calls(Op::directory), 3);
}

TEST_F(LibraryServiceTest, ActivateWhileALoadWaitsCancelsItAndStoresNothing)
{
    provider->hold(Op::directory);
    auto pending = service.groups(stop.get_token());
    ASSERT_EQ(provider->waiting(Op::directory), 1u);

    auto next = makeProvider(QStringLiteral("other"));
    service.activate(next);
    EXPECT_EQ(provider->calls(Op::cancelPendingRequests), 1);

    // The old provider still answers; the answer must not come through.
    provider->release(Op::directory);
    EXPECT_TRUE(endsCancelled(std::move(pending)));
    EXPECT_FALSE(service.currentDirectory().has_value());
    EXPECT_EQ(provider->calls(Op::cancelPendingRequests), 1);
    EXPECT_EQ(next->calls(Op::cancelPendingRequests), 0);
    EXPECT_EQ(service.descriptor().id, "other");
}

TEST_F(LibraryServiceTest, ActivatingTheSameProviderAgainStillCancelsPendingCalls)
{
    provider->hold(Op::songs);
    auto pending = service.songs(makeCollection("c1"), stop.get_token());
    service.activate(provider);
    provider->release(Op::songs);
    EXPECT_TRUE(endsCancelled(std::move(pending)));
    EXPECT_EQ(provider->calls(Op::cancelPendingRequests), 1);
    EXPECT_TRUE(service.isConfigured());
}

TEST_F(LibraryServiceTest, ActivatingNoneReturnsToTheUnconfiguredState)
{
    runTask(service.groups(stop.get_token()));
    const auto before = service.generation();
    service.activate(nullptr);
    EXPECT_EQ(service.generation(), before + 1);
    EXPECT_FALSE(service.isConfigured());
    EXPECT_FALSE(service.currentDirectory().has_value());
    EXPECT_EQ(service.descriptor(), ProviderDescriptor::unconfigured());
    EXPECT_EQ(provider->calls(Op::cancelPendingRequests), 1);
    EXPECT_EQ(libraryErrorOf(service.groups({})), LibraryError::noProvider());
}

TEST_F(LibraryServiceTest, ClearCacheWithoutProviderFailsYetStartsANewGeneration)
{
    provider->hold(Op::directory);
    auto pending = service.groups(stop.get_token());
    // The pending call belongs to the provider now removed; clearCache has
    // no provider to clear but still closes the generation.
    service.activate(nullptr);
    const auto before = service.generation();
    EXPECT_EQ(libraryErrorOf(service.clearCache(stop.get_token())), LibraryError::noProvider());
    EXPECT_EQ(service.generation(), before + 1);
    provider->release(Op::directory);
    EXPECT_TRUE(endsCancelled(std::move(pending)));
    EXPECT_FALSE(service.currentDirectory().has_value());
}

TEST_F(LibraryServiceTest, ClearCacheDropsTheDirectoryAndOvertakesPendingLoads)
{
    runTask(service.groups(stop.get_token()));
    ASSERT_TRUE(service.currentDirectory().has_value());

    provider->hold(Op::directory);
    auto pending = service.groups(stop.get_token());
    runTask(service.clearCache(stop.get_token()));
    EXPECT_EQ(provider->calls(Op::clearCache), 1);
    EXPECT_FALSE(service.currentDirectory().has_value());

    provider->release(Op::directory);
    EXPECT_TRUE(endsCancelled(std::move(pending)));
    EXPECT_FALSE(service.currentDirectory().has_value());

    // The provider's own failure comes through unchanged.
    provider->setClearCacheError(FakeCatalogProvider::error(invalidData("缓存坏了")));
    EXPECT_EQ(libraryErrorOf(service.clearCache(stop.get_token())), invalidData("缓存坏了"));
}

TEST_F(LibraryServiceTest, ClearCacheOvertakenByActivateEndsCancelled)
{
    provider->hold(Op::clearCache);
    auto clearing = service.clearCache(stop.get_token());
    service.activate(makeProvider(QStringLiteral("other")));
    provider->release(Op::clearCache);
    EXPECT_TRUE(endsCancelled(std::move(clearing)));
}

TEST_F(LibraryServiceTest, AStoppedTaskEndsCancelledAndStoresNothing)
{
    provider->hold(Op::directory);
    auto pending = service.directorySnapshot(stop.get_token());
    stop.request_stop();
    EXPECT_TRUE(endsCancelled(std::move(pending)));
    EXPECT_FALSE(service.currentDirectory().has_value());

    // Stopped before it starts: the provider is not even asked.
    provider->release(Op::directory);
    const int asked = provider->calls(Op::directory);
    EXPECT_TRUE(endsCancelled(service.groups(stop.get_token())));
    EXPECT_TRUE(endsCancelled(service.songs(makeCollection("c1"), stop.get_token())));
    EXPECT_EQ(provider->calls(Op::directory), asked);
    EXPECT_EQ(provider->calls(Op::songs), 0);
}

TEST_F(LibraryServiceTest, ProviderErrorsPassThroughAndStoreNothing)
{
    provider->setDirectory(FakeCatalogProvider::error(invalidData("音乐目录无效")));
    EXPECT_EQ(libraryErrorOf(service.groups(stop.get_token())), invalidData("音乐目录无效"));
    EXPECT_FALSE(service.currentDirectory().has_value());

    provider->setSongs("c1", FakeCatalogProvider::error(LibraryError::sourceMismatch()));
    EXPECT_EQ(libraryErrorOf(service.songs(makeCollection("c1"), stop.get_token())), LibraryError::sourceMismatch());
}

TEST_F(LibraryServiceTest, DestroyingTheServiceEndsPendingCallsCancelled)
{
    provider->hold(Op::directory);
    auto service2 = std::make_unique<LibraryService>(provider, clock);
    auto pending = service2->groups(stop.get_token());
    service2.reset();
    provider->release(Op::directory);
    EXPECT_TRUE(endsCancelled(std::move(pending)));
}

TEST_F(LibraryServiceTest, CollectionPagePassesDirectoryErrorsThrough)
{
    provider->setDirectory(makeDirectory({{"g1", {"c1", "c2", "c3"}}}, 2));
    const CatalogPage second = runTask(service.collectionPage(makeGroup("g1"), 2, stop.get_token()));
    ASSERT_EQ(second.items.size(), 1u);
    EXPECT_EQ(second.items[0].id, "c3");
    EXPECT_EQ(second.pageCount, 2);
    EXPECT_EQ(libraryErrorOf(service.collectionPage(makeGroup("g1"), 3, stop.get_token())),
              invalidData("目录页码无效"));
    EXPECT_EQ(libraryErrorOf(service.collectionPage(makeGroup("gx"), 1, stop.get_token())),
              invalidData("没有找到分类"));
}

TEST_F(LibraryServiceTest, SongListsThatBreakARuleAreRejectedWhole)
{
    Song invalid = song("x");
    invalid.title.clear();
    const struct {
        const char* name;
        std::vector<Song> songs;
    } cases[] = {
        {"empty list", {}},
        {"an invalid song", {song("a"), invalid}},
        {"a foreign namespace", {song("a"), song("b", QStringLiteral("elsewhere"))}},
        {"a duplicate identity", {song("a"), song("b"), song("a")}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        provider->setSongs("c2", entry.songs);
        EXPECT_EQ(libraryErrorOf(service.songs(makeCollection("c2"), stop.get_token())),
                  invalidData("歌单暂时加载不了，请稍后重试"));
    }

    const std::vector<Song> valid{song("z"), song("a"), song("m")};
    provider->setSongs("c2", valid);
    EXPECT_EQ(runTask(service.songs(makeCollection("c2"), stop.get_token())), valid);
}

TEST_F(LibraryServiceTest, SongsOvertakenByClearCacheEndCancelled)
{
    provider->hold(Op::songs);
    auto pending = service.songs(makeCollection("c1"), stop.get_token());
    auto clearing = service.clearCache(stop.get_token());
    provider->release(Op::songs);
    EXPECT_TRUE(endsCancelled(std::move(pending)));
    runTask(std::move(clearing));
}

TEST_F(LibraryServiceTest, SelectionOpensTheGroupsFirstCollectionOnThePreferredSong)
{
    // c3 is listed first by g1 as well, so it is located in the group asked for.
    provider->setDirectory(makeDirectory({{"g1", {"c3", "c1"}}, {"g2", {"c2", "c3"}}}));
    std::vector<Song> songs = makeSongs(siteID, "s", 5);
    provider->setSongs("c2", songs);

    const struct {
        std::optional<QString> preferring;
        std::int64_t index;
    } cases[] = {{std::nullopt, 0}, {songs[3].id(), 3}, {song("absent").id(), 0}};
    for (const auto& entry : cases) {
        const LibrarySelection selection =
            runTask(service.selection(makeGroup("g2"), entry.preferring, stop.get_token()));
        EXPECT_EQ(selection.providerID, siteID);
        EXPECT_EQ(selection.group, makeGroup("g2"));
        EXPECT_EQ(selection.page.number, 1);
        EXPECT_EQ(selection.collectionIndex, 0);
        EXPECT_EQ(selection.page.items.at(0).id, "c2");
        EXPECT_EQ(selection.songs, songs);
        EXPECT_EQ(selection.songIndex, entry.index);
    }
    EXPECT_EQ(provider->songRequests(), (std::vector<QString>{"c2", "c2", "c2"}));

    EXPECT_EQ(libraryErrorOf(service.selection(makeGroup("gone"), std::nullopt, stop.get_token())),
              invalidData("这个类型暂时没有歌单"));

    provider->setSongs("c2", std::vector<Song>{});
    EXPECT_EQ(libraryErrorOf(service.selection(makeGroup("g2"), std::nullopt, stop.get_token())),
              invalidData("歌单暂时加载不了，请稍后重试"));
}

TEST_F(LibraryServiceTest, ResolveMediaChecksTheSongBeforeAskingTheProvider)
{
    Song invalid = song("a");
    invalid.identity = MediaIdentity(siteID, QString());
    EXPECT_EQ(libraryErrorOf(service.resolveMedia(invalid, stop.get_token())), LibraryError::unsupportedMedia());
    EXPECT_EQ(libraryErrorOf(service.resolveMedia(song("a", QStringLiteral("elsewhere")), stop.get_token())),
              LibraryError::sourceMismatch());
    EXPECT_EQ(provider->calls(Op::resolve), 0);
}

TEST_F(LibraryServiceTest, ResolvedAddressesMustBeSafeForTheProvidersMediaHosts)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://media.example.test/a.mp3", true},
        {"https://MEDIA.Example.TEST/a.mp3", true},
        {"https://media.example.test:443/a.mp3", true},
        {"http://media.example.test/a.mp3", false},
        {"https://elsewhere.example.test/a.mp3", false},
        {"https://user@media.example.test/a.mp3", false},
        {"https://user:secret@media.example.test/a.mp3", false},
        {"https://media.example.test:8443/a.mp3", false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.url);
        const ResolvedMedia media{QUrl(QString::fromUtf8(entry.url)), std::nullopt};
        provider->setResolve(media);
        if (entry.allowed) {
            EXPECT_EQ(runTask(service.resolveMedia(song("a"), stop.get_token())), media);
        } else {
            EXPECT_EQ(libraryErrorOf(service.resolveMedia(song("a"), stop.get_token())),
                      LibraryError::unsupportedMedia());
        }
    }
}

TEST_F(LibraryServiceTest, ResolvedMediaMustNotHaveExpired)
{
    const QUrl url(QStringLiteral("https://media.example.test/a.mp3"));
    const QDateTime now = clock.now();
    const struct {
        std::optional<QDateTime> expiresAt;
        bool allowed;
    } cases[] = {
        {std::nullopt, true},
        {now.addSecs(1), true},
        {now, false},
        {now.addSecs(-60), false},
    };
    for (const auto& entry : cases) {
        provider->setResolve(ResolvedMedia{url, entry.expiresAt});
        const auto error = libraryErrorOf(service.resolveMedia(song("a"), stop.get_token()));
        EXPECT_EQ(error,
                  entry.allowed ? std::optional<LibraryError>() : std::optional(LibraryError::unsupportedMedia()));
    }
}

TEST_F(LibraryServiceTest, ResolveOvertakenByActivateEndsCancelled)
{
    provider->setResolve(ResolvedMedia{QUrl(QStringLiteral("https://media.example.test/a.mp3")), std::nullopt});
    provider->hold(Op::resolve);
    auto pending = service.resolveMedia(song("a"), stop.get_token());
    service.activate(provider);
    provider->release(Op::resolve);
    EXPECT_TRUE(endsCancelled(std::move(pending)));
}

TEST_F(LibraryServiceTest, StatisticsOvertakenByActivateAnswerZeros)
{
    provider->setDiagnostics(ProviderDiagnostics{5, 6, 7});
    const ProviderDiagnostics figures = runTask(service.metadataStatistics());
    EXPECT_EQ(figures.memoryHits, 5);
    EXPECT_EQ(figures.diskHits, 6);
    EXPECT_EQ(figures.entries, 7);

    provider->hold(Op::diagnostics);
    auto pending = service.metadataStatistics();
    service.activate(makeProvider(QStringLiteral("other")));
    provider->release(Op::diagnostics);
    const ProviderDiagnostics overtaken = runTask(std::move(pending));
    EXPECT_EQ(overtaken.memoryHits, 0);
    EXPECT_EQ(overtaken.diskHits, 0);
    EXPECT_EQ(overtaken.entries, 0);
}
