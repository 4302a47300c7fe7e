/*
 * Holds playback to the place of one bookmark, matching provider and group first and then only the
 * levels the column reaches. Toggling and reconciling both shorten a lock through unlock(), which
 * keeps the anchor unless the group level itself goes, so a lock cut back to its group still
 * remembers its collection and song.
 */
#include <core/policy/PlaybackLock.h>

#include <core/policy/PlaybackExclusions.h>

#include <core/policy/SelectedPlace.h>

namespace ferrotune {

using playback_detail::selectedCollection;
using playback_detail::selectedSong;

std::optional<CatalogGroup> PlaybackLock::group() const
{
    if (!anchor_) {
        return std::nullopt;
    }
    return anchor_->group;
}

std::optional<CatalogCollection> PlaybackLock::collection() const
{
    if (!anchor_ || !isLocked(CatalogColumn::collection)) {
        return std::nullopt;
    }
    return anchor_->collection;
}

std::optional<MediaIdentity> PlaybackLock::identity() const
{
    if (!anchor_ || !isLocked(CatalogColumn::track)) {
        return std::nullopt;
    }
    return anchor_->song.identity;
}

void PlaybackLock::clear()
{
    anchor_.reset();
    column_.reset();
}

bool PlaybackLock::isLocked(CatalogColumn column) const
{
    // Relies on the raw values growing from group to track: a track lock also counts as locked at
    // collection and group.
    return column_ && toRaw(*column_) >= toRaw(column);
}

bool PlaybackLock::allows(const LibrarySelection& selection) const
{
    if (!anchor_) {
        return true;
    }
    if (selection.providerID != anchor_->providerID || selection.group.id != anchor_->group.id) {
        return false;
    }
    const CatalogCollection* collection = selectedCollection(selection);
    const Song* song = selectedSong(selection);
    if (!collection || !song) {
        return false;
    }
    if (!isLocked(CatalogColumn::collection)) {
        return true;
    }
    if (collection->id != anchor_->collection.id) {
        return false;
    }
    if (!isLocked(CatalogColumn::track)) {
        return true;
    }
    return song->identity == anchor_->song.identity;
}

void PlaybackLock::unlock(CatalogColumn from)
{
    // Without this check, unlocking the track level of a group lock would deepen it to a
    // collection lock.
    if (!isLocked(from)) {
        return;
    }
    switch (from) {
    case CatalogColumn::group:
        clear();
        break;
    case CatalogColumn::collection:
        column_ = CatalogColumn::group;
        break;
    case CatalogColumn::track:
        column_ = CatalogColumn::collection;
        break;
    }
}

bool PlaybackLock::toggle(CatalogColumn column, const SongBookmark& bookmark, const PlaybackExclusions& exclusions)
{
    if (!exclusions.allowsLock(column, bookmark)) {
        return false;
    }
    // Compared only down to the clicked column: under a track lock on S in C1, a collection click
    // on T in C1 is still covered and leaves a group lock.
    bool covers = anchor_ && anchor_->providerID == bookmark.providerID && anchor_->group.id == bookmark.group.id;
    if (covers && column != CatalogColumn::group) {
        covers = anchor_->collection.id == bookmark.collection.id;
    }
    if (covers && column == CatalogColumn::track) {
        covers = anchor_->song.identity == bookmark.song.identity;
    }
    if (covers && isLocked(column)) {
        unlock(column);
    } else {
        anchor_ = bookmark;
        column_ = column;
    }
    return true;
}

bool PlaybackLock::reconcile(const PlaybackExclusions& exclusions)
{
    // The excludes tests ignore the provider, so it has to match here first.
    if (!anchor_ || !exclusions.appliesTo(anchor_->providerID)) {
        return false;
    }
    // Widest level first, so one unlock is enough: whatever remains above the released level was
    // already found not excluded.
    if (exclusions.excludesGroup(anchor_->group.id)) {
        unlock(CatalogColumn::group);
        return true;
    }
    if (isLocked(CatalogColumn::collection) && exclusions.excludesCollection(anchor_->collection.id)) {
        unlock(CatalogColumn::collection);
        return true;
    }
    if (isLocked(CatalogColumn::track) && exclusions.identities.contains(anchor_->song.identity)) {
        unlock(CatalogColumn::track);
        return true;
    }
    return false;
}

} // namespace ferrotune
