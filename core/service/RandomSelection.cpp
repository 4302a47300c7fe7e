/*
 * Picks one random song within a set of groups, a lock, exclusions and, if given, favourites. The
 * task takes an epoch, loads the directory, validates the lock and builds a shuffled list of
 * candidate collections. It then loads the songs of one candidate at a time until one of them
 * offers a song other than the one to avoid. A repeat of that song is held as a fallback while the
 * walk goes on, and a limited number of failed loads is skipped. The lock, exclusion and favourite
 * helpers are shared with the service's other operations; lockedCollectionIDs expects a lock that
 * validateLock has passed.
 */
#include <core/service/LibraryService.h>

#include "LibraryServiceInternals.h"

#include <core/service/Logging.h>
#include <core/texts/CoreTexts.h>
#include <runtime/errors/ErrorDescription.h>

#include <core/catalog/LibraryError.h>
#include <core/policy/PlaybackCommandRejection.h>
#include <runtime/async/Cancellation.h>

#include <algorithm>
#include <exception>
#include <span>
#include <utility>

namespace ferrotune {

namespace service {

namespace {

LibraryError lockedPlaceGone()
{
    return LibraryError::invalidData(texts::core::lockedCollectionMissing());
}

// A section that lists no collections still counts, so a group lock on an emptied group passes
// validation and fails later as an empty scope.
bool hasGroup(const CatalogDirectory& directory, const QString& groupID)
{
    return std::any_of(directory.sections().begin(), directory.sections().end(),
                       [&](const CatalogDirectory::Section& section) { return section.group.id == groupID; });
}

bool locksCollection(const PlaybackLock& lock)
{
    // The comparison relies on the order of CatalogColumn: track must stay above collection and
    // group below it, or group locks would be treated as collection locks.
    return lock.anchor() && lock.column() && *lock.column() >= CatalogColumn::collection;
}

} // namespace

void validateLock(const PlaybackLock& lock, const ProviderDescriptor& source, const CatalogDirectory& directory)
{
    const auto& anchor = lock.anchor();
    if (!anchor) {
        return;
    }
    // The provider is compared first because another provider's group and collection ids mean
    // nothing in this directory.
    if (anchor->providerID != source.id) {
        throw LibraryError::sourceMismatch();
    }
    if (!hasGroup(directory, anchor->group.id)) {
        throw lockedPlaceGone();
    }
    // A group lock skips this test, so it stays usable when only its anchor's collection has left
    // the group.
    if (locksCollection(lock) && !directory.contains(anchor->collection.id, anchor->group.id)) {
        throw lockedPlaceGone();
    }
}

std::vector<QString> lockedCollectionIDs(const PlaybackLock& lock, const CatalogDirectory& directory)
{
    const auto& anchor = lock.anchor();
    if (!anchor) {
        return directory.collectionIDs();
    }
    if (locksCollection(lock)) {
        // The id is taken from the anchor without looking at the directory, which is why the lock
        // has to be validated first.
        return {anchor->collection.id};
    }
    return directory.collectionIDs(anchor->group.id);
}

PlaybackExclusions effectiveExclusions(const PlaybackExclusions& exclusions, const QString& providerID,
                                       const CatalogDirectory& directory)
{
    return exclusions.appliesTo(providerID) ? exclusions.resolved(directory) : PlaybackExclusions{};
}

FavoriteAdmission::FavoriteAdmission(const FavoriteSnapshot& favorites, const QString& providerID,
                                     const CatalogDirectory& directory)
{
    const FavoriteSnapshot kept = favorites.filtered(providerID);
    for (const FavoriteRange& range : kept.ranges) {
        if (range.kind == FavoriteRange::Kind::collection) {
            collectionIDs.insert(range.id);
        } else {
            // A favourite group is expanded through the directory as it stands now: if g2 lists M
            // and E, both ids become favourite collections.
            for (const QString& id : directory.collectionIDs(range.id)) {
                collectionIDs.insert(id);
            }
        }
    }
    // The two sets part here. A favourite song adds its collection to the candidates only, so with
    // a1 bookmarked in A, the walk visits A but admits("A", ...) accepts a1 and refuses A's other
    // songs.
    candidateIDs = collectionIDs;
    for (const SongBookmark& bookmark : kept.tracks) {
        trackIDs.insert(bookmark.song.identity);
        candidateIDs.insert(bookmark.collection.id);
    }
}

namespace {

// The candidate collections in walking order.
std::vector<QString> candidateCollections(const CatalogDirectory& directory, const std::vector<CatalogGroup>& groups,
                                          const PlaybackLock& lock, const PlaybackExclusions& exclusions,
                                          const std::optional<FavoriteAdmission>& admission, RandomStrategy strategy,
                                          const RandomFreshness& freshness, RandomSource& random)
{
    // An empty groups list puts nothing in scope rather than everything; the task then ends with
    // emptyScope.
    QSet<QString> scopeGroups;
    for (const CatalogGroup& group : groups) {
        scopeGroups.insert(group.id);
    }
    // Every collection is listed by some section, so when every section is in
    // scope the whole directory is, and no set of ids is needed.
    const auto& sections = directory.sections();
    const bool wholeDirectory = std::all_of(sections.begin(), sections.end(), [&](const CatalogDirectory::Section& s) {
        return scopeGroups.contains(s.group.id);
    });
    // The scope holds collection ids, not pairs of group and collection, so a collection listed by
    // two groups is in scope when either group is.
    QSet<QString> scope;
    if (!wholeDirectory) {
        for (const CatalogDirectory::Section& section : sections) {
            if (scopeGroups.contains(section.group.id)) {
                for (const QString& id : section.collectionIDs) {
                    scope.insert(id);
                }
            }
        }
    }

    std::vector<QString> candidates;
    // Scope, exclusions and favourites narrow the lock's own list; none of them can add a
    // collection that the lock leaves out.
    for (QString& id : lockedCollectionIDs(lock, directory)) {
        if ((wholeDirectory || scope.contains(id)) && !exclusions.excludesCollection(id) &&
            (!admission || admission->candidateIDs.contains(id))) {
            candidates.push_back(std::move(id));
        }
    }
    // The shuffle must come before the partition and sort below. Both are stable, so the shuffled
    // order survives as the tie-break.
    random.shuffle(std::span<QString>(candidates));

    // With penalties C 2, A 0, D 1, B 0 in shuffled order, the partition gives A, B, C, D and the
    // sort of the played part gives A, B, D, C.
    if (strategy == RandomStrategy::lessRepetition && !freshness.isEmpty()) {
        // Unplayed collections first, in shuffled order, then the played ones
        // from the least recently played; equal values keep shuffled order.
        // A value of 0 or less counts as unplayed, so nothing is dropped.
        const auto played = std::stable_partition(candidates.begin(), candidates.end(), [&](const QString& id) {
            return freshness.collectionPenalty(id) <= 0;
        });
        std::stable_sort(played, candidates.end(), [&](const QString& a, const QString& b) {
            return freshness.collectionPenalty(a) < freshness.collectionPenalty(b);
        });
    }
    return candidates;
}

// The parameters are taken by value because the coroutine suspends while it loads, and references
// to a caller's objects could dangle by then.
QCoro::Task<LibrarySelection> randomSelectionTask(std::shared_ptr<LibraryState> state, std::vector<CatalogGroup> groups,
                                                  std::optional<QString> excluding, PlaybackLock lock,
                                                  PlaybackExclusions exclusions, RandomStrategy strategy,
                                                  RandomFreshness freshness, std::optional<FavoriteSnapshot> favorites,
                                                  std::stop_token stop)
{
    const Epoch epoch = beginOperation(state, std::move(stop));
    const CatalogDirectory directory = co_await loadDirectory(epoch);
    const QString providerID = epoch.descriptor().id;
    // This has to precede the candidate list, so that a lock that no longer fits is reported as
    // such and not as an empty scope.
    validateLock(lock, epoch.descriptor(), directory);

    const PlaybackExclusions effective = effectiveExclusions(exclusions, providerID, directory);
    std::optional<FavoriteAdmission> admission;
    if (favorites) {
        admission.emplace(*favorites, providerID, directory);
    }
    RandomSource& random = *state->random;
    const std::vector<QString> candidates =
        candidateCollections(directory, groups, lock, effective, admission, strategy, freshness, random);
    if (candidates.empty()) {
        throw PlaybackCommandRejection(PlaybackCommandRejection::emptyScope);
    }

    const auto& anchor = lock.anchor();
    const bool trackLock = anchor && lock.column() == CatalogColumn::track;
    // Passed to the directory lookup so that a collection listed by several groups is shown in the
    // group of the lock.
    const std::optional<QString> preferredGroup = anchor ? std::optional(anchor->group.id) : std::nullopt;

    std::optional<LibrarySelection> fallback;
    int failures = 0;
    // Stays emptyScope when every candidate loads but none has an eligible song; a skipped load
    // failure replaces it.
    std::exception_ptr lastError =
        std::make_exception_ptr(PlaybackCommandRejection(PlaybackCommandRejection::emptyScope));

    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const QString& candidate = candidates[c];
        epoch.check();
        CatalogDirectory::Location location = directory.location(candidate, preferredGroup);
        const CatalogCollection collection = location.page.items.at(static_cast<std::size_t>(location.index));

        std::vector<Song> songs;
        std::exception_ptr failure;
        try {
            songs = co_await loadCheckedSongs(epoch, collection);
            // The locked song's absence is thrown inside the try, so it is handled like a failed
            // load. A track lock has a single candidate, so the error reaches the caller at once.
            if (trackLock && std::none_of(songs.begin(), songs.end(),
                                          [&](const Song& song) { return song.identity == anchor->song.identity; })) {
                throw LibraryError::invalidData(texts::core::lockedSongMissing());
            }
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }

        if (failure) {
            // A failure that arrives after the operation was cancelled or overtaken is reported as
            // a cancellation, not counted or logged.
            epoch.check();
            // Three failures are skipped and the fourth is thrown, even when a fallback is held.
            // The count covers the whole walk and is not reset by a collection that loads.
            if (failures == 3) {
                std::rethrow_exception(failure);
            }
            // With no candidate left to try, a held fallback is preferred to the error.
            if (c + 1 == candidates.size()) {
                if (fallback) {
                    qCInfo(lcCoreService) << "random pick skips collection" << candidate << "whose songs failed:"
                                          << errorLogText(failure);
                    co_return std::move(*fallback);
                }
                std::rethrow_exception(failure);
            }
            qCInfo(lcCoreService) << "random pick skips collection" << candidate << "whose songs failed:"
                                  << errorLogText(failure);
            ++failures;
            lastError = failure;
            continue;
        }

        // Both lists hold indices into songs, so a choice can be traced back to the song's place
        // in the full list.
        std::vector<std::size_t> eligible;
        for (std::size_t i = 0; i < songs.size(); ++i) {
            const MediaIdentity& identity = songs[i].identity;
            if (trackLock && identity != anchor->song.identity) {
                continue;
            }
            if (effective.excludesTrack(identity, candidate)) {
                continue;
            }
            if (admission && !admission->admits(candidate, identity)) {
                continue;
            }
            eligible.push_back(i);
        }
        std::vector<std::size_t> fresh;
        for (const std::size_t i : eligible) {
            if (!excluding || songs[i].id() != *excluding) {
                fresh.push_back(i);
            }
        }

        const auto identityOf = [&](std::size_t i) -> const MediaIdentity& { return songs[i].identity; };
        const auto collectionOf = [&](std::size_t) -> const QString& { return candidate; };
        // Moves the songs out, so it can run once per loaded list, and identityOf must not be used
        // after it. The first use below returns; the second is the last step of the iteration.
        const auto select = [&](std::size_t songIndex) {
            return LibrarySelection{providerID,     location.group,   location.page,
                                    location.index, std::move(songs), static_cast<std::int64_t>(songIndex)};
        };
        // The choice is a position in the list passed in, not a song index. With eligible 0, 2, 5
        // and song 2 to avoid, fresh is 0, 5, and a choice of 1 means song 5.
        if (const auto chosen = freshness.chooseIndex(fresh, strategy, identityOf, collectionOf, random)) {
            co_return select(fresh[*chosen]);
        }
        // Reached with eligible songs when, for example, the song to avoid is the only one. It is
        // kept while later collections may still offer another, and a later fallback replaces an
        // earlier one.
        if (const auto chosen = freshness.chooseIndex(eligible, strategy, identityOf, collectionOf, random)) {
            fallback = select(eligible[*chosen]);
        }
    }
    if (fallback) {
        co_return std::move(*fallback);
    }
    std::rethrow_exception(lastError);
}

} // namespace

} // namespace service

// The thread check runs in the call itself, before the task starts. The task receives the shared
// state instead of this, so it does not depend on the service object staying alive.
QCoro::Task<LibrarySelection>
LibraryService::randomSelection(std::vector<CatalogGroup> groups, std::optional<QString> excluding, PlaybackLock within,
                                PlaybackExclusions exclusions, RandomStrategy strategy, RandomFreshness freshness,
                                std::optional<FavoriteSnapshot> favorites, std::stop_token stop)
{
    thread_.check("LibraryService");
    return service::randomSelectionTask(state_, std::move(groups), std::move(excluding), std::move(within),
                                        std::move(exclusions), strategy, std::move(freshness), std::move(favorites),
                                        std::move(stop));
}

} // namespace ferrotune
