#pragma once

// The client of one source-service connection. request() performs one
// protocol exchange and turns every failure into a SourceServiceError (or the
// cancellation error); manifest() hands out the service's provider list from
// memory, from the connection's cache or from one network fetch shared by
// every caller, refreshing a stale cached copy in the background.

#include <runtime/async/Async.h>
#include <runtime/support/ThreadAffinity.h>
#include <service-client/cache/ClientMetadataCache.h>
#include <service-client/connection/SourceConnectionConfiguration.h>
#include <service-client/transport/SourceHTTPTransport.h>
#include <service-protocol/messages/SourceMessages.h>

#include <QString>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace ferrotune {

class Clock;

namespace provider_detail {
struct ServiceState;
}

// Whether a connection has been shut down. Kept apart from the service's own
// state so that shutdown() takes effect at once, from any thread; the remote
// catalogue providers of the connection read it too.
class ClientLifecycle {
public:
    bool isClosed() const
    {
        std::lock_guard guard(lock_);
        return closed_;
    }
    void close()
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }

private:
    mutable std::mutex lock_;
    bool closed_ = false;
};

// Seams for tests; the defaults are what the application uses.
struct ProviderServiceOptions {
    // The wall clock of the cache; the system clock when null.
    Clock* clock = nullptr;
    // TLS settings and the scheduler of the transport's time-outs.
    SourceHTTPTransport::Configuration transport;
};

// Lives on the thread that creates it (normally the main thread): every
// operation but shutdown() is called there, one at a time; an operation that
// awaits lets others run. Owned through a shared pointer, by its owners alone:
// the manifest's callers, its shared fetch and its background refresh hold the
// service's state only weakly, so dropping the last owner destroys the service
// at once and ends all of them with CancellationError (their exchanges are
// abandoned and nothing is stored).
class ProviderService {
public:
    // A request's time-out in seconds without progress.
    static constexpr double requestTimeout = 60.0;

    using Options = ProviderServiceOptions;

    // The endpoint is the base URL followed by "/v2/rpc". The cache lives in
    // cacheDirectory (the user's caches directory when absent). Touches
    // neither the network nor a file.
    static std::shared_ptr<ProviderService> create(SourceConnectionConfiguration configuration,
                                                   std::optional<QString> cacheDirectory = std::nullopt,
                                                   const Options& options = {});
    ~ProviderService();
    ProviderService(const ProviderService&) = delete;
    ProviderService& operator=(const ProviderService&) = delete;

    // Requests handed to the transport since construction: tells an observer
    // whether an action reached the network.
    std::uint64_t requestAttempts() const noexcept;

    // Closes the connection for good: later calls fail with unavailable and
    // running exchanges are cancelled. Any thread; idempotent.
    void shutdown();

    // A validated manifest. refresh false: any valid one will do (memory,
    // cache or network); true: a fresh one from the network (or from a fetch
    // already under way). Fails with SourceServiceError or CancellationError.
    QCoro::Task<SourceManifest> manifest(bool refresh, std::stop_token stop);

    // One exchange: the payload of a successful answer, never a failure
    // payload (the caller checks that its case fits the operation).
    QCoro::Task<SourcePayload> request(SourceOperation operation, QUuid owner, std::optional<QString> providerID,
                                       std::stop_token stop);

    const SourceConnectionConfiguration& configuration() const noexcept { return configuration_; }
    const std::shared_ptr<ClientLifecycle>& lifecycle() const noexcept { return lifecycle_; }
    // The connection's cache, shared with its remote catalogue providers.
    ClientMetadataCache& cache() noexcept { return *cache_; }
    // The same, for work that may outlive the service (a store on a worker).
    const std::shared_ptr<ClientMetadataCache>& sharedCache() const noexcept { return cache_; }
    // True while a background refresh of a stale cached manifest runs.
    bool isRefreshingManifest() const;

private:
    ProviderService(SourceConnectionConfiguration configuration, std::optional<QString> cacheDirectory,
                    const Options& options);

    ThreadAffinity thread_;
    SourceConnectionConfiguration configuration_;
    std::shared_ptr<ClientLifecycle> lifecycle_;
    std::shared_ptr<ClientMetadataCache> cache_;
    // What the coroutines of the service touch, held by the service alone.
    std::shared_ptr<provider_detail::ServiceState> state_;
};

} // namespace ferrotune
