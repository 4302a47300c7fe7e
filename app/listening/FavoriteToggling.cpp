/*
 * Flips a bookmark in the favourites store and then brings the player in line with it. The target
 * comes from the browsing state and the listening facts; a change flows from the store to planned
 * navigation, the reel marks, the controls and nearby metadata, in that order. Lookups go through
 * store(), which asks for the current store at each call, and the marks are recomputed from the
 * catalogue rows instead of being kept here.
 */
#include <app/listening/FavoriteToggling.h>

#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/library/Favorites.h>
#include <core/service/LibraryService.h>

namespace ferrotune {

std::optional<FavoriteTarget> FavoriteToggling::favoriteTarget() const
{
    const CatalogColumn column = s_.state.favoriteColumn;
    const auto bookmark =
        column == CatalogColumn::track ? s_.facts.headerBookmark() : s_.facts.selectedBookmark();
    // The null test comes first because the provider is read through the bookmark. A bookmark of
    // another provider counts as no target.
    if (!bookmark || bookmark->providerID != s_.catalog.descriptor().id) {
        return std::nullopt;
    }
    return FavoriteTarget{column, *bookmark, store().contains(column, *bookmark)};
}

void FavoriteToggling::toggleFavorite()
{
    if (const auto target = favoriteTarget()) {
        toggleFavorite(target->column, target->bookmark);
    }
}

// Does not compare providers itself: the two callers in this class do that before they pass a
// bookmark on.
void FavoriteToggling::toggleFavorite(CatalogColumn column, const SongBookmark& bookmark)
{
    store().toggle(column, bookmark);
    if (s_.state.scope == ListeningScope::favorites) {
        // What was planned under the old favourites no longer holds.
        links::call(s_.links.cancelNavigation, false);
        links::call(s_.links.invalidateAudioPreparation);
    }
    // Read after the cancellation above, which can end a random move. While one still runs, the
    // reels may not show the rows of the state, so indices computed from it could mark the wrong
    // ones.
    if (!s_.state.isRandomizing) {
        s_.view.groupWheel()->setFavoriteIndices(favoriteGroupIndices());
        s_.view.collectionWheel()->setFavoriteIndices(favoriteCollectionIndices(s_.state.collections));
        s_.view.songWheel()->setFavoriteIndices(favoriteIndices(s_.state.songs));
    }
    links::call(s_.links.updateControls);
    links::call(s_.links.prepareNearbyMetadata);
}

void FavoriteToggling::toggleFavoriteAt(CatalogColumn column)
{
    const auto bookmark = s_.facts.selectedBookmark();
    if (bookmark && bookmark->providerID == s_.catalog.descriptor().id) {
        toggleFavorite(column, *bookmark);
    }
}

FavoriteSnapshot FavoriteToggling::activeSnapshot() const
{
    return store().snapshot().filtered(s_.catalog.descriptor().id);
}

std::vector<SongBookmark> FavoriteToggling::activeFavorites() const
{
    const QString providerID = s_.catalog.descriptor().id;
    std::vector<SongBookmark> result;
    for (const auto& bookmark : store().snapshot().tracks) {
        if (bookmark.providerID == providerID) {
            result.push_back(bookmark);
        }
    }
    return result;
}

bool FavoriteToggling::hasRange(FavoriteRange::Kind kind, const QString& id) const
{
    // Provider, kind and id together form the key, so a group and a collection that share an id
    // are looked up separately.
    return store().snapshot().ranges.contains(FavoriteRange{s_.catalog.descriptor().id, kind, id});
}

WheelIndexSet FavoriteToggling::favoriteGroupIndices() const
{
    WheelIndexSet result;
    for (std::size_t i = 0; i < s_.state.groups.size(); ++i) {
        if (hasRange(FavoriteRange::Kind::group, s_.state.groups[i].id)) {
            result.insert(static_cast<std::int64_t>(i));
        }
    }
    return result;
}

WheelIndexSet FavoriteToggling::favoriteCollectionIndices(const std::vector<CatalogCollection>& collections) const
{
    WheelIndexSet result;
    for (std::size_t i = 0; i < collections.size(); ++i) {
        if (hasRange(FavoriteRange::Kind::collection, collections[i].id)) {
            result.insert(static_cast<std::int64_t>(i));
        }
    }
    return result;
}

// Songs are matched by persistence key, not by range. If the first and third of three songs are
// favourites, the result is {0, 2}; an empty list gives an empty set.
WheelIndexSet FavoriteToggling::favoriteIndices(const std::vector<Song>& songs) const
{
    const FavoritesStore& favorites = store();
    WheelIndexSet result;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        if (favorites.contains(songs[i].identity.persistenceKey())) {
            result.insert(static_cast<std::int64_t>(i));
        }
    }
    return result;
}

} // namespace ferrotune
