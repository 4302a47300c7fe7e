// How long the main thread goes without turning its event loop while a
// provider's directory of almost 16 MiB loads through the remote catalogue
// provider: fetched, decoded, validated and cached ("network"), and read back
// from the connection's cache file after a restart ("cached").
// "max_stall_ms" is the longest gap between two turns of a zero-interval
// timer, "max_busy_ms" the most CPU time the thread spent in one such gap
// (what is left when the machine's other load is taken out; a gap counts at
// most its wall time), "max_busy_raw_ms" the same as the thread's CPU clock
// read it and "clock_jumps" the gaps where that clock read more than the
// wall time (see StallMeter); "load_ms" the whole load. The server answers
// from a thread of its own. A traced run ("traced:1") also prints what the
// main thread delivered in its busiest gaps and over the whole load; tracing
// costs a little time per event, so its figures are not the plain ones.

#include "DirectoryServing.h"
#include "LargeDirectory.h"

#include <core/catalog/CatalogDirectory.h>
#include <service-client/provider/ProviderService.h>
#include <service-client/remote/RemoteCatalogProvider.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

using bench::PreparedDirectoryServer;
using bench::StallMeter;

// state.range(0): 0 loads from the network into an empty cache, 1 from the
// cache file a first load left; state.range(1): 1 traces the busiest gaps.
void BM_DirectoryLoadMainThreadStall(benchmark::State& state)
{
    const bool cached = state.range(0) == 1;
    const bool traced = state.range(1) == 1;
    constexpr std::size_t tracedGaps = 4;
    PreparedDirectoryServer server;
    if (!server.isUsable()) {
        state.SkipWithError("the prepared answer carries no id to replace");
        return;
    }
    const ProviderDescriptor descriptor = SourceTestCatalogue::sampleProvider(QStringLiteral("alpha")).descriptor;
    double worstStall = 0;
    double worstBusy = 0;
    double worstLoad = 0;
    double worstRaw = 0;
    int clockJumps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir caches;
        if (cached) {
            auto service = ProviderService::create(server.configuration(), caches.path());
            RemoteCatalogProvider provider(descriptor, service);
            runTask(provider.directory({}));
        }
        auto service = ProviderService::create(server.configuration(), caches.path());
        auto provider = std::make_unique<RemoteCatalogProvider>(descriptor, service);
        drainEvents(std::chrono::milliseconds(50));
        state.ResumeTiming();

        QElapsedTimer load;
        load.start();
        const StallMeter meter(traced ? tracedGaps : 0);
        const CatalogDirectory directory = runTask(provider->directory({}));
        const double loadMS = double(load.nsecsElapsed()) / 1e6;
        if (const auto* trace = meter.trace()) {
            trace->print(cached ? "cached" : "network");
        }
        benchmark::DoNotOptimize(directory.pageSize());
        worstStall = std::max(worstStall, meter.longestMS());
        worstBusy = std::max(worstBusy, meter.busiestMS());
        worstLoad = std::max(worstLoad, loadMS);
        worstRaw = std::max(worstRaw, meter.busiestRawMS());
        clockJumps += meter.clockJumps();

        state.PauseTiming();
        provider.reset();
        service.reset();
        drainEvents(std::chrono::milliseconds(50));
        state.ResumeTiming();
    }
    state.counters["max_stall_ms"] = worstStall;
    state.counters["max_busy_ms"] = worstBusy;
    state.counters["max_busy_raw_ms"] = worstRaw;
    state.counters["clock_jumps"] = clockJumps;
    state.counters["load_ms"] = worstLoad;
}
BENCHMARK(BM_DirectoryLoadMainThreadStall)
    ->ArgNames({"cached", "traced"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
