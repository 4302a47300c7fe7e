/*
 * Keeps prepared selections in arrival order and, when one is taken, checks it against the limits
 * in force at that moment, not those at the time it was added. take() runs candidate() on the
 * entries: classic stops at the first that passes, while the other path tests all of them and then
 * makes a second choice among the survivors. Entries that fail are thrown out either way, so the
 * pool can shrink even when nothing is returned, and append() is the way to refill it.
 */
#include <core/playback/PreparedRandomPool.h>

#include <core/policy/PlaybackExclusions.h>
#include <core/policy/PlaybackLock.h>

#include <core/policy/SelectedPlace.h>

#include <algorithm>

namespace ferrotune {

PreparedRandomPool::PreparedRandomPool(std::int64_t capacity) : capacity_(std::max<std::int64_t>(capacity, 1))
{
}

void PreparedRandomPool::append(LibrarySelection selection, const QDateTime& now)
{
    if (entries_.size() >= static_cast<std::size_t>(capacity_) || selection.songs.empty()) {
        return;
    }
    entries_.push_back({std::move(selection), now});
}

// Tests one entry and returns a copy with a newly chosen songIndex, leaving the entry itself
// untouched. The checks on the whole entry come first (age, provider, lock, collection), then its
// songs are filtered; nullopt means the entry is of no use for this call.
std::optional<LibrarySelection>
PreparedRandomPool::candidate(const Entry& entry, const std::optional<QString>& excluding, const QString& providerID,
                              const PlaybackLock& within, const QDateTime& now, const PlaybackExclusions& exclusions,
                              RandomStrategy strategy, const RandomFreshness& freshness, RandomSource& random) const
{
    // An entry (or a clock) without a valid date cannot be aged: unusable.
    if (!entry.date.isValid() || !now.isValid()) {
        return std::nullopt;
    }
    const double age = static_cast<double>(entry.date.msecsTo(now)) / 1000.0;
    // An age of 86399.999 s still passes, 86400 s does not.
    if (age < 0 || age >= lifetimeSeconds) {
        return std::nullopt;
    }
    const LibrarySelection& selection = entry.selection;
    if (selection.providerID != providerID || !within.allows(selection)) {
        return std::nullopt;
    }
    const CatalogCollection* collection = playback_detail::selectedCollection(selection);
    if (!collection) {
        return std::nullopt;
    }

    const bool excludable = exclusions.appliesTo(providerID);
    // An excluded collection rules out each of its songs, so allowed stays empty.
    const bool collectionExcluded = excludable && exclusions.excludesCollection(collection->id);
    const std::optional<MediaIdentity> lockedSong = within.identity();
    std::vector<std::size_t> allowed;
    for (std::size_t i = 0; i < selection.songs.size(); ++i) {
        const MediaIdentity& identity = selection.songs[i].identity;
        if (lockedSong && identity != *lockedSong) {
            continue;
        }
        if (collectionExcluded || (excludable && exclusions.identities.contains(identity))) {
            continue;
        }
        allowed.push_back(i);
    }

    // allowed and preferred hold positions in selection.songs, not songs, so the chosen one can be
    // written back as songIndex.
    std::vector<std::size_t> preferred;
    std::copy_if(allowed.begin(), allowed.end(), std::back_inserter(preferred),
                 [&](std::size_t i) { return !excluding || selection.songs[i].id() != *excluding; });
    if (preferred.empty()) {
        // Only a collection or song lock may repeat the song to avoid.
        if (!within.isLocked(CatalogColumn::collection)) {
            return std::nullopt;
        }
        preferred = std::move(allowed);
    }

    const auto chosen = freshness.chooseIndex(
        preferred, strategy, [&](std::size_t i) -> const MediaIdentity& { return selection.songs[i].identity; },
        [&](std::size_t) -> const QString& { return collection->id; }, random);
    if (!chosen) {
        return std::nullopt;
    }
    LibrarySelection result = selection;
    // chosen is a position in preferred and needs translating: with preferred {0, 2, 5}, a choice
    // of 1 means song 2.
    result.songIndex = static_cast<std::int64_t>(preferred[*chosen]);
    return result;
}

std::optional<LibrarySelection> PreparedRandomPool::take(const std::optional<QString>& excluding,
                                                         const QString& providerID, const PlaybackLock& within,
                                                         const QDateTime& now, const PlaybackExclusions& exclusions,
                                                         RandomStrategy strategy, const RandomFreshness& freshness,
                                                         RandomSource& random)
{
    if (strategy == RandomStrategy::classic) {
        while (!entries_.empty()) {
            const Entry first = std::move(entries_.front());
            // Removed before it is tested, so each pass shortens the pool and the loop must end.
            entries_.erase(entries_.begin());
            if (auto selection = candidate(first, excluding, providerID, within, now, exclusions,
                                           RandomStrategy::classic, freshness, random)) {
                return selection;
            }
        }
        return std::nullopt;
    }

    // Parallel lists: usable[i] is the entry from which candidates[i] was made, so one index
    // serves both.
    std::vector<Entry> usable;
    std::vector<LibrarySelection> candidates;
    for (Entry& entry : entries_) {
        if (auto selection = candidate(entry, excluding, providerID, within, now, exclusions,
                                       RandomStrategy::lessRepetition, freshness, random)) {
            candidates.push_back(std::move(*selection));
            usable.push_back(std::move(entry));
        }
    }
    entries_.clear();
    const auto chosen = freshness.chooseIndex(
        candidates, RandomStrategy::lessRepetition,
        [](const LibrarySelection& selection) -> const MediaIdentity& {
            // candidate() returns only selections with a found collection and a songIndex taken
            // from songs, which both dereferences rely on.
            return playback_detail::selectedSong(selection)->identity;
        },
        [](const LibrarySelection& selection) -> const QString& {
            return playback_detail::selectedCollection(selection)->id;
        },
        random);
    if (!chosen) {
        return std::nullopt;
    }
    // The winner's entry leaves the pool; the others go back with their original dates, so their
    // lifetime is not extended.
    usable.erase(usable.begin() + static_cast<std::ptrdiff_t>(*chosen));
    entries_ = std::move(usable);
    return std::move(candidates[*chosen]);
}

} // namespace ferrotune
