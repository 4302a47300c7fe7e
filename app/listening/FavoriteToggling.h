#pragma once

// Favourites on the player: which row the favourite button acts on (the
// header's song for the song column, the selected group or collection
// otherwise), toggling it, and the favourite marks of the three reels. Only
// favourites of the active provider count.
//
// Main thread only; holds references to objects that outlive it.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <core/wheel/WheelPhysics.h>

#include <functional>
#include <optional>
#include <vector>

namespace ferrotune {

class FavoritesStore;
class LibraryService;
class PlayerWindowView;

class FavoriteToggling {
public:
    struct Sources {
        BrowsingState& state;
        const LibraryService& catalog;
        PlayerWindowView& view;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        // The store of the favourites; it may be replaced between calls.
        std::function<FavoritesStore&()> favorites;
    };

    explicit FavoriteToggling(Sources sources) : s_(std::move(sources)) {}

    std::optional<FavoriteTarget> favoriteTarget() const;
    // Toggles the favourite target; nothing without one.
    void toggleFavorite();
    void toggleFavorite(CatalogColumn column, const SongBookmark& bookmark);
    // Toggles the favourite of the row the column's reel selects, if any.
    void toggleFavoriteAt(CatalogColumn column);

    // Favourites of the active provider.
    FavoriteSnapshot activeSnapshot() const;
    // Its favourite songs in stored order.
    std::vector<SongBookmark> activeFavorites() const;
    bool hasActiveFavorites() const { return !activeSnapshot().isEmpty(); }

    // Rows of the reels that are favourites.
    WheelIndexSet favoriteGroupIndices() const;
    WheelIndexSet favoriteCollectionIndices(const std::vector<CatalogCollection>& collections) const;
    WheelIndexSet favoriteIndices(const std::vector<Song>& songs) const;

    FavoritesStore& store() const { return s_.favorites(); }

private:
    bool hasRange(FavoriteRange::Kind kind, const QString& id) const;

    Sources s_;
};

} // namespace ferrotune
