// The road a catalogue question takes in normal use: the library service asks
// a remote provider, which answers from the connection's cache or asks the
// loopback source service through the provider service.

#include "RemoteProviderTestSupport.h"

#include <core/service/LibraryService.h>
#include <testsupport/SourceTestService.h>

namespace ferrotune::testing {
namespace {

class RemoteEndToEndTest : public ::testing::Test {
protected:
    RemoteEndToEndTest() : server(std::make_unique<SourceTestService>()), configuration(server->configuration()) {}

    // What the program builds when it starts: a connection, the manifest's
    // first provider, and a library service on it.
    void start()
    {
        ProviderService::Options options;
        options.clock = &clock;
        service = ProviderService::create(configuration, home.path() + QStringLiteral("/caches"), options);
        const SourceManifest manifest = runTask(service->manifest(false, {}));
        ASSERT_FALSE(manifest.providers.empty());
        provider = std::make_shared<RemoteCatalogProvider>(manifest.providers.front(), service, clock);
        library = std::make_unique<LibraryService>(provider, clock);
    }

    // The program ends: everything goes but the cache's file.
    void stop()
    {
        library.reset();
        provider.reset();
        service->shutdown();
        service.reset();
    }

    IsolatedHome home;
    ManualClock clock;
    std::unique_ptr<SourceTestService> server;
    SourceConnectionConfiguration configuration;
    std::shared_ptr<ProviderService> service;
    std::shared_ptr<RemoteCatalogProvider> provider;
    std::unique_ptr<LibraryService> library;
};

TEST_F(RemoteEndToEndTest, ListsGroupsPagesAndSongsAndResolvesMediaThenAnswersFromTheCache)
{
    // The directory's check and the cache's reads and writes are the
    // program's work: Qt's pool, kept for painting, is busy throughout.
    const ferrotune::testing::QtPoolHeld qtPoolBusy;
    start();
    const std::vector<CatalogGroup> groups = runTask(library->groups({}));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].id, QStringLiteral("alpha-g1"));
    const CatalogPage page = runTask(library->collectionPage(groups[0], 1, {}));
    ASSERT_EQ(page.items.size(), 2u);
    const std::vector<Song> songs = runTask(library->songs(page.items[0], {}));
    EXPECT_EQ(songs, server->catalogue().provider(QStringLiteral("alpha"))->songs.at(page.items[0].id));
    const ResolvedMedia media = runTask(library->resolveMedia(songs[0], {}));
    EXPECT_EQ(media.url.host(), QStringLiteral("media.alpha.test"));
    EXPECT_EQ(server->requestCount(SourceOperationKind::directory), 1);
    EXPECT_EQ(server->requestCount(SourceOperationKind::songPage), 1);
    EXPECT_EQ(server->requestCount(SourceOperationKind::resolve), 1);

    // The service goes away; a restarted program answers from the file.
    stop();
    server.reset();
    start();
    EXPECT_EQ(service->requestAttempts(), 0u);
    EXPECT_EQ(runTask(library->groups({})), groups);
    EXPECT_EQ(runTask(library->songs(page.items[0], {})), songs);
    EXPECT_EQ(service->requestAttempts(), 0u);
    const ProviderDiagnostics counts = runTask(library->metadataStatistics());
    EXPECT_EQ(counts.diskHits, 3); // manifest, directory, songs
    // Nothing cached can stand in for a media address.
    EXPECT_EQ(outcome(library->resolveMedia(songs[0], {})), "unavailable");
    EXPECT_EQ(service->requestAttempts(), 1u);
}

TEST_F(RemoteEndToEndTest, AServiceThatDiesMidLoadFailsTheLoadAndTheCacheKeepsItsRecords)
{
    start();
    const std::vector<CatalogGroup> groups = runTask(library->groups({}));
    const CatalogPage first = runTask(library->collectionPage(groups[0], 1, {}));
    const std::vector<Song> cached = runTask(library->songs(first.items[0], {}));

    server->setHolding(true);
    const StartedTask<std::vector<Song>> loading(library->songs(first.items[1], {}));
    ASSERT_TRUE(server->waitForHeld(1));
    server.reset();
    EXPECT_EQ(outcome(loading), "unavailable");

    // The last good records are still there, in this run and the next.
    EXPECT_EQ(runTask(library->songs(first.items[0], {})), cached);
    stop();
    start();
    EXPECT_EQ(runTask(library->groups({})), groups);
    EXPECT_EQ(runTask(library->songs(first.items[0], {})), cached);
    EXPECT_EQ(service->requestAttempts(), 0u);
    EXPECT_EQ(outcome(library->songs(first.items[1], {})), "unavailable");
}

} // namespace
} // namespace ferrotune::testing
