#pragma once

// The state of a LibraryService shared with its running operations, and the
// pieces every operation is built from: the common start, the stale check
// and the two loaders. Private to the service's sources.

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogProvider.h>
#include <core/catalog/CatalogValues.h>
#include <runtime/support/Clock.h>
#include <core/library/Favorites.h>
#include <core/policy/PlaybackExclusions.h>
#include <core/policy/PlaybackLock.h>
#include <runtime/support/RandomSource.h>

#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace ferrotune::service {

// Outlives the service while operations hold it, so an operation that
// resumes after the service is gone finds a moved generation, not freed
// memory.
struct LibraryState {
    std::shared_ptr<CatalogProvider> provider;
    std::uint64_t generation = 0;
    std::optional<CatalogDirectory> currentDirectory;
    Clock* clock = nullptr;
    RandomSource* random = nullptr;

    // Starts a new generation (wrapping) and drops the directory.
    void advance();
};

// What an operation captured at its start: the provider and generation it
// works with to the end, and its stop token.
struct Epoch {
    std::shared_ptr<LibraryState> state;
    std::shared_ptr<CatalogProvider> provider;
    std::uint64_t generation = 0;
    std::stop_token stop;

    bool isStale() const noexcept;
    // Throws CancellationError when the task was cancelled or the
    // generation moved.
    void check() const;
    const ProviderDescriptor& descriptor() const { return provider->descriptor(); }
};

// The common start: copies the provider (LibraryError::noProvider without
// one) and the generation.
Epoch beginOperation(const std::shared_ptr<LibraryState>& state, std::stop_token stop);

// Asks the provider for its directory and keeps it as the current one when
// the answer is not stale.
QCoro::Task<CatalogDirectory> loadDirectory(Epoch epoch);

// Asks the provider for a collection's songs and checks the list.
QCoro::Task<std::vector<Song>> loadCheckedSongs(Epoch epoch, CatalogCollection collection);

// Throws texts::core::listUnavailable() unless the list is non-empty, every song
// is of a namespace the descriptor accepts and valid, and no two songs share
// an identity.
void validateSongs(const std::vector<Song>& songs, const ProviderDescriptor& descriptor);

// Throws unless the lock can be used with the provider and directory: an
// anchor of another provider gives sourceMismatch; an anchor whose group, or
// (for collection and track locks) whose collection under that group, left
// the directory gives texts::core::lockedCollectionMissing(). A lock without an
// anchor is always usable.
void validateLock(const PlaybackLock& lock, const ProviderDescriptor& source, const CatalogDirectory& directory);

// The collections a lock lets playback walk, in directory order: the
// anchor's collection alone for collection and track locks, the anchor
// group's list for a group lock, every collection without a lock.
std::vector<QString> lockedCollectionIDs(const PlaybackLock& lock, const CatalogDirectory& directory);

// The exclusions resolved against the directory when they belong to the
// provider; empty exclusions (which exclude nothing) otherwise.
PlaybackExclusions effectiveExclusions(const PlaybackExclusions& exclusions, const QString& providerID,
                                       const CatalogDirectory& directory);

// Which collections and songs count as favourites of one provider, read
// against a directory.
struct FavoriteAdmission {
    // Favourite collections, and every collection a favourite group lists.
    QSet<QString> collectionIDs;
    // Favourite songs.
    QSet<MediaIdentity> trackIDs;
    // collectionIDs and the collection of every favourite song's bookmark:
    // every collection that can hold a favourite.
    QSet<QString> candidateIDs;

    FavoriteAdmission(const FavoriteSnapshot& favorites, const QString& providerID, const CatalogDirectory& directory);

    bool admits(const QString& collectionID, const MediaIdentity& identity) const
    {
        return collectionIDs.contains(collectionID) || trackIDs.contains(identity);
    }
};

} // namespace ferrotune::service
