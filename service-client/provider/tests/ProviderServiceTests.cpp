#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>
#include <service-client/provider/ProviderService.h>
#include <service-protocol/errors/SourceServiceError.h>
#include <service-protocol/messages/SourceServiceProtocol.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

// How a call ended: "ok", the SourceServiceError case, "cancelled".
template <typename T> struct Pending {
    bool done = false;
    std::string text;
    QString description;
    std::optional<T> value;
};

template <typename T> QCoro::Task<void> recordInto(QCoro::Task<T> task, std::shared_ptr<Pending<T>> pending)
{
    try {
        pending->value.emplace(co_await std::move(task));
        pending->text = "ok";
    } catch (const SourceServiceError& error) {
        pending->text = error.what();
        pending->description = error.description();
    } catch (const CancellationError&) {
        pending->text = "cancelled";
    } catch (const std::exception& error) {
        pending->text = std::string("other: ") + error.what();
    }
    pending->done = true;
}

template <typename T> std::shared_ptr<Pending<T>> start(QCoro::Task<T> task)
{
    auto pending = std::make_shared<Pending<T>>();
    recordInto(std::move(task), pending);
    return pending;
}

template <typename T> std::string finish(const std::shared_ptr<Pending<T>>& pending)
{
    if (!waitUntil([&] { return pending->done; }, std::chrono::seconds(20))) {
        return "still running";
    }
    return pending->text;
}

template <typename T> std::shared_ptr<Pending<T>> run(QCoro::Task<T> task)
{
    auto pending = start(std::move(task));
    finish(pending);
    return pending;
}

const char* caseName(const SourcePayload& payload)
{
    constexpr const char* names[] = {"manifest", "directory", "songPage", "media", "diagnostics", "success", "failure"};
    return names[payload.value().index()];
}

class ProviderServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<ProviderService> makeService(std::optional<SourceConnectionConfiguration> configuration = {})
    {
        ProviderService::Options options;
        options.clock = &clock;
        return ProviderService::create(configuration ? *configuration : service.configuration(), cacheDirectory(),
                                       options);
    }

    QString cacheDirectory() const { return home.path() + QStringLiteral("/caches"); }

    std::shared_ptr<Pending<SourcePayload>> requestDirectory(ProviderService& provider, std::stop_token stop = {})
    {
        return start(provider.request(SourceOperation::directory(), owner, QStringLiteral("alpha"), std::move(stop)));
    }

    std::optional<QString> defaultIDOf(const std::shared_ptr<Pending<SourceManifest>>& pending)
    {
        return pending->value ? pending->value->defaultID : std::nullopt;
    }

    IsolatedHome home;
    ManualClock clock;
    SourceTestService service;
    const QUuid owner = QUuid::createUuid();
};

TEST_F(ProviderServiceTest, EachRequestIsAPostWithExactlyTheThreeHeadersAndAFreshID)
{
    auto provider = makeService();
    auto directory = run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}));
    auto manifest = run(provider->request(SourceOperation::manifest(), owner, std::nullopt, {}));
    ASSERT_EQ(directory->text, "ok");
    EXPECT_STREQ(caseName(*directory->value), "directory");
    EXPECT_STREQ(caseName(*manifest->value), "manifest");
    EXPECT_EQ(provider->requestAttempts(), 2u);

    // Besides the three, only what the HTTP client needs on the wire.
    const QSet<QByteArray> framing{"host", "content-length", "accept-encoding", "accept-language", "user-agent"};
    const QList<ReceivedRequest> received = service.receivedRequests();
    ASSERT_EQ(received.size(), 2);
    for (const ReceivedRequest& request : received) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v2/rpc");
        QList<std::pair<QByteArray, QByteArray>> own;
        for (const auto& [name, value] : request.headers) {
            if (!framing.contains(name.toLower())) {
                own.append({name, value});
            }
        }
        const QList<std::pair<QByteArray, QByteArray>> expected{{"Content-Type", "application/json"},
                                                                {"Authorization", "Bearer " + service.token().toUtf8()},
                                                                {"Connection", "close"}};
        EXPECT_EQ(own, expected);
    }

    const std::vector<SourceRequest>& decoded = service.decodedRequests();
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].version, 2);
    EXPECT_EQ(decoded[1].version, 2);
    EXPECT_NE(decoded[0].id, decoded[1].id);
    EXPECT_EQ(decoded[0].owner, owner);
    EXPECT_EQ(decoded[0].providerID, QStringLiteral("alpha"));
    EXPECT_EQ(decoded[1].providerID, std::nullopt);
    EXPECT_TRUE(received[0].body.contains(R"("version":2)"));
}

TEST_F(ProviderServiceTest, EveryFaultBecomesTheErrorItStandsFor)
{
    using Kind = SourceTestFault::Kind;
    const QString unavailableText = QStringLiteral("音源暂时连接不上，请重试");
    struct Case {
        const char* name;
        SourceTestFault fault;
        std::string expected;
        QString description;
    };
    const std::vector<Case> cases{
        {"wrong id", SourceTestFault::of(Kind::wrongID), "invalidResponse", unavailableText},
        {"version 3", SourceTestFault::of(Kind::version3), "incompatibleVersion",
         QStringLiteral("音源服务与播放器版本不匹配，请检查服务地址和版本")},
        {"versionMismatch", SourceTestFault::failing(SourceFailure::versionMismatch), "incompatibleVersion", {}},
        {"cancelled", SourceTestFault::failing(SourceFailure::cancelled), "cancelled", {}},
        {"unknownProvider", SourceTestFault::failing(SourceFailure::unknownProvider), "rejected(unknownProvider)",
         QStringLiteral("这位主厨暂时无法提供歌单")},
        {"invalidRequest", SourceTestFault::failing(SourceFailure::invalidRequest), "rejected(invalidRequest)",
         unavailableText},
        {"sourceFailure", SourceTestFault::failing(SourceFailure::sourceFailure), "rejected(sourceFailure)", {}},
        {"busy", SourceTestFault::failing(SourceFailure::busy), "rejected(busy)", unavailableText},
        {"snapshotChanged", SourceTestFault::failing(SourceFailure::snapshotChanged), "rejected(snapshotChanged)", {}},
        {"malformed", SourceTestFault::of(Kind::malformedJSON), "invalidResponse", {}},
        {"html", SourceTestFault::of(Kind::htmlContentType), "invalidResponse", {}},
        {"204", SourceTestFault::of(Kind::status204), "invalidResponse", {}},
        {"500", SourceTestFault::of(Kind::status500), "invalidResponse", {}},
        {"302", SourceTestFault::of(Kind::redirect302), "invalidResponse", {}},
        {"declared over 16 MiB", SourceTestFault::of(Kind::oversizedDeclared), "invalidResponse", {}},
        {"streamed over 16 MiB", SourceTestFault::of(Kind::oversizedStreamed), "invalidResponse", {}},
        {"dropped mid-body", SourceTestFault::of(Kind::dropMidBody), "unavailable", unavailableText},
    };
    auto provider = makeService();
    std::uint64_t attempts = 0;
    for (const Case& c : cases) {
        service.addFault(c.fault);
        auto pending = run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}));
        EXPECT_EQ(pending->text, c.expected) << c.name;
        if (!c.description.isEmpty()) {
            EXPECT_EQ(pending->description, c.description) << c.name;
        }
        EXPECT_EQ(provider->requestAttempts(), ++attempts) << c.name;
    }
    EXPECT_EQ(service.redirectTargetContacts(), 0);

    // A payload of another case is handed back: the caller checks it.
    service.addFault(SourceTestFault::of(Kind::wrongPayload));
    auto other = run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}));
    ASSERT_EQ(other->text, "ok");
    EXPECT_STREQ(caseName(*other->value), "success");
}

TEST_F(ProviderServiceTest, ALargeAnswerDecodedOnAWorkerArrivesWhole)
{
    // 3,000 collections: an answer of several hundred kilobytes.
    std::vector<QString> ids;
    for (int n = 0; n < 3000; ++n) {
        ids.push_back(QStringLiteral("vol-%1").arg(n));
    }
    const CatalogDirectory large = makeDirectory({{QStringLiteral("g"), ids}});
    service.catalogue().providers[0].directory = large;
    auto provider = makeService();

    auto pending = run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}));
    ASSERT_EQ(pending->text, "ok");
    const auto* directory = pending->value->get<SourcePayload::Directory>();
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(directory->directory.collections(), large.collections());
    EXPECT_EQ(directory->directory.sections(), large.sections());

    // A large answer that does not decode is refused like a small one.
    service.addFault(SourceTestFault::of(SourceTestFault::Kind::malformedJSON));
    EXPECT_EQ(run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}))->text,
              "invalidResponse");
}

TEST_F(ProviderServiceTest, AnUnreachableServiceIsUnavailable)
{
    std::optional<SourceConnectionConfiguration> gone;
    {
        SourceTestService stopped;
        gone = stopped.configuration();
    }
    auto provider = makeService(gone);
    EXPECT_EQ(run(provider->request(SourceOperation::manifest(), owner, std::nullopt, {}))->text, "unavailable");
    EXPECT_EQ(run(provider->manifest(true, {}))->text, "unavailable");
    EXPECT_EQ(provider->requestAttempts(), 2u);
}

TEST_F(ProviderServiceTest, AServiceThatClosesWithoutAnsweringIsUnavailableAfterOneRequest)
{
    // The service reads the request and closes the connection; it would answer
    // the same request sent again. One call puts one request on the wire, so
    // an operation that changes the service's state never runs twice.
    service.addFault(SourceTestFault::of(SourceTestFault::Kind::dropBeforeAnswer));
    auto provider = makeService();
    EXPECT_EQ(run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}))->text,
              "unavailable");
    drainEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(service.totalRequestCount(), 1);
    EXPECT_EQ(provider->requestAttempts(), 1u);
}

TEST_F(ProviderServiceTest, ARequestBodyOverTheLimitIsRefusedBeforeItIsCounted)
{
    // A resolve request whose title pads the encoded body to the wanted size.
    auto resolveOfSize = [&](qint64 bytes) {
        Song song = makeSong(QStringLiteral("alpha"), QStringLiteral("long"));
        song.title.clear();
        const qint64 base = encodeSourceRequest(SourceRequest(QUuid::createUuid(), owner, QStringLiteral("alpha"),
                                                              SourceOperation::resolve(song)))
                                .size();
        song.title = QString(bytes - base, QLatin1Char('x'));
        return SourceOperation::resolve(song);
    };
    auto provider = makeService();
    auto tooLarge = run(provider->request(resolveOfSize(131073), owner, QStringLiteral("alpha"), {}));
    EXPECT_EQ(tooLarge->text, "invalidResponse");
    EXPECT_EQ(provider->requestAttempts(), 0u);
    EXPECT_EQ(service.totalRequestCount(), 0);

    auto atLimit = run(provider->request(resolveOfSize(131072), owner, QStringLiteral("alpha"), {}));
    EXPECT_EQ(atLimit->text, "rejected(sourceFailure)");
    EXPECT_EQ(provider->requestAttempts(), 1u);
    ASSERT_EQ(service.receivedRequests().size(), 1);
    EXPECT_EQ(service.receivedRequests().first().body.size(), 131072);
}

TEST_F(ProviderServiceTest, CancellingACallerCancelsItsExchange)
{
    auto provider = makeService();
    std::stop_source before;
    before.request_stop();
    EXPECT_EQ(run(provider->request(SourceOperation::manifest(), owner, std::nullopt, before.get_token()))->text,
              "cancelled");
    EXPECT_EQ(provider->requestAttempts(), 0u);

    service.setHolding(true);
    std::stop_source during;
    auto pending = requestDirectory(*provider, during.get_token());
    ASSERT_TRUE(service.waitForHeld(1));
    during.request_stop();
    EXPECT_EQ(finish(pending), "cancelled");
    // The answer that comes later changes nothing.
    service.release();
    drainEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(pending->text, "cancelled");
}

// A request the service takes but never answers fails after a minute
// without progress: the provider's own time-out, not the transport's longer
// default of two minutes.
TEST_F(ProviderServiceTest, ARequestLeftUnansweredFailsAfterAMinute)
{
    ManualClock timeouts;
    ManualScheduler scheduler(timeouts);
    ProviderService::Options options;
    options.clock = &clock;
    options.transport.scheduler = &scheduler;
    auto provider = ProviderService::create(service.configuration(), cacheDirectory(), options);
    service.setHolding(true);
    auto pending = requestDirectory(*provider);
    ASSERT_TRUE(service.waitForHeld(1));
    scheduler.advance(59);
    EXPECT_FALSE(pending->done);
    scheduler.advance(1);
    EXPECT_EQ(finish(pending), "unavailable");
    service.setHolding(false);
}

TEST_F(ProviderServiceTest, ShutdownEndsTheConnectionEvenWithASnapshot)
{
    auto provider = makeService();
    ASSERT_EQ(run(provider->manifest(false, {}))->text, "ok");
    ASSERT_EQ(run(provider->manifest(false, {}))->text, "ok"); // from the snapshot

    service.setHolding(true);
    auto running = requestDirectory(*provider);
    ASSERT_TRUE(service.waitForHeld(1));
    std::thread([&] { provider->shutdown(); }).join();
    EXPECT_EQ(finish(running), "unavailable");

    provider->shutdown();
    EXPECT_EQ(run(provider->manifest(false, {}))->text, "unavailable");
    EXPECT_EQ(run(provider->manifest(true, {}))->text, "unavailable");
    EXPECT_EQ(finish(requestDirectory(*provider)), "unavailable");
    EXPECT_EQ(provider->requestAttempts(), 2u);
    EXPECT_EQ(service.totalRequestCount(), 2);
}

TEST_F(ProviderServiceTest, ConcurrentCallersShareOneManifestRequest)
{
    auto provider = makeService();
    service.setHolding(true);
    auto first = start(provider->manifest(true, {}));
    auto second = start(provider->manifest(true, {}));
    auto third = start(provider->manifest(false, {})); // nothing cached: joins the fetch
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
    EXPECT_EQ(run(provider->manifest(false, {}))->text, "ok");
    EXPECT_EQ(provider->cache().memoryHits() + provider->cache().diskHits(), hits);
    EXPECT_EQ(provider->requestAttempts(), 1u);

    // Refresh always goes to the network, once per round of callers.
    service.setHolding(false);
    EXPECT_EQ(run(provider->manifest(true, {}))->text, "ok");
    EXPECT_EQ(provider->requestAttempts(), 2u);
}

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
    service.release();
    EXPECT_EQ(finish(second.pending), "ok");
    EXPECT_EQ(provider->requestAttempts(), 1u);

    // Both leave: the fetch is cancelled, and the next call starts afresh.
    Caller third, fourth;
    ASSERT_TRUE(refreshTogether(third, fourth));
    third.stop.request_stop();
    EXPECT_EQ(finish(third.pending), "cancelled");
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
    service.catalogue().defaultID = QStringLiteral("beta");

    for (auto fault :
         {SourceTestFault::of(SourceTestFault::Kind::wrongPayload), SourceTestFault::failing(SourceFailure::busy)}) {
        service.addFault(fault);
        EXPECT_NE(run(provider->manifest(true, {}))->text, "ok");
    }
    // A manifest whose hosts break the cache's rules is refused as well.
    service.catalogue().providers[1].descriptor.artworkHosts = {QStringLiteral("user@art.beta.test")};
    EXPECT_EQ(run(provider->manifest(true, {}))->text, "invalidResponse");

    EXPECT_EQ(defaultIDOf(run(provider->manifest(false, {}))), QStringLiteral("alpha"));
    const ClientCacheLookup cached = provider->cache().lookup(ClientCacheKey::manifest());
    ASSERT_TRUE(cached.record);
    EXPECT_EQ(cached.record->value.get<ClientCacheValue::Manifest>()->manifest.defaultID, QStringLiteral("alpha"));
    EXPECT_EQ(provider->requestAttempts(), 4u);
}

TEST_F(ProviderServiceTest, AFreshCachedManifestIsAnsweredWithoutTheNetwork)
{
    ASSERT_EQ(run(makeService()->manifest(true, {}))->text, "ok");
    ASSERT_EQ(service.requestCount(SourceOperationKind::manifest), 1);

    clock.advance(86399);
    auto provider = makeService();
    auto cached = run(provider->manifest(false, {}));
    ASSERT_EQ(cached->text, "ok");
    EXPECT_EQ(cached->value->defaultID, QStringLiteral("alpha"));
    EXPECT_EQ(provider->cache().diskHits(), 1);
    EXPECT_EQ(run(provider->manifest(false, {}))->text, "ok");
    EXPECT_EQ(provider->cache().diskHits(), 1);
    EXPECT_EQ(provider->cache().memoryHits(), 0);
    drainEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(provider->requestAttempts(), 0u);
    EXPECT_FALSE(provider->isRefreshingManifest());
    EXPECT_EQ(service.requestCount(SourceOperationKind::manifest), 1);
}

TEST_F(ProviderServiceTest, AStaleCachedManifestIsAnsweredAtOnceAndRefreshedBehind)
{
    ASSERT_EQ(run(makeService()->manifest(true, {}))->text, "ok");
    clock.advance(86400);
    service.catalogue().defaultID = QStringLiteral("beta");

    auto provider = makeService();
    service.setHolding(true);
    auto stale = run(provider->manifest(false, {}));
    ASSERT_EQ(stale->text, "ok");
    EXPECT_EQ(stale->value->defaultID, QStringLiteral("alpha"));
    ASSERT_TRUE(service.waitForHeld(1));
    EXPECT_TRUE(provider->isRefreshingManifest());
    // A second stale answer starts no second refresh.
    EXPECT_EQ(defaultIDOf(run(provider->manifest(false, {}))), QStringLiteral("alpha"));
    service.setHolding(false);
    service.release();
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
    EXPECT_EQ(provider->requestAttempts(), 2u);
}

TEST_F(ProviderServiceTest, DroppingTheServiceCancelsItsBackgroundRefresh)
{
    ASSERT_EQ(run(makeService()->manifest(true, {}))->text, "ok");
    clock.advance(86400);
    service.catalogue().defaultID = QStringLiteral("beta");

    auto provider = makeService();
    service.setHolding(true);
    ASSERT_EQ(defaultIDOf(run(provider->manifest(false, {}))), QStringLiteral("alpha"));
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
    EXPECT_FALSE(makeService()->cache().lookup(ClientCacheKey::manifest()).record);
    EXPECT_EQ(service.requestCount(SourceOperationKind::manifest), 1);
}

TEST_F(ProviderServiceTest, ARefreshOvertakenByAFetchStoresNothing)
{
    ASSERT_EQ(run(makeService()->manifest(true, {}))->text, "ok");
    clock.advance(90000);
    auto provider = makeService();
    service.setHolding(true);
    ASSERT_EQ(run(provider->manifest(false, {}))->text, "ok"); // stale: refresh held
    ASSERT_TRUE(service.waitForHeld(1));
    auto fetch = start(provider->manifest(true, {}));
    ASSERT_TRUE(service.waitForHeld(2));

    service.catalogue().defaultID = std::nullopt;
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
        clock.advance(86400);
        collect(run(makeService()->manifest(false, {})));
        provider->shutdown();
        collect(run(provider->manifest(true, {})));
    }
    // A service that expects another token refuses this one.
    SourceTestService strict(SourceTestCatalogue::sample(), QStringLiteral("another-token-of-forty-characters-000000"));
    auto refused = makeService(SourceConnectionConfiguration(strict.baseURL().toString(), service.token()));
    collect(run(refused->manifest(true, {})));
    EXPECT_EQ(strict.refusedCount(), 1);
    drainEvents(std::chrono::milliseconds(50));

    const QString token = service.token();
    EXPECT_TRUE(service.receivedRequests().first().header("Authorization").contains(token.toUtf8()));
    for (const QString& line : LogCapture::messages()) {
        EXPECT_FALSE(line.contains(token)) << line.toStdString();
    }
    for (const QString& text : errorTexts) {
        EXPECT_FALSE(text.contains(token)) << text.toStdString();
    }
    int files = 0;
    QDirIterator entries(home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        EXPECT_FALSE(path.contains(token)) << path.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        EXPECT_FALSE(file.readAll().contains(token.toUtf8())) << path.toStdString();
        ++files;
    }
    EXPECT_GT(files, 0);
}

} // namespace
