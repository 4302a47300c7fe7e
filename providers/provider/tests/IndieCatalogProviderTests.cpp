/*
 * Runs the provider against the loopback site, first by itself and then behind a LibraryService,
 * as a consumer would use it. The tests follow a song from the crawl through groups, collection
 * pages and song lists to its media address, and use the site's request counts and the provider's
 * diagnostics to tell cached answers from fetched ones.
 */
#include <core/catalog/LibraryError.h>
#include <core/service/LibraryService.h>
#include <providers/provider/IndieCatalogProvider.h>
#include <providers/site/IndieSite.h>
#include <runtime/async/Cancellation.h>
#include <testsupport/IndieTestSite.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace ferrotune;
using ferrotune::testing::runTask;

namespace {

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

class IndieCatalogProviderTest : public ::testing::Test {
protected:
    // The clock moves only when told to, so nothing cached grows old during a test.
    IndieCatalogProviderTest() { clock.setNow(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC)); }

    std::shared_ptr<IndieCatalogProvider> makeProvider()
    {
        IndieCatalogProvider::Options options;
        // The client gets the clock's address, so the fixture must outlive the provider; the tests
        // keep the provider in a local variable, which goes first. Page files are on and the
        // worker is left empty.
        options.client = IndieCatalogClient::Options{cache.path(), site.baseURL(), true, &clock, {}};
        options.http.sslConfiguration = ferrotune::testing::LoopbackServer::trustingConfiguration();
        return std::make_shared<IndieCatalogProvider>(std::move(options));
    }

    QTemporaryDir cache;
    ManualClock clock;
    // The table is built with the real media host, because the provider refuses to resolve song
    // addresses on any other host, the loopback one included.
    ferrotune::testing::IndieTestSite site{
        ferrotune::testing::smallIndieSiteTable(QString::fromLatin1(IndieSite::mediaHost))};
};

// Only the namespace and the reference vary, the two things that resolving looks at.
Song indieSong(const QString& platformID, MediaReference reference)
{
    return Song{MediaIdentity(platformID, q("1")), q("T"), q("A"), q("1:00"), 1, std::move(reference)};
}

} // namespace

TEST_F(IndieCatalogProviderTest, ResolvesOnlyItsOwnDirectAddressesOnTheMediaHost)
{
    const auto provider = makeProvider();
    EXPECT_EQ(provider->descriptor(), IndieCatalogProvider::metadata());
    const QString own = q("https://media.queyue.net/audio/1.mp3");
    const ResolvedMedia media = runTask(provider->resolve(indieSong(q("indie"), MediaReference::directURL(own)), {}));
    EXPECT_EQ(media.url, QUrl(own));
    EXPECT_FALSE(media.expiresAt);

    // The first case pairs a foreign namespace with a good address, which fixes the order of the
    // checks. The others keep the right namespace and spoil one thing each: no direct address,
    // another host, plain http, a port other than the default, and text that is no address.
    const struct {
        Song song;
        LibraryError error;
    } cases[] = {
        {indieSong(q("other"), MediaReference::directURL(own)), LibraryError::sourceMismatch()},
        {indieSong(q("indie"), MediaReference::providerItem(q("1"))), LibraryError::unsupportedMedia()},
        {indieSong(q("indie"), MediaReference::directURL(q("https://elsewhere.example/1.mp3"))),
         LibraryError::unsupportedMedia()},
        {indieSong(q("indie"), MediaReference::directURL(q("http://media.queyue.net/1.mp3"))),
         LibraryError::unsupportedMedia()},
        {indieSong(q("indie"), MediaReference::directURL(q("https://media.queyue.net:444/1.mp3"))),
         LibraryError::unsupportedMedia()},
        {indieSong(q("indie"), MediaReference::directURL(q("not a url"))), LibraryError::unsupportedMedia()},
    };
    for (const auto& entry : cases) {
        try {
            runTask(provider->resolve(entry.song, {}));
            // Without this a song that resolved by mistake would pass unnoticed, as the comparison
            // sits in the handler.
            ADD_FAILURE() << "resolved " << entry.song.reference.text().toStdString();
        } catch (const LibraryError& error) {
            EXPECT_EQ(error, entry.error) << entry.song.reference.text().toStdString();
        }
    }
    // Covers the successful case as well: resolving never asks the site.
    EXPECT_EQ(site.requestCount(), 0);
}

TEST_F(IndieCatalogProviderTest, TheLibraryServiceBrowsesAndPlaysTheCrawledSite)
{
    const auto provider = makeProvider();
    // The crawl is kept for comparison with the one that follows the clearing at the end.
    const CatalogDirectory crawled = runTask(provider->refreshDirectoryIndex({}));
    LibraryService library(provider, clock);
    EXPECT_EQ(library.descriptor().id, q("indie"));

    const std::vector<CatalogGroup> groups = runTask(library.groups({}));
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0], (CatalogGroup{q("Folk"), q("民谣")}));
    EXPECT_EQ(groups[3], (CatalogGroup{q("other"), q("其他")}));
    const CatalogPage folk = runTask(library.collectionPage(groups[0], 1, {}));
    EXPECT_EQ(folk.pageCount, 1);
    ASSERT_EQ(folk.items.size(), 7u);
    EXPECT_EQ(folk.items[0].artworkURL, q("https://media.queyue.net/covers/101.jpg?w=1&h=1"));

    // One list is loaded here, and the counts further down rely on it being the only one so far.
    const std::vector<Song> songs = runTask(library.songs(folk.items[1], {}));
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs[0].trackNumber, 1);
    const ResolvedMedia media = runTask(library.resolveMedia(songs[0], {}));
    EXPECT_EQ(media.url.host(), q("media.queyue.net"));
    EXPECT_EQ(media.url.scheme(), q("https"));
    // The address must come through unchanged, not merely on the right host.
    EXPECT_EQ(media.url.toString(), songs[0].reference.text());

    const ProviderDiagnostics diagnostics = runTask(provider->diagnostics({}));
    // The first load was a miss, so it left one list in memory and no hit. Asking for the same
    // collection again is answered from memory and raises the hits from 0 to 1.
    EXPECT_EQ(diagnostics.entries, 1);
    EXPECT_EQ(diagnostics.memoryHits, 0);
    runTask(library.songs(folk.items[1], {}));
    EXPECT_EQ(runTask(provider->diagnostics({})).memoryHits, 1);

    // Clearing through the library has the next directory crawled again.
    const int rootRequests = site.requestCount(q("/"));
    runTask(library.clearCache({}));
    EXPECT_EQ(runTask(library.directorySnapshot({})).collectionIDs(), crawled.collectionIDs());
    EXPECT_EQ(site.requestCount(q("/")), rootRequests + 1);
}

TEST_F(IndieCatalogProviderTest, CancellingEndsTheWorkInFlightWithoutShowingIt)
{
    const auto provider = makeProvider();
    site.setFault(q("/vol/101"), ferrotune::testing::IndieTestSite::Fault::held);
    ferrotune::testing::StartedTask<std::vector<Song>> loading(
        provider->songs(CatalogCollection{q("101"), q("x"), std::nullopt}, {}));
    // Waits until the request has reached the site; cancelling earlier might not meet a download
    // in flight. The request is never served, so only the cancellation can end the task.
    ASSERT_TRUE(site.held().take());
    runTask(provider->cancelPendingRequests());
    ASSERT_TRUE(loading.wait());
    EXPECT_TRUE(isCancellation(loading.error()));
    EXPECT_EQ(provider->client()->pendingPageCountForTest(), 0);
}
