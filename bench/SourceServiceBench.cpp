// The source service client against the loopback service: round trips of a
// small request, and a directory answer of almost 16 MiB carried end to end
// (decoded alone in JsonDecodeBench.cpp).

#include "DirectoryServing.h"
#include "LargeDirectory.h"

#include <core/catalog/CatalogDirectory.h>
#include <service-client/provider/ProviderService.h>
#include <service-protocol/messages/SourceMessages.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QTemporaryDir>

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
// BM_SourceDecodeLargeDirectory, the stall of a decode on that thread.
void BM_SourceLargeDirectoryMainThreadStall(benchmark::State& state)
{
    const bench::PreparedDirectoryServer server;
    if (!server.isUsable()) {
        state.SkipWithError("the prepared answer carries no id to replace");
        return;
    }
    QTemporaryDir caches;
    auto provider = ProviderService::create(server.configuration(), caches.path());
    const QUuid owner = QUuid::createUuid();
    double worst = 0;
    double busiest = 0;
    for (auto _ : state) {
        const bench::StallMeter meter;
        const SourcePayload payload =
            runTask(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}));
        benchmark::DoNotOptimize(payload.value().index());
        worst = std::max(worst, meter.longestMS());
        busiest = std::max(busiest, meter.busiestMS());
    }
    state.counters["max_stall_ms"] = worst;
    state.counters["max_busy_ms"] = busiest;
}
BENCHMARK(BM_SourceLargeDirectoryMainThreadStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
