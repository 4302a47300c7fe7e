/*
 * Checks how the client answers for one issue's songs: from memory, from a stored list or from the
 * issue's page. Tests that need an older list write it straight into the client's store before
 * calling songs. The fixture's pages and the stored lists differ in length or content, so the
 * result shows its source, and the request counts show whether the page was asked for. Faults and
 * held requests then separate failures, which may fall back to a stored list, from cancellations,
 * which may not.
 */
#include "SiteClientFixture.h"

#include <core/catalog/CatalogJson.h>
#include <io/storage/SQLiteMetadataStore.h>
#include <providers/cache/MetadataCache.h>

using namespace ferrotune;
using namespace ferrotune::sitetests;

namespace {

// Only the id differs between these collections, so it alone has to lead to the right page.
CatalogCollection issue(const char* id)
{
    return CatalogCollection{q(id), q("Issue"), std::nullopt};
}

std::vector<QString> itemIDs(const std::vector<Song>& songs)
{
    std::vector<QString> ids;
    for (const Song& song : songs) {
        ids.push_back(song.identity.itemID());
    }
    return ids;
}

class IssueSongsTest : public SiteClientTest {
protected:
    // Writes a song list into the client's store as the client would, dated
    // as given.
    void storeList(const char* id, const std::vector<Song>& songs, const QDateTime& date) const
    {
        // The writer opens the same folder as the client's own store, and the key below must match
        // the client's, or the list would not be found.
        const QString parsed = QDir(cache.path()).filePath(q("parsed"));
        MetadataCache writer(parsed, 128,
                             std::make_shared<SQLiteMetadataStore>(parsed, 128, 285'212'672, 16'777'216));
        writer.insert(songs, QStringLiteral("songs:") + q(id), date);
    }

    // Makes two songs numbered 1 and 2, so "s" gives s1 and s2. Each test uses its own prefix,
    // which keeps its list apart from the others.
    std::vector<Song> storedSongs(const char* prefix) const
    {
        std::vector<Song> songs;
        for (int index = 1; index <= 2; ++index) {
            const QString id = QStringLiteral("%1%2").arg(q(prefix)).arg(index);
            songs.push_back(Song{MediaIdentity(q("indie"), id), id, q("Old"), q("1:00"), index,
                                 MediaReference::directURL(QStringLiteral("https://media.queyue.net/%1.mp3").arg(id))});
        }
        return songs;
    }
};

} // namespace

TEST_F(IssueSongsTest, AnIssuePageGivesItsSongsInNumberOrderAndIsCached)
{
    const auto client = makeClient(false);
    const std::vector<Song> songs = runTask(client->songs(issue("101"), {}));
    EXPECT_EQ(itemIDs(songs), (std::vector<QString>{q("10101"), q("10102"), q("10103")}));
    EXPECT_EQ(songs[0].reference, MediaReference::directURL(q("https://media.queyue.net/audio/101/10101.mp3")));

    // The second call is answered from memory: the songs are equal, the page is still requested
    // once and one memory hit is counted.
    EXPECT_EQ(runTask(client->songs(issue("101"), {})), songs);
    EXPECT_EQ(site.requestCount(q("/vol/101")), 1);
    const auto statistics = client->metadataStatistics();
    EXPECT_EQ(statistics.memoryHits, 1);
    EXPECT_EQ(statistics.entries, 1);
}

// The cases are an empty id, one of 21 digits, one with a letter, one in Arabic-Indic digits,
// which a Unicode digit test would accept, and one that climbs out of the path.
TEST_F(IssueSongsTest, IssueIDsOtherThanDigitsFailBeforeAnyFetch)
{
    const auto client = makeClient();
    for (const char* id : {"", "123456789012345678901", "12a", "١٢", "../1"}) {
        EXPECT_EQ(pageDetail(failureOf(client->songs(issue(id), {}))), q("期刊地址异常")) << id;
    }
    EXPECT_EQ(site.requestCount(), 0);
}

TEST_F(IssueSongsTest, AListWithASongNoLongerUsableIsFetchedAgain)
{
    std::vector<Song> stale = storedSongs("s");
    // The list is dated now, so its age is no reason to fetch. One song on another host is enough
    // to drop the whole list, and three songs come back where two were stored.
    stale[1].reference = MediaReference::directURL(q("https://moved.example/s2.mp3"));
    storeList("102", stale, testStart);
    const auto client = makeClient();
    EXPECT_EQ(runTask(client->songs(issue("102"), {})).size(), 3u);
    EXPECT_EQ(site.requestCount(q("/vol/102")), 1);

    // The same kind of list without the moved song is used as it is, with no request.
    storeList("103", storedSongs("t"), testStart);
    EXPECT_EQ(runTask(client->songs(issue("103"), {})), storedSongs("t"));
    EXPECT_EQ(site.requestCount(q("/vol/103")), 0);
}

// Issues 104 and 105 have lists three days old to fall back to, one after a server error and one
// after a page without its payload. Issues 106 and 107 have none, so the failure itself reaches
// the caller.
TEST_F(IssueSongsTest, AnUnreadableIssueFallsBackToItsStoredList)
{
    storeList("104", storedSongs("u"), testStart.addDays(-3));
    storeList("105", storedSongs("v"), testStart.addDays(-3));
    site.setFault(q("/vol/104"), Fault::serverError);
    site.setFault(q("/vol/105"), Fault::missingPayload);
    site.setFault(q("/vol/106"), Fault::serverError);
    site.setFault(q("/vol/107"), Fault::brokenJSON);
    const auto client = makeClient();
    EXPECT_EQ(runTask(client->songs(issue("104"), {})), storedSongs("u"));
    EXPECT_EQ(runTask(client->songs(issue("105"), {})), storedSongs("v"));
    // The page was asked for first; the old list is the second choice.
    EXPECT_EQ(site.requestCount(q("/vol/104")), 1);

    try {
        runTask(client->songs(issue("106"), {}));
        // Without this line the test would pass if the call returned songs.
        ADD_FAILURE() << "no failure";
    } catch (const RemoteRequestError& error) {
        EXPECT_EQ(error.kind(), RemoteRequestError::Kind::invalidResponse);
    }
    EXPECT_EQ(pageDetail(failureOf(client->songs(issue("107"), {}))), q("没有找到可播放歌曲"));
}

// A stored list exists, so falling back would be possible. Neither the caller's own stop nor a
// cancellation of the whole client may be taken for an unreadable page.
TEST_F(IssueSongsTest, ACancelledCallNeverFallsBack)
{
    storeList("108", storedSongs("w"), testStart.addDays(-3));
    site.setFault(q("/vol/108"), Fault::held);
    const auto client = makeClient();
    std::stop_source stop;
    StartedTask<std::vector<Song>> caller(client->songs(issue("108"), stop.get_token()));
    // The request has reached the site before the stop, so the call is ended in the middle of its
    // fetch.
    ASSERT_TRUE(site.held().take());
    stop.request_stop();
    ASSERT_TRUE(caller.wait());
    EXPECT_TRUE(isCancellation(caller.error()));

    StartedTask<std::vector<Song>> second(client->songs(issue("108"), {}));
    ASSERT_TRUE(site.held().take());
    client->cancelPendingRequests();
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(isCancellation(second.error()));
}

// Clearing removes the cache folder and also what the client holds in memory, so the same client
// has to fetch both the issue and the directory again.
TEST_F(IssueSongsTest, ClearingFetchesEveryIssueAndTheDirectoryAgain)
{
    const auto client = makeClient();
    runTask(client->songs(issue("101"), {}));
    runTask(client->directoryIndex({}));
    client->clearCache();
    EXPECT_FALSE(QDir(cache.path()).exists());
    runTask(client->songs(issue("101"), {}));
    EXPECT_EQ(site.requestCount(q("/vol/101")), 2);
    // Counted here because the background refresh begun before the clear may or may not have asked
    // for the root; only the one further request matters.
    const int rootRequests = site.requestCount(q("/"));
    EXPECT_EQ(runTask(client->directoryIndex({})).collectionIDs().size(), 9u);
    EXPECT_EQ(site.requestCount(q("/")), rootRequests + 1);
    // The counters outlive the clearing.
    EXPECT_EQ(client->metadataStatistics().memoryHits, 0);
    // The two earlier calls both went to the site, so this third one gives the first memory hit.
    runTask(client->songs(issue("101"), {}));
    EXPECT_EQ(client->metadataStatistics().memoryHits, 1);
}
