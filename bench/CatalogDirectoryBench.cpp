// A catalogue directory of 20,000 collections in 40 groups: decoding and
// validating it from JSON, and the location and page look-ups on it.

#include <core/catalog/CatalogDirectory.h>
#include <runtime/json/Json.h>
#include <core/catalog/CatalogJson.h>
#include <runtime/support/RandomSource.h>

#include <benchmark/benchmark.h>

#include <vector>

using namespace ferrotune;

namespace {

constexpr int collectionCount = 20000;
constexpr int sectionCount = 40;
// Every group lists at least 500 collections, so it fills at least 10 pages of this size;
// BM_CatalogDirectoryPage counts on that.
constexpr std::int64_t pageSize = 50;

// Ids, titles, group membership and date come from counters and constants, so each run measures
// the same directory.
CatalogDirectory makeDirectory()
{
    std::vector<CatalogCollection> collections;
    collections.reserve(collectionCount);
    for (int n = 0; n < collectionCount; ++n) {
        collections.push_back(CatalogCollection{QStringLiteral("vol-%1").arg(n), QStringLiteral("第 %1 期").arg(n),
                                                QStringLiteral("https://img.example.com/covers/%1.jpg").arg(n)});
    }
    std::vector<CatalogDirectory::Section> sections(sectionCount);
    for (int s = 0; s < sectionCount; ++s) {
        sections[std::size_t(s)].group =
            CatalogGroup{QStringLiteral("group-%1").arg(s), QStringLiteral("分组 %1").arg(s)};
    }
    for (int n = 0; n < collectionCount; ++n) {
        // Deals the collections out in turn: vol-43 goes to group-3, and each group receives
        // 20,000 / 40 = 500.
        sections[std::size_t(n % sectionCount)].collectionIDs.push_back(collections[std::size_t(n)].id);
    }
    // Every tenth collection is listed by a second group as well.
    for (int n = 0; n < collectionCount; n += 10) {
        // The neighbouring group never already lists the collection: vol-10 is in group-10 and now
        // in group-11. Because n moves in tens, the 2,000 extra entries fall only on groups 1, 11,
        // 21 and 31, which grow to 1,000 each.
        sections[std::size_t((n + 1) % sectionCount)].collectionIDs.push_back(collections[std::size_t(n)].id);
    }
    return CatalogDirectory(std::move(collections), std::move(sections), pageSize,
                            QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
}

// Built once, on first use. The benchmarks call this before their loops, so the building is not
// timed.
const CatalogDirectory& sharedDirectory()
{
    static const CatalogDirectory directory = makeDirectory();
    return directory;
}

void BM_CatalogDirectoryDecode(benchmark::State& state)
{
    const QByteArray bytes = encodeJsonBytes(sharedDirectory());
    for (auto _ : state) {
        const auto directory = decodeJsonBytes<CatalogDirectory>(bytes);
        benchmark::DoNotOptimize(directory.pageSize());
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_CatalogDirectoryDecode)->Unit(benchmark::kMillisecond);

void BM_CatalogDirectoryLocation(benchmark::State& state)
{
    const CatalogDirectory& directory = sharedDirectory();
    // The fixed seed repeats the same look-ups in each run, and drawing them up front keeps random
    // numbers and string formatting out of the timed loop.
    SeededRandomSource random(7);
    std::vector<QString> ids;
    std::vector<QString> preferred;
    for (int i = 0; i < 1024; ++i) {
        ids.push_back(QStringLiteral("vol-%1").arg(random.uniform(collectionCount)));
        // Drawn independently of the id, so the preferred group usually does not list the
        // collection.
        preferred.push_back(QStringLiteral("group-%1").arg(random.uniform(sectionCount)));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const auto location = directory.location(ids[i % ids.size()], preferred[i % preferred.size()]);
        benchmark::DoNotOptimize(location.index);
        ++i;
    }
}
BENCHMARK(BM_CatalogDirectoryLocation);

void BM_CatalogDirectoryPage(benchmark::State& state)
{
    const CatalogDirectory& directory = sharedDirectory();
    SeededRandomSource random(11);
    std::vector<QString> groups;
    for (int i = 0; i < 1024; ++i) {
        groups.push_back(QStringLiteral("group-%1").arg(random.uniform(sectionCount)));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // Pages run from 1 to 10, which even the smallest group has. The two cycles differ in
        // length, so a group meets other pages on later passes: the first entry asks for page 1 at
        // i = 0 and page 5 at i = 1024.
        const auto page = directory.page(groups[i % groups.size()], std::int64_t(i % 10) + 1);
        benchmark::DoNotOptimize(page.items.data());
        ++i;
    }
}
BENCHMARK(BM_CatalogDirectoryPage);

void BM_CatalogDirectoryAdjacent(benchmark::State& state)
{
    const CatalogDirectory& directory = sharedDirectory();
    // vol-0 belongs to group-0 but is also listed by group-1 as a tenth collection, so the walk
    // starts inside its group. Each result is the next call's input, which makes every step depend
    // on the one before.
    QString current = QStringLiteral("vol-0");
    const QString group = QStringLiteral("group-1");
    for (auto _ : state) {
        current = directory.adjacent(current, 3, group);
        benchmark::DoNotOptimize(current.size());
    }
}
BENCHMARK(BM_CatalogDirectoryAdjacent);

} // namespace
