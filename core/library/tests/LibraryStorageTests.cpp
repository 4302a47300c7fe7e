/*
 * Checks how library data is laid out in a PreferencesStore: the escaping of provider ids into
 * keys, the one-time removal of old keys, and the reading and writing of a playback queue per
 * provider. The clean-up is controlled by a stored flag, so seeding keys before or after the first
 * prepare() call decides whether they survive. Queue validity is tested in both directions, since
 * a write must not replace good data with an invalid queue and a read must turn unusable data into
 * an absent one without deleting it.
 */
#include <core/library/LibraryStorage.h>
#include <runtime/json/Json.h>

#include <core/library/SongBookmark.h>
#include <platform/preferences/PreferencesStore.h>

#include "LibraryTestValues.h"

#include <gtest/gtest.h>

#include <limits>

namespace ferrotune {
namespace {

TEST(LibraryStorageKeysTest, ProviderIdsAreEscapedIntoKeys)
{
    struct Case {
        const char* providerID;
        const char* escaped;
    };
    const Case cases[] = {
        {"a", "YQ=="},        // padding kept
        {"???", "Pz8_"},      // "/" replaced
        {"?\?>", "Pz8+"},     // "+" kept
        {"", ""},             // bare prefix
        {"remote", "cmVtb3Rl"},
        {"Remote", "UmVtb3Rl"}, // case matters
        {"歌", "5q2M"},       // UTF-8 bytes
        {"a/b", "YS9i"},
    };
    for (const Case& testCase : cases) {
        const QString id = QString::fromUtf8(testCase.providerID);
        const QString escaped = QString::fromLatin1(testCase.escaped);
        SCOPED_TRACE(testCase.providerID);
        EXPECT_EQ(LibraryStorage::escapedProviderID(id), escaped);
        EXPECT_EQ(LibraryStorage::queueKey(id), QStringLiteral("library.queue.v2.") + escaped);
        EXPECT_EQ(LibraryStorage::browseGroupKey(id), QStringLiteral("library.group.v2.") + escaped);
    }
    // Ids that differ only in case must not share a queue.
    EXPECT_NE(LibraryStorage::queueKey(QStringLiteral("ab")), LibraryStorage::queueKey(QStringLiteral("AB")));
    // EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare addresses.
    EXPECT_STREQ(LibraryStorage::favoritesKey, "library.favorites.v3");
    EXPECT_STREQ(LibraryStorage::providerKey, "library.provider.v1");
}

TEST(LibraryStoragePrepareTest, FirstRunRemovesEarlierLayoutsOnce)
{
    InMemoryPreferencesStore defaults;
    // The per-provider v1 keys are matched by prefix, which includes the bare prefix left by an
    // empty provider id. The other names are matched whole.
    const QStringList removed{
        QStringLiteral("library.queue.v1.YQ=="), QStringLiteral("library.queue.v1."),
        QStringLiteral("library.group.v1.YQ=="), QStringLiteral("library.favorites.v1"),
        QStringLiteral("library.migration.v1"),  QStringLiteral("favorites.v1"),
        QStringLiteral("queue"),                 QStringLiteral("index"),
        QStringLiteral("browseGenre"),
    };
    // Near misses that must survive: "library.queue.v10" lacks the dot after v1,
    // "xlibrary.queue.v1.a" has the prefix but not at its start, and "queue2" only begins like an
    // old name. "library.favorites.v2" stays because the favourites store still migrates from it.
    const QStringList kept{
        QStringLiteral("library.queue.v2.YQ=="), QStringLiteral("library.group.v2.YQ=="),
        QStringLiteral("library.favorites.v2"),  QStringLiteral("library.favorites.v3"),
        QStringLiteral("library.provider.v1"),   QStringLiteral("interfaceVocabulary"),
        QStringLiteral("library.queue.v10"),     QStringLiteral("xlibrary.queue.v1.a"),
        QStringLiteral("queue2"),
    };
    for (const QString& key : removed + kept) {
        ASSERT_TRUE(defaults.setString(key, QStringLiteral("value")));
    }

    LibraryStorage::prepare(defaults);

    for (const QString& key : removed) {
        EXPECT_FALSE(defaults.object(key).has_value()) << key.toStdString();
    }
    for (const QString& key : kept) {
        EXPECT_EQ(defaults.string(key), QStringLiteral("value")) << key.toStdString();
    }
    EXPECT_EQ(defaults.boolean(QStringLiteral("library.storage.v2")), true);

    // Once flagged, keys of the old names written later stay.
    defaults.setString(QStringLiteral("queue"), QStringLiteral("new"));
    defaults.setString(QStringLiteral("library.queue.v1.YQ=="), QStringLiteral("new"));
    LibraryStorage::prepare(defaults);
    LibraryStorage::prepare(defaults);
    EXPECT_EQ(defaults.string(QStringLiteral("queue")), QStringLiteral("new"));
    EXPECT_EQ(defaults.string(QStringLiteral("library.queue.v1.YQ==")), QStringLiteral("new"));
}

TEST(LibraryStoragePrepareTest, FlagOfAnotherTypeOrFalseStillRunsTheCleanUp)
{
    // Only a stored boolean true counts as the flag. The text "true" and the number 1 would both
    // convert to true through QVariant, so a check by conversion would wrongly skip the clean-up.
    for (const QVariant& flag : {QVariant(false), QVariant(QStringLiteral("true")), QVariant(qint64(1))}) {
        InMemoryPreferencesStore defaults;
        defaults.set(QStringLiteral("library.storage.v2"), flag);
        defaults.setString(QStringLiteral("queue"), QStringLiteral("old"));
        LibraryStorage::prepare(defaults);
        EXPECT_FALSE(defaults.object(QStringLiteral("queue")).has_value());
        EXPECT_EQ(defaults.boolean(QStringLiteral("library.storage.v2")), true);
    }
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty store.
class StoredQueueTest : public ::testing::Test {
protected:
    // Index 1 is the second song, which is also the song of the context bookmark, so the default
    // result is consistent. The 225.0 matches the songs' length of 3:45, as 3 * 60 + 45 = 225. The
    // context carries providerID, which has to agree with the provider the queue is stored for.
    static PlaybackSnapshot snapshotOf(const QString& providerID, std::int64_t index = 1)
    {
        using namespace testvalues;
        std::vector<Song> songs{song(QStringLiteral("1")), song(QStringLiteral("2")), song(QStringLiteral("3"))};
        SongBookmark context = bookmark(QStringLiteral("2"), providerID);
        return PlaybackSnapshot(std::move(songs), index, context, PlaybackPosition{61.25, 225.0});
    }

    InMemoryPreferencesStore defaults;
    const QString provider = QStringLiteral("remote");
};

TEST_F(StoredQueueTest, WrittenQueueReadsBackEqualUnderItsOwnKey)
{
    const PlaybackSnapshot snapshot = snapshotOf(provider);
    LibraryStorage::writeQueue(snapshot, provider, defaults);
    EXPECT_TRUE(defaults.data(QStringLiteral("library.queue.v2.cmVtb3Rl")).has_value());
    EXPECT_EQ(LibraryStorage::readQueue(provider, defaults), snapshot);
    // The lookup is exact in case: "Remote" escapes to another key, where nothing is stored.
    EXPECT_EQ(LibraryStorage::readQueue(QStringLiteral("Remote"), defaults), std::nullopt);

    // Each provider keeps its own queue.
    const PlaybackSnapshot other = snapshotOf(QStringLiteral("site"), 1);
    LibraryStorage::writeQueue(other, QStringLiteral("site"), defaults);
    EXPECT_EQ(LibraryStorage::readQueue(provider, defaults), snapshot);
    EXPECT_EQ(LibraryStorage::readQueue(QStringLiteral("site"), defaults), other);

    // A queue without context and position is stored with only its songs and index.
    const PlaybackSnapshot bare({testvalues::song(QStringLiteral("9"))}, 0);
    LibraryStorage::writeQueue(bare, provider, defaults);
    const Json stored = parseJson(*defaults.data(LibraryStorage::queueKey(provider)));
    ASSERT_TRUE(stored.is_object());
    // Missing context and position are left out, not written as null, so the object has just two
    // members. The write also replaces the fuller queue stored earlier under this key.
    EXPECT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored.contains("songs") && stored.contains("index"));
    EXPECT_EQ(LibraryStorage::readQueue(provider, defaults), bare);
}

TEST_F(StoredQueueTest, InvalidQueuesAreNeitherWrittenNorReturned)
{
    const PlaybackSnapshot good = snapshotOf(provider);
    LibraryStorage::writeQueue(good, provider, defaults);
    const QByteArray before = *defaults.data(LibraryStorage::queueKey(provider));

    PlaybackSnapshot pastTheEnd = good;
    // With three songs the valid indexes are 0 to 2, so 3 is the first one out of range.
    pastTheEnd.index = std::int64_t(pastTheEnd.songs.size());
    PlaybackSnapshot badPosition = good;
    badPosition.position = PlaybackPosition{std::numeric_limits<double>::infinity(), std::nullopt};
    // The third queue is sound in itself, but its context names provider "other" while it is
    // written for "remote". All three writes must leave the earlier bytes untouched.
    for (const PlaybackSnapshot& invalid : {pastTheEnd, badPosition, snapshotOf(QStringLiteral("other"))}) {
        LibraryStorage::writeQueue(invalid, provider, defaults);
        EXPECT_EQ(defaults.data(LibraryStorage::queueKey(provider)), before);
    }

    // Nothing stored yet for a provider: absent, and nothing is written.
    LibraryStorage::writeQueue(pastTheEnd, QStringLiteral("fresh"), defaults);
    EXPECT_FALSE(defaults.object(LibraryStorage::queueKey(QStringLiteral("fresh"))).has_value());
    EXPECT_EQ(LibraryStorage::readQueue(QStringLiteral("fresh"), defaults), std::nullopt);
}

TEST_F(StoredQueueTest, UnusableStoredDataReadsAsAbsentAndStays)
{
    const QString key = LibraryStorage::queueKey(provider);
    const QByteArray otherProvider = encodeJsonBytes(snapshotOf(QStringLiteral("elsewhere")));
    PlaybackSnapshot outOfRange = snapshotOf(provider);
    // The queue is encoded directly, which bypasses the check in writeQueue() and puts an index of
    // 7 for three songs into the store.
    outOfRange.index = 7;
    // Covers a foreign provider, a bad index, broken JSON, a missing index, a wrong top-level
    // type, and a valid queue stored as text. The last fails only because the value is a string
    // and not a byte array.
    const QVariant stored[] = {
        QVariant(otherProvider),
        QVariant(encodeJsonBytes(outOfRange)),
        QVariant(QByteArray("{not json")),
        QVariant(QByteArray(R"({"songs":[],"context":null})")),
        QVariant(QByteArray("[]")),
        QVariant(QString::fromUtf8(encodeJsonBytes(snapshotOf(provider)))), // text, not data
    };
    for (const QVariant& value : stored) {
        ASSERT_TRUE(defaults.set(key, value));
        EXPECT_EQ(LibraryStorage::readQueue(provider, defaults), std::nullopt) << value.toString().toStdString();
        // Reading must not delete or rewrite what it cannot use.
        EXPECT_EQ(defaults.object(key), value);
    }
}

} // namespace
} // namespace ferrotune
