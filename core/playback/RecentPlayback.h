#pragma once

#include <core/catalog/CatalogValues.h>
#include <core/policy/RandomFreshness.h>
#include <core/library/SongBookmark.h>

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferrotune {

// The songs that really started, oldest first, at most capacity of them; the
// source of the recency that less-repetition picks avoid.
class RecentPlayback {
public:
    // capacity is clamped to 1...128.
    explicit RecentPlayback(std::int64_t capacity);

    std::size_t count() const noexcept { return events_.size(); }
    std::int64_t capacity() const noexcept { return capacity_; }

    // Appends the song with its provider and collection, dropping the oldest
    // events beyond capacity.
    void recordStarted(const SongBookmark& bookmark);
    void clear() { events_.clear(); }

    // The recency of one provider's plays. Every event takes up a position,
    // whatever its provider; only the given provider's events set values, and
    // later events overwrite earlier ones.
    RandomFreshness freshness(const QString& providerID) const;

private:
    struct Event {
        QString provider;
        QString collection;
        MediaIdentity identity;
    };

    std::vector<Event> events_;
    std::int64_t capacity_;
};

} // namespace ferrotune
