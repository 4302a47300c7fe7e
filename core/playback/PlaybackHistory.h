#pragma once

#include <core/library/SongBookmark.h>

#include <QUuid>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ferrotune {

// The songs that really started, in order, with a cursor on the one now
// playing, like a browser's back/forward list: going back moves the cursor,
// a new song cuts off the entries ahead of it.
class PlaybackHistory {
public:
    struct Entry {
        // Made when the entry is recorded; two entries of one song differ by it.
        QUuid id;
        SongBookmark bookmark;

        bool operator==(const Entry&) const = default;
    };

    // capacity is at least 2.
    explicit PlaybackHistory(std::int64_t capacity);

    const std::vector<Entry>& entries() const noexcept { return entries_; }
    // Index of the song now playing; absent when nothing was recorded since
    // the last clear. Always inside entries when present.
    std::optional<std::size_t> cursor() const noexcept { return cursor_; }
    std::int64_t capacity() const noexcept { return capacity_; }

    // The entries before the cursor, newest first.
    std::vector<Entry> previousEntries() const;

    // A song became audible. With the id of an entry of that same song and
    // provider (the return of a previous move) only the cursor moves there;
    // the song at the cursor again changes nothing; anything else cuts the
    // entries ahead of the cursor and appends a new entry, dropping the oldest
    // beyond capacity.
    void recordStarted(const SongBookmark& bookmark, const std::optional<QUuid>& traversalID = std::nullopt);

    void clear();

private:
    std::vector<Entry> entries_;
    std::optional<std::size_t> cursor_;
    std::int64_t capacity_;
};

} // namespace ferrotune
