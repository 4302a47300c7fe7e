#pragma once

// The single road from the rest of the program to the active catalogue
// provider. The service holds at most one provider, a generation counter and
// the last directory it loaded. Every catalogue question goes through it; it
// checks what the provider answers (identity namespaces, song validity,
// unique identities, the media address and its expiry) before handing it on.
//
// Stale answers: every asynchronous operation reads the generation when it
// starts and, after every await, ends with CancellationError and stores
// nothing when its stop token was requested or the generation moved.
// activate() and clearCache() move the generation, so no answer requested
// before them is returned or stored after them. Destroying the service moves
// it too: operations still in flight then end with CancellationError.
//
// Everything runs on the main thread and takes no locks; every public
// function stops the program when called from another thread.

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogProvider.h>
#include <core/catalog/CatalogValues.h>
#include <core/library/Favorites.h>
#include <core/library/SongBookmark.h>
#include <core/policy/PlaybackExclusions.h>
#include <core/policy/PlaybackLock.h>
#include <core/policy/RandomFreshness.h>
#include <runtime/support/Clock.h>
#include <runtime/support/RandomSource.h>
#include <runtime/support/ThreadAffinity.h>

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace ferrotune {

namespace service {
struct LibraryState;
}

class LibraryService final {
public:
    // A service with that provider (or none), generation 0 and no directory.
    // The clock gives "now" for media expiry; the random source draws every
    // random pick.
    explicit LibraryService(std::shared_ptr<CatalogProvider> provider = nullptr, Clock& clock = Clock::system(),
                            RandomSource& random = RandomSource::system());
    ~LibraryService();
    LibraryService(const LibraryService&) = delete;
    LibraryService& operator=(const LibraryService&) = delete;

    // The provider's descriptor, or ProviderDescriptor::unconfigured().
    ProviderDescriptor descriptor() const;
    bool isConfigured() const;
    // The provider epoch: moved by every activate() and clearCache().
    std::uint64_t generation() const;
    // The last directory a load of the present generation returned.
    std::optional<CatalogDirectory> currentDirectory() const;

    // Starts a new generation, drops the directory, asks the old provider (if
    // any) to cancel its pending requests without waiting for it, and keeps
    // the new provider (or none). Activating the same provider again still
    // starts a new generation.
    void activate(std::shared_ptr<CatalogProvider> provider);

    // Every operation below fails with LibraryError::noProvider without a
    // provider, and passes the provider's errors through unchanged.

    QCoro::Task<CatalogDirectory> directorySnapshot(std::stop_token stop);
    // The directory's groups, in section order.
    QCoro::Task<std::vector<CatalogGroup>> groups(std::stop_token stop);
    // Page number counted from 1; the directory's page errors pass through.
    QCoro::Task<CatalogPage> collectionPage(CatalogGroup group, std::int64_t number, std::stop_token stop);
    // The collection's songs in the provider's order. Fails with
    // texts::core::listUnavailable() for an empty list, a song of a namespace the
    // provider does not accept, an invalid song or two songs of one identity.
    QCoro::Task<std::vector<Song>> songs(CatalogCollection collection, std::stop_token stop);
    // The group's first collection with its songs, on the song whose id is
    // preferring (the first song when absent or not found). Fails with
    // texts::core::groupHasNoCollections() when the directory lists no
    // collection for the group.
    QCoro::Task<LibrarySelection> selection(CatalogGroup group, std::optional<QString> preferring,
                                            std::stop_token stop);
    // Playable media for the song: an invalid song fails with
    // unsupportedMedia, a foreign namespace with sourceMismatch (both before
    // the provider is asked); the answer must be https on one of the
    // provider's media hosts, without user information, on the default port,
    // and not expired, else unsupportedMedia.
    QCoro::Task<ResolvedMedia> resolveMedia(Song song, std::stop_token stop);
    // Starts a new generation and drops the directory (also without a
    // provider, which then fails with noProvider), then clears the
    // provider's caches.
    QCoro::Task<void> clearCache(std::stop_token stop);
    // The provider's cache counters; zeros without a provider, or when the
    // generation moved while waiting. Never fails.
    QCoro::Task<ProviderDiagnostics> metadataStatistics();

    // Random selection.

    // A random playable song for the next move: inside the scope (the
    // collections the given groups list, narrowed to the favourites when
    // given), inside the lock, outside the exclusions (those of another
    // provider exclude nothing), and other than the song whose id is
    // excluding unless nothing else is left. Collections are drawn first
    // (shuffled; with lessRepetition and some history, unplayed ones first,
    // then the least recently played), then a song of the first collection
    // that yields one; songs are loaded one collection at a time. The result
    // holds the chosen collection's whole song list.
    //
    // Fails with PlaybackCommandRejection::emptyScope when nothing is left to
    // play; sourceMismatch for a lock of another provider;
    // texts::core::lockedCollectionMissing() for a lock whose place left the
    // directory; texts::core::collectionNotFound() when a candidate cannot be
    // located. A collection whose songs fail to load or to check, or that lost
    // a track lock's song (texts::core::lockedSongMissing()), counts as failed:
    // the walk goes on, but the fourth failure ends it, and when the walk ends
    // without a pick the latest failure is thrown.
    QCoro::Task<LibrarySelection> randomSelection(std::vector<CatalogGroup> groups, std::optional<QString> excluding,
                                                  PlaybackLock within, PlaybackExclusions exclusions,
                                                  RandomStrategy strategy, RandomFreshness freshness,
                                                  std::optional<FavoriteSnapshot> favorites, std::stop_token stop);

    // Bookmarks, exclusions, locks and favourites.

    // Turns a bookmark back into a place on the wheels with its collection's
    // songs, on the bookmarked song. Fails with sourceMismatch (another
    // provider, or a namespace it does not accept) before any request,
    // texts::core::bookmarkCollectionMissing() when the bookmark's group no
    // longer lists its collection, texts::core::bookmarkSongMoved() when the
    // song left the collection.
    QCoro::Task<LibrarySelection> locate(SongBookmark bookmark, std::stop_token stop);

    // The bookmarks still playable inside the lock and outside the
    // exclusions, in input order, each refreshed to the directory's present
    // group, collection record and page. Fails like the lock check of
    // randomSelection.
    QCoro::Task<std::vector<SongBookmark>> eligibleBookmarks(std::vector<SongBookmark> bookmarks, PlaybackLock within,
                                                             PlaybackExclusions exclusions, std::stop_token stop);
    // The same on the held directory, at once: absent without a provider or
    // a directory, empty when the lock does not fit the directory.
    std::optional<std::vector<SongBookmark>> eligibleBookmarksIfCached(const std::vector<SongBookmark>& bookmarks,
                                                                       const PlaybackLock& within,
                                                                       const PlaybackExclusions& exclusions) const;

    // The exclusions with the collections of their excluded groups filled in
    // from a fresh directory; empty exclusions when they exclude nothing or
    // belong to another provider (without any request).
    QCoro::Task<PlaybackExclusions> resolveExclusions(PlaybackExclusions exclusions, std::stop_token stop);
    // The same on the held directory, at once; unchanged when they belong to
    // another provider or no directory is held.
    PlaybackExclusions resolvedExclusions(const PlaybackExclusions& exclusions) const;

    // A favourite test for bookmarks of the active provider, fixed when made:
    // with a directory held, a favourite group covers every collection it
    // lists now; without one, favourites are matched by song, collection and
    // group as recorded in the bookmark.
    std::function<bool(const SongBookmark&)> favoritePredicate(const FavoriteSnapshot& favorites) const;
    bool isFavorite(const SongBookmark& bookmark, const FavoriteSnapshot& favorites) const;
    // Whether some collection inside the lock and outside the exclusions
    // (those of another provider exclude nothing) can hold a favourite (songs are not loaded); with favourite songs
    // only, whether one of them is eligible. Absent without a provider or a directory.
    std::optional<bool> hasFavoriteCandidatesIfCached(const FavoriteSnapshot& favorites, const PlaybackLock& within,
                                                      const PlaybackExclusions& exclusions) const;

private:
    ThreadAffinity thread_;
    std::shared_ptr<service::LibraryState> state_;
};

} // namespace ferrotune
