/*
 * Keeps payloads in one SQLite table, bounded by row count and total bytes, with a checksum in
 * each row. Reads, writes, removals and statistics take lock_ and pass their work to guarded,
 * which opens the connection on first use and turns a Failure into a fallback value. A corrupt
 * file is emptied and set up again; other lasting failures set unavailable_, which keeps the store
 * off the disk until clear. The helpers that take a connection rely on the caller holding the
 * lock. totals_ caches the row count and byte sum between writes and is dropped whenever it might
 * no longer match the table.
 */
#include <io/storage/SQLiteMetadataStore.h>

#include "PosixFiles.h"
#include "SQLiteStatement.h"

#include <io/storage/Logging.h>

#include <QStringDecoder>

#include <sqlite3.h>
#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace ferrotune {

namespace {

// FULLMUTEX makes SQLite serialize use of the connection, and NOFOLLOW makes it refuse a database
// path containing a symbolic link.
constexpr int openFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
static_assert(openFlags == 16842758);

// Room above the largest payload for the rest of a row and the SQL text.
constexpr qint64 lengthLimitMargin = 32'768;
// sqlite3_limit takes an int, so this sum has to survive the cast in open().
static_assert(SQLiteMetadataStore::maximumValueLimit + lengthLimitMargin <= INT_MAX);

// SQLite keeps no checksums of its pages, so every row carries one of its own:
// a failing disk or a bad copy that changes a payload shows as a mismatch.
constexpr const char* createTable =
    "CREATE TABLE IF NOT EXISTS metadata(key TEXT PRIMARY KEY NOT NULL,scope TEXT NOT NULL,payload BLOB NOT "
    "NULL,bytes INTEGER NOT NULL CHECK(bytes>0),stored_at REAL NOT NULL,checksum INTEGER NOT NULL) WITHOUT ROWID";
// Lets removeScope find its rows without walking the whole table.
constexpr const char* createIndex = "CREATE INDEX IF NOT EXISTS metadata_scope ON metadata(scope)";

constexpr const char* sideFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

// The schema version of a file set up by this store. Version 1 files (rows
// without checksums) are emptied and brought up to it; a higher version is
// never touched.
constexpr qint64 schemaVersion = 2;

using sqlite::execute;
using sqlite::Failure;
using sqlite::isContention;
using sqlite::isCorruption;
using sqlite::Statement;

// Passes when the item is absent or has the expected type; a symbolic link is
// never followed and always fails.
void checkType(const QByteArray& path, mode_t type)
{
    const auto status = posix::linkStatus(path);
    if (!status) {
        if (errno == ENOENT) {
            return;
        }
        throw Failure{};
    }
    if ((status->st_mode & S_IFMT) != type) {
        throw Failure{};
    }
}

// Creates the directory and its missing parents with mode 0700.
void createDirectories(const QByteArray& path)
{
    // Visits each prefix that ends before a slash or at the end of the path: "/a/b" gives "/a",
    // then "/a/b". Prefixes that themselves end in a slash, as with doubled or trailing slashes,
    // are skipped.
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/') {
            continue;
        }
        const QByteArray prefix = path.left(end);
        if (prefix.endsWith('/')) {
            continue;
        }
        struct stat status {};
        // stat follows links, so a parent that is a link to a directory counts as present.
        if (::stat(prefix.constData(), &status) == 0) {
            continue;
        }
        // EEXIST is accepted because another process may create the directory between the two
        // calls.
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) {
            throw Failure{};
        }
    }
}

QByteArray realPath(const QByteArray& path)
{
    // Given a null buffer, realpath allocates the result with malloc, hence the free below.
    char* resolved = ::realpath(path.constData(), nullptr);
    if (resolved == nullptr) {
        throw Failure{};
    }
    QByteArray result(resolved);
    std::free(resolved);
    return result;
}

// Sets the file's mode through a descriptor opened without following links, so
// the change can only land on the file that was checked.
void restrictToOwner(const QByteArray& path)
{
    // O_NONBLOCK keeps the open from waiting if a pipe has taken the file's place.
    const posix::UniqueFd file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file || ::fchmod(file.get(), 0600) != 0) {
        throw Failure{};
    }
}

// Accepts exactly 64 characters from 0-9 and a-f; one upper-case digit is enough to fail.
bool isLowerHexDigest(const QByteArray& name)
{
    return name.size() == 64 && std::all_of(name.begin(), name.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A name written as standard Base64 with "/" replaced by "_", whose text
// begins with "songs:".
bool isBase64SongsKey(QByteArray name)
{
    // A file name cannot contain "/", so the substitution is undone before decoding. For example,
    // "c29uZ3M6" has 8 characters, a multiple of 4, and decodes to "songs:", which passes.
    name.replace('_', '/');
    if (name.size() % 4 != 0) {
        return false;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(name, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return false;
    }
    // Stateless makes a multi-byte sequence cut off at the end count as an error instead of being
    // held for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*decoded);
    return !utf8.hasError() && text.startsWith(QLatin1String("songs:"));
}

} // namespace

// The hash of the key seeds the hash of the payload, so an intact payload that ends up under
// another key also mismatches. The cast keeps all 64 bits in the signed integer SQLite stores;
// such values may be negative.
qint64 SQLiteMetadataStore::checksum(const QByteArray& key, const QByteArray& payload) noexcept
{
    const XXH64_hash_t seed = XXH3_64bits(key.constData(), static_cast<size_t>(key.size()));
    return static_cast<qint64>(XXH3_64bits_withSeed(payload.constData(), static_cast<size_t>(payload.size()), seed));
}

// Limits below 1 become 1, and the value limit is also capped at maximumValueLimit. Members are
// initialized in declaration order, so databaseURL_ has to be declared before directory_, whose
// initializer moves the string away.
SQLiteMetadataStore::SQLiteMetadataStore(QString directory, qint64 entries, qint64 bytes, qint64 valueBytes,
                                         LegacyJSON legacy)
    : databaseURL_(directory + QLatin1Char('/') + QLatin1String(fileName)), directory_(std::move(directory)),
      entryLimit_(std::max<qint64>(entries, 1)), byteLimit_(std::max<qint64>(bytes, 1)),
      valueLimit_(std::clamp<qint64>(valueBytes, 1, maximumValueLimit)), legacy_(legacy)
{
}

SQLiteMetadataStore::~SQLiteMetadataStore()
{
    close();
}

void SQLiteMetadataStore::close()
{
    // SQLite accepts a null handle here, so closing twice does no harm. The totals go too, because
    // a data version can only be compared with others read on the same connection.
    sqlite3_close_v2(database_);
    database_ = nullptr;
    totals_.reset();
}

// Calls work with the open connection and returns its result, or fallback after a Failure or an
// allocation failure. Objects local to work, statements included, are destroyed before a handler
// runs, so recover starts without them. Even when the rebuild succeeds the failed work is not
// retried: this call still returns fallback.
template <typename T, typename Work> T SQLiteMetadataStore::guarded(Work&& work, T fallback)
{
    // A store that gave up on its file fails every call the same way; the
    // failure that made it give up was logged.
    const bool wasUnavailable = unavailable_;
    try {
        return work(open());
    } catch (const Failure& failure) {
        totals_.reset();
        if (!wasUnavailable) {
            qCWarning(lcIoStorage, "metadata store operation failed: %s", sqlite3_errstr(failure.code));
        }
        recover(failure.code);
    } catch (const std::bad_alloc&) {
        // Lack of memory says nothing about the file, so neither recover nor unavailable_ comes
        // into play.
        totals_.reset();
        qCWarning(lcIoStorage, "metadata store operation ran out of memory");
    }
    return fallback;
}

sqlite3* SQLiteMetadataStore::open()
{
    if (database_ != nullptr) {
        return database_;
    }
    if (unavailable_) {
        throw Failure{};
    }
    // Closed again on any failure, whatever was thrown.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(nullptr, sqlite3_close_v2);
    try {
        const QByteArray directory = posix::encodePath(directory_);
        const QByteArray file = posix::encodePath(databaseURL_);
        // Checked before anything is created, so that a link or a plain file in the directory's
        // place is refused first, and again afterwards in case something else appeared there
        // meanwhile.
        checkType(directory, S_IFDIR);
        createDirectories(directory);
        checkType(directory, S_IFDIR);
        for (const char* suffix : sideFileSuffixes) {
            checkType(file + suffix, S_IFREG);
        }
        // Parents of the directory may be links, which NOFOLLOW would reject, so SQLite gets the
        // resolved path. discardLegacyJSON reads realDirectory_ as well, so it must be set before
        // setUp runs.
        realDirectory_ = realPath(directory);
        const QByteArray realFile = realDirectory_ + '/' + fileName;
        sqlite3* opened = nullptr;
        const int code = sqlite3_open_v2(realFile.constData(), &opened, openFlags, nullptr);
        // Taken over before the code is checked, since SQLite usually returns a handle even when
        // opening fails, and that handle must be closed.
        connection.reset(opened);
        if (code != SQLITE_OK) {
            throw Failure{code};
        }
        sqlite3_busy_timeout(opened, busyTimeoutMilliseconds);
        sqlite3_limit(opened, SQLITE_LIMIT_LENGTH, static_cast<int>(valueLimit_ + lengthLimitMargin));
        // Has to follow the open, which creates the file when it is absent.
        restrictToOwner(realFile);
        try {
            setUp(opened);
        } catch (const Failure& failure) {
            // Corruption earns one rebuild and one more set-up. A second failure leaves through
            // the outer handler like any other.
            if (!isCorruption(failure.code)) {
                throw;
            }
            rebuild(opened);
            setUp(opened);
        }
    } catch (const Failure& failure) {
        // A lock held elsewhere passes; anything else would fail again the
        // same way, so the store stops touching the disk until clear().
        if (!isContention(failure.code)) {
            unavailable_ = true;
        }
        throw;
    }
    // Published only after set-up succeeded, so a non-null database_ always means a usable schema.
    database_ = connection.release();
    return database_;
}

void SQLiteMetadataStore::setUp(sqlite3* database)
{
    execute(database, "PRAGMA trusted_schema=OFF");
    const qint64 version = userVersion(database);
    if (version < 0 || version > schemaVersion) {
        // Written by a newer program: left exactly as it is.
        throw Failure{};
    }
    // auto_vacuum comes first because it takes effect directly only while the database has no
    // tables. Several of the others last only as long as the connection, so they are repeated at
    // each open.
    for (const char* sql : {"PRAGMA auto_vacuum=INCREMENTAL", "PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                            "PRAGMA wal_autocheckpoint=64", "PRAGMA journal_size_limit=1048576"}) {
        execute(database, sql);
    }
    if (version == 1) {
        upgradeRowsWithoutChecksums(database);
    }
    execute(database, createTable);
    execute(database, createIndex);
    if (version == 0) {
        // The version is stamped last: if set-up stops before that, the next open still reads 0
        // and discards the old files again.
        discardLegacyJSON();
        execute(database, "PRAGMA user_version=2");
    }
}

qint64 SQLiteMetadataStore::userVersion(sqlite3* database)
{
    Statement query(database, "PRAGMA user_version");
    if (!query.step()) {
        throw Failure{};
    }
    return query.integer(0);
}

// Rows of the first schema carry no checksum and cannot be vouched for: the
// table is replaced by an empty one, once, under the write lock (another
// store on the file may be doing the same).
void SQLiteMetadataStore::upgradeRowsWithoutChecksums(sqlite3* database)
{
    execute(database, "BEGIN IMMEDIATE");
    try {
        // Read again under the lock: if another store upgraded the file first, the version is
        // already 2 and dropping the table would lose its new rows.
        if (userVersion(database) == 1) {
            execute(database, "DROP TABLE IF EXISTS metadata");
            execute(database, createTable);
            execute(database, createIndex);
            execute(database, "PRAGMA user_version=2");
        }
        execute(database, "COMMIT");
    } catch (...) {
        // Called directly with its result ignored, so a failing rollback cannot replace the
        // exception being passed on.
        sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Empties a damaged file in place, under SQLite's own locks, so that set-up
// can start again on an empty database.
void SQLiteMetadataStore::rebuild(sqlite3* database)
{
    // With this flag set, VACUUM resets the database to an empty one even if its content is
    // unreadable. It must be switched off on both ways out, or the connection would go on treating
    // the file as empty.
    sqlite3_db_config(database, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr);
    try {
        execute(database, "PRAGMA auto_vacuum=INCREMENTAL");
        execute(database, "VACUUM");
    } catch (const Failure&) {
        sqlite3_db_config(database, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
        throw;
    }
    sqlite3_db_config(database, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
}

void SQLiteMetadataStore::recover(int code)
{
    // database_ is null when open() itself failed; open() has then already tried its own rebuild.
    if (database_ == nullptr || !isCorruption(code)) {
        return;
    }
    try {
        rebuild(database_);
        setUp(database_);
    } catch (const Failure& failure) {
        qCWarning(lcIoStorage, "damaged metadata file could not be rebuilt: %s", sqlite3_errstr(failure.code));
        close();
        // After contention only the connection is dropped, and the next call opens the file again.
        if (!isContention(failure.code)) {
            unavailable_ = true;
        }
    }
}

void SQLiteMetadataStore::discardLegacyJSON() const
{
    if (legacy_ == LegacyJSON::none) {
        return;
    }
    const auto listing = posix::listDirectory(realDirectory_);
    if (!listing) {
        return;
    }
    for (const QByteArray& name : listing->names) {
        const auto [stem, extension] = posix::splitExtension(name);
        if (extension != QByteArray("json")) {
            continue;
        }
        // The two kinds of old cache named their files differently; names that don't fit the
        // chosen form are left alone.
        const bool candidate = legacy_ == LegacyJSON::hashedKeys ? isLowerHexDigest(stem) : isBase64SongsKey(stem);
        if (!candidate) {
            continue;
        }
        const auto status = listing->status(name);
        if (!status) {
            continue;
        }
        const mode_t type = status->st_mode & S_IFMT;
        // Removing a link deletes the link and not its target. Directories and other kinds of
        // entries stay.
        if (type == S_IFREG || type == S_IFLNK) {
            listing->remove(name);
        }
    }
}

std::optional<QByteArray> SQLiteMetadataStore::value(const QString& key)
{
    const QByteArray keyText = key.toUtf8();
    // Measured in UTF-8 bytes, not characters. store refuses such keys too, so this is a plain
    // miss.
    if (keyText.size() > maximumKeyBytes) {
        return std::nullopt;
    }
    std::lock_guard guard(lock_);
    return guarded(
        [&](sqlite3* database) -> std::optional<QByteArray> {
            QByteArray payload;
            {
                // The size condition turns rows written under a larger value limit into misses
                // without loading their payload. The enclosing block ends this query before the
                // DELETE below starts.
                Statement query(database, "SELECT payload,bytes,checksum FROM metadata WHERE key=? AND bytes<=?");
                query.bindText(1, keyText);
                query.bindInteger(2, valueLimit_);
                if (!query.step()) {
                    return std::nullopt;
                }
                payload = query.bytes(0);
                // The bytes column may disagree with the real payload, so the limit is applied to
                // what was actually read.
                if (payload.isEmpty() || payload.size() > valueLimit_) {
                    return std::nullopt;
                }
                if (payload.size() == query.integer(1) && checksum(keyText, payload) == query.integer(2)) {
                    return payload;
                }
            }
            // Changed on disk since it was written: never served, and gone so
            // the next read is a plain miss.
            qCWarning(lcIoStorage, "dropping a damaged row of %s", qPrintable(databaseURL_));
            // This connection's own deletes do not change its data version, so the cached totals
            // must be dropped by hand.
            totals_.reset();
            Statement remove(database, "DELETE FROM metadata WHERE key=?");
            remove.bindText(1, keyText);
            remove.run();
            return std::nullopt;
        },
        std::optional<QByteArray>());
}

bool SQLiteMetadataStore::store(const QByteArray& payload, const QString& key, const QString& scope,
                                const QDateTime& storedAt)
{
    // A payload above byteLimit_ would be pruned in the same transaction, so it is refused up
    // front.
    if (payload.isEmpty() || payload.size() > valueLimit_ || payload.size() > byteLimit_) {
        return false;
    }
    const QByteArray keyText = key.toUtf8();
    const QByteArray scopeText = scope.toUtf8();
    if (keyText.size() > maximumKeyBytes || scopeText.size() > maximumScopeBytes) {
        return false;
    }
    if (!storedAt.isValid()) {
        return false;
    }
    // Stored as seconds with a fraction: 1,500 ms becomes 1.5.
    const double seconds = static_cast<double>(storedAt.toMSecsSinceEpoch()) / 1000.0;

    std::lock_guard guard(lock_);
    return guarded(
        [&](sqlite3* database) {
            // Takes the write lock at once, so the totals, the replaced size and the upsert all
            // see the same state of the table.
            execute(database, "BEGIN IMMEDIATE");
            try {
                Totals totals = currentTotals(database);
                // Must be read before the upsert overwrites the row. Zero means there was none, as
                // the table only admits bytes above 0.
                const qint64 replaced = storedBytes(database, keyText);
                {
                    Statement upsert(
                        database,
                        "INSERT INTO metadata(key,scope,payload,bytes,stored_at,checksum) VALUES(?,?,?,?,?,?) ON "
                        "CONFLICT(key) DO UPDATE SET "
                        "scope=excluded.scope,payload=excluded.payload,bytes=excluded.bytes,stored_at="
                        "excluded.stored_at,checksum=excluded.checksum");
                    upsert.bindText(1, keyText);
                    upsert.bindText(2, scopeText);
                    upsert.bindBlob(3, payload);
                    upsert.bindInteger(4, payload.size());
                    upsert.bindReal(5, seconds);
                    upsert.bindInteger(6, checksum(keyText, payload));
                    upsert.run();
                }
                // With 10 rows and 1,000 bytes, replacing a 300-byte row by 200 bytes leaves 10
                // rows and 900 bytes; a new key would give 11 and 1,200.
                totals.entries += replaced > 0 ? 0 : 1;
                totals.bytes += payload.size() - replaced;
                // Within both limits the walk would mark nothing.
                if (totals.entries > entryLimit_ || totals.bytes > byteLimit_) {
                    // The order is by stored_at, so a row stored with an old date can itself be
                    // pruned here while the call still returns true.
                    const Totals removed = prune(database);
                    totals.entries -= removed.entries;
                    totals.bytes -= removed.bytes;
                }
                execute(database, "COMMIT");
                // Cached only after the commit, so totals_ never describes changes that were
                // rolled back.
                totals_ = totals;
            } catch (...) {
                totals_.reset();
                sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
            return true;
        },
        false);
}

SQLiteMetadataStore::Totals SQLiteMetadataStore::currentTotals(sqlite3* database)
{
    // Another connection's commit changes the data version; this one's own
    // writes are counted as they happen.
    Statement version(database, "PRAGMA data_version");
    if (!version.step()) {
        throw Failure{};
    }
    const qint64 dataVersion = version.integer(0);
    // An equal version means no other connection has committed since, which spares the full scan
    // below.
    if (totals_ && totals_->dataVersion == dataVersion) {
        return *totals_;
    }
    // SUM over an empty table is NULL, which COALESCE turns into 0.
    Statement query(database, "SELECT COUNT(*),COALESCE(SUM(bytes),0) FROM metadata");
    if (!query.step()) {
        throw Failure{};
    }
    return Totals{query.integer(0), query.integer(1), dataVersion};
}

qint64 SQLiteMetadataStore::storedBytes(sqlite3* database, const QByteArray& key)
{
    Statement query(database, "SELECT bytes FROM metadata WHERE key=?");
    query.bindText(1, key);
    return query.step() ? query.integer(0) : 0;
}

// Walks from newest to oldest, adding up rows and bytes, and deletes each row at which a limit is
// exceeded. Marked rows stay in the sums, so everything older goes too: with a limit of 100 bytes
// and sizes 60, 50 and 10, the sums are 60, 110 and 120, and the last two rows are removed.
// Returns what was deleted so that store can subtract it.
SQLiteMetadataStore::Totals SQLiteMetadataStore::prune(sqlite3* database)
{
    std::vector<std::pair<QByteArray, qint64>> marked;
    {
        Statement walk(database, "SELECT key,bytes FROM metadata ORDER BY stored_at DESC,key DESC");
        qint64 count = 0;
        qint64 total = 0;
        while (walk.step()) {
            ++count;
            // An overflowing sum sticks at the maximum instead of wrapping to a negative value
            // that would look within the limit.
            if (__builtin_add_overflow(total, walk.integer(1), &total)) {
                total = std::numeric_limits<qint64>::max();
            }
            if (count > entryLimit_ || total > byteLimit_) {
                marked.emplace_back(walk.bytes(0), walk.integer(1));
            }
        }
    }
    Totals removed;
    if (marked.empty()) {
        return removed;
    }
    // Deleting starts only after the walk has ended, so the table does not change under an open
    // query.
    Statement remove(database, "DELETE FROM metadata WHERE key=?");
    for (const auto& [key, bytes] : marked) {
        remove.bindText(1, key);
        remove.run();
        remove.resetAndClear();
        ++removed.entries;
        removed.bytes += bytes;
    }
    // Returns at most 32 free pages to the file system per call, which bounds the extra work done
    // inside store's transaction.
    execute(database, "PRAGMA incremental_vacuum(32)");
    return removed;
}

void SQLiteMetadataStore::removeKey(const QString& key)
{
    removeRows("DELETE FROM metadata WHERE key=?", key);
}

void SQLiteMetadataStore::removeScope(const QString& scope)
{
    removeRows("DELETE FROM metadata WHERE scope=?", scope);
}

void SQLiteMetadataStore::removeRows(const char* sql, const QString& match)
{
    const QByteArray text = match.toUtf8();
    // Keys and scopes share this bound; longer text returns without touching the database.
    if (text.size() > maximumKeyBytes) {
        return;
    }
    std::lock_guard guard(lock_);
    // Dropped before the delete, because data_version does not reveal this connection's own
    // changes.
    totals_.reset();
    guarded(
        [&](sqlite3* database) {
            Statement remove(database, sql);
            remove.bindText(1, text);
            remove.run();
            return true;
        },
        false);
}

void SQLiteMetadataStore::clear()
{
    std::lock_guard guard(lock_);
    guarded(
        [&](sqlite3* database) {
            execute(database, "DELETE FROM metadata");
            return true;
        },
        false);
    // Runs whether or not the delete succeeded. The next call opens the file afresh, and a store
    // that had given up gets another try.
    close();
    unavailable_ = false;
}

SQLiteMetadataStore::Statistics SQLiteMetadataStore::statistics()
{
    std::lock_guard guard(lock_);
    return guarded(
        [&](sqlite3* database) {
            // Counted from the table and not from totals_, so rows committed by other connections
            // are included. A failure yields a default Statistics.
            Statement query(database, "SELECT COUNT(*),COALESCE(SUM(bytes),0) FROM metadata");
            if (!query.step()) {
                throw Failure{};
            }
            return Statistics{query.integer(0), query.integer(1)};
        },
        Statistics{});
}

} // namespace ferrotune
