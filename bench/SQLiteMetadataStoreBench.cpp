// The SQLite metadata store on a real file: 10,000 writes and reads of 4 KiB
// payloads, and one write that prunes 10,000 rows. Each benchmark reports the
// time per operation (per pruned row for the prune) as "per_op".

#include <io/storage/SQLiteMetadataStore.h>

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>

using namespace ferrotune;

namespace {

constexpr int operations = 10'000;
constexpr qint64 payloadBytes = 4096;
constexpr qint64 valueLimit = 16 * 1024 * 1024;
constexpr qint64 byteLimit = 128 * 1024 * 1024;

QString keyOf(int index)
{
    return QStringLiteral("provider\u0000songs:%1").arg(index);
}

QDateTime dateOf(int index)
{
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + index, Qt::UTC);
}

QByteArray payloadOf(int index)
{
    return QByteArray(payloadBytes, static_cast<char>('a' + index % 26));
}

void fill(SQLiteMetadataStore& store, benchmark::State& state)
{
    for (int index = 0; index < operations; ++index) {
        if (!store.store(payloadOf(index), keyOf(index), QStringLiteral("provider"), dateOf(index))) {
            state.SkipWithError("a write failed");
            return;
        }
    }
}

// The same rows as fill() writes, inserted in one transaction of a connection
// of our own into a file the store has set up: the set-up of the read and
// prune benchmarks, which would otherwise take longer than the runs.
void bulkFill(SQLiteMetadataStore& store, benchmark::State& state)
{
    store.statistics();
    sqlite3* database = nullptr;
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(store.databaseURL()).constData(), &database, SQLITE_OPEN_READWRITE,
                              nullptr) == SQLITE_OK &&
              sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(database, "INSERT INTO metadata(key,scope,payload,bytes,stored_at) VALUES(?,?,?,?,?)",
                                 -1, &insert, nullptr) == SQLITE_OK;
    for (int index = 0; ok && index < operations; ++index) {
        const QByteArray key = keyOf(index).toUtf8();
        const QByteArray payload = payloadOf(index);
        sqlite3_bind_text64(insert, 1, key.constData(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        sqlite3_bind_text64(insert, 2, "provider", 8, SQLITE_STATIC, SQLITE_UTF8);
        sqlite3_bind_blob64(insert, 3, payload.constData(), payload.size(), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, payload.size());
        sqlite3_bind_double(insert, 5, static_cast<double>(dateOf(index).toSecsSinceEpoch()));
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(database);
    if (!ok || store.statistics().entries != operations) {
        state.SkipWithError("the file was not filled");
    }
}

void perOperation(benchmark::State& state, double count)
{
    state.counters["per_op"] = benchmark::Counter(count * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 10,000 writes into a new file; the argument is the entry limit (10,000 keeps
// every row, 256 is the client cache's own limit and prunes on every write
// after the 256th). Every write walks the whole table to prune it, so with
// every row kept the cost grows with the rows already there.
void BM_SQLiteMetadataStorePut(benchmark::State& state)
{
    const qint64 entryLimit = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto directory = std::make_unique<QTemporaryDir>();
        SQLiteMetadataStore store(directory->path() + "/store", entryLimit, byteLimit, valueLimit);
        store.statistics();
        state.ResumeTiming();
        fill(store, state);
        state.PauseTiming();
        store.clear();
        directory.reset();
        state.ResumeTiming();
    }
    perOperation(state, operations);
}

// 10,000 reads of 4 KiB payloads from a file of 10,000 rows.
void BM_SQLiteMetadataStoreGet(benchmark::State& state)
{
    QTemporaryDir directory;
    SQLiteMetadataStore store(directory.path() + "/store", operations, byteLimit, valueLimit);
    bulkFill(store, state);
    for (auto _ : state) {
        for (int index = 0; index < operations; ++index) {
            // A stride that visits every key once, out of order.
            const auto value = store.value(keyOf((index * 7919) % operations));
            if (!value || value->size() != payloadBytes) {
                state.SkipWithError("a read failed");
                return;
            }
            benchmark::DoNotOptimize(value->constData());
        }
    }
    perOperation(state, operations);
}

// One write through a store with an entry limit of 1 over a file of 10,000
// rows: the walk and the deletion of all older rows in one transaction.
void BM_SQLiteMetadataStorePrune(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto directory = std::make_unique<QTemporaryDir>();
        const QString path = directory->path() + "/store";
        SQLiteMetadataStore pruner(path, 1, byteLimit, valueLimit);
        bulkFill(pruner, state);
        state.ResumeTiming();
        if (!pruner.store(payloadOf(0), QStringLiteral("newest"), QStringLiteral("provider"), dateOf(operations))) {
            state.SkipWithError("the pruning write failed");
        }
        state.PauseTiming();
        if (pruner.statistics().entries != 1) {
            state.SkipWithError("the prune left rows behind");
        }
        pruner.clear();
        directory.reset();
        state.ResumeTiming();
    }
    perOperation(state, operations);
}

} // namespace

BENCHMARK(BM_SQLiteMetadataStorePut)->Arg(operations)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteMetadataStoreGet)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteMetadataStorePrune)->Iterations(5)->Unit(benchmark::kMillisecond);
