/*
 * Records started songs in a vector and marks the current one by index. A start either moves the
 * cursor to a known entry, leaves everything alone, or replaces what lies ahead with a new last
 * entry. The cursor is absent exactly when the list is empty.
 */
#include <core/playback/PlaybackHistory.h>

#include <algorithm>

namespace ferrotune {

PlaybackHistory::PlaybackHistory(std::int64_t capacity) : capacity_(std::max<std::int64_t>(capacity, 2))
{
}

std::vector<PlaybackHistory::Entry> PlaybackHistory::previousEntries() const
{
    if (!cursor_) {
        return {};
    }
    // The reversed range starts just before the cursor: cursor 2 gives entries 1 and 0, cursor 0
    // gives none.
    return {std::make_reverse_iterator(entries_.begin() + static_cast<std::ptrdiff_t>(*cursor_)), entries_.rend()};
}

void PlaybackHistory::recordStarted(const SongBookmark& bookmark, const std::optional<QUuid>& traversalID)
{
    const MediaIdentity& started = bookmark.song.identity;
    if (traversalID) {
        // An id that no longer matches falls through and is recorded like an ordinary start.
        const auto returned = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
            return entry.id == *traversalID && entry.bookmark.song.identity == started &&
                   entry.bookmark.providerID == bookmark.providerID;
        });
        if (returned != entries_.end()) {
            cursor_ = static_cast<std::size_t>(returned - entries_.begin());
            return;
        }
    }
    if (cursor_) {
        // Restarting or resuming the current song keeps the entries ahead.
        if (entries_[*cursor_].bookmark.song.identity == started) {
            return;
        }
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*cursor_) + 1, entries_.end());
    }
    entries_.push_back({QUuid::createUuid(), bookmark});
    const auto limit = static_cast<std::size_t>(capacity_);
    if (entries_.size() > limit) {
        entries_.erase(entries_.begin(), entries_.end() - static_cast<std::ptrdiff_t>(limit));
    }
    // Set after trimming, because erasing from the front shifts the indexes.
    cursor_ = entries_.size() - 1;
}

void PlaybackHistory::clear()
{
    entries_.clear();
    cursor_.reset();
}

} // namespace ferrotune
