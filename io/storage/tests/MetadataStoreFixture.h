#pragma once

// What the metadata store's tests share: a connection of our own to the
// store's file, small file helpers and the fixture with its temporary folder.

#include <io/storage/SQLiteMetadataStore.h>
#include <testsupport/TestSupport.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <ostream>
#include <vector>

namespace ferrotune {

// Readable counts in failure messages.
inline void PrintTo(const SQLiteMetadataStore::Statistics& statistics, std::ostream* out)
{
    *out << "{entries " << statistics.entries << ", bytes " << statistics.bytes << '}';
}

} // namespace ferrotune

namespace ferrotune::testing::storefixture {

using Statistics = SQLiteMetadataStore::Statistics;
using LegacyJSON = SQLiteMetadataStore::LegacyJSON;

// SQLite keeps the text of a CREATE statement as it was written, and expectWellFormedFile()
// compares that text. Spacing therefore counts: the store's own statement must match this one
// character for character.
inline const char* const tableStatement =
    "CREATE TABLE metadata(key TEXT PRIMARY KEY NOT NULL,scope TEXT NOT NULL,payload BLOB NOT NULL,bytes INTEGER NOT "
    "NULL CHECK(bytes>0),stored_at REAL NOT NULL,checksum INTEGER NOT NULL) WITHOUT ROWID";
inline const char* const indexStatement = "CREATE INDEX metadata_scope ON metadata(scope)";

// A connection of our own to the store's file, to look at what is on disk or
// to compete with the store.
class RawDatabase {
public:
    // Creates the file if it is missing but not its folder, so tests call mkpath() first. A
    // constructor cannot use ASSERT_, hence the non-fatal failure.
    explicit RawDatabase(const QString& path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path.toStdString();
        }
    }
    // Closing rolls back a transaction still open. It is also right after a failed open, which can
    // leave a handle that needs closing.
    ~RawDatabase() { sqlite3_close_v2(database_); }

    int execute(const char* sql) { return sqlite3_exec(database_, sql, nullptr, nullptr, nullptr); }

    // Every row, each column as text.
    std::vector<std::vector<QString>> rows(const char* sql)
    {
        std::vector<std::vector<QString>> result;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(database_);
            return result;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<QString> row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                // The text must be fetched before its byte count, because fetching may convert the
                // column and the count then refers to the converted text. The explicit length
                // keeps text with an embedded NUL whole.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                row.push_back(QString::fromUtf8(text, sqlite3_column_bytes(statement, column)));
            }
            result.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return result;
    }

    QString text(const char* sql)
    {
        const auto result = rows(sql);
        return result.empty() || result.front().empty() ? QString() : result.front().front();
    }

private:
    sqlite3* database_ = nullptr;
};

inline QDateTime at(double seconds)
{
    // Keeps milliseconds, so at(20.5) is 20500 ms after the epoch.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000), Qt::UTC);
}

inline QByteArray payloadOf(qsizetype size, char fill = 'x')
{
    return QByteArray(size, fill);
}

// Deterministic bytes that are not an SQLite file.
inline QByteArray garbage(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        // The first bytes are 11, 48 and 85, which already differ from the "SQLite format 3"
        // header.
        bytes[i] = static_cast<char>((i * 37 + 11) % 251);
    }
    return bytes;
}

// A file that cannot be opened gives the same empty result as an empty one.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because ASSERT_ needs it; a failure ends this helper but not the calling test.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline mode_t modeOf(const QString& path)
{
    // lstat() reports a link itself and not its target. The mask drops the file type, so 0100600
    // becomes 0600.
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

inline QStringList listing(const QString& directory)
{
    // Hidden and system entries are included so that stray files show up, and sorting by name
    // makes two listings comparable.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The paths are public because the damage functions of the file tests reach them through a
// reference to this base class.
class SQLiteMetadataStoreTest : public ::testing::Test {
public:
    QString directory() const { return temporary.path() + "/caches/connection"; }
    QString file() const { return directory() + "/metadata.sqlite3"; }

protected:
    // Every answer of a store that cannot use its file.
    static void expectUnavailable(SQLiteMetadataStore& store)
    {
        // All of this must hold even if the file contains rows. The removals return nothing; they
        // run so that a later comparison of the folder covers them too.
        EXPECT_FALSE(store.store("payload", "key", "scope", at(10)));
        EXPECT_EQ(store.value("key"), std::nullopt);
        EXPECT_EQ(store.statistics(), (Statistics{0, 0}));
        store.removeKey("key");
        store.removeScope("scope");
    }

    // The file as the store sets it up, checked through a connection of our own.
    void expectWellFormedFile()
    {
        RawDatabase raw(file());
        const auto schema = raw.rows("SELECT type,name,sql FROM sqlite_master ORDER BY name");
        // A WITHOUT ROWID table has no separate entry for its primary key, so two objects are the
        // whole schema. The fatal check also guards the indexing below.
        ASSERT_EQ(schema.size(), 2u);
        EXPECT_EQ(schema[0], (std::vector<QString>{"table", "metadata", tableStatement}));
        EXPECT_EQ(schema[1], (std::vector<QString>{"index", "metadata_scope", indexStatement}));
        EXPECT_EQ(raw.text("PRAGMA user_version"), "2");
        // WAL mode and auto-vacuum are recorded in the file itself, so a new connection sees what
        // the store chose; auto_vacuum 2 means incremental.
        EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(raw.text("PRAGMA auto_vacuum"), "2");
        EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
    }

    QTemporaryDir temporary;
};

} // namespace ferrotune::testing::storefixture
