/*
 * Checks how a provider loads directories and song lists: sharing loads between callers, paging,
 * refusing bad pages, refreshing stale records and cancelling. The tests drive a scripted source
 * that either answers a request at once through setScript() or holds it until the test answers it,
 * which lets them look at the provider while work is under way. Request counts and offsets show
 * what was really sent, and a manual clock makes cached records stale. Where the contents of the
 * cache matter, a second provider is made, because it starts without the first one's directory
 * snapshot.
 */
#include "RemoteProviderTestSupport.h"

#include <testsupport/CatalogFixtures.h>

#include <algorithm>

namespace ferrotune::testing {
namespace {

using DirectoryRequest = SourceOperation::Directory;
using PageRequest = SourceOperation::SongPage;

// Pages cut from one list as the service would: from the asked offset, at
// most pageSize songs (and never more than asked for).
SourcePayload pageOf(const std::vector<Song>& songs, const SourceSongPageQuery& query, const QString& revision,
                     std::int64_t pageSize = 256)
{
    const auto total = std::int64_t(songs.size());
    // An offset past the end gives an empty page instead of an iterator beyond the list.
    const std::int64_t first = std::min(query.offset, total);
    // The smallest bound wins. With 600 songs and offset 512, both page bounds give 768 and the
    // total gives 600, so 88 songs are returned. With 250 songs, a page size of 100 and offset
    // 100, the page ends at 200 although 256 were asked for.
    const std::int64_t last = std::min({first + query.limit, first + pageSize, total});
    SourceSongPage page;
    page.items.assign(songs.begin() + first, songs.begin() + last);
    page.offset = query.offset;
    page.total = total;
    page.revision = revision;
    return SourcePayload::songPage(std::move(page));
}

const SourceSongPageQuery& queryOf(const SourceRequest& request)
{
    // The request must be a song page request: get() gives null for other kinds, and the result is
    // dereferenced unchecked. Scripts that may see other requests test for this first, as
    // serveSongs() does.
    return request.operation.get<PageRequest>()->query;
}

class RemoteLoadsTest : public RemoteProviderFixture {
protected:
    // Static so that scripts without captures can call it.
    static CatalogDirectory directoryOf(std::vector<QString> ids)
    {
        return makeDirectory({{QStringLiteral("g"), std::move(ids)}});
    }

    // Answers every song page from these lists by collection id.
    void serveSongs(std::map<QString, std::vector<Song>> lists, QString revision = QStringLiteral("r1"),
                    std::int64_t pageSize = 256)
    {
        // The lists are moved into the script, so they outlive this call. A collection missing
        // from them makes at() throw, so a test must list each collection it asks for.
        source.setScript([lists = std::move(lists), revision,
                          pageSize](const SourceRequest& request) -> std::optional<SourcePayload> {
            if (!request.operation.get<PageRequest>()) {
                return std::nullopt;
            }
            const auto& query = queryOf(request);
            return pageOf(lists.at(query.collection.id), query, revision, pageSize);
        });
    }

    std::vector<Song> songsOf(const QString& prefix, int count) { return makeSongs(alpha.id, prefix, count); }
};

TEST_F(RemoteLoadsTest, ConcurrentDirectoryCallsShareOneRequestAndLaterOnesUseTheSnapshot)
{
    const StartedTask<CatalogDirectory> first(provider->directory({}));
    // Started before the first call has its answer, so it has to join that load; the single
    // directory request counted below proves it.
    const StartedTask<CatalogDirectory> second(provider->directory({}));
    ASSERT_TRUE(source.waitForHeld(1));
    source.answerNext(SourcePayload::directory(directoryOf({"c1", "c2"})));
    ASSERT_EQ(outcome(first), "ok");
    ASSERT_EQ(outcome(second), "ok");
    EXPECT_EQ(first.value().collectionIDs(), (std::vector<QString>{"c1", "c2"}));
    EXPECT_EQ(second.value().collectionIDs(), first.value().collectionIDs());
    EXPECT_EQ(source.count<DirectoryRequest>(), 1);
    EXPECT_EQ(source.requests().front().providerID, QStringLiteral("alpha"));

    // Answered from the snapshot: the cache is not even asked.
    const ProviderDiagnostics before = runTask(provider->diagnostics({}));
    EXPECT_EQ(runTask(provider->directory({})).collectionIDs(), first.value().collectionIDs());
    const ProviderDiagnostics after = runTask(provider->diagnostics({}));
    EXPECT_EQ(after.memoryHits, before.memoryHits);
    EXPECT_EQ(after.diskHits, before.diskHits);
    EXPECT_EQ(source.count<DirectoryRequest>(), 1);

    // The snapshot survives cancelPendingRequests, not clearCache.
    runTask(provider->cancelPendingRequests());
    EXPECT_EQ(outcome(provider->directory({})), "ok");
    runTask(provider->clearCache({}));
    // clearCache() dropped both the snapshot and the cached record, so this call has to reach the
    // source, and the count rises to 2.
    const StartedTask<CatalogDirectory> reloaded(provider->directory({}));
    ASSERT_TRUE(source.waitForHeld(1));
    source.answerNext(SourcePayload::directory(directoryOf({"c3"})));
    EXPECT_EQ(outcome(reloaded), "ok");
    EXPECT_EQ(source.count<DirectoryRequest>(), 2);
}

TEST_F(RemoteLoadsTest, AStaleDirectoryIsAnsweredAtOnceAndRefreshedInTheBackground)
{
    source.setScript([](const SourceRequest&) { return SourcePayload::directory(directoryOf({"old"})); });
    runTask(provider->directory({}));
    // Far enough for the stored record to count as stale while still being usable as an answer.
    clock.advance(86400);
    source.setScript(nullptr); // hold everything from now on

    // The first provider would answer from its snapshot and not look at the record's age. A new
    // one has no snapshot and must read the stale record from the cache.
    const auto reader = makeProvider(alpha);
    EXPECT_EQ(runTask(reader->directory({})).collectionIDs(), std::vector<QString>{"old"});
    ASSERT_TRUE(source.waitForHeld(1));
    EXPECT_EQ(reader->refreshesInFlight(), 1);
    // One request filled the cache and the other is the background refresh; the reader already had
    // its answer while that one was held.
    EXPECT_EQ(source.count<DirectoryRequest>(), 2);
    source.answerNext(SourcePayload::directory(directoryOf({"new"})));
    ASSERT_TRUE(waitUntil([&] { return reader->refreshesInFlight() == 0; }));

    // The reader keeps its snapshot; a provider made later finds the fresh
    // record in the file.
    EXPECT_EQ(runTask(reader->directory({})).collectionIDs(), std::vector<QString>{"old"});
    EXPECT_EQ(runTask(makeProvider(alpha)->directory({})).collectionIDs(), std::vector<QString>{"new"});
    EXPECT_EQ(source.count<DirectoryRequest>(), 2);
}

TEST_F(RemoteLoadsTest, SongsArePagedUnderTheFirstPagesRevision)
{
    struct Case {
        int songs;
        std::int64_t pageSize;
        std::vector<std::int64_t> offsets;
    };
    // The next offset follows from the songs received, not from the limit asked for: 250 songs in
    // pages of 100 give offsets 0, 100 and 200, though the limit stays 256. A list of exactly 256
    // needs one request, because the first page already reaches the total and no empty page is
    // fetched to confirm the end.
    const std::vector<Case> cases = {
        {600, 256, {0, 256, 512}},
        {250, 100, {0, 100, 200}},
        {256, 256, {0}},
        {1, 256, {0}},
    };
    for (const Case& c : cases) {
        const QString collection = QStringLiteral("c%1-%2").arg(c.songs).arg(c.pageSize);
        const std::vector<Song> all = songsOf(collection + QStringLiteral("-"), c.songs);
        serveSongs({{collection, all}}, QStringLiteral("rev-7"), c.pageSize);
        // The source keeps the requests of earlier cases, so this marks where the current case
        // begins.
        const std::size_t before = source.requests().size();
        EXPECT_EQ(runTask(provider->songs(makeCollection(collection), {})), all) << c.songs;

        std::vector<std::int64_t> offsets;
        for (std::size_t i = before; i < source.requests().size(); ++i) {
            const SourceSongPageQuery& query = queryOf(source.requests()[i]);
            offsets.push_back(query.offset);
            EXPECT_EQ(query.limit, 256);
            EXPECT_EQ(query.collection, makeCollection(collection));
            // The first page is asked for without a revision, since none is known yet. Later pages
            // name the one the first page reported, which ties the whole list to a single state of
            // the collection.
            EXPECT_EQ(query.revision, i == before ? std::nullopt : std::optional(QStringLiteral("rev-7")));
        }
        EXPECT_EQ(offsets, c.offsets) << c.songs;
    }
    // Every list is now in the cache: asking again sends nothing.
    const std::size_t sent = source.requests().size();
    EXPECT_EQ(runTask(provider->songs(makeCollection(QStringLiteral("c600-256")), {})).size(), 600u);
    EXPECT_EQ(source.requests().size(), sent);
}

TEST_F(RemoteLoadsTest, ARevisionChangeRestartsTheListingOnce)
{
    const std::vector<Song> all = songsOf(QStringLiteral("s"), 600);
    // The revision the service reports on each page it answers, in order.
    const auto serveRevisions = [&](std::vector<QString> revisions) {
        // Held by shared pointer so the script can advance the count although its captures are
        // const.
        auto answered = std::make_shared<std::size_t>(0);
        source.setScript([&all, revisions, answered](const SourceRequest& request) {
            // Once the list runs out, its last revision repeats. The first run below makes five
            // requests with four revisions, and the fifth gets "b" again.
            const QString revision = revisions.at(std::min(*answered, revisions.size() - 1));
            ++*answered;
            return pageOf(all, queryOf(request), revision);
        });
    };
    const auto offsetsSince = [&](std::size_t first) {
        std::vector<std::int64_t> offsets;
        for (std::size_t i = first; i < source.requests().size(); ++i) {
            offsets.push_back(queryOf(source.requests()[i]).offset);
        }
        return offsets;
    };

    // The page at 0 reports "a" and the one at 256 reports "b", so both are dropped. The second
    // listing sees "b" at 0, 256 and 512 and completes.
    serveRevisions({"a", "b", "b", "b"});
    EXPECT_EQ(runTask(provider->songs(makeCollection(QStringLiteral("once")), {})), all);
    EXPECT_EQ(offsetsSince(0), (std::vector<std::int64_t>{0, 256, 0, 256, 512}));

    std::size_t before = source.requests().size();
    // The restart meets a change as well, from "c" to "d". That ends the load with an error after
    // four requests instead of beginning a third listing, so a collection that keeps changing
    // cannot hold a load forever.
    serveRevisions({"a", "b", "c", "d"});
    EXPECT_EQ(outcome(provider->songs(makeCollection(QStringLiteral("twice")), {})), "rejected(snapshotChanged)");
    EXPECT_EQ(offsetsSince(before), (std::vector<std::int64_t>{0, 256, 0, 256}));

    // The service's own "snapshotChanged" counts the same way.
    before = source.requests().size();
    auto answered = std::make_shared<int>(0);
    source.setScript([&all, answered](const SourceRequest& request) {
        // Just the second answer, for offset 256, is the failure. The count then moves past 2, so
        // the restarted listing gets its three pages.
        return ++*answered == 2 ? SourcePayload::failure(SourceFailure::snapshotChanged)
                                : pageOf(all, queryOf(request), QStringLiteral("r"));
    });
    EXPECT_EQ(runTask(provider->songs(makeCollection(QStringLiteral("service")), {})), all);
    EXPECT_EQ(offsetsSince(before), (std::vector<std::int64_t>{0, 256, 0, 256, 512}));
}

TEST_F(RemoteLoadsTest, PagesThatBreakTheRulesFailTheLoad)
{
    const std::vector<Song> three = songsOf(QStringLiteral("s"), 3);
    const auto page = [](std::vector<Song> items, std::int64_t offset, std::int64_t total,
                         QString revision = QStringLiteral("r")) {
        return SourcePayload::songPage(SourceSongPage{std::move(items), offset, total, std::move(revision)});
    };
    const auto slice = [&](std::size_t from, std::size_t to) {
        return std::vector<Song>(three.begin() + std::ptrdiff_t(from), three.begin() + std::ptrdiff_t(to));
    };
    // Still three items, to match the total of 3 in its case, which leaves the repeated identity
    // as the one broken rule.
    std::vector<Song> duplicate = slice(0, 2);
    duplicate.push_back(three[0]);
    Song foreign = makeSong(QStringLiteral("beta"), QStringLiteral("x"));
    Song emptyItem = three[2];
    emptyItem.reference = MediaReference::providerItem(QString());

    struct Case {
        const char* label;
        std::vector<SourcePayload> pages; // answered in turn
        std::string expected;
    };
    // The bad values are chosen so that the rest of the page adds up. For "another offset", three
    // items at offset 1 fit a total of 4, but offset 0 was asked for. For "more items than the
    // total leaves", three items at offset 0 exceed a total of 2.
    const std::vector<Case> cases = {
        {"an empty collection", {page({}, 0, 0)}, "ok"},
        {"pages shorter than asked", {page(slice(0, 1), 0, 3), page(slice(1, 3), 1, 3)}, "ok"},
        {"an empty page with songs to come", {page({}, 0, 5)}, "invalidResponse"},
        {"an empty later page", {page(slice(0, 1), 0, 3), page({}, 1, 3)}, "invalidResponse"},
        {"another offset", {page(slice(0, 3), 1, 4)}, "invalidResponse"},
        {"a total of 10001", {page(slice(0, 3), 0, 10001)}, "invalidResponse"},
        {"a negative total", {page(slice(0, 3), 0, -1)}, "invalidResponse"},
        {"more items than the total leaves", {page(slice(0, 3), 0, 2)}, "invalidResponse"},
        {"an empty revision", {page(slice(0, 3), 0, 3, QString())}, "invalidResponse"},
        {"a revision of 129 bytes", {page(slice(0, 3), 0, 3, QString(129, 'r'))}, "invalidResponse"},
        {"a revision of 128 bytes", {page(slice(0, 3), 0, 3, QString(128, 'r'))}, "ok"},
        {"the total changes between pages", {page(slice(0, 1), 0, 3), page(slice(1, 3), 1, 4)}, "invalidResponse"},
        {"one identity on two pages", {page(slice(0, 2), 0, 3), page({three[0]}, 2, 3)}, "invalidResponse"},
        {"one identity twice in a page", {page(duplicate, 0, 3)}, "invalidResponse"},
        {"a song of another namespace", {page({foreign}, 0, 1)}, "invalidResponse"},
        {"an empty provider item", {page({emptyItem}, 0, 1)}, "invalidResponse"},
        {"not a page", {SourcePayload::success()}, "invalidResponse"},
    };
    int index = 0;
    for (const Case& c : cases) {
        auto answered = std::make_shared<std::size_t>(0);
        source.setScript([&c, answered](const SourceRequest&) { return c.pages.at((*answered)++); });
        // A collection id of its own for each case keeps a list cached by an earlier "ok" case
        // from answering this one.
        const StartedTask<std::vector<Song>> loaded(
            provider->songs(makeCollection(QStringLiteral("c%1").arg(index++)), {}));
        EXPECT_EQ(outcome(loaded), c.expected) << c.label;
        // Shows where the load stopped: a bad first page is not followed by another request, and
        // the cases with two pages did use both.
        EXPECT_EQ(*answered, c.pages.size()) << c.label;
    }

    // 257 songs in one page.
    const std::vector<Song> many = songsOf(QStringLiteral("m"), 257);
    // The total agrees with the number of items, so what is wrong is that 257 songs came back for
    // a limit of 256.
    source.setScript([&](const SourceRequest&) { return page(many, 0, 257); });
    EXPECT_EQ(outcome(provider->songs(makeCollection(QStringLiteral("many")), {})), "invalidResponse");
    // A failed load leaves nothing behind: the next call starts afresh.
    const std::size_t before = source.requests().size();
    EXPECT_EQ(outcome(provider->songs(makeCollection(QStringLiteral("many")), {})), "invalidResponse");
    EXPECT_EQ(source.requests().size(), before + 1);
}

TEST_F(RemoteLoadsTest, BadCollectionArgumentsAreRefusedBeforeAnyRequest)
{
    CatalogCollection longTitle = makeCollection(QStringLiteral("c"));
    longTitle.title = QString(4097, 't');
    CatalogCollection longArtwork = makeCollection(QStringLiteral("c"));
    longArtwork.artworkURL = QString(8193, 'a');
    // The first two break the collection's id, once by length and once by being empty; the others
    // keep a good id and break one other field.
    for (const CatalogCollection& collection :
         {makeCollection(QString(257, 'c')), makeCollection(QString()), longTitle, longArtwork}) {
        EXPECT_EQ(outcome(provider->songs(collection, {})), "invalidResponse");
    }
    EXPECT_TRUE(source.requests().empty());
}

TEST_F(RemoteLoadsTest, SixteenCollectionsLoadAtOnceAndCallersForThemJoin)
{
    std::vector<StartedTask<std::vector<Song>>> loads;
    for (int i = 0; i < 16; ++i) {
        loads.emplace_back(provider->songs(makeCollection(QStringLiteral("c%1").arg(i)), {}));
    }
    EXPECT_EQ(provider->songLoadsInFlight(), 16);
    // Each load asks the service once its cache lookup (on a worker) missed.
    ASSERT_TRUE(waitUntil([&] { return provider->requestsInFlight() == 16; }));

    const StartedTask<std::vector<Song>> seventeenth(provider->songs(makeCollection(QStringLiteral("c16")), {}));
    // Done without events having been processed in between, so the refusal comes before the call
    // waits for anything.
    EXPECT_TRUE(seventeenth.isDone());
    EXPECT_EQ(outcome(seventeenth), "rejected(busy)");
    // Joining a collection that is already loading is allowed at the limit, because it adds a
    // waiter and not a load; both counts stay at 16.
    const StartedTask<std::vector<Song>> joining(provider->songs(makeCollection(QStringLiteral("c3")), {}));
    EXPECT_EQ(provider->songLoadsInFlight(), 16);
    EXPECT_EQ(provider->requestsInFlight(), 16);

    ASSERT_TRUE(source.waitForHeld(1));
    source.answerAll([this](const SourceRequest& request) {
        const SourceSongPageQuery& query = queryOf(request);
        return pageOf(songsOf(query.collection.id + QStringLiteral("-"), 2), query, QStringLiteral("r"));
    });
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(outcome(loads[std::size_t(i)]), "ok");
    }
    ASSERT_EQ(outcome(joining), "ok");
    EXPECT_EQ(joining.value(), songsOf(QStringLiteral("c3-"), 2));
    // Seventeen callers succeeded with sixteen requests, since the two callers for c3 shared one.
    EXPECT_EQ(source.count<PageRequest>(), 16);
    EXPECT_EQ(provider->songLoadsInFlight(), 0);
}

TEST_F(RemoteLoadsTest, ALoadEndsOnlyWhenItsLastWaiterLeaves)
{
    std::stop_source firstStop;
    std::stop_source secondStop;
    const StartedTask<std::vector<Song>> first(
        provider->songs(makeCollection(QStringLiteral("c1")), firstStop.get_token()));
    const StartedTask<std::vector<Song>> second(
        provider->songs(makeCollection(QStringLiteral("c1")), secondStop.get_token()));
    ASSERT_TRUE(source.waitForHeld(1));

    firstStop.request_stop();
    EXPECT_EQ(outcome(first), "cancelled");
    // The first caller is told of its cancellation at once, while the load and its connection stay
    // up for the second.
    EXPECT_EQ(provider->songLoadsInFlight(), 1);
    EXPECT_TRUE(source.held().front().exchange->isConnected());

    secondStop.request_stop();
    EXPECT_EQ(outcome(second), "cancelled");
    EXPECT_EQ(provider->songLoadsInFlight(), 0);
    // The provider's own counts drop as soon as the last caller leaves, but the source learns of
    // the closed connection later, so this has to be waited for.
    EXPECT_TRUE(waitUntil([&] { return !source.held().front().exchange->isConnected(); }));
    EXPECT_EQ(provider->requestsInFlight(), 0);
}

TEST_F(RemoteLoadsTest, AtMostEightRefreshesRunAndOnePerKey)
{
    std::map<QString, std::vector<Song>> lists;
    for (int i = 0; i < 9; ++i) {
        const QString id = QStringLiteral("c%1").arg(i);
        lists[id] = songsOf(id + QStringLiteral("-"), 2);
    }
    serveSongs(lists);
    // Fills the cache while the script still answers. The map is sorted by id, so the loop over
    // stale lists further down asks for c0 first and c8 last.
    for (const auto& [id, songs] : lists) {
        runTask(provider->songs(makeCollection(id), {}));
    }
    clock.advance(86400);
    source.setScript(nullptr);
    const std::size_t before = source.requests().size();

    for (const auto& [id, songs] : lists) {
        EXPECT_EQ(runTask(provider->songs(makeCollection(id), {})), songs) << id.toStdString();
    }
    // Asking for c0 again while its refresh is held still gives the old list and leaves the number
    // of refreshes at 8.
    EXPECT_EQ(runTask(provider->songs(makeCollection(QStringLiteral("c0")), {})), lists.at(QStringLiteral("c0")));
    EXPECT_EQ(provider->refreshesInFlight(), 8);
    EXPECT_EQ(provider->requestsInFlight(), 8);

    // What a refresh fetched is what the next call answers.
    ASSERT_TRUE(source.waitForHeld(1));
    source.answerAll([this](const SourceRequest& request) {
        const SourceSongPageQuery& query = queryOf(request);
        return pageOf(songsOf(query.collection.id + QStringLiteral("-fresh"), 1), query, QStringLiteral("r2"));
    });
    ASSERT_TRUE(waitUntil([&] { return provider->refreshesInFlight() == 0; }));
    // Nine stale lists were read but eight requests went out: c8 came last, found eight refreshes
    // running and was answered without one. The count is taken before c8 is asked for again below,
    // since that call finds a stale record once more.
    EXPECT_EQ(source.requests().size(), before + 8);
    EXPECT_EQ(runTask(provider->songs(makeCollection(QStringLiteral("c0")), {})),
              songsOf(QStringLiteral("c0-fresh"), 1));
    EXPECT_EQ(runTask(provider->songs(makeCollection(QStringLiteral("c8")), {})), lists.at(QStringLiteral("c8")));
}

TEST_F(RemoteLoadsTest, CancelPendingRequestsEndsTheRefreshesAndTheirStores)
{
    serveSongs({{QStringLiteral("c1"), songsOf(QStringLiteral("old-"), 2)}});
    runTask(provider->songs(makeCollection(QStringLiteral("c1")), {}));
    clock.advance(86400);
    source.setScript(nullptr);
    // The stale list is returned while its refresh is held at the source, which leaves a
    // background fetch for the cancellation to catch.
    EXPECT_EQ(runTask(provider->songs(makeCollection(QStringLiteral("c1")), {})), songsOf(QStringLiteral("old-"), 2));
    ASSERT_TRUE(source.waitForHeld(1));
    EXPECT_EQ(provider->refreshesInFlight(), 1);

    runTask(provider->cancelPendingRequests());
    EXPECT_EQ(provider->refreshesInFlight(), 0);
    EXPECT_EQ(provider->requestsInFlight(), 0);
    // A late answer lands nowhere.
    source.answerAll([this](const SourceRequest& request) {
        return pageOf(songsOf(QStringLiteral("new-"), 2), queryOf(request), QStringLiteral("r2"));
    });
    // Gives the late answer time to arrive and be handled; checking at once could pass before a
    // wrong store had happened.
    drainEvents(std::chrono::milliseconds(20));
    // Asks through a new provider, so the old list can come from nowhere but the shared cache,
    // which shows that the cancelled refresh did not overwrite the record.
    EXPECT_EQ(runTask(makeProvider(alpha)->songs(makeCollection(QStringLiteral("c1")), {})),
              songsOf(QStringLiteral("old-"), 2));
}

} // namespace
} // namespace ferrotune::testing
