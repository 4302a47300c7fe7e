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
// Everything runs on the main thread and takes no locks.

#include <ferrotune/core/CatalogDirectory.h>
#include <ferrotune/core/CatalogProvider.h>
#include <ferrotune/core/CatalogValues.h>
#include <ferrotune/core/Clock.h>
#include <ferrotune/core/RandomSource.h>

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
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
    // "歌单暂时加载不了，请稍后重试" for an empty list, a song of a namespace the
    // provider does not accept, an invalid song or two songs of one identity.
    QCoro::Task<std::vector<Song>> songs(CatalogCollection collection, std::stop_token stop);
    // The group's first collection with its songs, on the song whose id is
    // preferring (the first song when absent or not found). Fails with
    // "这个类型暂时没有歌单" when the directory lists no collection for the group.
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

private:
    std::shared_ptr<service::LibraryState> state_;
};

} // namespace ferrotune
