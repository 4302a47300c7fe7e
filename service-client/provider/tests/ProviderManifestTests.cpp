// The provider service's manifest: one shared fetch for concurrent callers,
// answers from the cache, fresh or stale and refreshed behind, and what
// dropping the service does to a fetch under way.
#include <service-client/provider/tests/ProviderServiceFixture.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::providertest;
using namespace ferrotune::testing;

namespace {

// Holding keeps the first exchange open, so the three calls overlap and must share it. The round
// after it runs unheld and counts as a second request.
TEST_F(ProviderServiceTest, ConcurrentCallersShareOneManifestRequest)
{
    auto provider = makeService();
    service.setHolding(true);
    auto first = start(provider->manifest(true, {}));
    auto second = start(provider->manifest(true, {}));
    auto third = start(provider->manifest(false, {})); // nothing cached: joins the fetch
    // A held request proves one exchange reached the service; the short drain then gives a wrongly
    // started second one time to show up before the count is checked.
    ASSERT_TRUE(service.waitForHeld(1));
    drainEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(provider->requestAttempts(), 1u);
    service.release();
    for (const auto& pending : {first, second, third}) {
        ASSERT_EQ(finish(pending), "ok");
        EXPECT_EQ(pending->value->defaultID, QStringLiteral("alpha"));
        EXPECT_EQ(pending->value->providers.size(), 2u);
    }
    EXPECT_EQ(service.requestCount(SourceOperationKind::manifest), 1);

    // The snapshot answers later calls without the cache or the network.
    const auto hits = provider->cache().memoryHits() + provider->cache().diskHits();
    // The hit counters are compared with their values just before the call, so lookups made
    // earlier in the test do not matter. An unchanged sum together with an unchanged attempt count
    // leaves the service's own memory as the source.
    EXPECT_EQ(run(provider->manifest(false, {}))->text, "ok");
    EXPECT_EQ(provider->cache().memoryHits() + provider->cache().diskHits(), hits);
    EXPECT_EQ(provider->requestAttempts(), 1u);

    // Refresh always goes to the network, once per round of callers.
    service.setHolding(false);
    // Holding has to be off by now, or this answer would be held back too and run() would have
    // nothing to finish with.
    EXPECT_EQ(run(provider->manifest(true, {}))->text, "ok");
    EXPECT_EQ(provider->requestAttempts(), 2u);
}

// Each caller has its own stop source, so one can leave while the other still waits. The attempt
// counts trace the fetches: 1 after the first pair, 2 after the second pair, 3 after the final
// call.
TEST_F(ProviderServiceTest, TheSharedFetchRunsUntilItsLastCallerLeaves)
{
    auto provider = makeService();
    struct Caller {
        std::stop_source stop;
        std::shared_ptr<Pending<SourceManifest>> pending;
    };
    auto refreshTogether = [&](Caller& first, Caller& second) {
        first.pending = start(provider->manifest(true, first.stop.get_token()));
        second.pending = start(provider->manifest(true, second.stop.get_token()));
        return service.waitForHeld(1);
    };
    service.setHolding(true);
    Caller first, second;
    ASSERT_TRUE(refreshTogether(first, second));
    first.stop.request_stop();
    EXPECT_EQ(finish(first.pending), "cancelled");
    // This lets go of the answer held now but leaves holding switched on, which is why the next
    // pair finds its request held again without another setHolding(true).
    service.release();
    EXPECT_EQ(finish(second.pending), "ok");
    EXPECT_EQ(provider->requestAttempts(), 1u);

    // Both leave: the fetch is cancelled, and the next call starts afresh.
    Caller third, fourth;
    ASSERT_TRUE(refreshTogether(third, fourth));
    third.stop.request_stop();
    EXPECT_EQ(finish(third.pending), "cancelled");
    // One caller has already ended as cancelled, yet the other is still pending: a single
    // departure must not end the fetch for those who remain.
    EXPECT_FALSE(fourth.pending->done);
    fourth.stop.request_stop();
    EXPECT_EQ(finish(fourth.pending), "cancelled");
    EXPECT_EQ(provider->requestAttempts(), 2u);
    service.setHolding(false);
    service.release(); // too late: the client gave the exchange up
    EXPECT_EQ(run(provider->manifest(true, {}))->text, "ok");
    EXPECT_EQ(provider->requestAttempts(), 3u);
}

TEST_F(ProviderServiceTest, AFailedFetchStoresNothingAndKeepsTheSnapshot)
{
    auto provider = makeService();
    ASSERT_EQ(run(provider->manifest(true, {}))->text, "ok");
    // The first manifest said alpha. From here the service offers beta, so a refused answer that
    // was stored by mistake would show up as beta in the checks below.
    service.catalogue().defaultID = QStringLiteral("beta");

    for (auto fault :
         {SourceTestFault::of(SourceTestFault::Kind::wrongPayload), SourceTestFault::failing(SourceFailure::busy)}) {
        service.addFault(fault);
        EXPECT_NE(run(provider->manifest(true, {}))->text, "ok");
    }
    // A manifest whose hosts break the cache's rules is refused as well.
    service.catalogue().providers[1].descriptor.artworkHosts = {QStringLiteral("user@art.beta.test")};
    EXPECT_EQ(run(provider->manifest(true, {}))->text, "invalidResponse");

    // Memory and cache are checked separately, because an intact snapshot would hide a cache that
    // had been overwritten.
    EXPECT_EQ(defaultIDOf(run(provider->manifest(false, {}))), QStringLiteral("alpha"));
    const ClientCacheLookup cached = provider->cache().lookup(ClientCacheKey::manifest());
    ASSERT_TRUE(cached.record);
    EXPECT_EQ(cached.record->value.get<ClientCacheValue::Manifest>()->manifest.defaultID, QStringLiteral("alpha"));
    // One successful fetch, two faulty answers and one refused manifest make 4; the last
    // manifest(false) and the direct lookup add none.
    EXPECT_EQ(provider->requestAttempts(), 4u);
}

TEST_F(ProviderServiceTest, AFreshCachedManifestIsAnsweredWithoutTheNetwork)
{
    // The temporary shared pointer lives until the end of the full expression, so the service
    // survives while run() works and is gone afterwards. What remains is the cached copy, and the
    // next service starts without a snapshot.
    ASSERT_EQ(run(makeService()->manifest(true, {}))->text, "ok");
    ASSERT_EQ(service.requestCount(SourceOperationKind::manifest), 1);

    // A day is 24 * 3600 = 86400 seconds, so the copy is one second short of a day old and still
    // counts as fresh.
    clock.advance(86399);
    auto provider = makeService();
    auto cached = run(provider->manifest(false, {}));
    ASSERT_EQ(cached->text, "ok");
    EXPECT_EQ(cached->value->defaultID, QStringLiteral("alpha"));
    EXPECT_EQ(provider->cache().diskHits(), 1);
    // The first call read the file once and left a snapshot. This one is answered from it, so the
    // disk count stays at 1 and the cache's memory count at 0.
    EXPECT_EQ(run(provider->manifest(false, {}))->text, "ok");
    EXPECT_EQ(provider->cache().diskHits(), 1);
    EXPECT_EQ(provider->cache().memoryHits(), 0);
    // A background refresh would start behind the answer, so the event loop gets time to send one
    // before the checks say that none was sent.
    drainEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(provider->requestAttempts(), 0u);
    EXPECT_FALSE(provider->isRefreshingManifest());
    EXPECT_EQ(service.requestCount(SourceOperationKind::manifest), 1);
}

TEST_F(ProviderServiceTest, AStaleCachedManifestIsAnsweredAtOnceAndRefreshedBehind)
{
    ASSERT_EQ(run(makeService()->manifest(true, {}))->text, "ok");
    // The cached copy names alpha while the held refresh will bring beta, so the default ID tells
    // which copy an answer came from.
    auto provider = makeServiceADayLaterWithRefreshHeld();
    auto stale = run(provider->manifest(false, {}));
    ASSERT_EQ(stale->text, "ok");
    EXPECT_EQ(stale->value->defaultID, QStringLiteral("alpha"));
    ASSERT_TRUE(service.waitForHeld(1));
    EXPECT_TRUE(provider->isRefreshingManifest());
    // A second stale answer starts no second refresh.
    EXPECT_EQ(defaultIDOf(run(provider->manifest(false, {}))), QStringLiteral("alpha"));
    service.setHolding(false);
    service.release();
    // No caller receives the result of a background refresh, so its end is seen by polling the
    // flag. The cache is read after that.
    ASSERT_TRUE(waitUntil([&] { return !provider->isRefreshingManifest(); }));
    EXPECT_EQ(provider->requestAttempts(), 1u);

    // The fresh copy is in the cache; the service keeps its snapshot until a
    // refresh succeeds.
    const ClientCacheLookup cached = provider->cache().lookup(ClientCacheKey::manifest());
    ASSERT_TRUE(cached.record);
    EXPECT_FALSE(cached.isStale);
    EXPECT_EQ(cached.record->value.get<ClientCacheValue::Manifest>()->manifest.defaultID, QStringLiteral("beta"));
    EXPECT_EQ(defaultIDOf(run(provider->manifest(false, {}))), QStringLiteral("alpha"));
    EXPECT_EQ(defaultIDOf(run(provider->manifest(true, {}))), QStringLiteral("beta"));
    EXPECT_EQ(defaultIDOf(run(provider->manifest(false, {}))), QStringLiteral("beta"));
    // One attempt was the background refresh and the other the explicit manifest(true); the
    // answers from memory added none.
    EXPECT_EQ(provider->requestAttempts(), 2u);
}

TEST_F(ProviderServiceTest, DroppingTheServiceCancelsItsBackgroundRefresh)
{
    ASSERT_EQ(run(makeService()->manifest(true, {}))->text, "ok");
    auto provider = makeServiceADayLaterWithRefreshHeld();
    ASSERT_EQ(defaultIDOf(run(provider->manifest(false, {}))), QStringLiteral("alpha"));
    // The refresh must be under way at the service before the owner lets go, or the test would not
    // show that a running exchange is abandoned.
    ASSERT_TRUE(service.waitForHeld(1));
    ASSERT_TRUE(provider->isRefreshingManifest());

    // The refresh holds the service weakly: the last owner's reset destroys it.
    const std::weak_ptr<ProviderService> weak = provider;
    provider.reset();
    EXPECT_TRUE(weak.expired());
    drainEvents(std::chrono::milliseconds(20));

    // The answer that arrives now lands nowhere: the file keeps the stale copy.
    service.setHolding(false);
    service.release();
    drainEvents(std::chrono::milliseconds(50));
    // A new service has nothing in memory, so this lookup shows what the file holds. The clock has
    // not moved since, so a stored refresh would be found fresh and naming beta.
    const ClientCacheLookup cached = makeService()->cache().lookup(ClientCacheKey::manifest());
    ASSERT_TRUE(cached.record);
    EXPECT_TRUE(cached.isStale);
    EXPECT_EQ(cached.record->value.get<ClientCacheValue::Manifest>()->manifest.defaultID, QStringLiteral("alpha"));
}

TEST_F(ProviderServiceTest, DroppingTheServiceMidFetchCancelsItsCallersAndStoresNothing)
{
    auto provider = makeService();
    service.setHolding(true);
    auto refreshing = start(provider->manifest(true, {}));
    auto joining = start(provider->manifest(false, {})); // nothing cached: joins the fetch
    ASSERT_TRUE(service.waitForHeld(1));

    // Neither the callers nor the fetch hold the service: the last owner's
    // reset destroys it, and both callers end as cancelled.
    const std::weak_ptr<ProviderService> weak = provider;
    provider.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(finish(refreshing), "cancelled");
    EXPECT_EQ(finish(joining), "cancelled");

    // The answer that comes later lands nowhere.
    service.setHolding(false);
    service.release();
    drainEvents(std::chrono::milliseconds(50));
    // Nothing was cached before this test's fetch, so any record found here could have come only
    // from the abandoned exchange.
    EXPECT_FALSE(makeService()->cache().lookup(ClientCacheKey::manifest()).record);
    EXPECT_EQ(service.requestCount(SourceOperationKind::manifest), 1);
}

TEST_F(ProviderServiceTest, ARefreshOvertakenByAFetchStoresNothing)
{
    ASSERT_EQ(run(makeService()->manifest(true, {}))->text, "ok");
    // 90000 seconds are 25 hours, past the day for which a cached manifest counts as fresh.
    clock.advance(90000);
    auto provider = makeService();
    service.setHolding(true);
    ASSERT_EQ(run(provider->manifest(false, {}))->text, "ok"); // stale: refresh held
    ASSERT_TRUE(service.waitForHeld(1));
    auto fetch = start(provider->manifest(true, {}));
    // Two held requests show that an explicit refresh opens its own exchange instead of joining
    // the background one.
    ASSERT_TRUE(service.waitForHeld(2));

    // Three values tell the sources apart: alpha is the old copy, no default the fetch, beta the
    // late refresh. The change reaches a request already held, so the test relies on answers being
    // built on release.
    service.catalogue().defaultID = std::nullopt;
    // Only the newer request, the explicit fetch, is answered here; the background refresh stays
    // held so that it finishes second.
    service.releaseLatest();
    ASSERT_EQ(finish(fetch), "ok");
    // The refresh answers last, but the fetch invalidated its lease.
    service.catalogue().defaultID = QStringLiteral("beta");
    service.release();
    ASSERT_TRUE(waitUntil([&] { return !provider->isRefreshingManifest(); }));
    const ClientCacheLookup cached = provider->cache().lookup(ClientCacheKey::manifest());
    ASSERT_TRUE(cached.record);
    EXPECT_EQ(cached.record->value.get<ClientCacheValue::Manifest>()->manifest.defaultID, std::nullopt);
}

TEST_F(ProviderServiceTest, TheTokenAppearsOnlyInTheRequestHeader)
{
    // The capture starts before any service of this test exists, so messages from their
    // construction are covered too.
    LogCapture log;
    QStringList errorTexts;
    auto collect = [&](const auto& pending) {
        errorTexts << QString::fromStdString(pending->text) << pending->description;
    };
    {
        auto provider = makeService();
        errorTexts << provider->configuration().description();
        collect(run(provider->manifest(true, {})));
        for (auto fault : {SourceTestFault::of(SourceTestFault::Kind::dropMidBody),
                           SourceTestFault::of(SourceTestFault::Kind::redirect302),
                           SourceTestFault::of(SourceTestFault::Kind::malformedJSON),
                           SourceTestFault::failing(SourceFailure::busy)}) {
            service.addFault(fault);
            collect(run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {})));
        }
        // The second service starts without a snapshot and takes its manifest from the cache the
        // first one left, which brings the cached path under the same scan.
        clock.advance(86400);
        collect(run(makeService()->manifest(false, {})));
        provider->shutdown();
        collect(run(provider->manifest(true, {})));
    }
    // A service that expects another token refuses this one.
    SourceTestService strict(SourceTestCatalogue::sample(), QStringLiteral("another-token-of-forty-characters-000000"));
    // The address is that of the strict service but the token is the first service's, so the
    // refusal's error text is searched for the same token as everything else.
    auto refused = makeService(SourceConnectionConfiguration(strict.baseURL().toString(), service.token()));
    collect(run(refused->manifest(true, {})));
    EXPECT_EQ(strict.refusedCount(), 1);
    // Messages still queued in the event loop get time to arrive before the captured log is
    // scanned.
    drainEvents(std::chrono::milliseconds(50));

    const QString token = service.token();
    // This shows that the token really was sent. Without it the searches below would also pass if
    // the token had never been used.
    EXPECT_TRUE(service.receivedRequests().first().header("Authorization").contains(token.toUtf8()));
    for (const QString& line : LogCapture::messages()) {
        EXPECT_FALSE(line.contains(token)) << line.toStdString();
    }
    for (const QString& text : errorTexts) {
        EXPECT_FALSE(text.contains(token)) << text.toStdString();
    }
    int files = 0;
    // Hidden and system files are listed as well, since the default filters could skip a file that
    // holds the token.
    QDirIterator entries(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        EXPECT_FALSE(path.contains(token)) << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_FALSE(file.readAll().contains(token.toUtf8())) << path.toStdString();
        ++files;
    }
    // An empty directory would pass every check in the loop, so at least one file must have been
    // read.
    EXPECT_GT(files, 0);
}

} // namespace
