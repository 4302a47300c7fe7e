// The SQLite metadata store on a real file: 10,000 writes and reads of 4 KiB
// payloads, and one write that prunes 10,000 rows. Each benchmark reports the
// time per operation (per pruned row for the prune) as "per_op".
//
// Beside the store's writes, in the same run: the floor (the same upserts,
// each in its own transaction, with nothing else) and a write that walks the
// whole table every time (what each write cost before the store kept its
// totals). Writes into files of 1,000 to 40,000 rows show whether the cost
// stays flat as the table grows.

#include <io/storage/SQLiteMetadataStore.h>

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <string>

using namespace ferrotune;

namespace {

constexpr int operations = 10'000;
constexpr qint64 payloadBytes = 4096;
constexpr qint64 valueLimit = qint64{16} * 1024 * 1024;
constexpr qint64 byteLimit = qint64{128} * 1024 * 1024;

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

// The columns of a row as the store writes them.
constexpr const char* insertRow = "INSERT INTO metadata(key,scope,payload,bytes,stored_at,checksum) VALUES(?,?,?,?,?,?)";

// Binds the row of this index to an insert of (key,scope,payload,bytes,stored_at,checksum):
// the row the store would have written, which it reads back as valid.
void bindRow(sqlite3_stmt* insert, int index)
{
    const QByteArray key = keyOf(index).toUtf8();
    const QByteArray payload = payloadOf(index);
    sqlite3_bind_text64(insert, 1, key.constData(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_text64(insert, 2, "provider", 8, SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_blob64(insert, 3, payload.constData(), payload.size(), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, payload.size());
    sqlite3_bind_double(insert, 5, static_cast<double>(dateOf(index).toSecsSinceEpoch()));
    sqlite3_bind_int64(insert, 6, SQLiteMetadataStore::checksum(key, payload));
}

// A connection of our own to a file the store has set up, with the store's
// settings, for the comparison writes.
class RawWriter {
public:
    explicit RawWriter(const QString& path)
    {
        ok_ = sqlite3_open_v2(QFile::encodeName(path).constData(), &database_, SQLITE_OPEN_READWRITE, nullptr) ==
                  SQLITE_OK &&
              exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=NORMAL") &&
              exec("PRAGMA wal_autocheckpoint=64") &&
              sqlite3_prepare_v2(database_,
                                 (std::string(insertRow) +
                                  " ON CONFLICT(key) DO UPDATE SET scope=excluded.scope,payload=excluded.payload,"
                                  "bytes=excluded.bytes,stored_at=excluded.stored_at,checksum=excluded.checksum")
                                     .c_str(),
                                 -1, &upsert_, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(database_, "SELECT key,bytes FROM metadata ORDER BY stored_at DESC,key DESC", -1,
                                 &walk_, nullptr) == SQLITE_OK;
    }
    ~RawWriter()
    {
        sqlite3_finalize(upsert_);
        sqlite3_finalize(walk_);
        sqlite3_close_v2(database_);
    }

    // One write in its own transaction; with walk, the whole table is read
    // newest first inside it.
    bool write(int index, bool walk)
    {
        if (!ok_ || !exec("BEGIN IMMEDIATE")) {
            return false;
        }
        bindRow(upsert_, index);
        bool done = sqlite3_step(upsert_) == SQLITE_DONE;
        sqlite3_reset(upsert_);
        if (walk) {
            qint64 total = 0;
            while (done && sqlite3_step(walk_) == SQLITE_ROW) {
                total += sqlite3_column_int64(walk_, 1);
            }
            benchmark::DoNotOptimize(total);
            sqlite3_reset(walk_);
        }
        return exec(done ? "COMMIT" : "ROLLBACK") && done;
    }

private:
    bool exec(const char* sql) { return sqlite3_exec(database_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

    sqlite3* database_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* walk_ = nullptr;
    bool ok_ = false;
};

// A benchmark that skips with an error leaves at once: pausing or resuming
// the timer after a skip stops the whole benchmark program.

// 10,000 writes through the store; false (the benchmark skipped) when one fails.
bool fill(SQLiteMetadataStore& store, benchmark::State& state)
{
    for (int index = 0; index < operations; ++index) {
        if (!store.store(payloadOf(index), keyOf(index), QStringLiteral("provider"), dateOf(index))) {
            state.SkipWithError("a write failed");
            return false;
        }
    }
    return true;
}

// The same rows as fill() writes, inserted in one transaction of a connection
// of our own into a file the store has set up: the set-up of the read and
// prune benchmarks, which would otherwise take longer than the runs. False
// (the benchmark skipped) when the store does not read them all back.
bool bulkFill(SQLiteMetadataStore& store, benchmark::State& state, int rows = operations)
{
    store.statistics();
    sqlite3* database = nullptr;
    sqlite3_stmt* insert = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(store.databaseURL()).constData(), &database, SQLITE_OPEN_READWRITE,
                              nullptr) == SQLITE_OK &&
              sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(database, insertRow, -1, &insert, nullptr) == SQLITE_OK;
    for (int index = 0; ok && index < rows; ++index) {
        bindRow(insert, index);
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(database);
    // A row the store cannot vouch for (a wrong checksum) reads as absent.
    ok = ok && store.statistics().entries == rows && store.value(keyOf(rows - 1)).has_value();
    if (!ok) {
        state.SkipWithError("the file was not filled");
    }
    return ok;
}

void perOperation(benchmark::State& state, double count)
{
    state.counters["per_op"] = benchmark::Counter(count * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 10,000 writes into a new file; the argument is the entry limit (10,000 keeps
// every row, 256 is the client cache's own limit and prunes on every write
// after the 256th).
void BM_SQLiteMetadataStorePut(benchmark::State& state)
{
    const qint64 entryLimit = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto directory = std::make_unique<QTemporaryDir>();
        SQLiteMetadataStore store(directory->path() + "/store", entryLimit, byteLimit, valueLimit);
        store.statistics();
        state.ResumeTiming();
        if (!fill(store, state)) {
            return;
        }
        state.PauseTiming();
        store.clear();
        directory.reset();
        state.ResumeTiming();
    }
    perOperation(state, operations);
}

// Writes into a file of 10,000 rows through a connection of our own:
// argument 0 the floor (upsert and commit only, 1,000 writes), 1 a walk over
// the whole table in every write (100 writes; each one the cost of a store
// write before it kept its totals). Compare with PutIntoRows/10000.
void BM_SQLiteUpsertComparison(benchmark::State& state)
{
    const bool walk = state.range(0) != 0;
    const int writes = walk ? 100 : 1000;
    for (auto _ : state) {
        state.PauseTiming();
        auto directory = std::make_unique<QTemporaryDir>();
        SQLiteMetadataStore store(directory->path() + "/store", qint64{4} * operations, byteLimit * 4, valueLimit);
        if (!bulkFill(store, state)) {
            return;
        }
        auto writer = std::make_unique<RawWriter>(store.databaseURL());
        state.ResumeTiming();
        for (int index = operations; index < operations + writes; ++index) {
            if (!writer->write(index, walk)) {
                state.SkipWithError("a write failed");
                return;
            }
        }
        state.PauseTiming();
        writer.reset();
        store.clear();
        directory.reset();
        state.ResumeTiming();
    }
    perOperation(state, writes);
}

// 1,000 more writes into a file that already holds the argument's number of
// rows, within the limits: the cost of a write as the table grows.
void BM_SQLiteMetadataStorePutIntoRows(benchmark::State& state)
{
    constexpr int writes = 1000;
    const int rows = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto directory = std::make_unique<QTemporaryDir>();
        SQLiteMetadataStore store(directory->path() + "/store", rows + writes, byteLimit * 4, valueLimit);
        if (!bulkFill(store, state, rows)) {
            return;
        }
        state.ResumeTiming();
        for (int index = rows; index < rows + writes; ++index) {
            if (!store.store(payloadOf(index), keyOf(index), QStringLiteral("provider"), dateOf(index))) {
                state.SkipWithError("a write failed");
                return;
            }
        }
        state.PauseTiming();
        store.clear();
        directory.reset();
        state.ResumeTiming();
    }
    perOperation(state, writes);
}

// 10,000 reads of 4 KiB payloads from a file of 10,000 rows.
void BM_SQLiteMetadataStoreGet(benchmark::State& state)
{
    QTemporaryDir directory;
    SQLiteMetadataStore store(directory.path() + "/store", operations, byteLimit, valueLimit);
    if (!bulkFill(store, state)) {
        return;
    }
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
        if (!bulkFill(pruner, state)) {
            return;
        }
        state.ResumeTiming();
        if (!pruner.store(payloadOf(0), QStringLiteral("newest"), QStringLiteral("provider"), dateOf(operations))) {
            state.SkipWithError("the pruning write failed");
            return;
        }
        state.PauseTiming();
        if (pruner.statistics().entries != 1) {
            state.SkipWithError("the prune left rows behind");
            return;
        }
        pruner.clear();
        directory.reset();
        state.ResumeTiming();
    }
    perOperation(state, operations);
}

} // namespace

BENCHMARK(BM_SQLiteMetadataStorePut)->Arg(operations)->Arg(256)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteUpsertComparison)->Arg(0)->Arg(1)->ArgName("walk")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteMetadataStorePutIntoRows)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(40000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteMetadataStoreGet)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLiteMetadataStorePrune)->Iterations(5)->Unit(benchmark::kMillisecond);
