// The metadata store's file on disk: a newer schema left alone, older forms
// and files discarded or emptied, damaged files and pages rebuilt or refused.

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

// Versions 7 and 3 lie above the store's own 2, and -1 shows that a negative version is left alone
// in the same way. The table has other columns than the store's, so using it by mistake would
// show.
TEST_F(SQLiteMetadataStoreTest, FileOfNewerSchemaIsLeftByteIdentical)
{
    for (const char* version : {"7", "3", "-1"}) {
        SCOPED_TRACE(version);
        // The fixture's folder lasts for the whole test, so each round has to remove the file of
        // the round before.
        QDir(directory()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(directory()));
        {
            // The inner scope closes this connection before the bytes are read, so the snapshot is
            // of a file at rest.
            RawDatabase raw(file());
            ASSERT_EQ(raw.execute("CREATE TABLE metadata(key TEXT PRIMARY KEY, value BLOB)"), SQLITE_OK);
            ASSERT_EQ(raw.execute("INSERT INTO metadata VALUES('key','future')"), SQLITE_OK);
            ASSERT_EQ(raw.execute(QByteArray("PRAGMA user_version=").append(version).constData()), SQLITE_OK);
        }
        const QByteArray before = readFile(file());
        const QStringList entries = listing(directory());

        SQLiteMetadataStore store(directory(), 10, 1000, 100, LegacyJSON::hashedKeys);
        expectUnavailable(store);
        // clear() brings a store back into use in other tests, but here it must neither delete the
        // file nor make the store available.
        store.clear();
        expectUnavailable(store);

        // The store is still open at this point, so the equal listing also shows that it has put
        // no log or shared-memory file beside the database.
        EXPECT_EQ(readFile(file()), before);
        EXPECT_EQ(listing(directory()), entries);
    }
}

// Each round sets up a new file under one LegacyJSON mode, with the same candidate names beside
// it, and checks which of them the set-up removed.
TEST_F(SQLiteMetadataStoreTest, FirstSetUpDiscardsLegacyJSONFiles)
{
    const QString digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // "songs:ab?" encodes to a text with "/", written as "_".
    // Standard Base64 with "/" written as "_".
    const auto encoded = [](const QByteArray& text, QByteArray::Base64Options options = QByteArray::Base64Encoding) {
        // For example "songs:ab?" ends in the group "ab?", which encodes to "YWI/" and so becomes
        // "YWI_" in the file name.
        return QString::fromLatin1(text.toBase64(options)).replace('/', '_');
    };
    const QString songsName = encoded("songs:ab?");
    // Makes sure the sample really contains the replaced character; otherwise the "_" case would
    // pass without being tested.
    ASSERT_TRUE(songsName.contains('_'));
    const QString songsPlain = encoded("songs:1");

    // One flag for each mode that deletes something; under LegacyJSON::none every entry must stay.
    struct Entry {
        QString name;
        bool deletedHashed;
        bool deletedBase64;
    };
    // All files hold the same "{}", so the name alone decides. The rows with two false flags are
    // near misses: upper-case digits, 63 digits instead of 64, another suffix, no suffix, another
    // prefix, bytes that are not UTF-8, or missing padding.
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
    // Still 64 lower-case hex digits, so it counts as a hashed name, but it differs from digest
    // and does not collide with that entry. The directory's name below is made the same way from
    // another digit.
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
        // The target lies outside the store's folder, so losing it would mean that the store had
        // followed the link.
        writeFile(target, "{}");
        ASSERT_TRUE(QFile::link(target, directory() + "/" + linkedDigest + ".json"));
        ASSERT_TRUE(QDir().mkpath(directory() + "/" + QString(digest).replace('1', 'e') + ".json"));

        SQLiteMetadataStore store(directory(), 10, 1000, 100, legacy);
        // This first call is what sets up the file and discards the leftovers; constructing the
        // store does not touch the disk.
        EXPECT_EQ(store.statistics(), (Statistics{0, 0}));
        for (const Entry& entry : entries) {
            const bool deleted = legacy == LegacyJSON::hashedKeys   ? entry.deletedHashed
                                 : legacy == LegacyJSON::base64Keys ? entry.deletedBase64
                                                                    : false;
            EXPECT_EQ(QFileInfo::exists(directory() + "/" + entry.name), !deleted) << entry.name.toStdString();
        }
        // isSymLink() looks at the link itself, whereas exists() would follow it to the target.
        // The link carries a hashed name, so it goes in that mode only.
        EXPECT_EQ(QFileInfo(directory() + "/" + linkedDigest + ".json").isSymLink(), legacy != LegacyJSON::hashedKeys);
        EXPECT_TRUE(QFileInfo::exists(target));
        EXPECT_TRUE(QFileInfo(directory() + "/" + QString(digest).replace('1', 'e') + ".json").isDir());
    }
}

TEST_F(SQLiteMetadataStoreTest, LaterOpensDiscardNothing)
{
    // Sixty-four times "a" is a valid hashed name, so a first set-up in this mode would delete it.
    const QString leftover = directory() + "/" + QString(64, 'a') + ".json";
    {
        SQLiteMetadataStore store(directory(), 10, 1000, 100, LegacyJSON::hashedKeys);
        // The file must be set up before the leftover is written, or the set-up itself would
        // discard it.
        ASSERT_TRUE(store.store("payload", "key", "scope", at(10)));
        writeFile(leftover, "{}");
        // Neither clear() with the use that follows it nor a second store on the same folder
        // counts as a first set-up.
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
    // The limits are far above what the callers write: 40 rows of 1000 bytes are 40000 bytes
    // against 16 MiB, so nothing is pruned.
    SQLiteMetadataStore store(directory, 1000, 1 << 24, 4096);
    for (int row = 0; row < rows; ++row) {
        // The fill letter follows the row number: k0 holds "a", k1 holds "b" and k26 holds "a"
        // again. Callers rely on this to check k1.
        ASSERT_TRUE(
            store.store(payloadOf(1000, static_cast<char>('a' + row % 26)), QString("k%1").arg(row), "s", at(row)));
    }
}

// A file as the first version of the store left it (rows without checksums,
// schema version 1), with rows of 64 bytes, closed.
void writeFirstSchemaFile(const QString& path, int rows)
{
    RawDatabase raw(path);
    // Has to come before the first table, because SQLite cannot turn auto-vacuum on later without
    // a VACUUM.
    ASSERT_EQ(raw.execute("PRAGMA auto_vacuum=INCREMENTAL"), SQLITE_OK);
    ASSERT_EQ(raw.execute("PRAGMA journal_mode=WAL"), SQLITE_OK);
    ASSERT_EQ(raw.execute("CREATE TABLE metadata(key TEXT PRIMARY KEY NOT NULL,scope TEXT NOT NULL,payload BLOB "
                          "NOT NULL,bytes INTEGER NOT NULL CHECK(bytes>0),stored_at REAL NOT NULL) WITHOUT ROWID"),
              SQLITE_OK);
    ASSERT_EQ(raw.execute("CREATE INDEX metadata_scope ON metadata(scope)"), SQLITE_OK);
    for (int row = 0; row < rows; ++row) {
        // Row 3 becomes VALUES('old3','s',zeroblob(64),64,3): the bytes column matches the blob,
        // and the row number serves as the date.
        const QByteArray insert = QByteArray("INSERT INTO metadata VALUES('old") + QByteArray::number(row) +
                                  "','s',zeroblob(64),64," + QByteArray::number(row) + ")";
        ASSERT_EQ(raw.execute(insert.constData()), SQLITE_OK);
    }
    ASSERT_EQ(raw.execute("PRAGMA user_version=1"), SQLITE_OK);
}

// Each case damages a file while no store has it open, then expects a new store to work straight
// away, with no clear() in between.
TEST_F(SQLiteMetadataStoreTest, DamagedFileIsRebuiltEmpty)
{
    struct Case {
        const char* name;
        std::function<void(SQLiteMetadataStoreTest&)> damage;
        bool keepsRows; // damage that SQLite itself recovers from
    };
    // ReadWrite is needed here, since opening with WriteOnly alone would empty the file before the
    // seek.
    const auto overwrite = [](const QString& path, qint64 offset, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(offset));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    // The half-written header passes its length of 19 because the text contains NUL bytes: 16
    // bytes of SQLite's file signature and three more header bytes.
    const Case cases[] = {
        {"garbage bytes", [](SQLiteMetadataStoreTest& t) { writeFile(t.file(), garbage(8192)); }, false},
        {"half-written header",
         [](SQLiteMetadataStoreTest& t) { writeFile(t.file(), QByteArray("SQLite format 3\0\x10\x00\x02", 19)); },
         false},
        {"truncated file",
         [](SQLiteMetadataStoreTest& t) {
             // Forty payloads of 1000 bytes need more than 40000 bytes, so cutting the file to
             // 10000 is sure to lose rows.
             fillStore(t.directory(), 40);
             ASSERT_TRUE(QFile::resize(t.file(), 10000));
         },
         false},
        {"table pages overwritten",
         [&](SQLiteMetadataStoreTest& t) {
             fillStore(t.directory(), 40);
             // With SQLite's default page size of 4096 this spares the first page. The header and
             // schema still read well, and the damage shows only once the table is read.
             overwrite(t.file(), 4096, garbage(QFileInfo(t.file()).size() - 4096));
         },
         false},
        // Found while the rows without checksums are being dropped, inside
        // the transaction that upgrades the file.
        {"first-schema file with its table pages overwritten",
         [&](SQLiteMetadataStoreTest& t) {
             // Two hundred rows of 64 bytes come to 12800 bytes of payload, more than one page, so
             // the table reaches into the overwritten part.
             writeFirstSchemaFile(t.file(), 200);
             overwrite(t.file(), 4096, garbage(QFileInfo(t.file()).size() - 4096));
         },
         false},
        {"garbage write-ahead log",
         [](SQLiteMetadataStoreTest& t) {
             fillStore(t.directory(), 20);
             // SQLite checks the log's header and checksums and ignores a log that does not match,
             // so the rows in the main file survive.
             writeFile(t.file() + "-wal", garbage(40000));
         },
         true},
        {"garbage shared-memory file",
         [](SQLiteMetadataStoreTest& t) {
             fillStore(t.directory(), 20);
             // The shared-memory file is only an index of the log, which SQLite rebuilds, so it
             // holds nothing that can be lost.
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
        // This first call opens the damaged file; its answer is kept because the count after the
        // next write is compared with it.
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
        // Holds for both kinds of case: 0 becomes 1 after a rebuild, and 20 becomes 21 where the
        // rows were kept.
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
    // The generator has a fixed seed and its sequence is set by the C++ standard, so the payloads
    // are the same in each run.
    std::mt19937 contents(7);
    // The formula spreads the sizes: row 0 has 100 bytes, row 1 has 1077, row 9 has 8893 and row
    // 10 wraps round to 870.
    for (int row = 0; row < 60; ++row) {
        // Sizes from one cell to several overflow pages.
        QByteArray payload(static_cast<qsizetype>(100 + (row * 977) % 9000), '\0');
        for (char& byte : payload) {
            byte = static_cast<char>(contents() % 256);
        }
        stored.emplace(QString("k%1").arg(row), payload);
    }
    // Thirty seeds give thirty separate files, each with one damaged stretch; the trace names the
    // seed needed to repeat a failure.
    for (unsigned seed = 0; seed < 30; ++seed) {
        SCOPED_TRACE(seed);
        QDir(directory()).removeRecursively();
        {
            // Closing this store brings its rows into the main file, which is the only file read
            // and damaged below.
            SQLiteMetadataStore store(directory(), 1000, 1 << 24, 1 << 20);
            int row = 0;
            for (const auto& [key, payload] : stored) {
                ASSERT_TRUE(store.store(payload, key, "s", at(++row)));
            }
        }
        QByteArray bytes = readFile(file());
        // Bytes 16 and 17 of the header hold the page size, high byte first: 0x10 and 0x00 give
        // 4096. Without the casts a byte above 0x7F could turn negative.
        const qsizetype pageSize = (static_cast<uchar>(bytes[16]) << 8) | static_cast<uchar>(bytes[17]);
        const qsizetype pages = bytes.size() / pageSize;
        // With at least 9 pages, pages / 4 is 2 or more, so the damage stays clear of the first
        // page and its header.
        ASSERT_GT(pages, 8);
        std::mt19937 damage(seed);
        // Picks from the middle half: with 100 pages the index runs from 25 to 74.
        const qsizetype page = pages / 4 + static_cast<qsizetype>(damage() % static_cast<unsigned>(pages / 2));
        const qsizetype length = 1 + static_cast<qsizetype>(damage() % 512);
        // Subtracting the length keeps the stretch inside its page: with 4096-byte pages and a
        // length of 512 the offset is at most 3583.
        const qsizetype start = page * pageSize + static_cast<qsizetype>(damage() % (pageSize - length));
        // Here "at" is a byte offset and hides the date helper of that name inside the loop.
        for (qsizetype at = start; at < start + length; ++at) {
            bytes[at] = static_cast<char>(damage() % 256);
        }
        writeFile(file(), bytes);

        SQLiteMetadataStore store(directory(), 1000, 1 << 24, 1 << 20);
        // The first pass may make the store drop rows or rebuild the file, so the second checks
        // that its answers still hold afterwards. How many rows survive is left open.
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

// Both payloads are 300 bytes long, small enough to lie unbroken in a page, so the stored bytes
// can be found by a plain search.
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
    // Offset 100 is a multiple of the 5-byte "beta:", so this turns a "b" into "B". The length and
    // SQLite's own structure stay valid, and only the checksum can reveal the change.
    bytes[found + 100] = 'B';
    writeFile(file(), bytes);

    SQLiteMetadataStore store(directory(), 10, 10000, 1000);
    EXPECT_EQ(store.value("beta"), std::nullopt);
    // Reading the bad row has removed it, so one entry of 300 bytes is left and the good row is
    // untouched.
    EXPECT_EQ(store.statistics(), (Statistics{1, alpha.size()}));
    EXPECT_EQ(store.value("alpha"), alpha);
    EXPECT_EQ(store.value("beta"), std::nullopt);

    // A payload moved under another key does not pass either.
    RawDatabase raw(file());
    // The copy keeps alpha's payload and checksum. It must still fail, because the checksum is
    // taken over the key as well as the payload.
    ASSERT_EQ(raw.execute("INSERT INTO metadata SELECT 'copy',scope,payload,bytes,stored_at,checksum FROM metadata "
                          "WHERE key='alpha'"),
              SQLITE_OK);
    EXPECT_EQ(store.value("copy"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{1, alpha.size()}));
}

TEST_F(SQLiteMetadataStoreTest, FirstSchemaFileIsEmptiedAndGivenChecksums)
{
    ASSERT_TRUE(QDir().mkpath(directory()));
    // Writes the single row "old0". Its table has no checksum column, so nothing could vouch for
    // the payload, and the row is dropped.
    writeFirstSchemaFile(file(), 1);
    const QString leftover = directory() + "/" + QString(64, 'a') + ".json";
    writeFile(leftover, "{}");

    SQLiteMetadataStore store(directory(), 10, 1000, 100, LegacyJSON::hashedKeys);
    EXPECT_EQ(store.value("old0"), std::nullopt);
    EXPECT_EQ(store.statistics(), (Statistics{0, 0}));
    EXPECT_TRUE(store.store("new", "new", "s", at(2)));
    EXPECT_EQ(store.value("new"), QByteArray("new"));
    // Leftovers go only when a file is first set up.
    EXPECT_TRUE(QFileInfo::exists(leftover));
    // After the upgrade the file must look just like a new one, with the checksum column and
    // schema version 2.
    expectWellFormedFile();
}

} // namespace
