// The directory's large work on the client's worker: the stored directory
// read and decoded, a crawled one encoded and stored, their results back on
// the client's thread under the same rules as before.

#include "HeldWorker.h"
#include "SiteClientFixture.h"

#include <core/catalog/LibraryError.h>
#include <core/texts/CoreTexts.h>

#include <QThread>

#include <stop_token>
#include <utility>
#include <thread>

using namespace ferrotune;
using namespace ferrotune::sitetests;

namespace {

const QString directoryKey = QStringLiteral("directory-v2");

// The directory and the thread its caller went on on.
struct Answer {
    CatalogDirectory directory;
    QThread* thread = nullptr;
};

QCoro::Task<Answer> directoryFrom(std::shared_ptr<IndieCatalogClient> client, std::stop_token stop = {})
{
    const std::weak_ptr<IndieCatalogClient> weak = client;
    client.reset();
    QCoro::Task<CatalogDirectory> loading = weak.lock()->directoryIndex(std::move(stop));
    CatalogDirectory directory = co_await std::move(loading);
    co_return Answer{directory, QThread::currentThread()};
}

QCoro::Task<Answer> refreshedFrom(std::shared_ptr<IndieCatalogClient> client)
{
    QCoro::Task<CatalogDirectory> crawling = client->refreshDirectoryIndex({});
    client.reset();
    CatalogDirectory directory = co_await std::move(crawling);
    co_return Answer{directory, QThread::currentThread()};
}

// The message a refresh failed with and the thread its caller went on on.
QCoro::Task<std::pair<QString, QThread*>> refreshFailure(std::shared_ptr<IndieCatalogClient> client)
{
    QString message = QStringLiteral("no error");
    try {
        QCoro::Task<Answer> refreshing = refreshedFrom(std::move(client));
        co_await std::move(refreshing);
    } catch (const LibraryError& error) {
        message = error.message();
    } catch (...) {
        message = QStringLiteral("another error");
    }
    co_return std::pair<QString, QThread*>(message, QThread::currentThread());
}

std::optional<QDateTime> storedDate(const std::shared_ptr<SQLiteMetadataStore>& store)
{
    const std::optional<QByteArray> row = store->value(directoryKey);
    if (!row) {
        return std::nullopt;
    }
    return decodeCatalogDirectory(*row, {JsonDateForm::iso8601, JsonIntegerForm::wholeNumber}).capturedAt();
}

class DirectoryWorkTest : public SiteClientTest {
protected:
    HeldWorker held;
};

} // namespace

// Both callers wait for one read, made when the worker runs it (the row is
// replaced after the callers asked), and get its directory on their own
// thread once it comes back through the event loop.
TEST_F(DirectoryWorkTest, TheStoredDirectoryIsReadOnTheWorkerOnceAndAnsweredOnTheCallersThread)
{
    storeDirectory(testStart.addSecs(-3600), "900");
    const auto client = makeClient(true, held.worker());
    StartedTask<Answer> first(directoryFrom(client));
    StartedTask<Answer> second(directoryFrom(client));
    ferrotune::testing::drainEvents();
    EXPECT_EQ(held.pending(), 1u);
    EXPECT_FALSE(first.isDone() || second.isDone());
    EXPECT_FALSE(client->activeDirectoryForTest());

    storeDirectory(testStart.addSecs(-1800), "901");
    EXPECT_NE(held.run(), std::this_thread::get_id());
    EXPECT_FALSE(first.isDone() || second.isDone());
    ASSERT_TRUE(first.wait() && second.wait());
    ASSERT_FALSE(first.error() || second.error());
    for (const Answer& answer : {first.value(), second.value()}) {
        EXPECT_EQ(answer.directory.collectionIDs(), std::vector<QString>{q("901")});
        EXPECT_EQ(answer.thread, QThread::currentThread());
    }
    EXPECT_EQ(client->activeDirectoryForTest()->collectionIDs(), std::vector<QString>{q("901")});
    // Published: later callers give the worker nothing more.
    EXPECT_EQ(runTask(directoryFrom(client)).directory.collectionIDs(), std::vector<QString>{q("901")});
    EXPECT_EQ(held.pending(), 0u);
}

// A forced crawl that publishes while the stored row is still being read
// keeps its directory: the older stored one comes back too late to replace it.
TEST_F(DirectoryWorkTest, ACrawlPublishedWhileTheStoredRowIsReadIsNotReplacedByIt)
{
    storeDirectory(testStart.addSecs(-3600), "900");
    const auto client = makeClient(true, held.worker());
    StartedTask<Answer> load(directoryFrom(client));
    StartedTask<Answer> crawl(refreshedFrom(client));
    // The crawl's store is the second job.
    ASSERT_TRUE(waitUntil([&] { return held.pending() == 2; }));
    held.run(1);
    ASSERT_TRUE(crawl.wait());
    ASSERT_FALSE(crawl.error());
    EXPECT_EQ(crawl.value().directory.collectionIDs().size(), 9u);

    // What the load reads is the older directory.
    storeDirectory(testStart.addSecs(-3600), "900");
    held.run(0);
    ASSERT_TRUE(load.wait());
    ASSERT_FALSE(load.error());
    EXPECT_EQ(load.value().directory.collectionIDs(), crawl.value().directory.collectionIDs());
    EXPECT_EQ(client->activeDirectoryForTest()->collectionIDs(), crawl.value().directory.collectionIDs());
}

// Work whose client moved on delivers nothing: a cancellation, a caller's
// own stop, a dropped client. The stopped caller leaves at once; the others
// end when the worker's read comes back, which then touches no freed state.
TEST_F(DirectoryWorkTest, AStoredLoadWhoseClientMovedOnDeliversNothing)
{
    storeDirectory(testStart.addSecs(-3600), "900");
    {
        const auto client = makeClient(true, held.worker());
        std::stop_source stop;
        StartedTask<Answer> stopped(directoryFrom(client, stop.get_token()));
        StartedTask<Answer> cancelled(directoryFrom(client));
        stop.request_stop();
        ASSERT_TRUE(stopped.wait());
        EXPECT_TRUE(isCancellation(stopped.error()));
        client->cancelPendingRequests();
        // A caller after the cancellation reads the row afresh.
        StartedTask<Answer> next(directoryFrom(client));
        EXPECT_EQ(held.pending(), 2u);
        held.run(0);
        ASSERT_TRUE(cancelled.wait());
        EXPECT_TRUE(isCancellation(cancelled.error()));
        EXPECT_FALSE(client->activeDirectoryForTest());
        EXPECT_FALSE(next.isDone());
        held.run(0);
        ASSERT_TRUE(next.wait());
        ASSERT_FALSE(next.error());
        EXPECT_EQ(next.value().directory.collectionIDs(), std::vector<QString>{q("900")});
    }

    auto client = makeClient(true, held.worker());
    const std::weak_ptr<const void> lifetime = client->lifetime();
    StartedTask<Answer> orphaned(directoryFrom(client));
    client.reset();
    ferrotune::testing::drainEvents();
    // The worker's job still holds what it reads with.
    EXPECT_FALSE(lifetime.expired());
    EXPECT_FALSE(orphaned.isDone());
    held.run();
    EXPECT_TRUE(lifetime.expired());
    ASSERT_TRUE(orphaned.wait());
    EXPECT_TRUE(isCancellation(orphaned.error()));
}

// A crawl's directory is stored by the worker, and its callers go on once it
// has been; a cancellation or a clear of the caches that comes while the
// worker still has the store to do keeps it from landing.
TEST_F(DirectoryWorkTest, ACrawledDirectoryIsStoredOnTheWorkerUnlessTheClientMovedOnFirst)
{
    const auto client = makeClient(true, held.worker());
    StartedTask<Answer> crawl(refreshedFrom(client));
    ASSERT_TRUE(waitUntil([&] { return held.pending() == 1; }));
    EXPECT_FALSE(storedDate(openStore()));
    held.run();
    EXPECT_FALSE(crawl.isDone());
    ASSERT_TRUE(crawl.wait());
    ASSERT_FALSE(crawl.error());
    EXPECT_EQ(crawl.value().thread, QThread::currentThread());
    EXPECT_EQ(storedDate(openStore()), testStart);

    const struct {
        const char* name;
        void (IndieCatalogClient::*moveOn)();
        std::optional<QDateTime> stored;
    } cases[] = {
        {"cancelled", &IndieCatalogClient::cancelPendingRequests, testStart},
        {"cleared", &IndieCatalogClient::clearCache, std::nullopt},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        clock.setNow(testStart.addSecs(60));
        StartedTask<Answer> late(refreshedFrom(client));
        ASSERT_TRUE(waitUntil([&] { return held.pending() == 1; }));
        ((*client).*entry.moveOn)();
        held.run();
        ASSERT_TRUE(late.wait());
        EXPECT_TRUE(isCancellation(late.error()));
        EXPECT_EQ(storedDate(openStore()), entry.stored);
    }
}

// A crawl that breaks a rule of the directory (a group of the site takes the
// id the directory keeps for the rest) fails when the worker makes the
// directory: the error comes back on the caller's thread, and nothing is
// stored or published.
TEST_F(DirectoryWorkTest, ADirectoryTheWorkerCannotMakeFailsOnTheCallersThread)
{
    IndieSiteTable table = site.table();
    table.groups.back().id = q("other");
    site.setTable(table);
    const auto client = makeClient(true, held.worker());
    StartedTask<std::pair<QString, QThread*>> crawl(refreshFailure(client));
    ASSERT_TRUE(waitUntil([&] { return held.pending() == 1; }));
    EXPECT_NE(held.run(), std::this_thread::get_id());
    EXPECT_FALSE(crawl.isDone());
    ASSERT_TRUE(crawl.wait());
    EXPECT_EQ(crawl.value().first, texts::core::duplicateGroupID());
    EXPECT_EQ(crawl.value().second, QThread::currentThread());
    EXPECT_FALSE(storedDate(openStore()));
    EXPECT_FALSE(client->activeDirectoryForTest());
}
