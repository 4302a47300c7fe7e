#pragma once

#include <core/catalog/CatalogValues.h>
#include <core/policy/ListeningScope.h>
#include <core/policy/RandomFreshness.h>
#include <runtime/support/RandomSource.h>

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ferrotune {

class PlaybackLock;
struct PlaybackExclusions;

// Random selections picked ahead of time so that next feels instant. An entry
// is a prepared collection with its songs: taking it re-applies the current
// limits and chooses the song anew.
class PreparedRandomPool {
public:
    // An entry is usable for this long after it was added, and not at all
    // when it is dated in the future.
    static constexpr double lifetimeSeconds = 86400;

    // capacity is at least 1.
    explicit PreparedRandomPool(std::int64_t capacity);

    std::size_t count() const noexcept { return entries_.size(); }
    std::int64_t capacity() const noexcept { return capacity_; }

    // Adds the selection dated now, unless the pool is full or it has no songs.
    void append(LibrarySelection selection, const QDateTime& now);

    // Removes and returns a usable selection with its song chosen anew under
    // the provider, lock and exclusions, avoiding the song whose id is
    // excluding. classic takes the first usable entry and keeps those behind
    // it; lessRepetition chooses among all usable entries by freshness and
    // keeps the other usable ones. Unusable entries met on the way are gone.
    std::optional<LibrarySelection> take(const std::optional<QString>& excluding, const QString& providerID,
                                         const PlaybackLock& within, const QDateTime& now,
                                         const PlaybackExclusions& exclusions, RandomStrategy strategy,
                                         const RandomFreshness& freshness,
                                         RandomSource& random = RandomSource::system());

    void clear() { entries_.clear(); }

private:
    struct Entry {
        LibrarySelection selection;
        QDateTime date;
    };

    std::optional<LibrarySelection> candidate(const Entry& entry, const std::optional<QString>& excluding,
                                              const QString& providerID, const PlaybackLock& within,
                                              const QDateTime& now, const PlaybackExclusions& exclusions,
                                              RandomStrategy strategy, const RandomFreshness& freshness,
                                              RandomSource& random) const;

    std::vector<Entry> entries_;
    std::int64_t capacity_;
};

} // namespace ferrotune
