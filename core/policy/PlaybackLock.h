#pragma once

#include <core/catalog/CatalogColumn.h>
#include <core/catalog/CatalogValues.h>
#include <core/library/SongBookmark.h>

#include <optional>

namespace ferrotune {

struct PlaybackExclusions;

// Keeps playback inside one group, collection or song: the bookmark where the
// lock was set (its anchor) and the depth down to which a place must match.
// Anchor and column are both present or both absent.
class PlaybackLock {
public:
    PlaybackLock() = default;
    PlaybackLock(SongBookmark anchor, CatalogColumn column) : anchor_(std::move(anchor)), column_(column) {}

    const std::optional<SongBookmark>& anchor() const noexcept { return anchor_; }
    const std::optional<CatalogColumn>& column() const noexcept { return column_; }

    // The anchor's group; absent without a lock.
    std::optional<CatalogGroup> group() const;
    // The anchor's collection for a collection or song lock.
    std::optional<CatalogCollection> collection() const;
    // The anchor's song identity for a song lock.
    std::optional<MediaIdentity> identity() const;
    bool isEmpty() const noexcept { return !anchor_.has_value(); }

    void clear();

    // A lock is set at the given level or deeper.
    bool isLocked(CatalogColumn column) const;

    // The selection lies inside the lock (and, under a lock, has valid indices).
    bool allows(const LibrarySelection& selection) const;

    // Removes the lock from the given level down: from group the lock goes,
    // from collection it becomes a group lock, from track a collection lock.
    // Nothing happens when the lock is not that deep.
    void unlock(CatalogColumn from);

    // A click on a resting row: releases the clicked level (and those below)
    // when the lock covers it there, else sets the lock at the clicked place.
    // False, with nothing changed, when the exclusions forbid that lock.
    bool toggle(CatalogColumn column, const SongBookmark& bookmark, const PlaybackExclusions& exclusions);

    // Shortens or removes the lock when its anchor's place became excluded;
    // whether it changed.
    bool reconcile(const PlaybackExclusions& exclusions);

    bool operator==(const PlaybackLock&) const = default;

private:
    std::optional<SongBookmark> anchor_;
    std::optional<CatalogColumn> column_;
};

} // namespace ferrotune
