// The source service client against the loopback service: round trips of a
// small request, and a directory answer of almost 16 MiB carried end to end
// (decoded alone in JsonDecodeBench.cpp).

#include "LargeDirectory.h"

#include <core/catalog/CatalogDirectory.h>
#include <service-client/provider/ProviderService.h>
#include <service-protocol/messages/SourceMessages.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

#include <benchmark/benchmark.h>

#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

using bench::largeDirectory;

void BM_SourceRoundTrip(benchmark::State& state)
{
    QTemporaryDir caches;
    SourceTestService service;
    auto provider = ProviderService::create(service.configuration(), caches.path());
    const QUuid owner = QUuid::createUuid();
    for (auto _ : state) {
        const SourcePayload payload = runTask(provider->request(SourceOperation::manifest(), owner, std::nullopt, {}));
        benchmark::DoNotOptimize(payload.value().index());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SourceRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SourceRequestLargeDirectory(benchmark::State& state)
{
    QTemporaryDir caches;
    SourceTestCatalogue catalogue = SourceTestCatalogue::sample();
    catalogue.providers[0].directory = largeDirectory();
    SourceTestService service(std::move(catalogue));
    auto provider = ProviderService::create(service.configuration(), caches.path());
    const QUuid owner = QUuid::createUuid();
    for (auto _ : state) {
        const SourcePayload payload =
            runTask(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}));
        benchmark::DoNotOptimize(payload.value().index());
    }
}
BENCHMARK(BM_SourceRequestLargeDirectory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The longest the caller's (main) thread goes without turning its event loop
// while the large directory is requested: "max_stall_ms". Compare with
// BM_SourceDecodeLargeDirectory, the stall of a decode on that thread. The
// server on this thread only copies a prepared answer (with the request's id
// put in), so the figure is the client's.
void BM_SourceLargeDirectoryMainThreadStall(benchmark::State& state)
{
    const QUuid placeholder = QUuid::createUuid();
    const QByteArray placeholderText = placeholder.toString(QUuid::WithoutBraces).toUpper().toLatin1();
    const QByteArray prepared =
        encodeSourceResponse(SourceResponse(placeholder, SourcePayload::directory(largeDirectory())));
    if (!prepared.contains(placeholderText)) {
        state.SkipWithError("the prepared answer carries no id to replace");
        return;
    }
    LoopbackServer server(LoopbackServer::Options{LoopbackServer::Security::http, std::nullopt, std::nullopt});
    server.route("/v2/rpc", [&](ExchangePtr exchange) {
        const SourceRequest request = decodeSourceRequest(exchange->request().body);
        QByteArray answer = prepared;
        answer.replace(placeholderText, request.id.toString(QUuid::WithoutBraces).toUpper().toLatin1());
        exchange->respond(200, answer, {{"Content-Type", "application/json"}});
    });
    QTemporaryDir caches;
    auto provider = ProviderService::create(
        SourceConnectionConfiguration(server.url(QString()).toString(), SourceTestService::defaultToken),
        caches.path());
    const QUuid owner = QUuid::createUuid();
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        sinceTick.start();
        double longest = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        ticker.start(0);
        const SourcePayload payload =
            runTask(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}));
        ticker.stop();
        benchmark::DoNotOptimize(payload.value().index());
        worst = std::max(worst, longest);
    }
    state.counters["max_stall_ms"] = worst;
}
BENCHMARK(BM_SourceLargeDirectoryMainThreadStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
