/*
 * Checks favourites at three levels: the snapshot value with its JSON form, the background writer
 * that saves snapshots, and the store that loads, toggles and saves them through a
 * PreferencesStore. Saving is deferred, so the tests flush or destroy the owner before they read
 * what a toggle or submit has stored. Store tests seed raw bytes under the layout keys before
 * constructing the store, because loading, clean-up and migration happen in its constructor. The
 * recorder or preferences store is declared ahead of the object that writes to it, so it is still
 * alive for the last write made during destruction.
 */
#include <core/library/Favorites.h>
#include <runtime/json/Json.h>

#include <core/library/LibraryStorage.h>
#include <platform/preferences/PreferencesStore.h>
#include <platform/preferences/SuiteFile.h>
#include <testsupport/TestSupport.h>

#include "LibraryTestValues.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ferrotune {
namespace {

using namespace testvalues;

// Spelled out here and not taken from LibraryStorage::favoritesKey, so a changed constant fails
// these tests and does not silently move with them. The v3 value is an object with tracks and
// ranges, while v2 is a bare array of bookmarks.
const QString v3Key = QStringLiteral("library.favorites.v3");
const QString v2Key = QStringLiteral("library.favorites.v2");

// Fills the range without checking it, so the tests can also build invalid ones, such as a range
// with an empty id.
FavoriteRange groupRange(const QString& provider, const QString& id)
{
    return {provider, FavoriteRange::Kind::group, id};
}

FavoriteRange collectionRange(const QString& provider, const QString& id)
{
    return {provider, FavoriteRange::Kind::collection, id};
}

// ---------------------------------------------------------------------------
// Snapshot values

TEST(FavoriteSnapshotTest, FilteredKeepsOneProvidersEntriesInOrder)
{
    // Songs 1 and 3 belong to provider "a" and song 2 to "b", so filtering by "a" must skip the
    // middle track and keep the outer two in their order. Ranges are a set, so only membership
    // matters for them.
    const FavoriteSnapshot snapshot(
        {bookmark(QStringLiteral("1"), QStringLiteral("a")), bookmark(QStringLiteral("2"), QStringLiteral("b")),
         bookmark(QStringLiteral("3"), QStringLiteral("a"))},
        {groupRange(QStringLiteral("a"), QStringLiteral("g")), collectionRange(QStringLiteral("b"), QStringLiteral("c"))});

    const FavoriteSnapshot ofA = snapshot.filtered(QStringLiteral("a"));
    EXPECT_EQ(ofA.tracks, (std::vector<SongBookmark>{snapshot.tracks[0], snapshot.tracks[2]}));
    EXPECT_EQ(ofA.ranges, QSet<FavoriteRange>{groupRange(QStringLiteral("a"), QStringLiteral("g"))});
    EXPECT_FALSE(ofA.isEmpty());

    // Provider ids are compared with case, so "A" matches nothing stored under "a".
    const FavoriteSnapshot none = snapshot.filtered(QStringLiteral("A"));
    EXPECT_TRUE(none.tracks.empty());
    EXPECT_TRUE(none.ranges.isEmpty());
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(FavoriteSnapshot().isEmpty());
    // Ranges alone are enough to make a snapshot non-empty; a check of the tracks only would fail
    // here.
    EXPECT_FALSE(FavoriteSnapshot({}, {groupRange(QStringLiteral("a"), QStringLiteral("g"))}).isEmpty());
}

// Of five tracks three survive: page 0 is invalid, and the second bookmark of song 2 repeats an
// identity already seen, although its provider, collection and page differ. The first occurrence
// wins. Of four ranges the two with an empty id or an empty provider go.
TEST(FavoriteSnapshotTest, ValidatedDropsInvalidAndRepeatedEntries)
{
    SongBookmark invalid = bookmark(QStringLiteral("1"));
    invalid.page = 0;
    const SongBookmark first = bookmark(QStringLiteral("2"), QStringLiteral("a"), QStringLiteral("c1"), 4);
    const SongBookmark sameSongElsewhere = bookmark(QStringLiteral("2"), QStringLiteral("b"), QStringLiteral("c7"), 9);
    // Built by hand because bookmark() leaves the platform at "site". The item id is again 2, but
    // the platform differs, so this is another song and must not count as a repeat.
    const SongBookmark otherNamespace = SongBookmark(song(QStringLiteral("2"), QStringLiteral("other")), group(),
                                                     collection(), 1, QStringLiteral("a"));
    const SongBookmark later = bookmark(QStringLiteral("3"));
    const FavoriteSnapshot stored({invalid, first, sameSongElsewhere, otherNamespace, later},
                                  {groupRange(QStringLiteral("a"), QStringLiteral("g")),
                                   groupRange(QStringLiteral("a"), QString()),
                                   collectionRange(QString(), QStringLiteral("c")),
                                   collectionRange(QStringLiteral("a"), QStringLiteral("c"))});

    const FavoriteSnapshot clean = stored.validated();
    EXPECT_EQ(clean.tracks, (std::vector<SongBookmark>{first, otherNamespace, later}));
    EXPECT_EQ(clean.ranges, (QSet<FavoriteRange>{groupRange(QStringLiteral("a"), QStringLiteral("g")),
                                                 collectionRange(QStringLiteral("a"), QStringLiteral("c"))}));
}

// A track is looked up by song identity, so a favourite made under "a" is also found under "b".
// Groups and collections are looked up by provider, kind and id, so the same "g1" under "b" is a
// different range.
TEST(FavoriteSnapshotTest, SongsCountUnderEveryProviderButRangesOnlyUnderTheirOwn)
{
    const SongBookmark underA = bookmark(QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("c1"), 1,
                                         QStringLiteral("g1"));
    const FavoriteSnapshot snapshot({underA}, {FavoriteSnapshot::range(CatalogColumn::group, underA)});
    const SongBookmark underB = bookmark(QStringLiteral("1"), QStringLiteral("b"), QStringLiteral("c1"), 1,
                                         QStringLiteral("g1"));

    EXPECT_TRUE(snapshot.contains(CatalogColumn::track, underA));
    EXPECT_TRUE(snapshot.contains(CatalogColumn::track, underB));
    EXPECT_TRUE(snapshot.contains(CatalogColumn::group, underA));
    EXPECT_FALSE(snapshot.contains(CatalogColumn::group, underB));
    EXPECT_FALSE(snapshot.contains(CatalogColumn::collection, underA));
    EXPECT_FALSE(snapshot.contains(CatalogColumn::track, bookmark(QStringLiteral("2"), QStringLiteral("a"))));

    EXPECT_EQ(FavoriteSnapshot::range(CatalogColumn::group, underA), groupRange(QStringLiteral("a"), QStringLiteral("g1")));
    EXPECT_EQ(FavoriteSnapshot::range(CatalogColumn::collection, underA),
              collectionRange(QStringLiteral("a"), QStringLiteral("c1")));
    // There is no range kind for a single track; the track column falls back to the collection
    // that holds the song.
    EXPECT_EQ(FavoriteSnapshot::range(CatalogColumn::track, underA),
              collectionRange(QStringLiteral("a"), QStringLiteral("c1")));
}

TEST(FavoriteSnapshotTest, JsonFormAndItsFailures)
{
    const FavoriteSnapshot snapshot({bookmark(QStringLiteral("1"))},
                                    {groupRange(QStringLiteral("a"), QStringLiteral("g")),
                                     collectionRange(QStringLiteral("a"), QStringLiteral("c"))});
    const Json json = encodeJson(snapshot);
    EXPECT_EQ(json["ranges"].size(), 2u);
    EXPECT_EQ(encodeJson(collectionRange(QStringLiteral("p"), QStringLiteral("x"))),
              Json::parse(R"({"providerID":"p","kind":"collection","id":"x"})"));
    EXPECT_EQ(decodeJson<FavoriteSnapshot>(json), snapshot);

    // Equal snapshots give equal data, whatever order the set holds.
    FavoriteSnapshot reordered;
    // Inserts the ranges in the opposite order to the original. QSet promises no iteration order,
    // so the encoder has to impose one of its own for the bytes to match; byte comparisons in the
    // store tests rely on that as well.
    reordered.tracks = snapshot.tracks;
    reordered.ranges.insert(collectionRange(QStringLiteral("a"), QStringLiteral("c")));
    reordered.ranges.insert(groupRange(QStringLiteral("a"), QStringLiteral("g")));
    EXPECT_EQ(encodeJsonBytes(reordered), encodeJsonBytes(snapshot));

    // The JSON array now has three ranges, two of them equal. Decoding collects them in a set, so
    // the repeat disappears without an error.
    Json duplicated = json;
    duplicated["ranges"].push_back(json["ranges"][0]);
    EXPECT_EQ(decodeJson<FavoriteSnapshot>(duplicated), snapshot);

    // Both top-level members are required, as are all three fields of a range, and the kind must
    // match exactly: "Group" fails just as "song" does. One bad entry fails the whole decode,
    // whereas validated() drops entries that decode but make no sense.
    const char* failing[] = {
        R"({"tracks":[]})",
        R"({"ranges":[]})",
        R"({"tracks":[],"ranges":[{"providerID":"a","kind":"song","id":"x"}]})",
        R"({"tracks":[],"ranges":[{"providerID":"a","kind":"Group","id":"x"}]})",
        R"({"tracks":[],"ranges":[{"providerID":"a","id":"x"}]})",
        R"({"tracks":[],"ranges":[{"kind":"group","id":"x"}]})",
        R"({"tracks":[],"ranges":[{"providerID":"a","kind":"group"}]})",
        R"({"tracks":[{"providerID":"a"}],"ranges":[]})",
        R"([])",
    };
    for (const char* text : failing) {
        EXPECT_THROW(decodeJsonBytes<FavoriteSnapshot>(text), JsonDecodeError) << text;
    }
}

// ---------------------------------------------------------------------------
// The background writer

// A write callback that records what it writes and can be held back.
class RecordingWrites {
public:
    FavoritesPersistence::Write callback()
    {
        // Runs on the writer's thread and captures this, so the recorder must outlive the
        // persistence object that holds the callback.
        return [this](const FavoriteSnapshot& snapshot) {
            std::unique_lock guard(mutex_);
            // Counted and announced before the wait, so a test can see that a write has begun
            // while it is still held back.
            ++started_;
            changed_.notify_all();
            // The wait gives up the mutex while blocked, which lets the test thread call release()
            // or waitUntilStarted() during a held write. The predicate is checked first, so a
            // write that is not held passes straight through.
            changed_.wait(guard, [this] { return !held_; });
            written_.push_back(snapshot);
            threads_.push_back(std::this_thread::get_id());
        };
    }

    void hold()
    {
        std::lock_guard guard(mutex_);
        held_ = true;
    }
    void release()
    {
        std::lock_guard guard(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    // The count covers the recorder's whole life, not the writes since the last call. Testing it
    // under the mutex means a write that started before this call is noticed too.
    void waitUntilStarted(int count)
    {
        std::unique_lock guard(mutex_);
        changed_.wait(guard, [&] { return started_ >= count; });
    }
    // Returns a copy made under the lock, so the caller can inspect it while the writer goes on
    // recording.
    std::vector<FavoriteSnapshot> written()
    {
        std::lock_guard guard(mutex_);
        return written_;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard guard(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int started_ = 0;
    std::vector<FavoriteSnapshot> written_;
    std::vector<std::thread::id> threads_;
};

// Holds songs 0 to count - 1, so different counts give different snapshots and a written one shows
// which submit it came from.
FavoriteSnapshot numbered(int count)
{
    std::vector<SongBookmark> tracks;
    for (int i = 0; i < count; ++i) {
        tracks.push_back(bookmark(QString::number(i)));
    }
    return FavoriteSnapshot(tracks);
}

TEST(FavoritesPersistenceTest, SnapshotsSubmittedDuringAWriteMergeIntoOne)
{
    RecordingWrites writes;
    FavoritesPersistence persistence(writes.callback());
    // Set before the first submit; otherwise that write could finish before the later snapshots
    // arrive, and one of them could be written separately.
    writes.hold();
    persistence.submit(numbered(1));
    // Without this wait the writer might not have taken snapshot 1 yet, and it could merge with
    // the later ones and leave a single write.
    writes.waitUntilStarted(1); // the first write is now in progress
    for (int i = 2; i <= 50; ++i) {
        persistence.submit(numbered(i));
    }
    // Has to come before flush(), which waits for the writer; with the write still held, the test
    // would hang.
    writes.release();
    persistence.flush();

    const auto written = writes.written();
    // Fifty submits end in two writes: snapshot 1, which was already under way, and snapshot 50.
    // Snapshots 2 to 49 were each replaced while waiting, which loses nothing because every
    // snapshot is complete in itself.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], numbered(1));
    EXPECT_EQ(written[1], numbered(50));
    for (const auto& thread : writes.threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }

    // Idle again: the next submit is written on its own.
    persistence.submit(numbered(3));
    persistence.flush();
    EXPECT_EQ(writes.written().back(), numbered(3));
    EXPECT_EQ(writes.written().size(), 3u);
}

// Snapshot 2 is submitted while write 1 is in progress and is not flushed, so only the destructor
// is left to make sure that it is written. The hold is lifted inside the scope, since a destructor
// waiting for a held write would not return.
TEST(FavoritesPersistenceTest, DestructionWritesWhatIsPending)
{
    RecordingWrites writes;
    {
        FavoritesPersistence persistence(writes.callback());
        writes.hold();
        persistence.submit(numbered(1));
        writes.waitUntilStarted(1);
        persistence.submit(numbered(2));
        writes.release();
    }
    ASSERT_FALSE(writes.written().empty());
    EXPECT_EQ(writes.written().back(), numbered(2));
}

TEST(FavoritesPersistenceTest, AFailingWriteDoesNotStopLaterWrites)
{
    // Both variables are changed on the writer's thread. The vector has no lock of its own and is
    // read here only after flush() has waited for the writes.
    std::atomic<int> calls{0};
    std::vector<FavoriteSnapshot> written;
    FavoritesPersistence persistence([&](const FavoriteSnapshot& snapshot) {
        // The old value is compared, so only the first call throws; the second sees 1 and records
        // its snapshot.
        if (calls++ == 0) {
            throw std::runtime_error("disk full");
        }
        written.push_back(snapshot);
    });
    persistence.submit(numbered(1));
    // Keeps the two submits apart. If they merged, the single write would be the one that throws
    // and nothing would be recorded.
    persistence.flush();
    persistence.submit(numbered(2));
    persistence.flush();
    EXPECT_EQ(written, std::vector<FavoriteSnapshot>{numbered(2)});
}

// ---------------------------------------------------------------------------
// The store

// Favourites data as stored, for the store's own key.
std::optional<FavoriteSnapshot> storedV3(const PreferencesStore& defaults)
{
    const auto data = defaults.data(v3Key);
    if (!data) {
        return std::nullopt;
    }
    // Data that does not decode throws and fails the test, so an empty optional means only that no
    // data is stored under the key.
    return decodeJsonBytes<FavoriteSnapshot>(*data);
}

// Constructing the store also runs the storage clean-up: the old "queue" key goes and the flag is
// set, before anything is toggled.
TEST(FavoritesStoreTest, StartsEmptyAndPreparesTheStore)
{
    InMemoryPreferencesStore defaults;
    defaults.setString(QStringLiteral("queue"), QStringLiteral("old"));
    FavoritesStore store(defaults);
    EXPECT_TRUE(store.snapshot().isEmpty());
    EXPECT_TRUE(store.items().empty());
    EXPECT_FALSE(defaults.object(QStringLiteral("queue")).has_value());
    EXPECT_EQ(defaults.boolean(QStringLiteral("library.storage.v2")), true);
    store.flushToPreferences();
    EXPECT_FALSE(defaults.object(v3Key).has_value()); // nothing toggled, nothing written
}

TEST(FavoritesStoreTest, TogglingSongsByIdentity)
{
    InMemoryPreferencesStore defaults;
    FavoritesStore store(defaults);
    // The first two bookmarks differ in provider, collection and page but name the same song, item
    // 1 on platform "site". Toggling one after the other therefore adds and then removes a single
    // favourite.
    const SongBookmark underA = bookmark(QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("c1"), 2);
    const SongBookmark underB = bookmark(QStringLiteral("1"), QStringLiteral("b"), QStringLiteral("c5"), 7);
    const SongBookmark another = bookmark(QStringLiteral("2"), QStringLiteral("a"));

    store.toggle(underA);
    store.toggle(another);
    EXPECT_EQ(store.items(), (std::vector<SongBookmark>{underA, another}));
    EXPECT_TRUE(store.contains(underA.song.id()));
    EXPECT_TRUE(store.contains(CatalogColumn::track, underB));
    EXPECT_FALSE(store.contains(CatalogColumn::collection, underA));

    // The same song met elsewhere removes the favourite; the others keep their order.
    store.toggle(CatalogColumn::track, underB);
    EXPECT_EQ(store.items(), std::vector<SongBookmark>{another});
    EXPECT_FALSE(store.contains(underA.song.id()));
    store.toggle(another);
    EXPECT_TRUE(store.snapshot().isEmpty());

    store.flushToPreferences();
    // Removing the last favourite stores an empty snapshot and keeps the key. An absent key would
    // give an empty optional, which is not equal to an empty snapshot.
    EXPECT_EQ(storedV3(defaults), FavoriteSnapshot());
}

// Group and collection favourites of one place are independent of each other and of its song. Each
// toggle adds or removes just its own range, so switching the group off leaves the collection in
// the set.
TEST(FavoritesStoreTest, TogglingGroupsAndCollectionsPerProvider)
{
    InMemoryPreferencesStore defaults;
    FavoritesStore store(defaults);
    const SongBookmark place = bookmark(QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("c1"), 1,
                                        QStringLiteral("g1"));
    const SongBookmark samePlaceOtherProvider = bookmark(QStringLiteral("1"), QStringLiteral("b"),
                                                         QStringLiteral("c1"), 1, QStringLiteral("g1"));

    store.toggle(CatalogColumn::group, place);
    EXPECT_TRUE(store.contains(CatalogColumn::group, place));
    EXPECT_FALSE(store.contains(CatalogColumn::group, samePlaceOtherProvider));
    EXPECT_FALSE(store.contains(CatalogColumn::collection, place));
    EXPECT_FALSE(store.contains(CatalogColumn::track, place));

    store.toggle(CatalogColumn::collection, place);
    EXPECT_EQ(store.snapshot().ranges, (QSet<FavoriteRange>{groupRange(QStringLiteral("a"), QStringLiteral("g1")),
                                                            collectionRange(QStringLiteral("a"), QStringLiteral("c1"))}));
    store.toggle(CatalogColumn::group, place);
    EXPECT_EQ(store.snapshot().ranges, QSet<FavoriteRange>{collectionRange(QStringLiteral("a"), QStringLiteral("c1"))});
    store.flushToPreferences();
    EXPECT_EQ(storedV3(defaults), store.snapshot());
}

TEST(FavoritesStoreTest, InvalidBookmarksChangeAndWriteNothing)
{
    InMemoryPreferencesStore defaults;
    FavoritesStore store(defaults);
    SongBookmark pageZero = bookmark(QStringLiteral("1"));
    pageZero.page = 0;
    // Page 0 spoils the whole bookmark, so the group and collection columns must refuse it too,
    // although a range does not carry a page.
    for (CatalogColumn column : allCatalogColumns) {
        store.toggle(column, pageZero);
    }
    store.flushToPreferences();
    EXPECT_TRUE(store.snapshot().isEmpty());
    EXPECT_FALSE(defaults.object(v3Key).has_value());
}

TEST(FavoritesStoreTest, StoredFavouritesAreValidatedOnLoadAndLeftAsStored)
{
    InMemoryPreferencesStore defaults;
    SongBookmark invalid = bookmark(QStringLiteral("9"));
    // An empty group title is enough to make a bookmark invalid.
    invalid.group.title.clear();
    const SongBookmark first = bookmark(QStringLiteral("1"), QStringLiteral("a"));
    const SongBookmark repeat = bookmark(QStringLiteral("1"), QStringLiteral("b"));
    const FavoriteSnapshot stored({invalid, first, repeat},
                                  {groupRange(QStringLiteral("a"), QString()),
                                   collectionRange(QStringLiteral("a"), QStringLiteral("c"))});
    const QByteArray bytes = encodeJsonBytes(stored);
    defaults.setData(v3Key, bytes);

    FavoritesStore store(defaults);
    EXPECT_EQ(store.snapshot(), stored.validated());
    EXPECT_EQ(store.items(), std::vector<SongBookmark>{first});
    EXPECT_TRUE(store.contains(first.song.id()));
    store.flushToPreferences();
    // Validation cleans only the copy in memory. With no toggle, the flush has nothing to save,
    // and the stored bytes keep their invalid and repeated entries.
    EXPECT_EQ(defaults.data(v3Key), bytes);
}

TEST(FavoritesStoreTest, MigratesTheEarlierLayoutAtOnce)
{
    InMemoryPreferencesStore defaults;
    const std::vector<SongBookmark> legacy{bookmark(QStringLiteral("1")), bookmark(QStringLiteral("2"))};
    defaults.setData(v2Key, encodeJsonBytes(legacy));

    FavoritesStore store(defaults);
    EXPECT_EQ(store.items(), legacy);
    EXPECT_TRUE(store.snapshot().ranges.isEmpty());
    // Written synchronously, before any flush.
    EXPECT_EQ(storedV3(defaults), FavoriteSnapshot(legacy));
    EXPECT_FALSE(defaults.object(v2Key).has_value());
}

// With both layouts readable the older one is neither merged nor kept aside, so song 1 is dropped
// and only song 3 remains.
TEST(FavoritesStoreTest, CurrentLayoutWinsOverTheEarlierOne)
{
    InMemoryPreferencesStore defaults;
    const FavoriteSnapshot current({bookmark(QStringLiteral("3"))});
    defaults.setData(v3Key, encodeJsonBytes(current));
    defaults.setData(v2Key, encodeJsonBytes(std::vector<SongBookmark>{bookmark(QStringLiteral("1"))}));

    FavoritesStore store(defaults);
    EXPECT_EQ(store.snapshot(), current);
    EXPECT_FALSE(defaults.object(v2Key).has_value());
    EXPECT_FALSE(defaults.object(QStringLiteral("library.favorites.v2.unreadable")).has_value());
}

TEST(FavoritesStoreTest, UnreadableFavouritesReadAsEmptyAndAreKeptAsideBeforeBeingReplaced)
{
    // Three ways to be unreadable: a required member is missing, a range kind is unknown, or the
    // text is not JSON.
    const char* unreadable[] = {
        R"({"tracks":[]})",
        R"({"tracks":[],"ranges":[{"providerID":"a","kind":"playlist","id":"x"}]})",
        "not json at all",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        InMemoryPreferencesStore defaults;
        const QByteArray bytes(text);
        // Readable favourites in the earlier layout sit beside the unreadable current ones. The
        // store must still come up empty: it does not fall back to v2, and it does not delete v2
        // while v3 is in doubt.
        const QByteArray legacy = encodeJsonBytes(std::vector<SongBookmark>{bookmark(QStringLiteral("1"))});
        defaults.setData(v3Key, bytes);
        defaults.setData(v2Key, legacy);
        {
            FavoritesStore store(defaults);
            EXPECT_TRUE(store.snapshot().isEmpty());
            store.flushToPreferences();
            // Untouched until the first change.
            EXPECT_EQ(defaults.data(v3Key), bytes);
            EXPECT_EQ(defaults.data(v2Key), legacy);
            EXPECT_FALSE(defaults.object(QStringLiteral("library.favorites.v3.unreadable")).has_value());

            store.toggle(bookmark(QStringLiteral("7")));
            store.toggle(bookmark(QStringLiteral("8")));
            store.flushToPreferences();
            // The two toggles may reach the writer as one snapshot or as two. Either way the side
            // copy must hold the original bytes and not a snapshot saved in between.
            EXPECT_EQ(defaults.data(QStringLiteral("library.favorites.v3.unreadable")), bytes);
            EXPECT_EQ(storedV3(defaults), store.snapshot());
        }
        // The next start reads the new data and lets the earlier layout go.
        FavoritesStore reopened(defaults);
        EXPECT_EQ(reopened.items().size(), 2u);
        EXPECT_FALSE(defaults.object(v2Key).has_value());
        EXPECT_EQ(defaults.data(QStringLiteral("library.favorites.v3.unreadable")), bytes);
    }
}

TEST(FavoritesStoreTest, AFailedMigrationKeepsTheEarlierLayout)
{
    InMemoryPreferencesStore defaults;
    // The array parses as JSON, but its only bookmark lacks required fields, so migration fails in
    // decoding and must leave v2 in place without writing v3.
    const QByteArray legacy(R"([{"providerID":"a"}])");
    defaults.setData(v2Key, legacy);
    {
        FavoritesStore store(defaults);
        EXPECT_TRUE(store.snapshot().isEmpty());
        EXPECT_EQ(defaults.data(v2Key), legacy);
        EXPECT_FALSE(defaults.object(v3Key).has_value());
        // No flush follows; the store's destructor at the end of this scope saves the toggle
        // before the next store is opened.
        store.toggle(bookmark(QStringLiteral("5")));
    }
    // Once current favourites exist the earlier data is let go, but kept aside.
    FavoritesStore reopened(defaults);
    EXPECT_EQ(reopened.items(), std::vector<SongBookmark>{bookmark(QStringLiteral("5"))});
    EXPECT_FALSE(defaults.object(v2Key).has_value());
    // Only data that could not be decoded is kept under the side key; a readable v2 value is
    // removed without a copy.
    EXPECT_EQ(defaults.data(QStringLiteral("library.favorites.v2.unreadable")), legacy);
}

// Refuses writes under one key, as a store that cannot persist would.
class RefusingStore final : public PreferencesStore {
public:
    // The refused key is fixed for the object's life. Refusal is reported by returning false, so a
    // caller has to look at the result to notice it.
    explicit RefusingStore(QString refused) : refused_(std::move(refused)) {}
    std::optional<QVariant> object(const QString& key) const override { return inner.object(key); }
    bool set(const QString& key, const QVariant& value) override { return key != refused_ && inner.set(key, value); }
    // One refused key rejects the whole batch, so no part of it reaches the inner store.
    bool setValues(const QVariantMap& values) override { return !values.contains(refused_) && inner.setValues(values); }
    void remove(const QString& key) override { inner.remove(key); }
    QStringList keys() const override { return inner.keys(); }
    void removePersistentDomain(const QString& suite) override { inner.removePersistentDomain(suite); }

    // Public so that a test can seed data directly, past the refusal.
    InMemoryPreferencesStore inner;

private:
    QString refused_;
};

TEST(FavoritesStoreTest, EarlierLayoutStaysWhenTheMigratedDataCannotBeWritten)
{
    RefusingStore defaults(v3Key);
    const std::vector<SongBookmark> legacy{bookmark(QStringLiteral("1"))};
    defaults.inner.setData(v2Key, encodeJsonBytes(legacy));
    FavoritesStore store(defaults);
    EXPECT_EQ(store.items(), legacy);
    // The migrated favourites are in memory, but the v3 write was refused, so v2 is still the only
    // stored copy. Removing it without checking the write would lose the favourites at the next
    // start.
    EXPECT_TRUE(defaults.data(v2Key).has_value());
}

TEST(FavoritesStoreTest, ReleasingTheStoreWritesEveryChange)
{
    InMemoryPreferencesStore defaults;
    FavoriteSnapshot last;
    {
        FavoritesStore store(defaults);
        for (int i = 0; i < 20; ++i) {
            store.toggle(bookmark(QString::number(i)));
        }
        // Taken inside the scope because the store is gone after it; the comparison then shows
        // what destruction alone has saved, as no flush is called.
        last = store.snapshot();
    }
    EXPECT_EQ(storedV3(defaults), last);
}

TEST(FavoritesStoreTest, ManyTogglesThenFlushLeaveTheFinalSnapshotInTheFile)
{
    testing::IsolatedHome home;
    const QString suite = QStringLiteral("favorites-test");
    FavoriteSnapshot expected;
    {
        JsonFilePreferencesStore defaults(suite);
        FavoritesStore store(defaults);
        const CatalogColumn columns[] = {CatalogColumn::track, CatalogColumn::track, CatalogColumn::collection,
                                         CatalogColumn::group};
        // The different cycle lengths mix songs, places and columns so that toggles both add and
        // remove. For example, i = 0 adds song 0 through the track column, and i = 37 meets song 0
        // again, also as a track since 37 % 4 is 1, and removes it.
        for (int i = 0; i < 1000; ++i) {
            const SongBookmark place = bookmark(QString::number(i % 37), QStringLiteral("site"),
                                                QStringLiteral("c") + QString::number(i % 11), 1 + i % 5,
                                                QStringLiteral("g") + QString::number(i % 7));
            store.toggle(columns[i % 4], place);
        }
        store.flushToPreferences();
        expected = store.snapshot();
        // Guards the comparisons below, which would prove little if all toggles had cancelled out.
        EXPECT_FALSE(expected.isEmpty());
        EXPECT_EQ(defaults.data(v3Key), encodeJsonBytes(expected));
    }
    // The favourites' writer changed the store's memory; the suite's writer
    // puts it in the file, all of it by the flush at the program's end.
    ASSERT_TRUE(JsonFilePreferencesStore::flushAll());
    // Reads and parses the file itself, so the check does not depend on values that a preferences
    // handle may hold in memory.
    QFile file(JsonFilePreferencesStore(suite).filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto onDisk = preferences::parseSuite(file.readAll());
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->values.value(v3Key).toByteArray(), encodeJsonBytes(expected));
    // Read back by a fresh handle.
    JsonFilePreferencesStore reopened(suite);
    EXPECT_EQ(reopened.data(v3Key), encodeJsonBytes(expected));
    FavoritesStore store(reopened);
    EXPECT_EQ(store.snapshot(), expected);
}

} // namespace
} // namespace ferrotune
