// Reading back a cached directory of almost 16 MiB from the connection's
// cache file, side by side in one run: the cache's own lookup (the row read,
// decoded straight into the values and checked), that decoder alone on the
// row's bytes, and the tree codings of the same record (a document tree, then
// the values) on the same bytes.
// "peak_extra_MiB" is how far the resident memory rose above where it stood
// before one more read, beside the record's size.

#include "LargeDirectory.h"
#include "ResidentMemory.h"

#include <runtime/json/Json.h>
#include <runtime/support/Clock.h>
#include <service-client/cache/ClientMetadataCache.h>
#include <testsupport/SourceTestService.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

constexpr double recordMebibyte = 1024.0 * 1024.0;

using bench::peakExtraMiB;

// A cache without a memory tier holding the large directory in its file.
struct CachedDirectory {
    CachedDirectory()
        : descriptor(SourceTestCatalogue::sampleProvider(QStringLiteral("alpha")).descriptor),
          key(ClientCacheKey::provider(descriptor, QStringLiteral("directory")))
    {
        ClientCacheLimits limits = ClientCacheLimits::standard();
        limits.memoryEntries = 0;
        cache = std::make_unique<ClientMetadataCache>(
            SourceConnectionConfiguration(QStringLiteral("https://source.example"), QStringLiteral("token-of-the-cache-benchmark-0123456789abcdef")),
            directory.path(), limits, Clock::system());
        const ClientCacheValue value = ClientCacheValue::directory(bench::largeDirectory());
        cache->store(value, key, cache->lookup(key).lease, false);
        // As the file hands the row back: with room after it.
        const QByteArray encoded = encodeJsonBytes(
            ClientCacheRecord(key.entryKey(), key.scope, Clock::system().now(), value),
            SourceServiceProtocol::codingOptions());
        row.reserve(encoded.size() + SourceServiceProtocol::decoderSlackBytes);
        row.append(encoded);
    }

    QTemporaryDir directory;
    ProviderDescriptor descriptor;
    ClientCacheKey key;
    std::unique_ptr<ClientMetadataCache> cache;
    QByteArray row;
};

void BM_CacheLookupLargeDirectory(benchmark::State& state)
{
    const CachedDirectory cached;
    for (auto _ : state) {
        const ClientCacheLookup lookup = cached.cache->lookup(cached.key);
        if (!lookup.record) {
            state.SkipWithError("the stored directory was not read back");
            return;
        }
    }
    const double peak = peakExtraMiB([&] { benchmark::DoNotOptimize(cached.cache->lookup(cached.key).lease); });
    state.counters["record_MiB"] = double(cached.row.size()) / recordMebibyte;
    state.counters["peak_extra_MiB"] = peak;
}
BENCHMARK(BM_CacheLookupLargeDirectory)->Unit(benchmark::kMillisecond);

void BM_CacheRecordDecodeLargeDirectory(benchmark::State& state)
{
    const CachedDirectory cached;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decodeClientCacheRecord(cached.row).schema);
    }
    const double peak = peakExtraMiB([&] { benchmark::DoNotOptimize(decodeClientCacheRecord(cached.row).schema); });
    state.counters["record_MiB"] = double(cached.row.size()) / recordMebibyte;
    state.counters["peak_extra_MiB"] = peak;
}
BENCHMARK(BM_CacheRecordDecodeLargeDirectory)->Unit(benchmark::kMillisecond);

void BM_CacheRecordTreeDecodeLargeDirectory(benchmark::State& state)
{
    const CachedDirectory cached;
    auto decode = [&] { return decodeJsonBytes<ClientCacheRecord>(cached.row, SourceServiceProtocol::codingOptions()); };
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode().schema);
    }
    const double peak = peakExtraMiB([&] { benchmark::DoNotOptimize(decode().schema); });
    state.counters["record_MiB"] = double(cached.row.size()) / recordMebibyte;
    state.counters["peak_extra_MiB"] = peak;
}
BENCHMARK(BM_CacheRecordTreeDecodeLargeDirectory)->Unit(benchmark::kMillisecond);

} // namespace
