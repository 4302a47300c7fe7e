// The source service client against the loopback service: round trips of a
// small request, and a directory answer of almost 16 MiB, decoded alone and
// carried end to end.

#include <core/catalog/CatalogDirectory.h>
#include <service-client/provider/ProviderService.h>
#include <service-protocol/messages/SourceMessages.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

constexpr int collectionCount = 20000;

// 20,000 collections with long titles: an encoded response just under the
// 16 MiB a client accepts.
CatalogDirectory makeLargeDirectory()
{
    const QString padding(725, QLatin1Char('x'));
    std::vector<CatalogCollection> collections;
    collections.reserve(collectionCount);
    std::vector<CatalogDirectory::Section> sections(20);
    for (int n = 0; n < collectionCount; ++n) {
        collections.push_back(CatalogCollection{QStringLiteral("vol-%1").arg(n),
                                                QStringLiteral("第 %1 期 ").arg(n) + padding,
                                                QStringLiteral("https://art.alpha.test/covers/%1.jpg").arg(n)});
        sections[std::size_t(n % 20)].collectionIDs.push_back(collections.back().id);
    }
    for (int s = 0; s < 20; ++s) {
        sections[std::size_t(s)].group =
            CatalogGroup{QStringLiteral("group-%1").arg(s), QStringLiteral("分组 %1").arg(s)};
    }
    return CatalogDirectory(std::move(collections), std::move(sections), 50,
                            QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
}

const CatalogDirectory& largeDirectory()
{
    static const CatalogDirectory directory = makeLargeDirectory();
    return directory;
}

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

void BM_SourceDecodeLargeDirectory(benchmark::State& state)
{
    const QByteArray bytes =
        encodeSourceResponse(SourceResponse(QUuid::createUuid(), SourcePayload::directory(largeDirectory())));
    if (bytes.size() > SourceServiceProtocol::maximumResponseBytes) {
        state.SkipWithError("the response is over the limit");
        return;
    }
    for (auto _ : state) {
        const SourceResponse response = decodeSourceResponse(bytes);
        benchmark::DoNotOptimize(response.payload.value().index());
    }
    state.counters["bytes"] = double(bytes.size());
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_SourceDecodeLargeDirectory)->Unit(benchmark::kMillisecond);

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

} // namespace
