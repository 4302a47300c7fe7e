// The cache's file is touched on its executor alone, one piece of work at a
// time, and leases and clears keep their order whoever calls.

#include <runtime/support/Clock.h>
#include <service-client/cache/ClientMetadataCache.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

using FileWork = ClientMetadataCache::FileWork;

const QString kAlpha = QStringLiteral("alpha");

ClientCacheKey songsKey(const QString& collection)
{
    return ClientCacheKey{kAlpha, QStringLiteral("digest:songs:") + collection,
                          SourceTestCatalogue::sampleProvider(kAlpha).descriptor};
}

ClientCacheValue songsValue(const QString& prefix)
{
    return ClientCacheValue::songs(makeSongs(kAlpha, prefix, 2));
}

// What the executor did: each piece of work, its thread and how many ran at
// once. While closed, the gate holds every piece of work off the main thread
// as it begins (work on the main thread is only noted: waiting there would
// hang the test).
struct Executor {
    void begin(FileWork work)
    {
        const int running = ++inFlight;
        {
            const std::lock_guard guard(lock);
            mostAtOnce = std::max(mostAtOnce, running);
            seen.push_back({work, QThread::currentThread()});
        }
        while (QThread::currentThread() != main && !open.load()) {
            QThread::yieldCurrentThread();
        }
        --inFlight;
    }
    std::vector<std::pair<FileWork, QThread*>> works()
    {
        const std::lock_guard guard(lock);
        return seen;
    }

    QThread* const main = QThread::currentThread();
    std::atomic<bool> open{true};
    std::atomic<int> inFlight{0};
    std::mutex lock;
    std::vector<std::pair<FileWork, QThread*>> seen;
    int mostAtOnce = 0;
};

class ClientMetadataCacheExecutorTest : public ::testing::Test {
protected:
    ClientMetadataCacheExecutorTest() : configuration(QStringLiteral("https://source.example"),
                                                        QStringLiteral("token-of-the-executor-tests-0123456789abcdef"))
    {
    }

    std::shared_ptr<ClientMetadataCache> makeCache(const std::shared_ptr<Executor>& executor = {})
    {
        auto cache = std::make_shared<ClientMetadataCache>(configuration, home.path() + QStringLiteral("/caches"),
                                                           ClientCacheLimits::standard(), clock);
        if (executor) {
            cache->setFileWorkObserver([executor](FileWork work) { executor->begin(work); });
        }
        return cache;
    }

    void TearDown() override { executor->open = true; }

    IsolatedHome home;
    ManualClock clock;
    SourceConnectionConfiguration configuration;
    std::shared_ptr<Executor> executor = std::make_shared<Executor>();
};

TEST_F(ClientMetadataCacheExecutorTest, TheFileIsOpenedReadWrittenClearedAndClosedOffTheCallersThreadsOneAtATime)
{
    auto cache = makeCache(executor);
    std::vector<StartedTask<void>> stores;
    std::vector<StartedTask<ClientCacheLookup>> lookups;
    for (int i = 0; i < 8; ++i) {
        const QString name = QString::number(i);
        stores.emplace_back(ClientMetadataCache::storeInBackground(cache, songsValue(name), songsKey(name), 0,
                                                                   i % 2 == 0, {}));
        lookups.emplace_back(ClientMetadataCache::lookupInBackground(cache, songsKey(QStringLiteral("x") + name)));
    }
    // Callers on threads of their own, waiting for their answers.
    std::vector<std::thread> callers;
    std::vector<std::thread::id> callerIDs;
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([cache, i] {
            const QString name = QStringLiteral("t") + QString::number(i);
            cache->store(songsValue(name), songsKey(name), 0, false);
            static_cast<void>(cache->lookup(songsKey(name)));
        });
        callerIDs.push_back(callers.back().get_id());
    }
    StartedTask<void> clearing(ClientMetadataCache::clearInBackground(cache, QStringLiteral("beta")));
    for (auto& caller : callers) {
        caller.join();
    }
    ASSERT_TRUE(clearing.wait());
    for (const auto& task : stores) {
        ASSERT_TRUE(task.wait());
    }
    for (const auto& task : lookups) {
        ASSERT_TRUE(task.wait());
        EXPECT_FALSE(task.value().record);
    }
    EXPECT_TRUE(cache->lookup(songsKey(QStringLiteral("t1"))).record);

    // Dropped on the main thread: the file closes behind, on the executor.
    cache.reset();
    ASSERT_TRUE(waitUntil([&] {
        const auto works = executor->works();
        return !works.empty() && works.back().first == FileWork::close;
    }));
    const auto works = executor->works();
    for (FileWork kind : {FileWork::lookup, FileWork::store, FileWork::clear, FileWork::close}) {
        EXPECT_TRUE(std::any_of(works.begin(), works.end(), [&](const auto& work) { return work.first == kind; }))
            << "no work of kind " << int(kind);
    }
    for (const auto& [work, thread] : works) {
        EXPECT_NE(thread, QThread::currentThread()) << "work of kind " << int(work) << " ran on the main thread";
    }
    EXPECT_EQ(executor->mostAtOnce, 1);

    // Closed: the folder can go, and a new cache there starts empty. The
    // close is noted as it begins; SQLite may still be taking its journal
    // away while the folder is removed, so the removal is tried again.
    ASSERT_TRUE(waitUntil([&] { return QDir(home.path() + QStringLiteral("/caches")).removeRecursively(); }));
    auto reopened = makeCache();
    EXPECT_FALSE(reopened->lookup(songsKey(QStringLiteral("t1"))).record);
    reopened->store(songsValue(QStringLiteral("n")), songsKey(QStringLiteral("n")), 0, false);
    EXPECT_TRUE(makeCache()->lookup(songsKey(QStringLiteral("n"))).record);
}

// Each case holds the executor, queues its steps from the main thread, lets
// the executor go, then reads both tiers and the file through a new cache.
TEST_F(ClientMetadataCacheExecutorTest, LeasesAndClearsKeepTheirOrderWhileTheFileWaits)
{
    struct Case {
        const char* name;
        // Whether the store's lease is taken after the clear.
        bool leaseAfterClear;
        bool inMemory;
        bool expectKept;
    };
    const Case cases[] = {
        {"a store queued before a clear under an older lease lands nowhere", false, true, false},
        {"a store queued before a clear, for the file only, lands nowhere", false, false, false},
        {"a store under a lease taken after the clear lands in both tiers", true, true, true},
        {"a store for the file only under a lease taken after the clear survives it", true, false, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = makeCache(executor);
        const ClientCacheKey key = songsKey(QString::number(++round));
        cache->store(songsValue(QStringLiteral("old")), key, 0, false);

        executor->open = false;
        // Held on the executor while the rest is queued behind it.
        StartedTask<ClientCacheLookup> reading(ClientMetadataCache::lookupInBackground(cache, key));
        auto store = [&] {
            return StartedTask<void>(ClientMetadataCache::storeInBackground(
                cache, songsValue(QStringLiteral("new")), key, cache->generation(kAlpha), c.inMemory, {}));
        };
        std::vector<StartedTask<void>> queued;
        if (!c.leaseAfterClear) {
            queued.push_back(store());
        }
        queued.emplace_back(ClientMetadataCache::clearInBackground(cache, kAlpha));
        if (c.leaseAfterClear) {
            queued.push_back(store());
        }
        EXPECT_FALSE(reading.isDone());
        executor->open = true;
        ASSERT_TRUE(reading.wait());
        for (const auto& task : queued) {
            ASSERT_TRUE(task.wait());
        }

        // The lookup began before the clear: the old row, under the old
        // lease, and no memory copy of it.
        ASSERT_TRUE(reading.value().record);
        EXPECT_EQ(reading.value().record->value.get<ClientCacheValue::Songs>()->songs.front().title,
                  makeSongs(kAlpha, QStringLiteral("old"), 2).front().title);
        EXPECT_EQ(reading.value().lease, 0u);
        EXPECT_EQ(cache->memoryEntryCount(), c.expectKept && c.inMemory ? 1 : 0);
        const ClientCacheLookup now = cache->lookup(key);
        EXPECT_EQ(now.record.has_value(), c.expectKept);
        EXPECT_EQ(makeCache()->lookup(key).record.has_value(), c.expectKept);
        if (now.record) {
            EXPECT_EQ(now.record->value.get<ClientCacheValue::Songs>()->songs.front().title,
                      makeSongs(kAlpha, QStringLiteral("new"), 2).front().title);
        }
    }
}

// A connection's cache made again while the last one still closes its file
// reads the file after that close, never beside it.
TEST_F(ClientMetadataCacheExecutorTest, ACacheMadeAgainForItsDirectoryQueuesBehindTheLastOnesClose)
{
    const ClientCacheKey key = songsKey(QStringLiteral("c"));
    auto first = makeCache(executor);
    first->store(songsValue(QStringLiteral("s")), key, 0, false);
    executor->open = false;
    first.reset();
    // The close is held on the executor.
    ASSERT_TRUE(waitUntil([&] { return executor->works().size() == 2; }));

    auto second = makeCache(executor);
    StartedTask<ClientCacheLookup> reading(ClientMetadataCache::lookupInBackground(second, key));
    executor->open = true;
    ASSERT_TRUE(reading.wait());
    EXPECT_TRUE(reading.value().record);
    std::vector<FileWork> order;
    for (const auto& work : executor->works()) {
        order.push_back(work.first);
    }
    EXPECT_EQ(order, (std::vector<FileWork>{FileWork::store, FileWork::close, FileWork::lookup}));
    EXPECT_EQ(executor->mostAtOnce, 1);
}

} // namespace
