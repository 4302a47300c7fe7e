#include <io/storage/SQLiteMetadataStore.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <vector>

using namespace ferrotune;
using Statistics = SQLiteMetadataStore::Statistics;
using LegacyJSON = SQLiteMetadataStore::LegacyJSON;

namespace {

const char* const tableStatement =
    "CREATE TABLE metadata(key TEXT PRIMARY KEY NOT NULL,scope TEXT NOT NULL,payload BLOB NOT NULL,bytes INTEGER NOT "
    "NULL CHECK(bytes>0),stored_at REAL NOT NULL,checksum INTEGER NOT NULL) WITHOUT ROWID";
const char* const indexStatement = "CREATE INDEX metadata_scope ON metadata(scope)";

// A connection of our own to the store's file, to look at what is on disk or
// to compete with the store.
class RawDatabase {
public:
    explicit RawDatabase(const QString& path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path.toStdString();
        }
    }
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

QDateTime at(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000), Qt::UTC);
}

QByteArray payloadOf(qsizetype size, char fill = 'x')
{
    return QByteArray(size, fill);
}

// Deterministic bytes that are not an SQLite file.
QByteArray garbage(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 37 + 11) % 251);
    }
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

mode_t modeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

QStringList listing(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class SQLiteMetadataStoreTest : public ::testing::Test {
public:
    QString directory() const { return temporary.path() + "/caches/connection"; }
    QString file() const { return directory() + "/metadata.sqlite3"; }

protected:
    // Every answer of a store that cannot use its file.
    static void expectUnavailable(SQLiteMetadataStore& store)
    {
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
        ASSERT_EQ(schema.size(), 2u);
        EXPECT_EQ(schema[0], (std::vector<QString>{"table", "metadata", tableStatement}));
        EXPECT_EQ(schema[1], (std::vector<QString>{"index", "metadata_scope", indexStatement}));
        EXPECT_EQ(raw.text("PRAGMA user_version"), "2");
        EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(raw.text("PRAGMA auto_vacuum"), "2");
        EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
    }

    QTemporaryDir temporary;
};

TEST(SQLiteMetadataStoreLimits, InitialiserRaisesAndCapsLimits)
{
    struct Case {
        qint64 entries, bytes, valueBytes;
        qint64 entryLimit, byteLimit, valueLimit;
    };
    const Case cases[] = {
        {0, -5, 0, 1, 1, 1},
        {-1, 0, -100, 1, 1, 1},
        {256, 0x8000000, 16 * 1024 * 1024, 256, 0x8000000, 16 * 1024 * 1024},
        {1, 1, 2'147'483'648LL, 1, 1, 2'147'418'111},
        {1, 1, 2'147'418'111, 1, 1, 2'147'418'111},
        {1, 1, 2'147'418'112, 1, 1, 2'147'418'111},
    };
    for (const Case& c : cases) {
        const SQLiteMetadataStore store("/nonexistent/never-created", c.entries, c.bytes, c.valueBytes,
                                        LegacyJSON::hashedKeys);
        EXPECT_EQ(store.entryLimit(), c.entryLimit);
        EXPECT_EQ(store.byteLimit(), c.byteLimit);
        EXPECT_EQ(store.valueLimit(), c.valueLimit);
        EXPECT_EQ(store.legacy(), LegacyJSON::hashedKeys);
        EXPECT_EQ(store.databaseURL(), "/nonexistent/never-created/metadata.sqlite3");
    }
    EXPECT_FALSE(QFileInfo::exists("/nonexistent"));
}

TEST_F(SQLiteMetadataStoreTest, FirstOperationSetsUpPrivateFileInWriteAheadMode)
{
    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    EXPECT_FALSE(QFileInfo::exists(temporary.path() + "/caches"));

    EXPECT_EQ(store.statistics(), (Statistics{0, 0}));
    EXPECT_EQ(modeOf(temporary.path() + "/caches"), 0700u);
    EXPECT_EQ(modeOf(directory()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    ASSERT_TRUE(store.store("payload", "key", "scope", at(10)));
    for (const char* suffix : {"-wal", "-shm"}) {
        EXPECT_EQ(modeOf(file() + suffix), 0600u) << suffix;
    }
    expectWellFormedFile();
}

TEST_F(SQLiteMetadataStoreTest, EveryOpenMakesTheFilePrivate)
{
    {
        SQLiteMetadataStore store(directory(), 10, 1000, 100);
        ASSERT_TRUE(store.store("payload", "key", "scope", at(10)));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0644), 0);
    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    EXPECT_EQ(store.value("key"), QByteArray("payload"));
    EXPECT_EQ(modeOf(file()), 0600u);
}

TEST_F(SQLiteMetadataStoreTest, StoreReplacesRowInPlace)
{
    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    ASSERT_TRUE(store.store("first", "key", "one", at(10)));
    EXPECT_EQ(store.value("key"), QByteArray("first"));
    ASSERT_TRUE(store.store("second!", "key", "two", at(20.5)));
    EXPECT_EQ(store.value("key"), QByteArray("second!"));
    EXPECT_EQ(store.value("other"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{1, 7}));

    RawDatabase raw(file());
    EXPECT_EQ(raw.rows("SELECT key,scope,bytes,stored_at FROM metadata"),
              (std::vector<std::vector<QString>>{{"key", "two", "7", "20.5"}}));
}

TEST_F(SQLiteMetadataStoreTest, RefusedWritesLeaveTableUnchanged)
{
    SQLiteMetadataStore store(directory(), 10, 100, 50);
    ASSERT_TRUE(store.store("kept", "kept", "scope", at(10)));

    const QString longKey(8193, 'k');
    const QString longUnicodeKey(4097, QChar(0x00E9)); // 8194 UTF-8 bytes in 4097 characters
    struct Case {
        const char* name;
        QByteArray payload;
        QString key;
        QString scope;
        QDateTime date;
    };
    const Case cases[] = {
        {"empty payload", QByteArray(), "a", "s", at(20)},
        {"payload over the value limit", payloadOf(51), "a", "s", at(20)},
        {"key over 8192 bytes", "p", longKey, "s", at(20)},
        {"key over 8192 UTF-8 bytes", "p", longUnicodeKey, "s", at(20)},
        {"scope over 1024 bytes", "p", "a", QString(1025, 's'), at(20)},
        {"invalid date", "p", "a", "s", QDateTime()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(store.store(c.payload, c.key, c.scope, c.date)) << c.name;
        EXPECT_EQ(store.value(c.key), std::nullopt) << c.name;
        EXPECT_EQ(store.statistics(), (Statistics{1, 4})) << c.name;
    }
    // A payload larger than the whole byte budget is refused, not stored and
    // pruned away with every other row.
    SQLiteMetadataStore small(directory(), 10, 20, 50);
    EXPECT_FALSE(small.store(payloadOf(21), "big", "s", at(30)));
    EXPECT_EQ(small.statistics(), (Statistics{1, 4}));

    // The boundaries themselves are accepted.
    EXPECT_TRUE(store.store(payloadOf(50), QString(4096, QChar(0x00E9)), QString(1024, 's'), at(5)));
    EXPECT_EQ(store.value(QString(4096, QChar(0x00E9))), payloadOf(50));
    EXPECT_EQ(store.value(longKey), std::nullopt);
}

TEST_F(SQLiteMetadataStoreTest, PruneKeepsNewestRowsWithinEntryLimit)
{
    SQLiteMetadataStore store(directory(), 2, 1000, 100);
    ASSERT_TRUE(store.store("ten", "k10", "s", at(10)));
    ASSERT_TRUE(store.store("twenty", "k20", "s", at(20)));
    ASSERT_TRUE(store.store("thirty", "k30", "s", at(30)));
    EXPECT_EQ(store.value("k10"), std::nullopt);
    EXPECT_EQ(store.value("k20"), QByteArray("twenty"));
    EXPECT_EQ(store.value("k30"), QByteArray("thirty"));

    // An old date makes the new row the first to go.
    EXPECT_TRUE(store.store("five", "k5", "s", at(5)));
    EXPECT_EQ(store.value("k5"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{2, 12}));
}

TEST_F(SQLiteMetadataStoreTest, PruneKeepsOnlyTheNewestRunWithinByteLimit)
{
    SQLiteMetadataStore store(directory(), 10, 100, 100);
    ASSERT_TRUE(store.store(payloadOf(10), "small", "s", at(1)));
    ASSERT_TRUE(store.store(payloadOf(50), "older", "s", at(10)));
    EXPECT_EQ(store.statistics(), (Statistics{2, 60}));
    ASSERT_TRUE(store.store(payloadOf(60), "newest", "s", at(20)));
    // 60 + 50 is over the budget: the 50-byte row goes, and the 10-byte row
    // behind it too, although either would fit beside the newest.
    EXPECT_EQ(store.value("newest"), payloadOf(60));
    EXPECT_EQ(store.value("older"), std::nullopt);
    EXPECT_EQ(store.value("small"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{1, 60}));
}

TEST_F(SQLiteMetadataStoreTest, PruneCountsRowsWrittenOrRemovedThroughOtherWays)
{
    // A write within the limits skips the walk over the table, so what it
    // knows of the table must follow every change: another store's writes on
    // the same file, a replaced row, removals.
    SQLiteMetadataStore store(directory(), 3, 1000, 100);
    SQLiteMetadataStore other(directory(), 100, 1000, 100);
    ASSERT_TRUE(store.store("a", "a", "s", at(1)));
    ASSERT_TRUE(other.store("b", "b", "s", at(2)));
    ASSERT_TRUE(other.store("c", "c", "t", at(3)));
    ASSERT_TRUE(store.store("d", "d", "s", at(4)));
    EXPECT_EQ(store.value("a"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{3, 3}));

    // Replacing a row keeps the count.
    ASSERT_TRUE(store.store("dd", "d", "s", at(5)));
    EXPECT_EQ(store.value("b"), QByteArray("b"));
    EXPECT_EQ(store.statistics(), (Statistics{3, 4}));

    store.removeScope("t");
    store.removeKey("b");
    ASSERT_TRUE(store.store("e", "e", "s", at(6)));
    ASSERT_TRUE(store.store("f", "f", "s", at(7)));
    EXPECT_EQ(store.value("d"), QByteArray("dd"));
    EXPECT_EQ(store.statistics(), (Statistics{3, 4}));

    // A row deleted behind the store's back by a connection of its own.
    RawDatabase raw(file());
    ASSERT_EQ(raw.execute("DELETE FROM metadata WHERE key='e'"), SQLITE_OK);
    ASSERT_TRUE(store.store("g", "g", "s", at(8)));
    EXPECT_EQ(store.value("d"), QByteArray("dd"));
    EXPECT_EQ(store.statistics(), (Statistics{3, 4}));
    ASSERT_TRUE(store.store("h", "h", "s", at(9)));
    EXPECT_EQ(store.value("d"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{3, 3}));
}

TEST_F(SQLiteMetadataStoreTest, EqualDatesKeepTheBytewiseHigherKey)
{
    struct Case {
        QString lower, higher;
    };
    const Case cases[] = {
        {"Zebra", "apple"},
        {"z", QString(QChar(0x00E9))},
        {QString("songs") + QChar(0) + "a", QString("songs") + QChar(0) + "b"},
    };
    int round = 0;
    for (const Case& c : cases) {
        for (const bool higherFirst : {false, true}) {
            SQLiteMetadataStore store(directory() + QString::number(++round), 1, 1000, 100);
            const QString first = higherFirst ? c.higher : c.lower;
            const QString second = higherFirst ? c.lower : c.higher;
            ASSERT_TRUE(store.store("first", first, "s", at(10)));
            ASSERT_TRUE(store.store("second", second, "s", at(10)));
            EXPECT_EQ(store.value(c.higher), QByteArray(higherFirst ? "first" : "second")) << c.higher.toStdString();
            EXPECT_EQ(store.value(c.lower), std::nullopt) << c.lower.toStdString();
        }
    }
}

TEST_F(SQLiteMetadataStoreTest, RemovesByKeyAndScopeWithEmbeddedNul)
{
    const QString scopeA = QString("provider") + QChar(0) + "a";
    const QString scopeB = QString("provider") + QChar(0) + "b";
    const auto key = [](const QString& scope, const char* name) { return scope + QChar(0) + name; };
    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    ASSERT_TRUE(store.store("a1", key(scopeA, "one"), scopeA, at(1)));
    ASSERT_TRUE(store.store("a2", key(scopeA, "two"), scopeA, at(2)));
    ASSERT_TRUE(store.store("b1", key(scopeB, "one"), scopeB, at(3)));
    ASSERT_TRUE(store.store("b2", key(scopeB, "two"), scopeB, at(4)));
    // The text up to the U+0000 alone matches nothing.
    store.removeKey("provider");
    store.removeScope("provider");
    EXPECT_EQ(store.statistics(), (Statistics{4, 8}));

    store.removeScope(scopeA);
    EXPECT_EQ(store.value(key(scopeA, "one")), std::nullopt);
    EXPECT_EQ(store.value(key(scopeA, "two")), std::nullopt);
    EXPECT_EQ(store.value(key(scopeB, "one")), QByteArray("b1"));
    store.removeKey(key(scopeB, "two"));
    EXPECT_EQ(store.value(key(scopeB, "two")), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{1, 2}));
    store.removeKey(QString(8193, 'k'));
    store.removeScope(QString(8193, 's'));
    EXPECT_EQ(store.statistics(), (Statistics{1, 2}));
}

TEST_F(SQLiteMetadataStoreTest, ValueLongerThanALoweredLimitReadsAbsent)
{
    SQLiteMetadataStore wide(directory(), 10, 1000, 100);
    ASSERT_TRUE(wide.store(payloadOf(80), "big", "s", at(1)));
    ASSERT_TRUE(wide.store(payloadOf(20), "small", "s", at(2)));

    SQLiteMetadataStore narrow(directory(), 10, 1000, 50);
    EXPECT_EQ(narrow.value("big"), std::nullopt);
    EXPECT_EQ(narrow.value("small"), payloadOf(20));
    EXPECT_EQ(narrow.statistics(), (Statistics{2, 100}));
}

TEST_F(SQLiteMetadataStoreTest, ClearEmptiesTheFileAndReopens)
{
    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    SQLiteMetadataStore other(directory(), 10, 1000, 100);
    ASSERT_TRUE(store.store("one", "k1", "s", at(1)));
    ASSERT_TRUE(store.store("two", "k2", "t", at(2)));
    EXPECT_EQ(other.value("k1"), QByteArray("one"));

    store.clear();
    EXPECT_EQ(other.statistics(), (Statistics{0, 0}));
    EXPECT_EQ(store.value("k1"), std::nullopt);
    EXPECT_TRUE(store.store("three", "k3", "s", at(3)));
    EXPECT_EQ(other.value("k3"), QByteArray("three"));
    expectWellFormedFile();
}

TEST_F(SQLiteMetadataStoreTest, LinksAndForeignItemsMakeTheStoreUnavailableUntilClear)
{
    const QString elsewhere = temporary.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString target = elsewhere + "/target";

    struct Case {
        const char* name;
        QString item;   // what is put in place of the store's own item
        bool directory; // a link to a directory instead of a file
        bool link;      // a link, else a plain file or directory
    };
    const Case cases[] = {
        {"directory is a link", directory(), true, true},
        {"directory is a regular file", directory(), false, false},
        {"database is a link", file(), false, true},
        {"write-ahead log is a link", file() + "-wal", false, true},
        {"shared-memory file is a link", file() + "-shm", false, true},
        {"rollback journal is a link", file() + "-journal", false, true},
        {"database is a directory", file(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(temporary.path() + "/caches").removeRecursively();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(c.item).path()));
        if (c.directory) {
            ASSERT_TRUE(QDir().mkpath(target));
        } else {
            writeFile(target, "keep me");
        }
        if (c.link) {
            ASSERT_TRUE(QFile::link(target, c.item));
        } else if (c.directory) {
            ASSERT_TRUE(QDir().mkpath(c.item));
        } else {
            writeFile(c.item, "keep me");
        }

        SQLiteMetadataStore store(directory(), 10, 1000, 100);
        expectUnavailable(store);
        store.clear();
        expectUnavailable(store);
        EXPECT_EQ(listing(elsewhere), QStringList{"target"});
        if (!c.directory) {
            EXPECT_EQ(readFile(target), QByteArray("keep me"));
        } else {
            EXPECT_TRUE(listing(target).isEmpty());
        }

        // Mending the item is not enough: the store stays off the disk until
        // it is cleared.
        if (QFileInfo(c.item).isDir() && !QFileInfo(c.item).isSymLink()) {
            ASSERT_TRUE(QDir(c.item).removeRecursively());
        } else {
            ASSERT_TRUE(QFile::remove(c.item));
        }
        EXPECT_FALSE(store.store("payload", "key", "scope", at(10)));
        store.clear();
        EXPECT_TRUE(store.store("payload", "key", "scope", at(10)));
        EXPECT_EQ(store.value("key"), QByteArray("payload"));
    }
}

TEST_F(SQLiteMetadataStoreTest, FileOfNewerSchemaIsLeftByteIdentical)
{
    for (const char* version : {"7", "3", "-1"}) {
        SCOPED_TRACE(version);
        QDir(directory()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(directory()));
        {
            RawDatabase raw(file());
            ASSERT_EQ(raw.execute("CREATE TABLE metadata(key TEXT PRIMARY KEY, value BLOB)"), SQLITE_OK);
            ASSERT_EQ(raw.execute("INSERT INTO metadata VALUES('key','future')"), SQLITE_OK);
            ASSERT_EQ(raw.execute(QByteArray("PRAGMA user_version=").append(version).constData()), SQLITE_OK);
        }
        const QByteArray before = readFile(file());
        const QStringList entries = listing(directory());

        SQLiteMetadataStore store(directory(), 10, 1000, 100, LegacyJSON::hashedKeys);
        expectUnavailable(store);
        store.clear();
        expectUnavailable(store);

        EXPECT_EQ(readFile(file()), before);
        EXPECT_EQ(listing(directory()), entries);
    }
}

TEST_F(SQLiteMetadataStoreTest, FirstSetUpDiscardsLegacyJSONFiles)
{
    const QString digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // "songs:ab?" encodes to a text with "/", written as "_".
    // Standard Base64 with "/" written as "_".
    const auto encoded = [](const QByteArray& text, QByteArray::Base64Options options = QByteArray::Base64Encoding) {
        return QString::fromLatin1(text.toBase64(options)).replace('/', '_');
    };
    const QString songsName = encoded("songs:ab?");
    ASSERT_TRUE(songsName.contains('_'));
    const QString songsPlain = encoded("songs:1");

    struct Entry {
        QString name;
        bool deletedHashed;
        bool deletedBase64;
    };
    const Entry entries[] = {
        {digest + ".json", true, false},
        {digest.toUpper() + ".json", false, false},
        {digest.left(63) + ".json", false, false},
        {digest + ".txt", false, false},
        {digest + ".JSON", false, false},
        {songsName + ".json", false, true},
        {songsPlain + ".json", false, true},
        {songsName, false, false},
        {encoded("albums:1") + ".json", false, false},
        {encoded("songs:\xff\xfe") + ".json", false, false}, // not UTF-8
        {encoded("songs:1", QByteArray::OmitTrailingEquals) + ".json", false, false},
        {"notbase64!.json", false, false},
    };
    const QString linkedDigest = QString(digest).replace('0', 'f');
    for (const LegacyJSON legacy : {LegacyJSON::none, LegacyJSON::hashedKeys, LegacyJSON::base64Keys}) {
        SCOPED_TRACE(static_cast<int>(legacy));
        QDir(directory()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(directory()));
        for (const Entry& entry : entries) {
            writeFile(directory() + "/" + entry.name, "{}");
        }
        // A link is removed itself, never its target; a directory stays.
        const QString target = temporary.path() + "/target.json";
        writeFile(target, "{}");
        ASSERT_TRUE(QFile::link(target, directory() + "/" + linkedDigest + ".json"));
        ASSERT_TRUE(QDir().mkpath(directory() + "/" + QString(digest).replace('1', 'e') + ".json"));

        SQLiteMetadataStore store(directory(), 10, 1000, 100, legacy);
        EXPECT_EQ(store.statistics(), (Statistics{0, 0}));
        for (const Entry& entry : entries) {
            const bool deleted = legacy == LegacyJSON::hashedKeys   ? entry.deletedHashed
                                 : legacy == LegacyJSON::base64Keys ? entry.deletedBase64
                                                                    : false;
            EXPECT_EQ(QFileInfo::exists(directory() + "/" + entry.name), !deleted) << entry.name.toStdString();
        }
        EXPECT_EQ(QFileInfo(directory() + "/" + linkedDigest + ".json").isSymLink(), legacy != LegacyJSON::hashedKeys);
        EXPECT_TRUE(QFileInfo::exists(target));
        EXPECT_TRUE(QFileInfo(directory() + "/" + QString(digest).replace('1', 'e') + ".json").isDir());
    }
}

TEST_F(SQLiteMetadataStoreTest, LaterOpensDiscardNothing)
{
    const QString leftover = directory() + "/" + QString(64, 'a') + ".json";
    {
        SQLiteMetadataStore store(directory(), 10, 1000, 100, LegacyJSON::hashedKeys);
        ASSERT_TRUE(store.store("payload", "key", "scope", at(10)));
        writeFile(leftover, "{}");
        store.clear();
        EXPECT_EQ(store.statistics(), (Statistics{0, 0}));
    }
    SQLiteMetadataStore store(directory(), 10, 1000, 100, LegacyJSON::hashedKeys);
    EXPECT_EQ(store.statistics(), (Statistics{0, 0}));
    EXPECT_TRUE(QFileInfo::exists(leftover));
}

// A file of the store with some rows, closed (so fully checkpointed into the
// main file).
void fillStore(const QString& directory, int rows)
{
    SQLiteMetadataStore store(directory, 1000, 1 << 24, 4096);
    for (int row = 0; row < rows; ++row) {
        ASSERT_TRUE(
            store.store(payloadOf(1000, static_cast<char>('a' + row % 26)), QString("k%1").arg(row), "s", at(row)));
    }
}

TEST_F(SQLiteMetadataStoreTest, DamagedFileIsRebuiltEmpty)
{
    struct Case {
        const char* name;
        std::function<void(SQLiteMetadataStoreTest&)> damage;
        bool keepsRows; // damage that SQLite itself recovers from
    };
    const auto overwrite = [](const QString& path, qint64 offset, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(offset));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    const Case cases[] = {
        {"garbage bytes", [](SQLiteMetadataStoreTest& t) { writeFile(t.file(), garbage(8192)); }, false},
        {"half-written header",
         [](SQLiteMetadataStoreTest& t) { writeFile(t.file(), QByteArray("SQLite format 3\0\x10\x00\x02", 19)); },
         false},
        {"truncated file",
         [](SQLiteMetadataStoreTest& t) {
             fillStore(t.directory(), 40);
             ASSERT_TRUE(QFile::resize(t.file(), 10000));
         },
         false},
        {"table pages overwritten",
         [&](SQLiteMetadataStoreTest& t) {
             fillStore(t.directory(), 40);
             overwrite(t.file(), 4096, garbage(QFileInfo(t.file()).size() - 4096));
         },
         false},
        {"garbage write-ahead log",
         [](SQLiteMetadataStoreTest& t) {
             fillStore(t.directory(), 20);
             writeFile(t.file() + "-wal", garbage(40000));
         },
         true},
        {"garbage shared-memory file",
         [](SQLiteMetadataStoreTest& t) {
             fillStore(t.directory(), 20);
             writeFile(t.file() + "-shm", garbage(32768));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(directory()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(directory()));
        c.damage(*this);

        SQLiteMetadataStore store(directory(), 1000, 1 << 24, 4096);
        const Statistics found = store.statistics();
        if (c.keepsRows) {
            EXPECT_EQ(found, (Statistics{20, 20000}));
            EXPECT_EQ(store.value("k1"), payloadOf(1000, 'b'));
        } else {
            EXPECT_EQ(found, (Statistics{0, 0}));
            EXPECT_EQ(store.value("k1"), std::nullopt);
        }
        EXPECT_TRUE(store.store("fresh", "fresh", "s", at(1000)));
        EXPECT_EQ(store.value("fresh"), QByteArray("fresh"));
        EXPECT_EQ(store.statistics().entries, found.entries + 1);
        expectWellFormedFile();
    }
}

// Bytes of a failing disk or a bad copy: random bytes over part of a page in
// the middle of the file, where the table's rows and their overflow pages lie.
// Whatever SQLite makes of it, a read answers the payload as stored or absent.
TEST_F(SQLiteMetadataStoreTest, DamagedPagesNeverServeChangedPayloads)
{
    std::map<QString, QByteArray> stored;
    std::mt19937 contents(7);
    for (int row = 0; row < 60; ++row) {
        // Sizes from one cell to several overflow pages.
        QByteArray payload(static_cast<qsizetype>(100 + (row * 977) % 9000), '\0');
        for (char& byte : payload) {
            byte = static_cast<char>(contents() % 256);
        }
        stored.emplace(QString("k%1").arg(row), payload);
    }
    for (unsigned seed = 0; seed < 30; ++seed) {
        SCOPED_TRACE(seed);
        QDir(directory()).removeRecursively();
        {
            SQLiteMetadataStore store(directory(), 1000, 1 << 24, 1 << 20);
            int row = 0;
            for (const auto& [key, payload] : stored) {
                ASSERT_TRUE(store.store(payload, key, "s", at(++row)));
            }
        }
        QByteArray bytes = readFile(file());
        const qsizetype pageSize = (static_cast<uchar>(bytes[16]) << 8) | static_cast<uchar>(bytes[17]);
        const qsizetype pages = bytes.size() / pageSize;
        ASSERT_GT(pages, 8);
        std::mt19937 damage(seed);
        const qsizetype page = pages / 4 + static_cast<qsizetype>(damage() % static_cast<unsigned>(pages / 2));
        const qsizetype length = 1 + static_cast<qsizetype>(damage() % 512);
        const qsizetype start = page * pageSize + static_cast<qsizetype>(damage() % (pageSize - length));
        for (qsizetype at = start; at < start + length; ++at) {
            bytes[at] = static_cast<char>(damage() % 256);
        }
        writeFile(file(), bytes);

        SQLiteMetadataStore store(directory(), 1000, 1 << 24, 1 << 20);
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& [key, payload] : stored) {
                const auto found = store.value(key);
                if (found) {
                    EXPECT_EQ(*found, payload) << key.toStdString();
                }
            }
        }
        EXPECT_TRUE(store.store("fresh", "fresh", "s", at(1000)));
        EXPECT_EQ(store.value("fresh"), QByteArray("fresh"));
    }
}

TEST_F(SQLiteMetadataStoreTest, ChangedPayloadReadsAbsentAndItsRowIsDropped)
{
    const QByteArray alpha = QByteArray("alpha:").repeated(50);
    const QByteArray beta = QByteArray("beta:").repeated(60);
    {
        SQLiteMetadataStore store(directory(), 10, 10000, 1000);
        ASSERT_TRUE(store.store(alpha, "alpha", "s", at(1)));
        ASSERT_TRUE(store.store(beta, "beta", "s", at(2)));
    }
    QByteArray bytes = readFile(file());
    const qsizetype found = bytes.indexOf(beta);
    ASSERT_GE(found, 0);
    bytes[found + 100] = 'B';
    writeFile(file(), bytes);

    SQLiteMetadataStore store(directory(), 10, 10000, 1000);
    EXPECT_EQ(store.value("beta"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{1, alpha.size()}));
    EXPECT_EQ(store.value("alpha"), alpha);
    EXPECT_EQ(store.value("beta"), std::nullopt);

    // A payload moved under another key does not pass either.
    RawDatabase raw(file());
    ASSERT_EQ(raw.execute("INSERT INTO metadata SELECT 'copy',scope,payload,bytes,stored_at,checksum FROM metadata "
                          "WHERE key='alpha'"),
              SQLITE_OK);
    EXPECT_EQ(store.value("copy"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{1, alpha.size()}));
}

TEST_F(SQLiteMetadataStoreTest, FirstSchemaFileIsEmptiedAndGivenChecksums)
{
    ASSERT_TRUE(QDir().mkpath(directory()));
    {
        // As the first version of the store left it.
        RawDatabase raw(file());
        ASSERT_EQ(raw.execute("PRAGMA auto_vacuum=INCREMENTAL"), SQLITE_OK);
        ASSERT_EQ(raw.execute("PRAGMA journal_mode=WAL"), SQLITE_OK);
        ASSERT_EQ(raw.execute("CREATE TABLE metadata(key TEXT PRIMARY KEY NOT NULL,scope TEXT NOT NULL,payload BLOB "
                              "NOT NULL,bytes INTEGER NOT NULL CHECK(bytes>0),stored_at REAL NOT NULL) WITHOUT ROWID"),
                  SQLITE_OK);
        ASSERT_EQ(raw.execute("CREATE INDEX metadata_scope ON metadata(scope)"), SQLITE_OK);
        ASSERT_EQ(raw.execute("INSERT INTO metadata VALUES('old','s',x'0102',2,1.0)"), SQLITE_OK);
        ASSERT_EQ(raw.execute("PRAGMA user_version=1"), SQLITE_OK);
    }
    const QString leftover = directory() + "/" + QString(64, 'a') + ".json";
    writeFile(leftover, "{}");

    SQLiteMetadataStore store(directory(), 10, 1000, 100, LegacyJSON::hashedKeys);
    EXPECT_EQ(store.value("old"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{0, 0}));
    EXPECT_TRUE(store.store("new", "new", "s", at(2)));
    EXPECT_EQ(store.value("new"), QByteArray("new"));
    // Leftovers go only when a file is first set up.
    EXPECT_TRUE(QFileInfo::exists(leftover));
    expectWellFormedFile();
}

TEST_F(SQLiteMetadataStoreTest, CompetingWriterMakesWritesFailWithinTimeoutAndLosesNothing)
{
    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    ASSERT_TRUE(store.store("before", "before", "s", at(1)));

    RawDatabase competitor(file());
    ASSERT_EQ(competitor.execute("BEGIN IMMEDIATE"), SQLITE_OK);
    const QByteArray insert = "INSERT INTO metadata VALUES('theirs','s',x'01',1,2.0," +
                              QByteArray::number(SQLiteMetadataStore::checksum("theirs", "\x01")) + ")";
    ASSERT_EQ(competitor.execute(insert.constData()), SQLITE_OK);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.store("during", "during", "s", at(3)));
    // Generous: a hang guard, not a speed target.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(store.value("before"), QByteArray("before"));
    EXPECT_EQ(store.statistics(), (Statistics{1, 6}));

    ASSERT_EQ(competitor.execute("COMMIT"), SQLITE_OK);
    EXPECT_TRUE(store.store("after", "after", "s", at(4)));
    EXPECT_EQ(store.value("theirs"), QByteArray("\x01"));
    EXPECT_EQ(store.value("during"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{3, 12}));
}

TEST_F(SQLiteMetadataStoreTest, WriterHeldDuringFirstOpenOnlyDelaysTheStore)
{
    {
        SQLiteMetadataStore setUp(directory(), 10, 1000, 100);
        ASSERT_TRUE(setUp.store("before", "before", "s", at(1)));
    }
    RawDatabase competitor(file());
    ASSERT_EQ(competitor.execute("BEGIN IMMEDIATE"), SQLITE_OK);

    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    EXPECT_FALSE(store.store("during", "during", "s", at(2)));

    ASSERT_EQ(competitor.execute("ROLLBACK"), SQLITE_OK);
    // No clear() needed: a lock held elsewhere does not shut the store off.
    EXPECT_TRUE(store.store("after", "after", "s", at(3)));
    EXPECT_EQ(store.value("before"), QByteArray("before"));
    EXPECT_EQ(store.statistics(), (Statistics{2, 11}));
}

TEST_F(SQLiteMetadataStoreTest, TwoStoresOnTwoThreadsLoseNothing)
{
    constexpr int writesPerThread = 150;
    SQLiteMetadataStore first(directory(), 10000, 1 << 24, 4096);
    SQLiteMetadataStore second(directory(), 10000, 1 << 24, 4096);
    std::vector<char> written(2 * writesPerThread, 0);
    std::atomic<int> readMismatches = 0;
    const auto writer = [&](SQLiteMetadataStore& store, int offset) {
        for (int i = 0; i < writesPerThread; ++i) {
            const int index = offset + i;
            const QByteArray payload = payloadOf(100 + index, static_cast<char>('a' + index % 26));
            written[index] = store.store(payload, QString("k%1").arg(index), "s", at(index)) ? 1 : 0;
            if (written[index] && store.value(QString("k%1").arg(index)) != payload) {
                ++readMismatches;
            }
        }
    };
    std::thread one(writer, std::ref(first), 0);
    std::thread two(writer, std::ref(second), writesPerThread);
    one.join();
    two.join();

    EXPECT_EQ(readMismatches, 0);
    qint64 entries = 0;
    qint64 bytes = 0;
    for (int index = 0; index < 2 * writesPerThread; ++index) {
        const auto value = first.value(QString("k%1").arg(index));
        if (written[index]) {
            ++entries;
            bytes += 100 + index;
            EXPECT_EQ(value, payloadOf(100 + index, static_cast<char>('a' + index % 26))) << index;
        } else {
            EXPECT_EQ(value, std::nullopt) << index;
        }
    }
    EXPECT_GT(entries, 0);
    EXPECT_EQ(second.statistics(), (Statistics{entries, bytes}));
}

TEST_F(SQLiteMetadataStoreTest, OneStoreSharedByThreadsSerialisesEveryOperation)
{
    constexpr int threads = 4;
    constexpr int writesPerThread = 100;
    SQLiteMetadataStore store(directory(), 50, 1 << 24, 4096);
    std::atomic<int> failures = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&store, &failures, t] {
            for (int i = 0; i < writesPerThread; ++i) {
                const int index = t * writesPerThread + i;
                if (!store.store(payloadOf(10), QString("k%1").arg(index), QString("s%1").arg(t), at(index))) {
                    ++failures;
                }
                store.value(QString("k%1").arg(index - 1));
                if (i % 25 == 0) {
                    store.statistics();
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(store.statistics(), (Statistics{50, 500}));
    // The newest fifty by date survive.
    EXPECT_EQ(store.value("k399"), payloadOf(10));
    EXPECT_EQ(store.value("k350"), payloadOf(10));
    EXPECT_EQ(store.value("k349"), std::nullopt);
}

} // namespace
