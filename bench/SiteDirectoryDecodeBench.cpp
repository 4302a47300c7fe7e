// Reading the site provider's directory of almost 16 MiB, side by side in
// one run:
// - the directory decoder the provider uses (straight into the values), on
//   the bytes as its store hands a row back (with room after them, read in
//   place) and on bytes without that room (copied, as the shipped file is);
// - the tree coding of the same directory (a document tree, then the values);
// - simdjson's on-demand API alone straight into the same values (a
//   comparison only: it keeps none of the decoder's rules);
// - copying the bytes once, the floor;
// - the provider's whole load of its stored directory: a new client reads
//   the row from its store and decodes it.
// Each reports "peak_extra_MiB": how far the process's resident memory rose
// above where it stood before one more read, beside the document's size.

#include "LargeDirectory.h"
#include "ResidentMemory.h"
#include "SimdjsonDirectory.h"

#include <core/catalog/CatalogJson.h>
#include <io/http/BoundedHTTPClient.h>
#include <io/storage/SQLiteMetadataStore.h>
#include <providers/client/IndieCatalogClient.h>
#include <runtime/json/Json.h>
#include <runtime/support/Clock.h>
#include <testsupport/TestSupport.h>

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace ferrotune;

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;
// Room the store leaves after a row it hands back.
constexpr qsizetype rowSlackBytes = 64;

// The form the provider stores its directory in.
const JsonCodingOptions storedDirectoryForm{JsonDateForm::iso8601, JsonIntegerForm::wholeNumber};

using bench::peakExtraMiB;

const QByteArray& siteDirectory()
{
    static const QByteArray bytes = encodeJsonBytes(bench::largeDirectory(), storedDirectoryForm);
    return bytes;
}

QByteArray withRoom(const QByteArray& bytes)
{
    return bench::withRoomAfter(bytes, rowSlackBytes);
}

using bench::withoutRoom;

void report(benchmark::State& state, double peak)
{
    state.counters["document_MiB"] = double(siteDirectory().size()) / mebibyte;
    state.counters["peak_extra_MiB"] = peak;
    state.SetBytesProcessed(state.iterations() * siteDirectory().size());
}

template <typename Decode>
void measure(benchmark::State& state, Decode&& decode)
{
    try {
        for (auto _ : state) {
            const CatalogDirectory directory = decode();
            benchmark::DoNotOptimize(directory.collections().size());
        }
        report(state, peakExtraMiB([&] { benchmark::DoNotOptimize(decode().pageSize()); }));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void BM_SiteDirectoryDecode(benchmark::State& state)
{
    const QByteArray row = withRoom(siteDirectory());
    measure(state, [&] { return decodeCatalogDirectory(row, storedDirectoryForm); });
}
BENCHMARK(BM_SiteDirectoryDecode)->Unit(benchmark::kMillisecond);

void BM_SiteDirectoryDecodeCopied(benchmark::State& state)
{
    const QByteArray file = withoutRoom(siteDirectory());
    measure(state, [&] { return decodeCatalogDirectory(file, storedDirectoryForm); });
}
BENCHMARK(BM_SiteDirectoryDecodeCopied)->Unit(benchmark::kMillisecond);

void BM_SiteDirectoryTreeDecode(benchmark::State& state)
{
    const QByteArray row = withRoom(siteDirectory());
    measure(state, [&] { return decodeJsonBytes<CatalogDirectory>(row, storedDirectoryForm); });
}
BENCHMARK(BM_SiteDirectoryTreeDecode)->Unit(benchmark::kMillisecond);

// The padded copy simdjson needs is made outside the timed loop, as the
// message benchmark does; the memory figure counts one.
void BM_SiteDirectorySimdjsonOnly(benchmark::State& state)
{
    const QByteArray& bytes = siteDirectory();
    const simdjson::padded_string json(bytes.constData(), std::size_t(bytes.size()));
    simdjson::ondemand::parser parser;
    auto decode = [&](const simdjson::padded_string& text) {
        simdjson::ondemand::document document = parser.iterate(text);
        return bench::simdjsonDirectory(document.get_object());
    };
    try {
        for (auto _ : state) {
            const CatalogDirectory directory = decode(json);
            benchmark::DoNotOptimize(directory.collections().size());
        }
        simdjson::ondemand::parser fresh;
        report(state, peakExtraMiB([&] {
                   const simdjson::padded_string copy(bytes.constData(), std::size_t(bytes.size()));
                   simdjson::ondemand::document document = fresh.iterate(copy);
                   benchmark::DoNotOptimize(bench::simdjsonDirectory(document.get_object()).pageSize());
               }));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_SiteDirectorySimdjsonOnly)->Unit(benchmark::kMillisecond);

void BM_CopySiteDirectory(benchmark::State& state)
{
    const QByteArray& bytes = siteDirectory();
    std::vector<char> target(std::size_t(bytes.size()));
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.constData(), target.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    report(state, 0);
}
BENCHMARK(BM_CopySiteDirectory)->Unit(benchmark::kMillisecond);

// A new client's first directory: the stored row, read and decoded. The
// clock stands an hour after the capture, so no refresh starts.
void BM_SiteDirectoryStoredLoad(benchmark::State& state)
{
    QTemporaryDir folder;
    const CatalogDirectory& directory = bench::largeDirectory();
    SQLiteMetadataStore(QDir(folder.path()).filePath(QStringLiteral("parsed")), 128, 285'212'672, 16'777'216,
                        SQLiteMetadataStore::LegacyJSON::base64Keys)
        .store(siteDirectory(), QStringLiteral("directory-v2"), QStringLiteral("directory"), directory.capturedAt());
    ManualClock clock(1000.0, directory.capturedAt().addSecs(3600));
    const auto http = std::make_shared<BoundedHTTPClient>(BoundedHTTPClient::Configuration{});
    auto load = [&] {
        IndieCatalogClient client({folder.path(), QUrl(QStringLiteral("https://site.invalid/")), false, &clock, {}}, http);
        return testing::runTask(client.directoryIndex({}), std::chrono::seconds(60));
    };
    try {
        if (load().collections().size() != directory.collections().size()) {
            state.SkipWithError("the stored directory was not read back");
            return;
        }
        for (auto _ : state) {
            benchmark::DoNotOptimize(load().pageSize());
        }
        report(state, peakExtraMiB([&] { benchmark::DoNotOptimize(load().pageSize()); }));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}
BENCHMARK(BM_SiteDirectoryStoredLoad)->Unit(benchmark::kMillisecond);

} // namespace
