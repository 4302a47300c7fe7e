/*
 * Answers whether a place may be played or locked, and edits the exclusions by flipping one value
 * per toggle. An excluded group blocks its songs by group id at once, but its collections count as
 * excluded only after resolved() has expanded them, so a group toggle needs a fresh resolve to
 * show there.
 */
#include <core/policy/PlaybackExclusions.h>

#include <core/catalog/CatalogDirectory.h>

#include <core/policy/SelectedPlace.h>

namespace ferrotune {

using playback_detail::selectedCollection;
using playback_detail::selectedSong;

namespace {

// Adds the value when missing, removes it when present.
template <typename T> void flip(QSet<T>& set, const T& value)
{
    // QSet::remove returns whether the value was present, which decides the direction.
    if (!set.remove(value)) {
        set.insert(value);
    }
}

} // namespace

PlaybackExclusions PlaybackExclusions::resolved(const CatalogDirectory& directory) const
{
    PlaybackExclusions copy = *this;
    // Emptied first, so that ids of a group re-included since the last resolve do not linger.
    copy.inheritedCollectionIDs.clear();
    for (const QString& groupID : groupIDs) {
        for (const QString& collectionID : directory.collectionIDs(groupID)) {
            copy.inheritedCollectionIDs.insert(collectionID);
        }
    }
    return copy;
}

bool PlaybackExclusions::allows(const SongBookmark& bookmark) const
{
    if (!appliesTo(bookmark.providerID)) {
        return true;
    }
    return !excludesGroup(bookmark.group.id) && !excludesTrack(bookmark.song.identity, bookmark.collection.id);
}

bool PlaybackExclusions::allows(const LibrarySelection& selection) const
{
    const CatalogCollection* collection = selectedCollection(selection);
    const Song* song = selectedSong(selection);
    // Tested before the provider, so indices that point nowhere are refused even when nothing is
    // excluded.
    if (!collection || !song) {
        return false;
    }
    if (!appliesTo(selection.providerID)) {
        return true;
    }
    return !excludesGroup(selection.group.id) && !excludesTrack(song->identity, collection->id);
}

bool PlaybackExclusions::allowsLock(CatalogColumn column, const SongBookmark& bookmark) const
{
    if (!appliesTo(bookmark.providerID)) {
        return true;
    }
    if (excludesGroup(bookmark.group.id)) {
        return false;
    }
    // An excluded collection or song does not prevent a group lock.
    if (column == CatalogColumn::group) {
        return true;
    }
    if (excludesCollection(bookmark.collection.id)) {
        return false;
    }
    if (column == CatalogColumn::collection) {
        return true;
    }
    return !identities.contains(bookmark.song.identity);
}

bool PlaybackExclusions::toggle(CatalogColumn column, const SongBookmark& bookmark)
{
    // Also taken on the first toggle, while providerID is still absent.
    if (!appliesTo(bookmark.providerID)) {
        *this = PlaybackExclusions{};
        providerID = bookmark.providerID;
    }
    switch (column) {
    case CatalogColumn::track:
        // Only adding a song is refused here; one with its own entry can still lose it.
        if (excludesCollection(bookmark.collection.id) && !identities.contains(bookmark.song.identity)) {
            return false;
        }
        flip(identities, bookmark.song.identity);
        return true;
    case CatalogColumn::collection:
        if (inheritedCollectionIDs.contains(bookmark.collection.id) &&
            !collectionIDs.contains(bookmark.collection.id)) {
            return false;
        }
        flip(collectionIDs, bookmark.collection.id);
        return true;
    case CatalogColumn::group:
        // The inherited ids now lag behind until the next resolved().
        flip(groupIDs, bookmark.group.id);
        return true;
    }
    return false;
}

} // namespace ferrotune
