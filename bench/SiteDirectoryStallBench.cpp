// The main thread while the site provider's client deals with a directory of
// almost 16 MiB, side by side in one run:
// - a new client's first directory, read from its store and decoded: the
//   longest gap between two turns of the main thread's event loop
//   ("max_stall_ms", wall time) and the most CPU time the thread spent in one
//   gap ("max_busy_ms"), with the client's own worker ("worker:0", Qt's pool)
//   and with its jobs run at once on the calling thread ("worker:1", where
//   this work ran before it had a worker); "load_ms" is the whole load and
//   "decode_ms" the decode's own time on the same row in the same run (after
//   the loads); the row was written by another thread, so the first load
//   finds its thread's memory as a program that just started does;
// - what the end of a crawl of that size costs, the work the client now hands
//   its worker: the directory made from the crawl's lists (checked, its
//   tables built: BM_SiteDirectoryPartition), encoded ("encode_ms") and its
//   row written ("store_ms").
// A traced run ("traced:1") also prints what the main thread delivered in its
// busiest gaps; tracing costs a little time per event.

#include "DirectoryServing.h"
#include "LargeDirectory.h"

#include <core/catalog/CatalogJson.h>
#include <io/http/BoundedHTTPClient.h>
#include <io/storage/SQLiteMetadataStore.h>
#include <providers/client/IndieCatalogClient.h>
#include <runtime/json/Json.h>
#include <runtime/support/Clock.h>
#include <testsupport/TestSupport.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

using namespace ferrotune;

namespace {

using bench::StallMeter;

// The form the client stores its directory in, and the store it uses.
const JsonCodingOptions storedForm{JsonDateForm::iso8601, JsonIntegerForm::wholeNumber};

SQLiteMetadataStore clientStore(const QString& folder)
{
    return SQLiteMetadataStore(QDir(folder).filePath(QStringLiteral("parsed")), 128, 285'212'672, 16'777'216,
                               SQLiteMetadataStore::LegacyJSON::base64Keys);
}

double millisecondsOf(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The fastest of three decodes of the row as the store hands it back.
double decodeMilliseconds(const QString& folder)
{
    const std::optional<QByteArray> row = clientStore(folder).value(QStringLiteral("directory-v2"));
    double fastest = 0;
    for (int round = 0; round < 3 && row; ++round) {
        const double taken = millisecondsOf([&] { benchmark::DoNotOptimize(decodeCatalogDirectory(*row, storedForm)); });
        fastest = round == 0 ? taken : std::min(fastest, taken);
    }
    return fastest;
}

// Makes and stores the directory on a thread of its own that stays until the
// benchmark ends: the memory the writing took (and the allocator's arena it
// took it from) is not there for the load to reuse, as when an earlier run of
// the program stored the row.
class StoredElsewhere {
public:
    explicit StoredElsewhere(const QString& folder)
        : writer_([this, folder] {
              const CatalogDirectory& directory = bench::largeDirectory();
              clientStore(folder).store(encodeJsonBytes(directory, storedForm), QStringLiteral("directory-v2"),
                                        QStringLiteral("directory"), directory.capturedAt());
              stored_.set_value();
              finished_.get_future().wait();
          })
    {
        stored_.get_future().wait();
    }
    ~StoredElsewhere()
    {
        finished_.set_value();
        writer_.join();
    }
    StoredElsewhere(const StoredElsewhere&) = delete;
    StoredElsewhere& operator=(const StoredElsewhere&) = delete;

private:
    std::promise<void> stored_;
    std::promise<void> finished_;
    std::thread writer_;
};

// The client's directory, asked for from a turn of the event loop, so that
// whatever the call does before its first await counts as a gap too.
CatalogDirectory loadFromTheEventLoop(IndieCatalogClient& client)
{
    std::optional<testing::StartedTask<CatalogDirectory>> loading;
    QTimer::singleShot(0, [&] { loading.emplace(client.directoryIndex({})); });
    if (!testing::waitUntil([&] { return loading && loading->isDone(); }, std::chrono::seconds(60))) {
        throw std::runtime_error("the directory did not load");
    }
    if (loading->error()) {
        std::rethrow_exception(loading->error());
    }
    return loading->value();
}

// state.range(0): 0 the client's own worker, 1 its jobs run at once on the
// calling thread; state.range(1): 1 traces the busiest gaps.
void BM_SiteDirectoryStoredLoadStall(benchmark::State& state)
{
    const bool onCaller = state.range(0) == 1;
    const bool traced = state.range(1) == 1;
    constexpr std::size_t tracedGaps = 4;
    QTemporaryDir folder;
    const StoredElsewhere stored(folder.path());
    const CatalogDirectory& directory = bench::largeDirectory();
    // An hour after the capture: no background refresh starts.
    ManualClock clock(1000.0, directory.capturedAt().addSecs(3600));
    const auto http = std::make_shared<BoundedHTTPClient>(BoundedHTTPClient::Configuration{});
    IndieCatalogClient::Options options;
    options.directory = folder.path();
    options.baseURL = QUrl(QStringLiteral("https://site.invalid/"));
    options.persistPageCache = false;
    options.clock = &clock;
    if (onCaller) {
        options.worker = [](std::function<void()> job) { job(); };
    }
    double worstStall = 0;
    double worstBusy = 0;
    double worstLoad = 0;
    try {
        for (auto _ : state) {
            state.PauseTiming();
            auto client = std::make_unique<IndieCatalogClient>(options, http);
            testing::drainEvents(std::chrono::milliseconds(50));
            state.ResumeTiming();

            QElapsedTimer load;
            load.start();
            const StallMeter meter(traced ? tracedGaps : 0);
            const CatalogDirectory loaded = loadFromTheEventLoop(*client);
            const double loadMS = double(load.nsecsElapsed()) / 1e6;
            if (const auto* trace = meter.trace()) {
                trace->print(onCaller ? "jobs on the calling thread" : "client's worker");
            }
            if (loaded.collections().size() != directory.collections().size()) {
                state.SkipWithError("the stored directory was not read back");
                return;
            }
            worstStall = std::max(worstStall, meter.longestMS());
            worstBusy = std::max(worstBusy, meter.busiestMS());
            worstLoad = std::max(worstLoad, loadMS);

            state.PauseTiming();
            const std::weak_ptr<const void> lifetime = client->lifetime();
            client.reset();
            testing::waitUntil([&] { return lifetime.expired(); });
            state.ResumeTiming();
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    state.counters["max_stall_ms"] = worstStall;
    state.counters["max_busy_ms"] = worstBusy;
    state.counters["load_ms"] = worstLoad;
    state.counters["decode_ms"] = decodeMilliseconds(folder.path());
}
BENCHMARK(BM_SiteDirectoryStoredLoadStall)
    ->ArgNames({"worker", "traced"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// What the crawl's last step costs for a directory of almost 16 MiB: the
// encode, then the row written (replacing the one before).
void BM_SiteDirectoryEncodeAndStore(benchmark::State& state)
{
    QTemporaryDir folder;
    SQLiteMetadataStore store = clientStore(folder.path());
    const CatalogDirectory& directory = bench::largeDirectory();
    double encodeMS = 0;
    double storeMS = 0;
    for (auto _ : state) {
        QByteArray payload;
        encodeMS += millisecondsOf([&] { payload = encodeJsonBytes(directory, storedForm); });
        bool stored = false;
        storeMS += millisecondsOf([&] {
            stored = store.store(payload, QStringLiteral("directory-v2"), QStringLiteral("directory"),
                                 directory.capturedAt());
        });
        if (!stored) {
            state.SkipWithError("the directory was not stored");
            return;
        }
    }
    state.counters["encode_ms"] = encodeMS / double(state.iterations());
    state.counters["store_ms"] = storeMS / double(state.iterations());
}
BENCHMARK(BM_SiteDirectoryEncodeAndStore)->Unit(benchmark::kMillisecond)->Iterations(5);

// The crawl's step before the store, for the same directory: the collections
// and the named groups' lists made into a directory (checked, and its look-up
// tables built).
void BM_SiteDirectoryPartition(benchmark::State& state)
{
    const CatalogDirectory& directory = bench::largeDirectory();
    const std::vector<CatalogCollection> collections = directory.collections();
    std::vector<CatalogDirectory::Section> named = directory.sections();
    // The last group's collections are left to "other".
    named.pop_back();
    const CatalogGroup other{QStringLiteral("other"), QStringLiteral("其他")};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CatalogDirectory::partition(collections, named, other, directory.pageSize(), directory.capturedAt()));
    }
}
BENCHMARK(BM_SiteDirectoryPartition)->Unit(benchmark::kMillisecond);

} // namespace
