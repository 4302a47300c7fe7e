/*
 * Fits saved bookmarks to the catalogue as it stands now, and filters them by lock, exclusions and
 * favourites. The asynchronous operations start an epoch, load a fresh directory and work on that;
 * the synchronous ones answer from the directory held in the shared state, or report that there is
 * none. Both ways of filtering bookmarks end in eligibleIn, so they apply the same rules. The
 * public methods check the calling thread and hand the shared state to a task, which keeps it
 * alive even if the service is destroyed meanwhile.
 */
#include <core/service/LibraryService.h>

#include "LibraryServiceInternals.h"

#include <core/catalog/LibraryError.h>
#include <core/service/Logging.h>
#include <core/texts/CoreTexts.h>

#include <utility>

namespace ferrotune {

namespace service {

namespace {

// Each bookmark that still fits the provider, the lock and the directory,
// refreshed to the directory's present group, collection record and page;
// the others are dropped. Input order is kept.
std::vector<SongBookmark> normalizeBookmarks(const std::vector<SongBookmark>& bookmarks, const PlaybackLock& lock,
                                             const ProviderDescriptor& source, const CatalogDirectory& directory)
{
    const auto& anchor = lock.anchor();
    const std::optional<CatalogColumn> column = lock.column();
    std::vector<SongBookmark> kept;
    // Songs are not loaded here, so a bookmark can pass although its song has left the collection;
    // locateTask is where that shows.
    for (const SongBookmark& bookmark : bookmarks) {
        if (bookmark.providerID != source.id || !source.accepts(bookmark.song.identity)) {
            continue;
        }
        // This relies on the order of the columns: a lock on collection or on track pins the
        // collection, and a track lock pins the song as well. A lock on an earlier column skips
        // this block and is held by the group check below.
        if (anchor && column && *column >= CatalogColumn::collection) {
            if (bookmark.collection.id != anchor->collection.id) {
                continue;
            }
            if (*column == CatalogColumn::track && bookmark.song.identity != anchor->song.identity) {
                continue;
            }
        }
        // Applies to every anchored lock, whatever its column: the anchor's group must list the
        // collection now, even if the bookmark was saved under another group.
        if (anchor && !directory.contains(bookmark.collection.id, anchor->group.id)) {
            continue;
        }
        std::optional<CatalogCollection> collection = directory.collection(bookmark.collection.id);
        if (!collection) {
            continue;
        }
        // Under an anchor the lock's group takes precedence over the one saved in the bookmark, so
        // the refreshed bookmark is looked up inside the locked place.
        const QString preferred = anchor ? anchor->group.id : bookmark.group.id;
        std::optional<CatalogDirectory::Location> location;
        // Caught for each bookmark, so one that cannot be placed drops out alone instead of
        // failing the whole list. Other kinds of exception still leave the function.
        try {
            location = directory.location(bookmark.collection.id, preferred);
        } catch (const LibraryError& error) {
            qCDebug(lcCoreService) << "bookmark of a collection the directory cannot place:" << error.what();
            continue;
        }
        kept.emplace_back(bookmark.song, location->group, std::move(*collection), location->page.number, source.id);
    }
    return kept;
}

// The eligibility rule on one directory: the lock must fit (else the lock
// check's error), then the normalised bookmarks that the exclusions, resolved
// against the same directory, allow.
std::vector<SongBookmark> eligibleIn(const CatalogDirectory& directory, const ProviderDescriptor& source,
                                     const std::vector<SongBookmark>& bookmarks, const PlaybackLock& lock,
                                     const PlaybackExclusions& exclusions)
{
    // Throws before any bookmark is looked at. eligibleBookmarksTask lets the error through, while
    // eligibleBookmarksIfCached turns it into an empty list.
    validateLock(lock, source, directory);
    const PlaybackExclusions resolved = exclusions.resolved(directory);
    std::vector<SongBookmark> eligible;
    // The loop keeps the returned vector alive, and its elements are not const, so each allowed
    // bookmark can be moved out instead of copied.
    for (SongBookmark& bookmark : normalizeBookmarks(bookmarks, lock, source, directory)) {
        if (resolved.allows(bookmark)) {
            eligible.push_back(std::move(bookmark));
        }
    }
    return eligible;
}

// Arguments are taken by value because the coroutine suspends: references to the caller's objects
// could dangle by the time it resumes.
QCoro::Task<LibrarySelection> locateTask(std::shared_ptr<LibraryState> state, SongBookmark bookmark,
                                         std::stop_token stop)
{
    const Epoch epoch = beginOperation(state, std::move(stop));
    if (bookmark.providerID != epoch.descriptor().id || !epoch.descriptor().accepts(bookmark.song.identity)) {
        throw LibraryError::sourceMismatch();
    }
    const CatalogDirectory directory = co_await loadDirectory(epoch);
    // Asked before location() so that a missing collection fails with the bookmark's own message.
    if (!directory.contains(bookmark.collection.id, bookmark.group.id)) {
        throw LibraryError::invalidData(texts::core::bookmarkCollectionMissing());
    }
    CatalogDirectory::Location location = directory.location(bookmark.collection.id, bookmark.group.id);
    // The index counts within the page, not within the whole group. The collection is copied
    // because the page is moved into the result later.
    const CatalogCollection collection = location.page.items.at(static_cast<std::size_t>(location.index));
    std::vector<Song> songs = co_await loadCheckedSongs(epoch, collection);

    // An id that is not found leaves 0, so the identity check below compares the bookmark with the
    // first song. Reading songs[0] is valid because loadCheckedSongs rejects an empty list.
    std::size_t songIndex = 0;
    for (std::size_t i = 0; i < songs.size(); ++i) {
        if (songs[i].id() == bookmark.song.id()) {
            songIndex = i;
            break;
        }
    }
    // The id alone does not settle it: the full identity must match too before the place is
    // accepted.
    if (songs[songIndex].identity != bookmark.song.identity) {
        throw LibraryError::invalidData(texts::core::bookmarkSongMoved());
    }
    co_return LibrarySelection{epoch.descriptor().id, std::move(location.group), std::move(location.page),
                               location.index,        std::move(songs),          static_cast<std::int64_t>(songIndex)};
}

QCoro::Task<std::vector<SongBookmark>> eligibleBookmarksTask(std::shared_ptr<LibraryState> state,
                                                             std::vector<SongBookmark> bookmarks, PlaybackLock lock,
                                                             PlaybackExclusions exclusions, std::stop_token stop)
{
    const Epoch epoch = beginOperation(state, std::move(stop));
    const CatalogDirectory directory = co_await loadDirectory(epoch);
    // Nothing is awaited after the directory load, whose last step is a staleness check, so the
    // answer belongs to the present generation.
    co_return eligibleIn(directory, epoch.descriptor(), bookmarks, lock, exclusions);
}

QCoro::Task<PlaybackExclusions> resolveExclusionsTask(std::shared_ptr<LibraryState> state,
                                                      PlaybackExclusions exclusions, std::stop_token stop)
{
    const Epoch epoch = beginOperation(state, std::move(stop));
    // beginOperation comes first, so even empty exclusions fail when there is no provider. Past
    // that point, exclusions with no effect return without loading a directory.
    if (exclusions.isEmpty() || !exclusions.appliesTo(epoch.descriptor().id)) {
        co_return PlaybackExclusions{};
    }
    const CatalogDirectory directory = co_await loadDirectory(epoch);
    co_return exclusions.resolved(directory);
}

} // namespace

} // namespace service

QCoro::Task<LibrarySelection> LibraryService::locate(SongBookmark bookmark, std::stop_token stop)
{
    thread_.check("LibraryService");
    // A QCoro task starts running at once, so the provider check and the first request happen
    // during this call.
    return service::locateTask(state_, std::move(bookmark), std::move(stop));
}

QCoro::Task<std::vector<SongBookmark>> LibraryService::eligibleBookmarks(std::vector<SongBookmark> bookmarks,
                                                                         PlaybackLock within,
                                                                         PlaybackExclusions exclusions,
                                                                         std::stop_token stop)
{
    thread_.check("LibraryService");
    return service::eligibleBookmarksTask(state_, std::move(bookmarks), std::move(within), std::move(exclusions),
                                          std::move(stop));
}

std::optional<std::vector<SongBookmark>>
LibraryService::eligibleBookmarksIfCached(const std::vector<SongBookmark>& bookmarks, const PlaybackLock& within,
                                          const PlaybackExclusions& exclusions) const
{
    thread_.check("LibraryService");
    // "Not known yet" must stay distinct from "nothing eligible": hasFavoriteCandidatesIfCached
    // passes the first on as absent and reads the second as false.
    if (!state_->provider || !state_->currentDirectory) {
        return std::nullopt;
    }
    try {
        // Passing the held directory by reference works because nothing is awaited: activate() and
        // clearCache() run on this same thread and cannot replace it midway.
        return service::eligibleIn(*state_->currentDirectory, state_->provider->descriptor(), bookmarks, within,
                                   exclusions);
    } catch (const LibraryError& error) {
        // The lock does not fit the held directory: nothing is eligible.
        qCDebug(lcCoreService) << "lock does not fit the held directory:" << error.what();
        return std::vector<SongBookmark>{};
    }
}

QCoro::Task<PlaybackExclusions> LibraryService::resolveExclusions(PlaybackExclusions exclusions, std::stop_token stop)
{
    thread_.check("LibraryService");
    return service::resolveExclusionsTask(state_, std::move(exclusions), std::move(stop));
}

PlaybackExclusions LibraryService::resolvedExclusions(const PlaybackExclusions& exclusions) const
{
    thread_.check("LibraryService");
    const auto& directory = state_->currentDirectory;
    // Without a provider descriptor() gives the unconfigured descriptor, so this does not throw
    // where the asynchronous form fails with noProvider.
    if (!exclusions.appliesTo(descriptor().id) || !directory) {
        return exclusions;
    }
    return exclusions.resolved(*directory);
}

std::function<bool(const SongBookmark&)> LibraryService::favoritePredicate(const FavoriteSnapshot& favorites) const
{
    thread_.check("LibraryService");
    QString providerID = descriptor().id;
    if (!state_->currentDirectory) {
        // The lambda holds copies and nothing of the service, so a later activate() does not
        // change its answers.
        return [providerID = std::move(providerID), favorites](const SongBookmark& bookmark) {
            return bookmark.providerID == providerID && (favorites.contains(CatalogColumn::track, bookmark) ||
                                                         favorites.contains(CatalogColumn::collection, bookmark) ||
                                                         favorites.contains(CatalogColumn::group, bookmark));
        };
    }
    // Built once here, not once per bookmark. It is shared because std::function must be copyable,
    // and copies of the predicate then use one admission. It also has to be built before
    // providerID is moved into the lambda below.
    auto admission =
        std::make_shared<const service::FavoriteAdmission>(favorites, providerID, *state_->currentDirectory);
    return [providerID = std::move(providerID), admission = std::move(admission)](const SongBookmark& bookmark) {
        return bookmark.providerID == providerID && admission->admits(bookmark.collection.id, bookmark.song.identity);
    };
}

bool LibraryService::isFavorite(const SongBookmark& bookmark, const FavoriteSnapshot& favorites) const
{
    thread_.check("LibraryService");
    // Builds a whole predicate for one answer. To test many bookmarks, call favoritePredicate once
    // and reuse the result.
    return favoritePredicate(favorites)(bookmark);
}

std::optional<bool> LibraryService::hasFavoriteCandidatesIfCached(const FavoriteSnapshot& favorites,
                                                                  const PlaybackLock& within,
                                                                  const PlaybackExclusions& exclusions) const
{
    thread_.check("LibraryService");
    // With no favourite ranges the favourite songs are the only candidates, so the bookmark filter
    // answers exactly. A lock that does not fit gives an empty list there and so false, the same
    // answer as in the catch block below.
    if (favorites.ranges.isEmpty()) {
        const auto eligible = eligibleBookmarksIfCached(favorites.tracks, within, exclusions);
        if (!eligible) {
            return std::nullopt;
        }
        return !eligible->empty();
    }
    if (!state_->provider || !state_->currentDirectory) {
        return std::nullopt;
    }
    const CatalogDirectory& directory = *state_->currentDirectory;
    const ProviderDescriptor& source = state_->provider->descriptor();
    try {
        service::validateLock(within, source, directory);
    } catch (const LibraryError& error) {
        qCDebug(lcCoreService) << "lock does not fit the held directory:" << error.what();
        return false;
    }
    const service::FavoriteAdmission admission(favorites, source.id, directory);
    const PlaybackExclusions resolved = service::effectiveExclusions(exclusions, source.id, directory);

    const auto& anchor = within.anchor();
    // Only a track lock narrows the choice to one song; any wider lock can be answered from
    // collections alone.
    const bool anchoredTrackLock = anchor && within.column() == CatalogColumn::track;
    for (const QString& id : service::lockedCollectionIDs(within, directory)) {
        if (!admission.candidateIDs.contains(id) || resolved.excludesCollection(id)) {
            continue;
        }
        if (!anchoredTrackLock) {
            // One collection that is a candidate and not excluded is enough. Its songs are not
            // loaded, so true means that it may hold a favourite, not that a playable one was
            // found.
            return true;
        }
        // Under a track lock only the anchor's song can play, so a candidate collection is not
        // enough: that very song must be admitted as a favourite and must not be excluded itself.
        if (admission.admits(id, anchor->song.identity) && !resolved.identities.contains(anchor->song.identity)) {
            return true;
        }
    }
    return false;
}

} // namespace ferrotune
