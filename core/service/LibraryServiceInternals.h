#pragma once

// The state of a LibraryService shared with its running operations, and the
// pieces every operation is built from: the common start, the stale check
// and the two loaders. Private to the service's sources.

#include <ferrotune/core/CatalogDirectory.h>
#include <ferrotune/core/CatalogProvider.h>
#include <ferrotune/core/CatalogValues.h>
#include <ferrotune/core/Clock.h>
#include <ferrotune/core/RandomSource.h>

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

// Throws "歌单暂时加载不了，请稍后重试" unless the list is non-empty, every song
// is of a namespace the descriptor accepts and valid, and no two songs share
// an identity.
void validateSongs(const std::vector<Song>& songs, const ProviderDescriptor& descriptor);

} // namespace ferrotune::service
