/*
 * Logs started songs in order and derives from that log how recently one provider's songs and
 * collections were played. A higher position means a later start.
 */
#include <core/playback/RecentPlayback.h>

#include <algorithm>

namespace ferrotune {

namespace {

constexpr std::int64_t largestCapacity = 128;

} // namespace

RecentPlayback::RecentPlayback(std::int64_t capacity)
    : capacity_(std::clamp<std::int64_t>(capacity, 1, largestCapacity))
{
}

void RecentPlayback::recordStarted(const SongBookmark& bookmark)
{
    events_.push_back({bookmark.providerID, bookmark.collection.id, bookmark.song.identity});
    const auto limit = static_cast<std::size_t>(capacity_);
    if (events_.size() > limit) {
        // With a capacity of 3, a fourth event pushes out the first; the rest stay oldest first,
        // as freshness() expects.
        events_.erase(events_.begin(), events_.end() - static_cast<std::ptrdiff_t>(limit));
    }
}

RandomFreshness RecentPlayback::freshness(const QString& providerID) const
{
    RandomFreshness freshness;
    std::int64_t position = 0;
    for (const Event& event : events_) {
        // Counted before the provider test: for plays from providers A, B, A, provider A gets
        // positions 1 and 3.
        ++position;
        if (event.provider == providerID) {
            freshness.tracks.insert(event.identity, position);
            freshness.collections.insert(event.collection, position);
        }
    }
    return freshness;
}

} // namespace ferrotune
