#pragma once

// The catalogue provider for one provider of a source service. It answers
// from the connection's metadata cache when it can and otherwise asks the
// service through the connection's ProviderService, validating everything
// that comes back.
//
// Concurrent callers for the directory, or for one collection, share one
// load; each may leave alone, and the last to leave cancels it. A stale
// cached value is answered at once and refreshed in the background. The
// provider keeps an epoch of its own: cancelPendingRequests() and
// clearCache() advance it, and work begun under an older epoch delivers
// nothing.
//
// Limits: at most 24 requests in flight (the next fails at once as rejected
// busy), at most 16 collections loading (likewise), at most 8 background
// refreshes (further ones are skipped). Song lists are paged by 256 under one
// revision of the collection; a revision change restarts the listing once.
//
// Lives on the thread that makes it, like its ProviderService; operations may
// overlap, each touching the provider's state between its awaits only.

#include <core/catalog/CatalogProvider.h>
#include <runtime/support/Clock.h>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <stop_token>
#include <vector>

namespace ferrotune {

class ProviderService;

namespace remote {
struct ProviderState;
}

class RemoteCatalogProvider final : public CatalogProvider {
public:
    // Requests of one provider in flight at most.
    static constexpr std::int64_t maximumRequests = 24;
    // Collections loading at once at most.
    static constexpr std::int64_t maximumSongLoads = 16;
    // Background refreshes at once at most.
    static constexpr std::int64_t maximumRefreshes = 8;
    // Songs asked for per page.
    static constexpr std::int64_t songPageLimit = 256;

    // Sends nothing. The owner id of every request is drawn afresh for each
    // provider. The clock gives "now" for the expiry of resolved media.
    RemoteCatalogProvider(ProviderDescriptor descriptor, std::shared_ptr<ProviderService> service,
                          Clock& clock = Clock::system());
    // Cancels the work in flight.
    ~RemoteCatalogProvider() override;
    RemoteCatalogProvider(const RemoteCatalogProvider&) = delete;
    RemoteCatalogProvider& operator=(const RemoteCatalogProvider&) = delete;

    const ProviderDescriptor& descriptor() const override;
    // Fails with SourceServiceError or CancellationError.
    QCoro::Task<CatalogDirectory> directory(std::stop_token stop) override;
    QCoro::Task<std::vector<Song>> songs(CatalogCollection collection, std::stop_token stop) override;
    // The answer must be an https address on one of the descriptor's media
    // hosts, without user information, on the default port, and expire (when
    // it does) strictly after now.
    QCoro::Task<ResolvedMedia> resolve(Song song, std::stop_token stop) override;
    QCoro::Task<void> cancelPendingRequests() override;
    // Clears this provider's records of the connection's cache; never fails.
    QCoro::Task<void> clearCache(std::stop_token stop) override;
    // The counters of the whole connection's cache.
    QCoro::Task<ProviderDiagnostics> diagnostics(std::stop_token stop) override;

    // What is in flight now, for tests and diagnostics.
    std::int64_t requestsInFlight() const;
    std::int64_t songLoadsInFlight() const;
    std::int64_t refreshesInFlight() const;

private:
    std::shared_ptr<remote::ProviderState> state_;
};

} // namespace ferrotune
