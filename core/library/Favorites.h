#pragma once

// The user's favourite songs, collections and groups, and the store that
// keeps them in the preferences store.

#include <core/catalog/CatalogColumn.h>
#include <runtime/support/Hashing.h>
#include <runtime/json/JsonCoding.h>
#include <runtime/async/SerialQueue.h>
#include <core/library/SongBookmark.h>

#include <QSet>
#include <QVariant>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrotune {

class PreferencesStore;

// One provider's favourite group or collection, by id.
struct FavoriteRange {
    enum class Kind { group, collection };

    QString providerID;
    Kind kind = Kind::group;
    QString id;

    bool operator==(const FavoriteRange&) const = default;
};

QString toRaw(FavoriteRange::Kind kind);
std::optional<FavoriteRange::Kind> favoriteRangeKindFromRaw(const QString& raw);

size_t qHash(const FavoriteRange& range, size_t seed = 0) noexcept;

// Favourite songs (as bookmarks, in the order they were added) and favourite
// groups and collections.
struct FavoriteSnapshot {
    std::vector<SongBookmark> tracks;
    QSet<FavoriteRange> ranges;

    FavoriteSnapshot() = default;
    FavoriteSnapshot(std::vector<SongBookmark> tracks, QSet<FavoriteRange> ranges = {})
        : tracks(std::move(tracks)), ranges(std::move(ranges))
    {
    }

    bool isEmpty() const { return tracks.empty() && ranges.isEmpty(); }
    // The tracks and ranges of one provider.
    FavoriteSnapshot filtered(const QString& providerID) const;
    // Without invalid bookmarks, later bookmarks of a song already seen, and
    // ranges with an empty provider id or id.
    FavoriteSnapshot validated() const;
    // Whether the bookmark is a favourite at the column: by song identity
    // (under any provider) for the track column, by range otherwise.
    bool contains(CatalogColumn column, const SongBookmark& bookmark) const;
    // The range a favourite at the column would be: the bookmark's group for
    // the group column, its collection otherwise.
    static FavoriteRange range(CatalogColumn column, const SongBookmark& bookmark);

    bool operator==(const FavoriteSnapshot&) const = default;
};

// {"providerID", "kind", "id"}, every key required; a kind other than
// "group" and "collection" fails.
FERROTUNE_DECLARE_JSON_CODING(FavoriteRange)
// {"tracks": [bookmark], "ranges": [range]}, both required.
FERROTUNE_DECLARE_JSON_CODING(FavoriteSnapshot)

// Writes favourites in the background, one write at a time on its own serial
// queue. Snapshots submitted while a write runs replace each other, so a burst
// costs one write per pass with the newest state; the newest submitted state
// is always the last one written.
class FavoritesPersistence {
public:
    using Write = std::function<void(const FavoriteSnapshot&)>;

    static constexpr const char* queueLabel = "app.ferrotune.player.favorites-write";

    explicit FavoritesPersistence(Write write);
    FavoritesPersistence(const FavoritesPersistence&) = delete;
    FavoritesPersistence& operator=(const FavoritesPersistence&) = delete;
    // Waits until everything submitted has been written.
    ~FavoritesPersistence();

    // Hands over the newest snapshot; returns at once.
    void submit(FavoriteSnapshot snapshot);
    // Returns once everything submitted before has been written.
    void flush();

private:
    void drain();

    std::mutex lock_;
    Write write_;
    std::optional<FavoriteSnapshot> pending_;
    bool scheduled_ = false;
    // Declared last: destroyed first, so its jobs finish while the rest lives.
    SerialQueue queue_;
};

// The favourites of the application, loaded from and saved to the library's
// preferences store. Used on one thread; writes go to the background writer.
class FavoritesStore {
public:
    // Where favourites data that could not be read is kept before anything is
    // written over it or it is removed.
    static constexpr const char* unreadableFavoritesKey = "library.favorites.v3.unreadable";
    static constexpr const char* unreadableLegacyFavoritesKey = "library.favorites.v2.unreadable";
    // The earlier layout: only songs, as an array of bookmarks.
    static constexpr const char* legacyFavoritesKey = "library.favorites.v2";

    // The store must outlive this object.
    explicit FavoritesStore(PreferencesStore& defaults);
    FavoritesStore(const FavoritesStore&) = delete;
    FavoritesStore& operator=(const FavoritesStore&) = delete;
    // Waits until every change is in the preferences store.
    ~FavoritesStore();

    const FavoriteSnapshot& snapshot() const noexcept { return snapshot_; }
    const std::vector<SongBookmark>& items() const noexcept { return snapshot_.tracks; }

    // Whether a favourite song has this identity key.
    bool contains(const QString& identityKey) const { return ids_.contains(identityKey); }
    bool contains(CatalogColumn column, const SongBookmark& bookmark) const;

    void toggle(const SongBookmark& bookmark) { toggle(CatalogColumn::track, bookmark); }
    // Adds or removes the favourite; an invalid bookmark changes nothing.
    void toggle(CatalogColumn column, const SongBookmark& bookmark);

    // Returns once every change made so far is in the preferences store, so
    // that every read of the store sees it. A store that writes behind
    // (JsonFilePreferencesStore) writes its file after that: a change that
    // must be on disk also needs the store flushed, as the quit path does
    // right after this.
    void flushToPreferences() { persistence_.flush(); }

private:
    // Stores the snapshot under the favourites key; false when nothing was
    // written.
    bool write(const FavoriteSnapshot& snapshot);

    PreferencesStore& defaults_;
    FavoriteSnapshot snapshot_;
    QSet<QString> ids_;
    // The bytes of undecodable favourites, kept aside before the first write
    // replaces them. Touched only by the writer's queue after construction.
    std::optional<QVariant> unreadable_;
    FavoritesPersistence persistence_;
};

} // namespace ferrotune

FERROTUNE_STD_HASH_FROM_QHASH(ferrotune::FavoriteRange)
