#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <mutex>
#include <optional>

struct sqlite3;

namespace ferrotune {

// A persistent key/scope/payload cache in one SQLite file, "metadata.sqlite3",
// inside a directory the caller owns. It bounds itself by row count, total
// payload bytes and the size of one payload, keeping the newest rows.
//
// The store never reports an error: a read that cannot be served answers
// absent, a write answers false, everything else quietly does nothing. The file
// is opened on first use. One mutex serialises every operation, so any thread
// may call it; two stores on one directory coordinate through SQLite's file
// locks. A file that turns out to be damaged is rebuilt empty; a file written by
// a newer version of the program (a schema version above 2) is never touched.
// Every row carries a checksum of its key and payload: a row whose payload
// changed on disk is never served, it reads as absent and is deleted.
class SQLiteMetadataStore {
public:
    // Which leftover JSON cache files of older program versions are deleted
    // when the database file is first set up.
    enum class LegacyJSON { none, base64Keys, hashedKeys };

    struct Statistics {
        qint64 entries = 0;
        qint64 bytes = 0;
        bool operator==(const Statistics&) const = default;
    };

    static constexpr const char* fileName = "metadata.sqlite3";
    static constexpr qint64 maximumValueLimit = 2'147'418'111;
    // Longest key (and scope, for removal) in UTF-8 bytes.
    static constexpr qint64 maximumKeyBytes = 8192;
    // Longest scope that may be stored, in UTF-8 bytes.
    static constexpr qint64 maximumScopeBytes = 1024;
    static constexpr int busyTimeoutMilliseconds = 50;

    // The checksum stored with a row: the payload's 64-bit hash seeded with
    // its key's (both as UTF-8 bytes), so a payload found under another key
    // does not match either.
    static qint64 checksum(const QByteArray& key, const QByteArray& payload) noexcept;

    // Sets the fields only; no file is touched until the first operation.
    // Limits below 1 become 1; valueBytes is capped at maximumValueLimit.
    SQLiteMetadataStore(QString directory, qint64 entries, qint64 bytes, qint64 valueBytes,
                        LegacyJSON legacy = LegacyJSON::none);
    ~SQLiteMetadataStore();
    SQLiteMetadataStore(const SQLiteMetadataStore&) = delete;
    SQLiteMetadataStore& operator=(const SQLiteMetadataStore&) = delete;

    // The database file: the directory followed by fileName.
    const QString& databaseURL() const noexcept { return databaseURL_; }
    const QString& directory() const noexcept { return directory_; }
    qint64 entryLimit() const noexcept { return entryLimit_; }
    qint64 byteLimit() const noexcept { return byteLimit_; }
    qint64 valueLimit() const noexcept { return valueLimit_; }
    LegacyJSON legacy() const noexcept { return legacy_; }

    // The payload stored under the key, or absent.
    std::optional<QByteArray> value(const QString& key);
    // Writes (or replaces) the row and prunes the table in one transaction.
    // False when the payload is empty or over a limit, the key or scope too
    // long, the date invalid, or the database unavailable or busy.
    bool store(const QByteArray& payload, const QString& key, const QString& scope, const QDateTime& storedAt);
    void removeKey(const QString& key);
    void removeScope(const QString& scope);
    // Deletes every row and closes the file; the next operation opens it
    // afresh, even after the store was marked unavailable.
    void clear();
    // Row count and payload total; (0, 0) when the store cannot be read.
    Statistics statistics();

private:
    sqlite3* open();
    void setUp(sqlite3* database);
    static qint64 userVersion(sqlite3* database);
    static void upgradeRowsWithoutChecksums(sqlite3* database);
    void rebuild(sqlite3* database);
    // Row count and payload total, as of the data version they were read at.
    struct Totals {
        qint64 entries = 0;
        qint64 bytes = 0;
        qint64 dataVersion = 0;
    };
    // The totals inside a write transaction: the ones kept from this
    // connection's last write while no other connection changed the file,
    // else counted afresh.
    Totals currentTotals(sqlite3* database);
    // The stored length of the key's row; 0 when there is none.
    static qint64 storedBytes(sqlite3* database, const QByteArray& key);
    // Deletes the rows beyond the limits; returns how many and their bytes.
    Totals prune(sqlite3* database);
    void discardLegacyJSON() const;
    // Deletes the rows matched by the statement's one text parameter; a text
    // longer than maximumKeyBytes matches nothing.
    void removeRows(const char* sql, const QString& match);
    void recover(int code);
    void close();
    template <typename T, typename Work> T guarded(Work&& work, T fallback);

    QString databaseURL_;
    QString directory_;
    qint64 entryLimit_;
    qint64 byteLimit_;
    qint64 valueLimit_;
    LegacyJSON legacy_;
    std::mutex lock_;
    sqlite3* database_ = nullptr;
    bool unavailable_ = false;
    // What the last write left in the file, so that a write within the
    // limits needs no walk over the table.
    std::optional<Totals> totals_;
    // The directory's resolved path, set by the open.
    QByteArray realDirectory_;
};

} // namespace ferrotune
