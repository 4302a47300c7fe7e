/*
 * Drives the metadata store through its public calls and checks its answers, its files on disk and
 * what other connections see. A typical test opens a store on the fixture's folder, writes rows
 * with chosen dates, then reads value() and statistics() to learn what was kept, replaced, pruned
 * or refused. Dates are small numbers given by hand, so the pruning order does not depend on the
 * clock. Further stores, raw connections and threads work on the same file to test counting,
 * locking and rollback. Loops that need a clean file per case use numbered folders or remove the
 * old one.
 */
#include "MetadataStoreFixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <thread>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing::storefixture;

namespace {

// A plain TEST without the fixture, because constructing a store only works out limits and paths
// and needs no folder.
TEST(SQLiteMetadataStoreLimits, InitialiserRaisesAndCapsLimits)
{
    // The first three numbers are passed to the constructor, the last three are expected back.
    struct Case {
        qint64 entries, bytes, valueBytes;
        qint64 entryLimit, byteLimit, valueLimit;
    };
    // Zero and negative limits rise to 1. The last two rows lie on the value cap of 2147418111 and
    // one above it, and both give the cap. The value limit is not tied to the byte limit: a byte
    // limit of 1 leaves it as it is.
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
    // Reading limits and paths, and destroying the stores, must not have created anything.
    EXPECT_FALSE(QFileInfo::exists("/nonexistent"));
}

TEST_F(SQLiteMetadataStoreTest, FirstOperationSetsUpPrivateFileInWriteAheadMode)
{
    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    EXPECT_FALSE(QFileInfo::exists(temporary.path() + "/caches"));

    // Any first operation sets up the file, even one that only counts.
    EXPECT_EQ(store.statistics(), (Statistics{0, 0}));
    // The folder in between is private too. Under the common umask of 022 plain creation would
    // give 0755 and 0644, so these modes have to be set on purpose.
    EXPECT_EQ(modeOf(temporary.path() + "/caches"), 0700u);
    EXPECT_EQ(modeOf(directory()), 0700u);
    EXPECT_EQ(modeOf(file()), 0600u);
    ASSERT_TRUE(store.store("payload", "key", "scope", at(10)));
    // Both files lie beside the database while it is in use, so they are checked before the store
    // goes out of scope.
    for (const char* suffix : {"-wal", "-shm"}) {
        EXPECT_EQ(modeOf(file() + suffix), 0600u) << suffix;
    }
    expectWellFormedFile();
}

// The inner scope closes the first store, so the second one has to open an existing file.
TEST_F(SQLiteMetadataStoreTest, EveryOpenMakesTheFilePrivate)
{
    {
        SQLiteMetadataStore store(directory(), 10, 1000, 100);
        ASSERT_TRUE(store.store("payload", "key", "scope", at(10)));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0644), 0);
    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    // A read is enough to open the file and tighten its mode again after the chmod above.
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
    // The count is 7, the length of "second!", and not 12: the first payload's 5 bytes no longer
    // count.
    EXPECT_EQ(store.statistics(), (Statistics{1, 7}));

    RawDatabase raw(file());
    // Scope and date were replaced along with the payload, and the half second is kept.
    EXPECT_EQ(raw.rows("SELECT key,scope,bytes,stored_at FROM metadata"),
              (std::vector<std::vector<QString>>{{"key", "two", "7", "20.5"}}));
}

TEST_F(SQLiteMetadataStoreTest, RefusedWritesLeaveTableUnchanged)
{
    // At most 100 bytes in all and 50 per value; the 4-byte row stored next shows whether a
    // refused write disturbs the table.
    SQLiteMetadataStore store(directory(), 10, 100, 50);
    ASSERT_TRUE(store.store("kept", "kept", "scope", at(10)));

    // Key and scope limits count UTF-8 bytes, not characters, so both a long plain key and a
    // shorter accented one go over.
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
    // A refusal must also leave no row behind, so reading the key finds nothing and the counts
    // stay at one row of 4 bytes.
    for (const Case& c : cases) {
        EXPECT_FALSE(store.store(c.payload, c.key, c.scope, c.date)) << c.name;
        EXPECT_EQ(store.value(c.key), std::nullopt) << c.name;
        EXPECT_EQ(store.statistics(), (Statistics{1, 4})) << c.name;
    }
    // A payload larger than the whole byte budget is refused, not stored and
    // pruned away with every other row.
    SQLiteMetadataStore small(directory(), 10, 20, 50);
    // 21 bytes pass this store's value limit of 50 but not its total of 20. Storing them first and
    // pruning afterwards would have cost the "kept" row.
    EXPECT_FALSE(small.store(payloadOf(21), "big", "s", at(30)));
    EXPECT_EQ(small.statistics(), (Statistics{1, 4}));

    // The boundaries themselves are accepted.
    EXPECT_TRUE(store.store(payloadOf(50), QString(4096, QChar(0x00E9)), QString(1024, 's'), at(5)));
    // 4096 characters of two bytes each make exactly 8192. Together with "kept" the table holds 54
    // of 100 bytes, so the earlier date does not get the row pruned.
    EXPECT_EQ(store.value(QString(4096, QChar(0x00E9))), payloadOf(50));
    // Reading under a key that is too long is a plain miss.
    EXPECT_EQ(store.value(longKey), std::nullopt);
}

TEST_F(SQLiteMetadataStoreTest, PruneKeepsNewestRowsWithinEntryLimit)
{
    SQLiteMetadataStore store(directory(), 2, 1000, 100);
    ASSERT_TRUE(store.store("ten", "k10", "s", at(10)));
    ASSERT_TRUE(store.store("twenty", "k20", "s", at(20)));
    // The third row exceeds the limit of two, so the oldest, k10, goes within the same call.
    ASSERT_TRUE(store.store("thirty", "k30", "s", at(30)));
    EXPECT_EQ(store.value("k10"), std::nullopt);
    EXPECT_EQ(store.value("k20"), QByteArray("twenty"));
    EXPECT_EQ(store.value("k30"), QByteArray("thirty"));

    // An old date makes the new row the first to go.
    EXPECT_TRUE(store.store("five", "k5", "s", at(5)));
    // The write returned true although its row was pruned at once: success means that the write
    // was carried out, not that the row is still there.
    EXPECT_EQ(store.value("k5"), std::nullopt);
    // "twenty" and "thirty" have 6 bytes each, hence 12.
    EXPECT_EQ(store.statistics(), (Statistics{2, 12}));
}

TEST_F(SQLiteMetadataStoreTest, PruneKeepsOnlyTheNewestRunWithinByteLimit)
{
    SQLiteMetadataStore store(directory(), 10, 100, 100);
    ASSERT_TRUE(store.store(payloadOf(10), "small", "s", at(1)));
    ASSERT_TRUE(store.store(payloadOf(50), "older", "s", at(10)));
    // Checks the starting point: 10 + 50 bytes fit into 100, so nothing has been pruned before the
    // third write.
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
    // This store allows 100 entries, so its own writes do not prune; only the first store's limit
    // of 3 matters here.
    SQLiteMetadataStore other(directory(), 100, 1000, 100);
    ASSERT_TRUE(store.store("a", "a", "s", at(1)));
    ASSERT_TRUE(other.store("b", "b", "s", at(2)));
    ASSERT_TRUE(other.store("c", "c", "t", at(3)));
    // The table now has four rows, two of them written by the other store. Counting only its own
    // writes, this store would see two and keep "a".
    ASSERT_TRUE(store.store("d", "d", "s", at(4)));
    EXPECT_EQ(store.value("a"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{3, 3}));

    // Replacing a row keeps the count.
    ASSERT_TRUE(store.store("dd", "d", "s", at(5)));
    EXPECT_EQ(store.value("b"), QByteArray("b"));
    // b and c have one byte each and d now has two, which makes 4.
    EXPECT_EQ(store.statistics(), (Statistics{3, 4}));

    // Removes c by its scope and then b, which leaves d alone. After e and f the table is just
    // full, while a count not lowered by the removals would prune d.
    store.removeScope("t");
    store.removeKey("b");
    ASSERT_TRUE(store.store("e", "e", "s", at(6)));
    ASSERT_TRUE(store.store("f", "f", "s", at(7)));
    EXPECT_EQ(store.value("d"), QByteArray("dd"));
    EXPECT_EQ(store.statistics(), (Statistics{3, 4}));

    // A row deleted behind the store's back by a connection of its own.
    RawDatabase raw(file());
    ASSERT_EQ(raw.execute("DELETE FROM metadata WHERE key='e'"), SQLITE_OK);
    // With e gone, g is the third row and d must stay. Should the store still count e, it would
    // prune d too early.
    ASSERT_TRUE(store.store("g", "g", "s", at(8)));
    EXPECT_EQ(store.value("d"), QByteArray("dd"));
    EXPECT_EQ(store.statistics(), (Statistics{3, 4}));
    ASSERT_TRUE(store.store("h", "h", "s", at(9)));
    // The fourth row does go over the limit. d has the oldest date, 5, and leaves f, g and h with
    // one byte each.
    EXPECT_EQ(store.value("d"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{3, 3}));
}

// When dates are equal the key decides, compared by its UTF-8 bytes and not by alphabet or order
// of arrival.
TEST_F(SQLiteMetadataStoreTest, EqualDatesKeepTheBytewiseHigherKey)
{
    struct Case {
        QString lower, higher;
    };
    // "Z" is 0x5A and sorts below "a" at 0x61; "z" is 0x7A and sorts below the accented letter,
    // which starts with 0xC3. The last pair differs only after the U+0000, so a comparison that
    // stopped there would see equal keys.
    const Case cases[] = {
        {"Zebra", "apple"},
        {"z", QString(QChar(0x00E9))},
        {QString("songs") + QChar(0) + "a", QString("songs") + QChar(0) + "b"},
    };
    int round = 0;
    for (const Case& c : cases) {
        // Both orders of writing are tried, so a rule such as "the last write wins" would fail in
        // one of them.
        for (const bool higherFirst : {false, true}) {
            // A limit of one entry forces a choice between the two rows, and the numbered folder
            // gives each round a new file.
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

// Scopes and keys share their text up to the U+0000, so text cut off there would mix up the two
// providers.
TEST_F(SQLiteMetadataStoreTest, RemovesByKeyAndScopeWithEmbeddedNul)
{
    const QString scopeA = QString("provider") + QChar(0) + "a";
    const QString scopeB = QString("provider") + QChar(0) + "b";
    // Builds the key as scope, U+0000 and name, which makes the scope a prefix of the key.
    const auto key = [](const QString& scope, const char* name) { return scope + QChar(0) + name; };
    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    ASSERT_TRUE(store.store("a1", key(scopeA, "one"), scopeA, at(1)));
    ASSERT_TRUE(store.store("a2", key(scopeA, "two"), scopeA, at(2)));
    ASSERT_TRUE(store.store("b1", key(scopeB, "one"), scopeB, at(3)));
    ASSERT_TRUE(store.store("b2", key(scopeB, "two"), scopeB, at(4)));
    // The text up to the U+0000 alone matches nothing.
    store.removeKey("provider");
    store.removeScope("provider");
    // Four rows of 2 bytes each are all still there.
    EXPECT_EQ(store.statistics(), (Statistics{4, 8}));

    store.removeScope(scopeA);
    EXPECT_EQ(store.value(key(scopeA, "one")), std::nullopt);
    EXPECT_EQ(store.value(key(scopeA, "two")), std::nullopt);
    EXPECT_EQ(store.value(key(scopeB, "one")), QByteArray("b1"));
    store.removeKey(key(scopeB, "two"));
    EXPECT_EQ(store.value(key(scopeB, "two")), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{1, 2}));
    // Over-long arguments match nothing and leave the table as it is.
    store.removeKey(QString(8193, 'k'));
    store.removeScope(QString(8193, 's'));
    EXPECT_EQ(store.statistics(), (Statistics{1, 2}));
}

TEST_F(SQLiteMetadataStoreTest, ValueLongerThanALoweredLimitReadsAbsent)
{
    SQLiteMetadataStore wide(directory(), 10, 1000, 100);
    ASSERT_TRUE(wide.store(payloadOf(80), "big", "s", at(1)));
    ASSERT_TRUE(wide.store(payloadOf(20), "small", "s", at(2)));

    // Another store on the same file with its value limit lowered from 100 to 50.
    SQLiteMetadataStore narrow(directory(), 10, 1000, 50);
    EXPECT_EQ(narrow.value("big"), std::nullopt);
    EXPECT_EQ(narrow.value("small"), payloadOf(20));
    // The long row is hidden from this store but not deleted: both rows still count, 80 + 20
    // bytes. A damaged row, by contrast, is dropped when it is read.
    EXPECT_EQ(narrow.statistics(), (Statistics{2, 100}));
}

TEST_F(SQLiteMetadataStoreTest, ClearEmptiesTheFileAndReopens)
{
    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    SQLiteMetadataStore other(directory(), 10, 1000, 100);
    ASSERT_TRUE(store.store("one", "k1", "s", at(1)));
    ASSERT_TRUE(store.store("two", "k2", "t", at(2)));
    // Makes the second store open its own connection, so that it is in use when the first one
    // clears.
    EXPECT_EQ(other.value("k1"), QByteArray("one"));

    store.clear();
    // The second store must notice the clearing. If it went on with what it had seen before, it
    // would still report two rows.
    EXPECT_EQ(other.statistics(), (Statistics{0, 0}));
    EXPECT_EQ(store.value("k1"), std::nullopt);
    EXPECT_TRUE(store.store("three", "k3", "s", at(3)));
    // Both stores must work on the same file again, so the new row is visible through the other
    // one.
    EXPECT_EQ(other.value("k3"), QByteArray("three"));
    expectWellFormedFile();
}

TEST_F(SQLiteMetadataStoreTest, LinksAndForeignItemsMakeTheStoreUnavailableUntilClear)
{
    // The targets of the links lie in a folder of their own, which makes it easy to see whether
    // the store has reached through a link.
    const QString elsewhere = temporary.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    const QString target = elsewhere + "/target";

    struct Case {
        const char* name;
        QString item;   // what is put in place of the store's own item
        bool directory; // a link to a directory instead of a file
        bool link;      // a link, else a plain file or directory
    };
    // The names ending in -wal, -shm and -journal are those SQLite uses beside a database, so a
    // link there could lead its writes elsewhere.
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
        // Both folders are rebuilt for each case, since the cases before have left a store and a
        // target behind.
        QDir(temporary.path() + "/caches").removeRecursively();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        // Creates only the parent of the item: "caches" when the store's folder itself is
        // replaced, and the store's folder for the other cases.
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
        // clear() must not remove the foreign item to make room, so the store is still unavailable
        // afterwards.
        store.clear();
        expectUnavailable(store);
        // No new name may appear beside the target, as a database created through the link would.
        EXPECT_EQ(listing(elsewhere), QStringList{"target"});
        if (!c.directory) {
            EXPECT_EQ(readFile(target), QByteArray("keep me"));
        } else {
            EXPECT_TRUE(listing(target).isEmpty());
        }

        // Mending the item is not enough: the store stays off the disk until
        // it is cleared.
        if (QFileInfo(c.item).isDir() && !QFileInfo(c.item).isSymLink()) {
            // isDir() follows links, so the test for a link keeps linked directories out of this
            // branch; they are removed as links by QFile::remove().
            ASSERT_TRUE(QDir(c.item).removeRecursively());
        } else {
            ASSERT_TRUE(QFile::remove(c.item));
        }
        EXPECT_FALSE(store.store("payload", "key", "scope", at(10)));
        // With the item out of the way, clear() allows a new attempt, and the next write sets up
        // the folder and file again.
        store.clear();
        EXPECT_TRUE(store.store("payload", "key", "scope", at(10)));
        EXPECT_EQ(store.value("key"), QByteArray("payload"));
    }
}

TEST_F(SQLiteMetadataStoreTest, CompetingWriterMakesWritesFailWithinTimeoutAndLosesNothing)
{
    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    ASSERT_TRUE(store.store("before", "before", "s", at(1)));

    RawDatabase competitor(file());
    // BEGIN IMMEDIATE takes the write lock at once and holds it until the COMMIT further down.
    ASSERT_EQ(competitor.execute("BEGIN IMMEDIATE"), SQLITE_OK);
    // The row carries a proper checksum for its key and one-byte payload; without it the store
    // would read the row as absent later on.
    const QByteArray insert = "INSERT INTO metadata VALUES('theirs','s',x'01',1,2.0," +
                              QByteArray::number(SQLiteMetadataStore::checksum("theirs", "\x01")) + ")";
    ASSERT_EQ(competitor.execute(insert.constData()), SQLITE_OK);

    const auto started = std::chrono::steady_clock::now();
    // The write gives up and returns false instead of waiting for as long as the competitor holds
    // the lock.
    EXPECT_FALSE(store.store("during", "during", "s", at(3)));
    // Generous: a hang guard, not a speed target.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(store.value("before"), QByteArray("before"));
    // In WAL mode reading goes on beside a writer and sees committed rows only, so the
    // competitor's pending row does not count yet.
    EXPECT_EQ(store.statistics(), (Statistics{1, 6}));

    ASSERT_EQ(competitor.execute("COMMIT"), SQLITE_OK);
    EXPECT_TRUE(store.store("after", "after", "s", at(4)));
    EXPECT_EQ(store.value("theirs"), QByteArray("\x01"));
    EXPECT_EQ(store.value("during"), std::nullopt);
    // "before" has 6 bytes, "theirs" 1 and "after" 5. The write that failed has not been carried
    // out late.
    EXPECT_EQ(store.statistics(), (Statistics{3, 12}));
}

// A write that fails once its transaction has begun: at the new row, at the
// row it replaces, or in the prune after its row was written. A trigger that
// refuses the change stands in for a full disk, which may end only the
// statement and leave the transaction open for the store to undo.
TEST_F(SQLiteMetadataStoreTest, WriteFailingInsideItsTransactionIsUndoneAndFreesTheFile)
{
    struct Case {
        const char* name;
        const char* trigger;
        QString key; // the failing write's key, dated after both stored rows
    };
    // The second trigger fires on UPDATE, so it catches the store only because a replacement
    // updates the existing row. The third fires on DELETE, which comes after the new row has been
    // written and the limit of two is exceeded.
    const Case cases[] = {
        {"new row refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON metadata WHEN NEW.key='new' BEGIN SELECT RAISE(ABORT,'refused'); END",
         "new"},
        {"replacement refused",
         "CREATE TRIGGER refuse BEFORE UPDATE ON metadata BEGIN SELECT RAISE(ABORT,'refused'); END", "newer"},
        {"prune refused", "CREATE TRIGGER refuse BEFORE DELETE ON metadata BEGIN SELECT RAISE(ABORT,'refused'); END",
         "new"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = directory() + QString::number(++round);
        // Two rows fill the entry limit, so a third makes the write prune.
        SQLiteMetadataStore store(folder, 2, 1000, 100);
        ASSERT_TRUE(store.store("older", "older", "s", at(1)));
        ASSERT_TRUE(store.store("newer", "newer", "s", at(2)));
        // Opened after the first writes, when the store has already created the file and the table
        // that the trigger needs.
        RawDatabase raw(folder + "/metadata.sqlite3");
        ASSERT_EQ(raw.execute(c.trigger), SQLITE_OK);

        EXPECT_FALSE(store.store("failed", c.key, "t", at(3)));
        // Nothing of the failed write is seen, not even by the store's own
        // connection, and nothing stored before it is lost.
        EXPECT_EQ(store.value("older"), QByteArray("older"));
        EXPECT_EQ(store.value("newer"), QByteArray("newer"));
        EXPECT_EQ(store.value("new"), std::nullopt);
        // Two rows of 5 bytes; in the prune case the third row, already written, must have been
        // undone as well.
        EXPECT_EQ(store.statistics(), (Statistics{2, 10}));

        // The file is free again: another connection writes, then this store
        // and a second one.
        EXPECT_EQ(raw.execute("DROP TRIGGER refuse"), SQLITE_OK);
        // With a limit of two this row, dated 4, pushes out "older", and "latest" below then
        // pushes out "newer".
        EXPECT_TRUE(store.store("later", "later", "s", at(4)));
        SQLiteMetadataStore second(folder, 2, 1000, 100);
        EXPECT_TRUE(second.store("latest", "latest", "s", at(5)));
        // Read through the raw connection, so this is what was committed to the file and not just
        // what a store answers.
        EXPECT_EQ(raw.rows("SELECT key,scope,payload FROM metadata ORDER BY key"),
                  (std::vector<std::vector<QString>>{{"later", "s", "later"}, {"latest", "s", "latest"}}));
    }
}

TEST_F(SQLiteMetadataStoreTest, WriterHeldDuringFirstOpenOnlyDelaysTheStore)
{
    {
        // Leaves a finished file with one row, so the later store has to open it and not set it
        // up.
        SQLiteMetadataStore setUp(directory(), 10, 1000, 100);
        ASSERT_TRUE(setUp.store("before", "before", "s", at(1)));
    }
    RawDatabase competitor(file());
    // The lock is taken before the second store has touched the file, so its very first operation
    // meets the lock.
    ASSERT_EQ(competitor.execute("BEGIN IMMEDIATE"), SQLITE_OK);

    SQLiteMetadataStore store(directory(), 10, 1000, 100);
    EXPECT_FALSE(store.store("during", "during", "s", at(2)));

    ASSERT_EQ(competitor.execute("ROLLBACK"), SQLITE_OK);
    // No clear() needed: a lock held elsewhere does not shut the store off.
    EXPECT_TRUE(store.store("after", "after", "s", at(3)));
    EXPECT_EQ(store.value("before"), QByteArray("before"));
    // "before" and "after" make 6 + 5 = 11 bytes; "during" is not among them.
    EXPECT_EQ(store.statistics(), (Statistics{2, 11}));
}

TEST_F(SQLiteMetadataStoreTest, TwoStoresOnTwoThreadsLoseNothing)
{
    constexpr int writesPerThread = 150;
    // Two store objects mean two connections competing for one write lock. The limits are well
    // above 300 rows of at most 399 bytes, so no row goes missing through pruning.
    SQLiteMetadataStore first(directory(), 10000, 1 << 24, 4096);
    SQLiteMetadataStore second(directory(), 10000, 1 << 24, 4096);
    // char and not bool, because vector<bool> packs neighbours into shared bytes, and two threads
    // must not write to the same byte.
    std::vector<char> written(2 * writesPerThread, 0);
    std::atomic<int> readMismatches = 0;
    const auto writer = [&](SQLiteMetadataStore& store, int offset) {
        for (int i = 0; i < writesPerThread; ++i) {
            const int index = offset + i;
            const QByteArray payload = payloadOf(100 + index, static_cast<char>('a' + index % 26));
            // A write may time out on the other thread's lock. That is allowed as long as the
            // answer is honest, so the outcome is kept for the check at the end.
            written[index] = store.store(payload, QString("k%1").arg(index), "s", at(index)) ? 1 : 0;
            if (written[index] && store.value(QString("k%1").arg(index)) != payload) {
                ++readMismatches;
            }
        }
    };
    // std::thread copies its arguments, so the store is passed by reference wrapper. The offsets 0
    // and 150 give each thread its own keys.
    std::thread one(writer, std::ref(first), 0);
    std::thread two(writer, std::ref(second), writesPerThread);
    one.join();
    two.join();

    EXPECT_EQ(readMismatches, 0);
    qint64 entries = 0;
    qint64 bytes = 0;
    for (int index = 0; index < 2 * writesPerThread; ++index) {
        // All rows are read through the first store, which includes those the second one wrote.
        const auto value = first.value(QString("k%1").arg(index));
        if (written[index]) {
            ++entries;
            bytes += 100 + index;
            EXPECT_EQ(value, payloadOf(100 + index, static_cast<char>('a' + index % 26))) << index;
        } else {
            EXPECT_EQ(value, std::nullopt) << index;
        }
    }
    // If all writes had failed the loop would have nothing to compare, so at least one must have
    // succeeded.
    EXPECT_GT(entries, 0);
    EXPECT_EQ(second.statistics(), (Statistics{entries, bytes}));
}

TEST_F(SQLiteMetadataStoreTest, OneStoreSharedByThreadsSerialisesEveryOperation)
{
    constexpr int threads = 4;
    constexpr int writesPerThread = 100;
    // One store and one limit of 50 entries for all four threads, so writes, reads and prunes from
    // different threads meet inside the same object.
    SQLiteMetadataStore store(directory(), 50, 1 << 24, 4096);
    std::atomic<int> failures = 0;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        workers.emplace_back([&store, &failures, t] {
            for (int i = 0; i < writesPerThread; ++i) {
                // Gives each thread its own range of keys and dates: thread 0 has 0 to 99 and
                // thread 3 has 300 to 399.
                const int index = t * writesPerThread + i;
                // No write may fail here. A row older than the fifty kept is pruned at once but
                // still counts as stored.
                if (!store.store(payloadOf(10), QString("k%1").arg(index), QString("s%1").arg(t), at(index))) {
                    ++failures;
                }
                // The answer does not matter, since the row may be pruned already; the call is
                // there to mix reads with the other threads' writes.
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
    // Fifty rows of 10 bytes. The result does not depend on how the threads interleave, because a
    // row is pruned only when fifty newer ones are present.
    EXPECT_EQ(store.statistics(), (Statistics{50, 500}));
    // The newest fifty by date survive.
    EXPECT_EQ(store.value("k399"), payloadOf(10));
    // Dates run from 0 to 399, so the newest fifty are 350 to 399; k350 is the last one kept and
    // k349 the first one gone.
    EXPECT_EQ(store.value("k350"), payloadOf(10));
    EXPECT_EQ(store.value("k349"), std::nullopt);
}

} // namespace
