/*
 * Exercises the metadata cache's two tiers, memory and an SQLite file, mostly through its
 * synchronous calls. A lookup hands out a lease for the key's scope, a store gives it back, and a
 * clear or invalidation in between makes that store land nowhere. The fixture can make several
 * caches over one folder; a new one starts with empty memory, so what it finds first comes from
 * the file. Where a test needs a row that a store would refuse to write, it puts the text into the
 * file directly and looks at what a lookup makes of it. The hit counters belong to one cache
 * object and tell which tier answered.
 */
#include <runtime/support/Clock.h>
#include <runtime/json/Json.h>
#include <io/storage/SQLiteMetadataStore.h>
#include <service-client/cache/ClientMetadataCache.h>
#include <service-protocol/messages/SourceServiceProtocol.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

// Named here because the directory test needs the same text to work out the expected digest and to
// check that the path does not contain it.
const QString kToken = QStringLiteral("token-of-the-cache-tests-0123456789abcdef");

ProviderDescriptor descriptorOf(const QString& id)
{
    return SourceTestCatalogue::sampleProvider(id).descriptor;
}

ClientCacheKey songsKey(const QString& provider, const QString& collection)
{
    // Built by hand instead of through ClientCacheKey::provider. The ":songs:" part and the
    // descriptor are both required: a songs value under a key that lacks either is refused.
    return ClientCacheKey{provider, QStringLiteral("digest:songs:") + collection, descriptorOf(provider)};
}

ClientCacheKey directoryKey(const QString& provider)
{
    // A directory value needs the descriptor as well; without it, the row is refused on store and
    // dropped on lookup.
    return ClientCacheKey{provider, QStringLiteral("digest:directory"), descriptorOf(provider)};
}

ClientCacheValue songsValue(const QString& provider, const QString& prefix, int count = 2)
{
    // The prefix ends up in the songs' item IDs ("s2-" gives "s2-1" first), so a test can tell
    // which store a record came from.
    return ClientCacheValue::songs(makeSongs(provider, prefix, count));
}

// Manifests made here differ only in the default ID, which is how a test recognises the one it
// reads back.
ClientCacheValue manifestValue(std::optional<QString> defaultID = QStringLiteral("alpha"))
{
    SourceTestCatalogue catalogue = SourceTestCatalogue::sample();
    catalogue.defaultID = defaultID;
    return ClientCacheValue::manifest(catalogue.manifest());
}

std::optional<QString> defaultIDOf(const ClientCacheLookup& lookup)
{
    const auto* manifest = lookup.record ? lookup.record->value.get<ClientCacheValue::Manifest>() : nullptr;
    return manifest ? manifest->manifest.defaultID : std::optional<QString>(QStringLiteral("<none>"));
}

// A lookup in the background and the thread it came back on.
QCoro::Task<std::pair<ClientCacheLookup, QThread*>> lookupFrom(std::shared_ptr<ClientMetadataCache> cache,
                                                               ClientCacheKey key)
{
    ClientCacheLookup found = co_await ClientMetadataCache::lookupInBackground(std::move(cache), std::move(key));
    // The thread is read after the await, so it is the one on which the coroutine resumed, not the
    // one that did the file's work.
    co_return std::pair<ClientCacheLookup, QThread*>(std::move(found), QThread::currentThread());
}

class ClientMetadataCacheTest : public ::testing::Test {
protected:
    ClientMetadataCacheTest() : configuration(QStringLiteral("https://source.example"), kToken) {}

    std::unique_ptr<ClientMetadataCache> makeCache(ClientCacheLimits limits = ClientCacheLimits::standard())
    {
        // Configuration, folder and clock are the same on each call, so a second cache acts as a
        // restart of the first, even while the first is still alive.
        return std::make_unique<ClientMetadataCache>(configuration, home.path() + QStringLiteral("/caches"), limits,
                                                     clock);
    }

    // The same file, reached directly.
    SQLiteMetadataStore rows(const ClientMetadataCache& cache) const
    {
        // A second connection to the cache's own file, used to plant rows and to see whether a
        // lookup has deleted them.
        return SQLiteMetadataStore(cache.directory(), 256, 134217728, 16777216);
    }

    // Writes a row of the test's own into the cache's file. The last cache
    // of the folder closes the file on its executor after the cache is gone,
    // and that close may hold the file longer than a writer waits for it
    // (SQLiteMetadataStore::busyTimeoutMilliseconds), so a write that finds
    // the file busy is tried again.
    bool writeRow(SQLiteMetadataStore& store, const QByteArray& text, const ClientCacheKey& key)
    {
        // The row's key, scope and date come from the cache key and the clock, whatever the text
        // says, so a test can make the text disagree with the row that holds it.
        return ferrotune::testing::waitUntil(
            [&] { return store.store(text, key.entryKey(), key.scope, clock.now()); });
    }

    IsolatedHome home;
    // Time moves only when a test advances it, so a stored date can be compared with now() for
    // equality.
    ManualClock clock;
    SourceConnectionConfiguration configuration;
};

TEST_F(ClientMetadataCacheTest, StoresInBothTiersAndReadsTheFileAfterARestart)
{
    auto cache = makeCache();
    const ClientCacheKey key = songsKey(QStringLiteral("alpha"), QStringLiteral("c1"));
    // A miss also returns a lease, which the store below passes back to show that nothing was
    // cleared in between.
    ClientCacheLookup miss = cache->lookup(key);
    EXPECT_FALSE(miss.record);
    EXPECT_FALSE(miss.isStale);
    cache->store(songsValue(QStringLiteral("alpha"), QStringLiteral("s")), key, miss.lease, true);

    const ClientCacheLookup hit = cache->lookup(key);
    ASSERT_TRUE(hit.record);
    EXPECT_EQ(hit.record->key, key.entryKey());
    EXPECT_EQ(hit.record->scope, QStringLiteral("alpha"));
    EXPECT_EQ(hit.record->storedAt, clock.now());
    EXPECT_EQ(hit.record->value.get<ClientCacheValue::Songs>()->songs.size(), 2u);
    // The earlier miss counts as a hit in neither tier.
    EXPECT_EQ(cache->memoryHits(), 1);
    EXPECT_EQ(cache->diskHits(), 0);

    auto restarted = makeCache();
    ASSERT_TRUE(restarted->lookup(key).record);
    // The first lookup read the file and left a copy in memory, which answers this one; hence one
    // hit in each tier below.
    ASSERT_TRUE(restarted->lookup(key).record);
    EXPECT_EQ(restarted->diskHits(), 1);
    EXPECT_EQ(restarted->memoryHits(), 1);
}

// The forms large records take: the file's work on a worker, the answer on
// the calling thread, and a clear that overlaps a store leaves no row behind
// whichever of the two runs first.
TEST_F(ClientMetadataCacheTest, BackgroundLookupsAndStoresKeepTheTiersAndTheLeases)
{
    // The background calls take shared ownership of the cache, so the unique pointer from
    // makeCache is turned into a shared one.
    const std::shared_ptr<ClientMetadataCache> cache = makeCache();
    const ClientCacheKey key = songsKey(QStringLiteral("alpha"), QStringLiteral("c1"));
    const auto [miss, missThread] = runTask(lookupFrom(cache, key));
    EXPECT_FALSE(miss.record);
    runTask(ClientMetadataCache::storeInBackground(cache, songsValue(QStringLiteral("alpha"), QStringLiteral("s")),
                                                   key, miss.lease, false, {}));
    // The store was for the file only, so the next lookup has to be a disk hit.
    EXPECT_EQ(cache->memoryEntryCount(), 0);

    const auto [read, readThread] = runTask(lookupFrom(cache, key));
    ASSERT_TRUE(read.record);
    EXPECT_EQ(read.record->value.get<ClientCacheValue::Songs>()->songs.size(), 2u);
    // The answer comes back on the thread that asked, although the file is read elsewhere.
    EXPECT_EQ(readThread, QThread::currentThread());
    EXPECT_EQ(cache->diskHits(), 1);
    EXPECT_TRUE(runTask(lookupFrom(cache, key)).first.record);
    EXPECT_EQ(cache->memoryHits(), 1);

    // The clear comes at a different point of the store's work each round
    // (a large list takes a few milliseconds to check and encode).
    const ClientCacheValue large = songsValue(QStringLiteral("alpha"), QStringLiteral("s"), 2000);
    // The pause grows by 500 microseconds a round, from 0 to 9.5 ms, to move the clear across the
    // store's checking, encoding and writing.
    for (int round = 0; round < 20; ++round) {
        // Read anew each round, because the clear of the round before made the older lease
        // worthless.
        const std::uint64_t lease = cache->generation(QStringLiteral("alpha"));
        // A QCoro task starts running when it is called, so the store is already under way during
        // the sleep, before anything awaits it.
        QCoro::Task<void> storing = ClientMetadataCache::storeInBackground(cache, large, key, lease, true, {});
        std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
        cache->clear(QStringLiteral("alpha"));
        // Awaited only after the clear; the lookups below would prove nothing while the store
        // could still write.
        runTask(std::move(storing));
        EXPECT_FALSE(cache->lookup(key).record) << "round " << round;
        EXPECT_FALSE(makeCache()->lookup(key).record) << "round " << round;
    }
}

TEST_F(ClientMetadataCacheTest, ARecordTurnsStaleAfterTheFreshness)
{
    auto cache = makeCache();
    // Lease 0 is the generation of a scope that has not been cleared or invalidated, so tests with
    // a new cache can pass it as a literal.
    cache->store(manifestValue(), ClientCacheKey::manifest(), 0, true);
    clock.advance(86399);
    EXPECT_FALSE(cache->lookup(ClientCacheKey::manifest()).isStale);
    clock.advance(1);
    // The limit is inclusive: at an age of 86399 s the record is fresh, at 86400 s, one full day,
    // it is stale.
    EXPECT_TRUE(cache->lookup(ClientCacheKey::manifest()).isStale);
    // From the file as well.
    const ClientCacheLookup fromDisk = makeCache()->lookup(ClientCacheKey::manifest());
    // A stale record is still handed out, only marked. Its age counts from the date kept in the
    // file, not from the moment this cache first read it.
    ASSERT_TRUE(fromDisk.record);
    EXPECT_TRUE(fromDisk.isStale);
}

TEST_F(ClientMetadataCacheTest, ImplausibleRowsAreDeletedAndMissed)
{
    using Edit = std::function<void(Json&)>;
    // The edit changes the encoded record just before it is written. Rows with an empty edit are
    // judged by the value and key themselves. The last field tells both whether the lookup finds a
    // record and whether the row stays in the file.
    struct Case {
        const char* name;
        ClientCacheKey key;
        ClientCacheValue value;
        Edit edit;
        bool kept;
    };
    // The seconds count from 2026-01-01T00:00:00Z, so the labels "59 s ahead" and so on hold only
    // while the manual clock starts at that instant.
    const auto at = [](qint64 seconds) {
        return [seconds](Json& record) {
            record["storedAt"] =
                formatInternetDateTime(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(seconds))
                    .toStdString();
        };
    };
    const ClientCacheKey songs = songsKey(QStringLiteral("alpha"), QStringLiteral("c1"));
    const ClientCacheValue fine = songsValue(QStringLiteral("alpha"), QStringLiteral("s"));
    SourceTestCatalogue atHost = SourceTestCatalogue::sample();
    // A host list may hold plain hosts only; one with a user part makes the whole manifest
    // implausible.
    atHost.providers[0].descriptor.artworkHosts = {QStringLiteral("user@art.alpha.test")};
    // A date up to 60 s ahead of the clock is tolerated and 61 s is not. The other rows break one
    // thing each: the schema, which must be 2, the match of key and scope with the row asked for,
    // the single case in the value, or the fit between value and key.
    const std::vector<Case> cases{
        {"as written", songs, fine, [](Json&) {}, true},
        {"59 s ahead", songs, fine, at(59), true},
        {"60 s ahead", songs, fine, at(60), true},
        {"61 s ahead", songs, fine, at(61), false},
        {"schema 1", songs, fine, [](Json& record) { record["schema"] = 1; }, false},
        {"another key", songs, fine,
         [](Json& record) { record["key"] = std::string("alpha") + '\0' + "digest:songs:c2"; }, false},
        {"another scope", songs, fine, [](Json& record) { record["scope"] = "beta"; }, false},
        {"no date", songs, fine, [](Json& record) { record.erase("storedAt"); }, false},
        {"two cases", songs, fine, [](Json& record) { record["value"]["directory"] = Json::object(); }, false},
        {"songs of another provider", songs, songsValue(QStringLiteral("beta"), QStringLiteral("s")), [](Json&) {},
         false},
        {"songs under a name without :songs:",
         ClientCacheKey{QStringLiteral("alpha"), QStringLiteral("digest:c1"), descriptorOf(QStringLiteral("alpha"))},
         fine, [](Json&) {}, false},
        {"directory without a descriptor",
         ClientCacheKey{QStringLiteral("alpha"), QStringLiteral("digest:directory"), std::nullopt},
         ClientCacheValue::directory(*SourceTestCatalogue::sampleProvider(QStringLiteral("alpha")).directory),
         [](Json&) {}, false},
        {"directory with a descriptor", directoryKey(QStringLiteral("alpha")),
         ClientCacheValue::directory(*SourceTestCatalogue::sampleProvider(QStringLiteral("alpha")).directory),
         [](Json&) {}, true},
        {"manifest with an artwork host holding @", ClientCacheKey::manifest(),
         ClientCacheValue::manifest(atHost.manifest()), [](Json&) {}, false},
    };
    for (const Case& c : cases) {
        // A new cache for each case, since several cases share one key and a memory copy from an
        // earlier case would answer in place of the row under test.
        auto cache = makeCache();
        // Encoded here and written past the cache, because its store would refuse some of these
        // values and no row would reach the lookup.
        Json record = encodeJson(ClientCacheRecord(c.key.entryKey(), c.key.scope, clock.now(), c.value),
                                 SourceServiceProtocol::codingOptions());
        c.edit(record);
        SQLiteMetadataStore store = rows(*cache);
        ASSERT_TRUE(writeRow(store, serializeJson(record), c.key)) << c.name;
        const ClientCacheLookup lookup = cache->lookup(c.key);
        EXPECT_EQ(lookup.record.has_value(), c.kept) << c.name;
        // Holds for the dropped rows too: without a record there is nothing to be stale.
        EXPECT_FALSE(lookup.isStale) << c.name;
        // A bad row is deleted by the lookup that meets it, so later lookups do not have to read
        // and reject it again.
        EXPECT_EQ(store.value(c.key.entryKey()).has_value(), c.kept) << c.name;
        store.clear();
    }
    auto cache = makeCache();
    SQLiteMetadataStore store = rows(*cache);
    ASSERT_TRUE(writeRow(store, "not json", songs));
    // Made before the lookup, so that the line the lookup writes is captured.
    LogCapture log;
    EXPECT_FALSE(cache->lookup(songs).record);
    EXPECT_FALSE(store.value(songs.entryKey()));
    // The row that could not be read is named in the log.
    const QStringList lines = LogCapture::lines();
    // The line carries the key's name without its scope, followed by a reason whose wording is
    // left open here.
    EXPECT_EQ(lines.filter(QStringLiteral("cached row of \"digest:songs:c1\" dropped: ")).size(), 1)
        << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ClientMetadataCacheTest, RowsAreReadByTheRulesOfTheTreeCodings)
{
    // The row's own text, edited where the tree holds no such text: repeated
    // keys (the last counts), escapes, unknown keys, text after the record.
    const ClientCacheKey songs = songsKey(QStringLiteral("alpha"), QStringLiteral("c1"));
    // A real record as the cache would write it, so each case differs from a good row only in the
    // text spliced in.
    const QByteArray written = serializeJson(encodeJson(
        ClientCacheRecord(songs.entryKey(), songs.scope, clock.now(), songsValue(QStringLiteral("alpha"), QStringLiteral("s"))),
        SourceServiceProtocol::codingOptions()));
    // The bare members can take further ones before or after them: placed before, a repeated key
    // loses to the record's own; placed after, it wins.
    const QByteArray body = written.mid(1, written.size() - 2); // without the outer braces
    const struct {
        const char* name;
        QByteArray text;
        bool kept;
    } cases[] = {
        {"as written", written, true},
        {"a wrong scope, then the right one", R"({"scope":"beta",)" + body + "}", true},
        {"the right scope, then a wrong one", "{" + body + R"(,"scope":"beta"})", false},
        {"unknown keys", R"({"extra":[1,{"x":null}],)" + body + R"(,"more":"\u00e9"})", true},
        {"an escaped key counts as its text", "{" + body + R"(,"sc\u006fpe":"beta"})", false},
        {"an unknown key that is not JSON", "{" + body + R"(,"extra":[1 2]})", false},
        {"a null date", "{" + body + R"(,"storedAt":null})", false},
        {"text after the record", written + "{}", false},
        {"a value without a case", "{" + body + R"(,"value":{"unknown":{}}})", false},
    };
    for (const auto& c : cases) {
        auto cache = makeCache();
        SQLiteMetadataStore store = rows(*cache);
        ASSERT_TRUE(writeRow(store, c.text, songs)) << c.name;
        const ClientCacheLookup lookup = cache->lookup(songs);
        EXPECT_EQ(lookup.record.has_value(), c.kept) << c.name;
        // A row that is kept must also decode to the same songs; the added text may not disturb
        // the value.
        if (lookup.record) {
            const auto* found = lookup.record->value.get<ClientCacheValue::Songs>();
            ASSERT_NE(found, nullptr) << c.name;
            EXPECT_EQ(found->songs, songsValue(QStringLiteral("alpha"), QStringLiteral("s")).get<ClientCacheValue::Songs>()->songs)
                << c.name;
        }
        EXPECT_EQ(store.value(songs.entryKey()).has_value(), c.kept) << c.name;
        store.clear();
    }
}

TEST_F(ClientMetadataCacheTest, AStoreLandsOnlyWithACurrentLease)
{
    auto cache = makeCache();
    const ClientCacheKey key = ClientCacheKey::manifest();
    // Taken from a miss before the invalidation, so it is out of date by the time the store uses
    // it.
    const std::uint64_t before = cache->lookup(key).lease;
    cache->invalidate(QStringLiteral("manifest"));
    cache->store(manifestValue(), key, before, true);
    EXPECT_FALSE(cache->lookup(key).record);
    // A new cache reads the file, which shows that the refused store left no row there either.
    EXPECT_FALSE(makeCache()->lookup(key).record);

    std::stop_source stopped;
    // Stop is requested before the store begins, so the current lease alone is not enough for it
    // to land.
    stopped.request_stop();
    const std::uint64_t after = cache->lookup(key).lease;
    // One invalidation raises the scope's generation by exactly one.
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(cache->generation(QStringLiteral("manifest")), after);
    // Generations are kept per scope, and one that was never touched reads as 0.
    EXPECT_EQ(cache->generation(QStringLiteral("elsewhere")), 0u);
    cache->store(manifestValue(), key, after, true, stopped.get_token());
    EXPECT_FALSE(cache->lookup(key).record);
    // The same lease as for the stopped store: a store that did not land does not use its lease
    // up.
    cache->store(manifestValue(), key, after, true);
    EXPECT_TRUE(cache->lookup(key).record);
}

TEST_F(ClientMetadataCacheTest, ValuesThatBreakTheirKeysRulesAreNotStored)
{
    auto cache = makeCache();
    SourceTestCatalogue atHost = SourceTestCatalogue::sample();
    // A media host with a path is refused, like the artwork host with a user part in the test of
    // implausible rows.
    atHost.providers[1].descriptor.mediaHosts = {QStringLiteral("media.beta.test/path")};
    // In order: songs without ":songs:" in the name, songs and a directory without a descriptor, a
    // manifest with a bad host, and a manifest in its own scope but under another name than its
    // one key.
    const std::vector<std::pair<ClientCacheKey, ClientCacheValue>> refused{
        {ClientCacheKey{QStringLiteral("alpha"), QStringLiteral("digest:c1"), descriptorOf(QStringLiteral("alpha"))},
         songsValue(QStringLiteral("alpha"), QStringLiteral("s"))},
        {ClientCacheKey{QStringLiteral("alpha"), QStringLiteral("digest:songs:c1"), std::nullopt},
         songsValue(QStringLiteral("alpha"), QStringLiteral("s"))},
        {ClientCacheKey{QStringLiteral("alpha"), QStringLiteral("digest:directory"), std::nullopt},
         ClientCacheValue::directory(*SourceTestCatalogue::sampleProvider(QStringLiteral("alpha")).directory)},
        {ClientCacheKey::manifest(), ClientCacheValue::manifest(atHost.manifest())},
        {ClientCacheKey{QStringLiteral("manifest"), QStringLiteral("other"), std::nullopt}, manifestValue()},
    };
    for (const auto& [key, value] : refused) {
        // The lease is current and no stop is requested, so only the rule between key and value
        // can turn the store away.
        cache->store(value, key, 0, true);
        EXPECT_FALSE(cache->lookup(key).record) << key.name.toStdString();
    }
    EXPECT_EQ(rows(*cache).statistics().entries, 0);
}

TEST_F(ClientMetadataCacheTest, TheMemoryTierKeepsTheMostRecentlyUsedRecords)
{
    auto cache = makeCache();
    const QString provider = QStringLiteral("alpha");
    auto key = [&](int n) { return songsKey(provider, QStringLiteral("c%1").arg(n)); };
    // Fills the memory tier to its standard limit of 32 records, with c1 the least recently used.
    for (int n = 1; n <= 32; ++n) {
        cache->store(songsValue(provider, QStringLiteral("s%1-").arg(n)), key(n), 0, true);
    }
    ASSERT_TRUE(cache->lookup(key(1)).record); // the first is now the most recently used
    // The 33rd record pushes one out. Since c1 was just read, that is c2; with eviction by age of
    // storing alone it would be c1.
    cache->store(songsValue(provider, QStringLiteral("s33-")), key(33), 0, true);
    EXPECT_EQ(cache->memoryEntryCount(), 32);
    EXPECT_EQ(cache->memoryHits(), 1);
    ASSERT_TRUE(cache->lookup(key(1)).record);
    EXPECT_EQ(cache->memoryHits(), 2);
    // The second went to the file only.
    const ClientCacheLookup evicted = cache->lookup(key(2));
    ASSERT_TRUE(evicted.record);
    // The ID begins with the prefix given to c2, so the file returned that key's own record.
    EXPECT_EQ(evicted.record->value.get<ClientCacheValue::Songs>()->songs.front().identity.itemID(),
              QStringLiteral("s2-1"));
    // This was the only lookup that needed the file; both of c1 were answered from memory.
    EXPECT_EQ(cache->diskHits(), 1);
}

TEST_F(ClientMetadataCacheTest, AStoreForTheFileOnlyDropsTheMemoryCopy)
{
    auto cache = makeCache();
    const ClientCacheKey key = ClientCacheKey::manifest();
    cache->store(manifestValue(QStringLiteral("alpha")), key, 0, true);
    // The older copy has to leave memory, as lookups ask that tier first and would keep returning
    // "alpha".
    cache->store(manifestValue(QStringLiteral("beta")), key, 0, false);
    EXPECT_EQ(cache->memoryEntryCount(), 0);
    EXPECT_EQ(defaultIDOf(cache->lookup(key)), QStringLiteral("beta"));
    // The one lookup was answered by the file, so "beta" was really written there.
    EXPECT_EQ(cache->diskHits(), 1);
}

TEST_F(ClientMetadataCacheTest, ARecordOverTheEntryLimitIsNotCached)
{
    const QString provider = QStringLiteral("alpha");
    // The larger record's encoded size: a limit of exactly that caches it,
    // one byte less keeps the smaller record stored before it.
    const qsizetype largeBytes =
        encodeJsonBytes(ClientCacheRecord(songsKey(provider, QStringLiteral("c1")).entryKey(), provider, clock.now(),
                                          songsValue(provider, QStringLiteral("large-"), 40)),
                        SourceServiceProtocol::codingOptions())
            .size();
    // "c1" and "c2" are equally long, so the size measured for the first holds for the second. One
    // byte below it the large record is refused and the 2 small songs stay; at exactly that size
    // its 40 songs replace them.
    const struct {
        const char* collection;
        qsizetype entryBytes;
        std::size_t songsKept;
    } cases[] = {
        {"c1", largeBytes - 1, 2},
        {"c2", largeBytes, 40},
    };
    for (const auto& c : cases) {
        ClientCacheLimits limits = ClientCacheLimits::standard();
        limits.entryBytes = c.entryBytes;
        auto cache = makeCache(limits);
        const ClientCacheKey key = songsKey(provider, QString::fromLatin1(c.collection));
        cache->store(songsValue(provider, QStringLiteral("small-"), 2), key, 0, true);
        // When this is too large it is dropped whole: it neither replaces nor removes the smaller
        // record, in memory or in the file.
        cache->store(songsValue(provider, QStringLiteral("large-"), 40), key, 0, true);
        const ClientCacheLookup lookup = cache->lookup(key);
        ASSERT_TRUE(lookup.record) << c.entryBytes;
        EXPECT_EQ(lookup.record->value.get<ClientCacheValue::Songs>()->songs.size(), c.songsKept) << c.entryBytes;
        // Read through a new cache, so the file is checked apart from the memory tier.
        const ClientCacheLookup stored = makeCache(limits)->lookup(key);
        ASSERT_TRUE(stored.record) << c.entryBytes;
        EXPECT_EQ(stored.record->value.get<ClientCacheValue::Songs>()->songs.size(), c.songsKept) << c.entryBytes;
    }
}

// A provider service's cache keeps a record of up to 16 MiB encoded.
TEST_F(ClientMetadataCacheTest, TheStandardLimitsCacheARecordOfUpTo16MiB)
{
    const QString provider = QStringLiteral("alpha");
    // 16777216 is 16 × 1024 × 1024, the largest size accepted; one byte more is refused.
    for (const qsizetype encodedBytes : {qsizetype(16777216), qsizetype(16777217)}) {
        SCOPED_TRACE(encodedBytes);
        const ClientCacheKey key = songsKey(provider, QStringLiteral("c") + QString::number(encodedBytes));
        // Songs whose titles are lengthened, each within the longest title
        // a song may have, until the record has exactly that size.
        std::vector<Song> large = makeSongs(provider, QStringLiteral("large-"), 5000);
        // Captures the song list by reference, so calling it again after the titles have grown
        // measures the new size.
        const auto encodedSize = [&] {
            return encodeJsonBytes(ClientCacheRecord(key.entryKey(), provider, clock.now(), ClientCacheValue::songs(large)),
                                   SourceServiceProtocol::codingOptions())
                .size();
        };
        qsizetype missing = encodedBytes - encodedSize();
        for (Song& song : large) {
            // Each x adds one byte to the encoded text. A title grows to at most 4096 characters,
            // so 5000 songs have room for about 20 million, more than is missing; once nothing is
            // missing, the remaining songs get an empty addition.
            const qsizetype added = std::min<qsizetype>(missing, 4096 - song.title.size());
            song.title += QString(added, QLatin1Char('x'));
            missing -= added;
        }
        // Stops here if the padding missed its mark, since a size off by one byte would test the
        // wrong side of the limit.
        ASSERT_EQ(encodedSize(), encodedBytes);
        // Either all 5000 songs are kept, or the 2 of the small record stored first.
        const std::size_t songsKept = encodedBytes <= 16777216 ? large.size() : 2;
        auto cache = makeCache();
        cache->store(songsValue(provider, QStringLiteral("small-"), 2), key, 0, true);
        cache->store(ClientCacheValue::songs(large), key, 0, true);
        const ClientCacheLookup lookup = cache->lookup(key);
        ASSERT_TRUE(lookup.record);
        EXPECT_EQ(lookup.record->value.get<ClientCacheValue::Songs>()->songs.size(), songsKept);
        const ClientCacheLookup stored = makeCache()->lookup(key);
        ASSERT_TRUE(stored.record);
        EXPECT_EQ(stored.record->value.get<ClientCacheValue::Songs>()->songs.size(), songsKept);
    }
}

TEST_F(ClientMetadataCacheTest, ClearingAScopeKeepsEveryOtherScope)
{
    auto cache = makeCache();
    cache->store(manifestValue(), ClientCacheKey::manifest(), 0, true);
    for (const QString& provider : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
        cache->store(songsValue(provider, QStringLiteral("s")), songsKey(provider, QStringLiteral("c1")), 0, true);
    }
    // Taken before the clear, to be used after it as a slow fetch would.
    const std::uint64_t lease = cache->lookup(songsKey(QStringLiteral("alpha"), QStringLiteral("c1"))).lease;
    cache->clear(QStringLiteral("alpha"));
    EXPECT_FALSE(cache->lookup(songsKey(QStringLiteral("alpha"), QStringLiteral("c1"))).record);
    // The lease predates the clear, so this store may not bring back what was just removed.
    cache->store(songsValue(QStringLiteral("alpha"), QStringLiteral("s")),
                 songsKey(QStringLiteral("alpha"), QStringLiteral("c1")), lease, true);
    EXPECT_FALSE(cache->lookup(songsKey(QStringLiteral("alpha"), QStringLiteral("c1"))).record);
    // The manifest and the songs of beta remain; the refused store added nothing.
    EXPECT_EQ(cache->memoryEntryCount(), 2);

    // A restart shows that the clear removed alpha's rows from the file as well and left those of
    // the other scopes.
    auto restarted = makeCache();
    EXPECT_TRUE(restarted->lookup(ClientCacheKey::manifest()).record);
    EXPECT_TRUE(restarted->lookup(songsKey(QStringLiteral("beta"), QStringLiteral("c1"))).record);
    EXPECT_FALSE(restarted->lookup(songsKey(QStringLiteral("alpha"), QStringLiteral("c1"))).record);
}

TEST_F(ClientMetadataCacheTest, EachTokenHasADirectoryNamedByItsDigest)
{
    const QString other = QStringLiteral("another-token-of-the-cache-tests-0123456789");
    // Without a folder of its own, the cache uses the default one below the isolated home.
    ClientMetadataCache first(configuration, std::nullopt, ClientCacheLimits::standard(), clock);
    ClientMetadataCache second(SourceConnectionConfiguration(QStringLiteral("https://source.example"), other),
                               std::nullopt, ClientCacheLimits::standard(), clock);
    const QString base = home.path() + QStringLiteral("/cache/Ferrotune/SourceClient-v2/");
    // The digest covers the URL, a zero character and the token, so another token or another
    // server leads to another directory.
    EXPECT_EQ(first.directory(), base + clientDigest(QStringLiteral("https://source.example") + QChar(0) + kToken));
    EXPECT_NE(first.directory(), second.directory());
    EXPECT_FALSE(first.directory().contains(kToken));

    // Stored for the file only, so the next lookup has to read it back from disk and the file
    // checked below must exist.
    first.store(manifestValue(), ClientCacheKey::manifest(), 0, false);
    EXPECT_TRUE(first.lookup(ClientCacheKey::manifest()).record);
    EXPECT_FALSE(second.lookup(ClientCacheKey::manifest()).record);
    EXPECT_TRUE(QFileInfo(first.directory() + QStringLiteral("/metadata.sqlite3")).exists());
}

TEST_F(ClientMetadataCacheTest, TheMemoryByteLimitEvictsTooAndNoMemoryTierReadsTheFile)
{
    const QString provider = QStringLiteral("alpha");
    auto key = [&](const char* name) { return songsKey(provider, QString::fromLatin1(name)); };
    // The keys "a", "b" and "c" and the prefixes "s" and "t" are one character each, so every
    // record of 20 songs made here has this same size.
    const QByteArray oneRecord =
        encodeJsonBytes(ClientCacheRecord(key("a").entryKey(), provider, clock.now(), songsValue(provider, "s", 20)),
                        SourceServiceProtocol::codingOptions());
    ClientCacheLimits limits = ClientCacheLimits::standard();
    limits.memoryBytes = oneRecord.size() * 2 + 10; // two records fit, a third does not
    auto cache = makeCache(limits);
    for (const char* name : {"a", "b", "c"}) {
        cache->store(songsValue(provider, "s", 20), key(name), 0, true);
    }
    // The third store evicted "a", the least recently used, although the limit on the number of
    // records is far off.
    EXPECT_EQ(cache->memoryEntryCount(), 2);
    EXPECT_EQ(cache->memoryByteCount(), oneRecord.size() * 2);
    ASSERT_TRUE(cache->lookup(key("a")).record);
    // The record read from the file goes back into memory and pushes out "b", leaving "c" and "a".
    EXPECT_EQ(cache->diskHits(), 1);

    // A record stored again replaces its memory copy and is counted once;
    // one too large for the memory tier leaves no older copy there.
    cache->store(songsValue(provider, "t", 20), key("c"), 0, true);
    EXPECT_EQ(cache->memoryEntryCount(), 2);
    EXPECT_EQ(cache->memoryByteCount(), oneRecord.size() * 2);
    // 60 songs exceed the whole memory limit of two 20-song records and 10 bytes, so this goes to
    // the file alone and the older copy of "c" is removed.
    cache->store(songsValue(provider, "u", 60), key("c"), 0, true);
    const ClientCacheLookup replaced = cache->lookup(key("c"));
    ASSERT_TRUE(replaced.record);
    EXPECT_EQ(replaced.record->value.get<ClientCacheValue::Songs>()->songs.size(), 60u);
    // Only "a" is left: even after the lookup read "c" from the file, it was not copied into
    // memory.
    EXPECT_EQ(cache->memoryEntryCount(), 1);
    EXPECT_EQ(cache->memoryByteCount(), oneRecord.size());

    // A limit of zero records turns the memory tier off, so both lookups below are disk hits,
    // counted from zero in the new cache.
    limits.memoryEntries = 0;
    cache = makeCache(limits);
    cache->store(songsValue(provider, "s"), key("d"), 0, true);
    ASSERT_TRUE(cache->lookup(key("d")).record);
    ASSERT_TRUE(cache->lookup(key("d")).record);
    EXPECT_EQ(cache->memoryEntryCount(), 0);
    EXPECT_EQ(cache->diskHits(), 2);
}

TEST_F(ClientMetadataCacheTest, WithoutAUsableFileTheMemoryTierStillWorks)
{
    // The cache's directory would have to be made inside a plain file.
    QFile blocker(home.path() + QStringLiteral("/blocked"));
    // Opening for writing creates the empty file whose path is then passed to the cache as its
    // folder.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ClientMetadataCache cache(configuration, blocker.fileName(), ClientCacheLimits::standard(), clock);
    const ClientCacheKey key = songsKey(QStringLiteral("alpha"), QStringLiteral("c1"));
    // The failure to write the file is not reported to the caller, and the memory copy is kept all
    // the same.
    cache.store(songsValue(QStringLiteral("alpha"), QStringLiteral("s")), key, 0, true);
    EXPECT_TRUE(cache.lookup(key).record);
    EXPECT_EQ(cache.memoryHits(), 1);
    cache.store(songsValue(QStringLiteral("alpha"), QStringLiteral("t")), key, 0, false);
    // The store for the file only removed the memory copy and had no file to write to, so the
    // result is a miss and not the older songs.
    EXPECT_FALSE(cache.lookup(key).record);
}

TEST(ClientCacheRecordTest, HasItsJSONForm)
{
    // A manifest without providers and without a default ID keeps the expected text short; the
    // absent default is left out of the JSON, not written as null.
    const ClientCacheRecord record(ClientCacheKey::manifest().entryKey(), QStringLiteral("manifest"),
                                   QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC),
                                   ClientCacheValue::manifest(SourceManifest{{}, std::nullopt}));
    const Json json = encodeJson(record, SourceServiceProtocol::codingOptions());
    EXPECT_EQ(serializeJson(json), QByteArray(R"({"schema":2,"key":"manifest\u0000manifest","scope":"manifest",)"
                                              R"("storedAt":"2026-03-04T05:06:07Z",)"
                                              R"("value":{"manifest":{"_0":{"providers":[]}}}})"));
    const ClientCacheRecord read = decodeJson<ClientCacheRecord>(json, SourceServiceProtocol::codingOptions());
    EXPECT_EQ(read.key, record.key);
    EXPECT_EQ(read.storedAt, record.storedAt);
    EXPECT_TRUE(read.value.get<ClientCacheValue::Manifest>());

    Json twoCases = json;
    // The value already holds "manifest", so a second case makes it ambiguous and decoding has to
    // fail instead of picking one.
    twoCases["value"]["songs"] = Json{{"_0", Json::array()}};
    try {
        decodeJson<ClientCacheRecord>(twoCases, SourceServiceProtocol::codingOptions());
        FAIL() << "two cases were read";
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.reason(), QStringLiteral("Invalid number of keys found, expected one."));
    }
}

} // namespace
