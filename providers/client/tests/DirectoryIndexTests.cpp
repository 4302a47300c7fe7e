/*
 * Runs the client's directory loading and crawling against a fixture site and checks where each
 * answer comes from: the stored row, the shipped directory or a new crawl. Most tests first set
 * the site's table, its faults or a stored row, then make a client, so that its first load meets
 * that state. A later client in the same test shows what was stored, while repeated calls on one
 * client show what it has published. Request counts tell a shared crawl from a repeated one, and
 * held requests stop a crawl at a known page while callers join, clear or cancel.
 */
#include "SiteClientFixture.h"

#include <core/catalog/LibraryError.h>
#include <io/storage/SQLiteMetadataStore.h>

#include <QFile>

using namespace ferrotune;
using namespace ferrotune::sitetests;

namespace {

// Answers nothing for a null error and for one of another type, so comparing the result with an
// expected text also checks the kind of failure.
std::optional<QString> libraryMessage(const std::exception_ptr& error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const LibraryError& failure) {
        return failure.message();
    } catch (...) {
    }
    return std::nullopt;
}

// Keeps the directory's own order, which the comparisons below rely on.
std::vector<QString> groupIDs(const CatalogDirectory& directory)
{
    std::vector<QString> ids;
    for (const CatalogGroup& group : directory.groups()) {
        ids.push_back(group.id);
    }
    return ids;
}

class DirectoryIndexTest : public SiteClientTest {};

} // namespace

// Checks a whole crawl: the site's groups keep their order and issues, and issue 109 lands in an
// added last group, "other". Folk is read up to page 3, with no request for a page 4 to find its
// end.
TEST_F(DirectoryIndexTest, TheFixtureSiteIsCrawledIntoItsTable)
{
    const auto client = makeClient();
    const CatalogDirectory directory = runTask(client->refreshDirectoryIndex({}));
    EXPECT_EQ(groupIDs(directory), (std::vector<QString>{q("Folk"), q("Rock"), q("Jazz"), q("other")}));
    for (const auto& group : site.table().groups) {
        EXPECT_EQ(directory.collectionIDs(group.id), group.issueIDs) << group.id.toStdString();
    }
    EXPECT_EQ(directory.collectionIDs(q("other")), std::vector<QString>{q("109")});
    EXPECT_EQ(directory.sections().back().group.title, q("其他"));
    EXPECT_EQ(directory.pageSize(), 10);
    EXPECT_EQ(directory.capturedAt(), testStart);
    EXPECT_EQ(directory.collection(q("101"))->title, q("Vol. 101 晨雾 & 村庄"));
    EXPECT_EQ(site.requestCount(q("/music/Folk/3")), 1);
    EXPECT_EQ(site.requestCount(q("/music/Folk/4")), 0);

    // Published, and stored for the next client.
    EXPECT_EQ(groupIDs(runTask(client->directoryIndex({}))), groupIDs(directory));
    // A second client gets the same directory from storage. Its capture date equals the test's
    // start time, so it counts as new and no background refresh begins.
    const auto next = makeClient();
    EXPECT_EQ(runTask(next->directoryIndex({})).collectionIDs(), directory.collectionIDs());
    EXPECT_FALSE(next->isRefreshingInBackgroundForTest());
}

// A crawl must not publish a partial or shifting directory. Each half changes the site's table and
// expects its own message, and at the end the client still has no active directory.
TEST_F(DirectoryIndexTest, CrawlsFailOnIncompleteOrMovingListings)
{
    IndieSiteTable withoutAll = site.table();
    withoutAll.listsAll = false;
    site.setTable(withoutAll);
    const auto client = makeClient();
    EXPECT_EQ(libraryMessage(failureOf(client->refreshDirectoryIndex({}))), q("歌单还没加载完整，请稍后重试"));
    // The missing full listing is noticed after a single request, before any group's pages are
    // fetched.
    EXPECT_EQ(site.requestCount(), 1);

    IndieSiteTable moved = site.table();
    moved.listsAll = true;
    site.setTable(moved);
    // Page 2 of Folk shows an issue of page 1 again, as when the listing moved.
    site.setPage(q("/music/Folk/2"), ferrotune::testing::IndieSitePages::listing(moved, q("Folk"), 1)->toUtf8());
    EXPECT_EQ(libraryMessage(failureOf(client->refreshDirectoryIndex({}))), q("歌单正在更新，请稍后重试"));
    EXPECT_FALSE(client->activeDirectoryForTest());
}

// At one issue a page, the 1000 issues overall, Wide's 1000 and Narrow's 49 come to 2049 listing
// pages, one more than the limit in the test's name.
TEST_F(DirectoryIndexTest, ACrawlNeedingMoreThan2048ListingPagesFails)
{
    IndieSiteTable table;
    table.issuesPerPage = 1;
    ferrotune::testing::IndieSiteGroup wide{q("Wide"), q("Wide"), {}};
    for (int index = 1; index <= 1000; ++index) {
        table.issues.push_back({QString::number(index), QStringLiteral("Vol. %1").arg(index), {}});
        wide.issueIDs.push_back(QString::number(index));
    }
    ferrotune::testing::IndieSiteGroup narrow{q("Narrow"), q("Narrow"), {}};
    narrow.issueIDs.assign(wide.issueIDs.begin(), wide.issueIDs.begin() + 49);
    table.groups = {wide, narrow};
    site.setTable(table);
    const auto client = makeClient(false);
    // Over two thousand pages: the deadline only catches a hang, a sanitizer
    // build on a busy machine needs minutes.
    EXPECT_EQ(libraryMessage(failureOf(client->refreshDirectoryIndex({}), std::chrono::seconds(600))),
              q("歌单暂时加载不了，请稍后重试"));
    // The limit has to stop the crawl itself, not just fail it at the end, so the number of
    // requests is bounded too.
    EXPECT_LE(site.requestCount(), 2049);
}

// With no stored row, the first load answers from the shipped directory without waiting for the
// site, and a refresh goes on behind it.
TEST_F(DirectoryIndexTest, WithNothingStoredTheShippedDirectoryServesAndIsRefreshedInBackground)
{
    // The refresh fails on the root page, so the shipped ids are still expected after it has
    // ended.
    site.setFault(q("/"), Fault::serverError);
    // An empty file under the old name is planted to show that loading the directory removes it.
    QFile legacy(pageFile("directory-v2.json"));
    ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
    legacy.close();
    const auto client = makeClient();
    const CatalogDirectory directory = runTask(client->directoryIndex({}));
    EXPECT_EQ(directory.collectionIDs(), IndieCatalogClient::bundledDirectory().collectionIDs());
    EXPECT_FALSE(QFile::exists(pageFile("directory-v2.json")));
    EXPECT_TRUE(client->isRefreshingInBackgroundForTest());
    // The second load comes after the failed refresh has ended, and shows that the failure did not
    // take away the directory already served.
    EXPECT_TRUE(waitUntil([&] { return !client->isRefreshingInBackgroundForTest(); }));
    EXPECT_EQ(runTask(client->directoryIndex({})).collectionIDs(), directory.collectionIDs());
}

// A row dated 60 seconds after the clock is passed over for the shipped directory. One dated an
// hour before it is used, and is new enough to start no refresh.
TEST_F(DirectoryIndexTest, AStoredDirectoryIsUsedUnlessDatedAhead)
{
    storeDirectory(testStart.addSecs(60));
    EXPECT_EQ(runTask(makeClient()->directoryIndex({})).collectionIDs(),
              IndieCatalogClient::bundledDirectory().collectionIDs());

    storeDirectory(testStart.addSecs(-3600));
    const auto client = makeClient();
    EXPECT_EQ(runTask(client->directoryIndex({})).collectionIDs(), std::vector<QString>{q("900")});
    EXPECT_FALSE(client->isRefreshingInBackgroundForTest());
}

// Each row goes through a new client, and the ids tell whether it was read: "900" when used, the
// shipped ones when ignored.
TEST_F(DirectoryIndexTest, AStoredRowIsReadInTheStoredFormOrIgnored)
{
    // Refreshes of the shipped directory fail, so no crawl replaces a row.
    site.setFault(q("/"), Fault::serverError);
    // Left open after a comma, so that each case adds its own page size and closing brace.
    const QByteArray head = R"({"capturedAt":"2026-03-01T11:00:00Z","collections":[{"id":"900","title":"Stored"}],)"
                            R"("sections":[{"group":{"id":"Folk","title":"民谣"},"collectionIDs":["900"]}],)";
    // Of a repeated key the later value counts, so "x" followed by 10 is accepted. An unknown key
    // is skipped, but its value must still be valid JSON, which [1 2] is not. A page size of 10.5
    // or 0, text after the object, or a date given as a number makes the whole row unusable.
    const struct {
        QByteArray row;
        bool used;
    } cases[] = {
        {head + R"("pageSize":10})", true},
        // Whole numbers written with a fraction, repeated and unknown keys.
        {head + R"("pageSize":10.0})", true},
        {head + R"("pageSize":"x","pageSize":10,"extra":{"a":[null]}})", true},
        {head + R"("pageSize":10.5})", false},
        {head + R"("pageSize":0})", false},
        {head + R"("pageSize":10} trailing)", false},
        {head + R"("pageSize":10,"extra":[1 2]})", false},
        {QByteArray(R"({"capturedAt":794055600,)") + head.mid(head.indexOf(R"("collections")")) + R"("pageSize":10})",
         false},
    };
    const std::vector<QString> stored{q("900")};
    const std::vector<QString> shipped = IndieCatalogClient::bundledDirectory().collectionIDs();
    for (const auto& entry : cases) {
        // The same key is used each time, so every case replaces the row before it. The date of an
        // hour ago is not what decides.
        openStore()->store(entry.row, q("directory-v2"), q("directory"), testStart.addSecs(-3600));
        EXPECT_EQ(runTask(makeClient()->directoryIndex({})).collectionIDs(), entry.used ? stored : shipped)
            << entry.row.toStdString();
    }
}

// A row two days old is still served at once, but it starts a crawl whose result is meant for a
// later client.
TEST_F(DirectoryIndexTest, AnOldStoredDirectoryIsRefreshedInBackgroundForTheNextLoad)
{
    storeDirectory(testStart.addDays(-2));
    const auto client = makeClient();
    EXPECT_EQ(runTask(client->directoryIndex({})).collectionIDs(), std::vector<QString>{q("900")});
    EXPECT_TRUE(client->isRefreshingInBackgroundForTest());
    EXPECT_TRUE(waitUntil([&] { return !client->isRefreshingInBackgroundForTest(); }));
    // The finished crawl does not change the directory under a client already using the old one;
    // only the new client below sees the crawled groups.
    EXPECT_EQ(runTask(client->directoryIndex({})).collectionIDs(), std::vector<QString>{q("900")});
    EXPECT_EQ(groupIDs(runTask(makeClient()->directoryIndex({}))),
              (std::vector<QString>{q("Folk"), q("Rock"), q("Jazz"), q("other")}));
}

// A forced refresh that finds a background one under way waits for it instead of crawling again,
// and unlike the background one alone it makes the result active in this client.
TEST_F(DirectoryIndexTest, AForcedRefreshJoinsTheBackgroundRefreshAndPublishesIt)
{
    storeDirectory(testStart.addDays(-2));
    site.setFault(q("/"), Fault::held);
    const auto client = makeClient();
    runTask(client->directoryIndex({}));
    // Taking the held root request makes sure the background crawl has begun before the forced
    // refresh is started.
    const auto root = site.held().take();
    ASSERT_TRUE(root);
    StartedTask<CatalogDirectory> refresh(client->refreshDirectoryIndex({}));
    site.serve(root);
    ASSERT_TRUE(refresh.wait());
    ASSERT_FALSE(refresh.error());
    EXPECT_EQ(site.requestCount(q("/")), 1);
    EXPECT_EQ(client->activeDirectoryForTest()->collectionIDs(), refresh.value().collectionIDs());
    // Nine collections are the crawled site; the stored directory had only "900".
    EXPECT_EQ(refresh.value().collectionIDs().size(), 9u);
}

// After a clear, callers wait for a crawl and are not given the shipped directory. The first half
// lets that shared crawl finish, the second cancels it halfway.
TEST_F(DirectoryIndexTest, CallersAfterClearingShareOneRebuildThatCancellingEnds)
{
    const auto client = makeClient();
    runTask(client->directoryIndex({}));
    // The shipped directory is old: its background refresh has asked for the
    // root page; clearing ends it.
    ASSERT_TRUE(waitUntil([&] { return site.requestCount(q("/")) == 1; }));
    client->clearCache();
    EXPECT_FALSE(client->isRefreshingInBackgroundForTest());
    // The root is held so that both callers are waiting before the crawl can go on.
    site.setFault(q("/"), Fault::held);
    StartedTask<CatalogDirectory> first(client->directoryIndex({}));
    StartedTask<CatalogDirectory> second(client->directoryIndex({}));
    const auto root = site.held().take();
    ASSERT_TRUE(root);
    site.serve(root);
    ASSERT_TRUE(first.wait() && second.wait());
    EXPECT_FALSE(first.error() || second.error());
    // One request came from the background refresh that clearing ended, the other from the crawl
    // both callers share.
    EXPECT_EQ(site.requestCount(q("/")), 2);
    EXPECT_FALSE(client->requiresRebuildForTest());

    // A second clear, and a cancellation in the middle of the crawl.
    client->clearCache();
    site.clearFault(q("/"));
    site.setFault(q("/music/Rock"), Fault::held);
    StartedTask<CatalogDirectory> third(client->directoryIndex({}));
    StartedTask<CatalogDirectory> fourth(client->directoryIndex({}));
    ASSERT_TRUE(site.held().take());
    // The crawl is now past the root and waiting at Rock. Cancelling ends both callers, stores no
    // row and leaves the rebuild still required, so a partial crawl does not count as done.
    client->cancelPendingRequests();
    ASSERT_TRUE(third.wait() && fourth.wait());
    EXPECT_TRUE(isCancellation(third.error()));
    EXPECT_TRUE(isCancellation(fourth.error()));
    EXPECT_FALSE(openStore()->value(q("directory-v2")));
    EXPECT_TRUE(client->requiresRebuildForTest());
}

// Covers the gap between the end of a crawl and its callers going on. A clear in that gap must win
// for the caller that started the crawl and for the one that joined it.
TEST_F(DirectoryIndexTest, AJoinedRefreshPublishesNothingOnceTheCachesWereCleared)
{
    const auto client = makeClient();
    // Holding Jazz leaves the crawl one answer short of its end, which gives the second caller
    // time to join.
    site.setFault(q("/music/Jazz"), Fault::held);
    StartedTask<CatalogDirectory> starter(client->refreshDirectoryIndex({}));
    const auto last = site.held().take();
    ASSERT_TRUE(last);
    StartedTask<CatalogDirectory> joined(client->refreshDirectoryIndex({}));
    // The rebuild ends, then the caches are cleared before its callers resume.
    client->setRebuildFinishedForTest([&] { client->clearCache(); });
    site.serve(last);
    ASSERT_TRUE(starter.wait() && joined.wait());
    // Both callers end as cancelled although the crawl itself got all its pages, and nothing is
    // left active.
    EXPECT_TRUE(isCancellation(starter.error()));
    EXPECT_TRUE(isCancellation(joined.error()));
    EXPECT_FALSE(client->activeDirectoryForTest());
    EXPECT_TRUE(client->requiresRebuildForTest());
}

// The directory shares its store with the song lists, so it can be pushed out by them. The client
// must then start as if nothing had been stored.
TEST_F(DirectoryIndexTest, AnEvictedDirectoryRowFallsBackToTheShippedOne)
{
    runTask(makeClient()->refreshDirectoryIndex({}));
    const auto store = openStore();
    ASSERT_TRUE(store->value(q("directory-v2")));
    const QByteArray payload = "{\"version\":3}";
    // The added rows are dated 1 to 128 seconds after the start, all later than the directory,
    // which makes it the oldest of 129 rows.
    for (int index = 0; index < 128; ++index) {
        store->store(payload, QStringLiteral("songs:%1").arg(index), q("songs"), testStart.addSecs(index + 1));
    }
    EXPECT_FALSE(store->value(q("directory-v2")));
    const auto client = makeClient();
    EXPECT_EQ(runTask(client->directoryIndex({})).collectionIDs(), IndieCatalogClient::bundledDirectory().collectionIDs());
    EXPECT_TRUE(client->isRefreshingInBackgroundForTest());
}

// A group id is 1 to 64 ASCII letters, digits, hyphens or underscores. Slashes, question marks,
// spaces and letters outside ASCII are refused.
TEST(IndieCatalogClient, GroupIDRule)
{
    const struct {
        const char* id;
        bool valid;
    } cases[] = {{"Folk", true}, {"post-rock_2", true}, {"", false}, {"a/b", false}, {"民谣", false},
                 {"a b", false}, {"a?b", false},
                 // Each end of each range, and the character just outside it.
                 {"a", true}, {"z", true}, {"A", true}, {"Z", true}, {"0", true}, {"9", true}, {"-", true},
                 {"_", true}, {"`", false}, {"{", false}, {"@", false}, {"[", false}, {"/", false}, {":", false}};
    for (const auto& entry : cases) {
        EXPECT_EQ(IndieCatalogClient::validGroupID(q(entry.id)), entry.valid) << entry.id;
    }
    // The longest length accepted and the first one refused.
    EXPECT_TRUE(IndieCatalogClient::validGroupID(QString(64, QLatin1Char('a'))));
    EXPECT_FALSE(IndieCatalogClient::validGroupID(QString(65, QLatin1Char('a'))));
}
