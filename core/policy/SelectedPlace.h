/*
 * Turns a selection's signed indices into pointers into its own lists, or null when an index lies
 * outside. The pointers stay valid only while the selection lives and its lists are unchanged.
 */
#pragma once

// Checked access to the collection and song a selection points at.

#include <core/catalog/CatalogValues.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferrotune::playback_detail {

template <typename T> const T* elementAt(const std::vector<T>& items, std::int64_t index)
{
    // The sign is tested first, so the cast sees no negative index.
    if (index < 0 || static_cast<std::uint64_t>(index) >= items.size()) {
        return nullptr;
    }
    return &items[static_cast<std::size_t>(index)];
}

inline const CatalogCollection* selectedCollection(const LibrarySelection& selection)
{
    return elementAt(selection.page.items, selection.collectionIndex);
}

inline const Song* selectedSong(const LibrarySelection& selection)
{
    return elementAt(selection.songs, selection.songIndex);
}

} // namespace ferrotune::playback_detail
