#include <service-client/provider/ProviderService.h>

#include <runtime/async/Cancellation.h>
#include <runtime/async/SharedTask.h>
#include <runtime/async/WorkPool.h>
#include <runtime/errors/ErrorDescription.h>
#include <runtime/support/Clock.h>
#include <service-client/provider/Logging.h>
#include <core/urls/URLError.h>
#include <service-protocol/errors/SourceServiceError.h>
#include <service-protocol/messages/SourceServiceProtocol.h>

#include <QFuture>
#include <QLoggingCategory>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <atomic>
#include <exception>
#include <utility>

namespace ferrotune {

namespace {

const QString kManifestScope = QStringLiteral("manifest");

// The endpoint: the canonical base URL, a slash and "v2/rpc".
QUrl endpointOf(const SourceConnectionConfiguration& configuration)
{
    QUrl endpoint = configuration.baseURL();
    endpoint.setPath(QStringLiteral("/v2/rpc"));
    return endpoint;
}

// What a failure of an exchange becomes for the caller: a cancellation when
// the caller was cancelled by now, unavailable for any failure of the HTTP
// client, else the failure itself.
[[noreturn]] void rethrowExchangeFailure(std::exception_ptr failure, const std::stop_token& stop)
{
    if (stop.stop_requested()) {
        throw CancellationError{};
    }
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const URLError&) {
        qCInfo(lcServiceClientProvider) << "exchange with the source service failed:"
                                        << errorLogText(std::current_exception());
        throw SourceServiceError::unavailable();
    }
}

// Answers up to this size are decoded where they arrive; larger ones on a worker.
constexpr qsizetype inlineDecodeBytes = 65536;

// The decoded answer, or none when it is not a valid response (the decoding
// error itself is dropped). Any thread.
std::optional<SourceResponse> tryDecodeResponse(const QByteArray& answer) noexcept
{
    try {
        return decodeSourceResponse(answer);
    } catch (...) {
        qCInfo(lcServiceClientProvider) << "answer of the source service could not be read:"
                                        << errorLogText(std::current_exception());
        return std::nullopt;
    }
}

void throwIfClosed(const ClientLifecycle& lifecycle, const std::stop_token& stop)
{
    throwIfCancelled(stop);
    if (lifecycle.isClosed()) {
        throw SourceServiceError::unavailable();
    }
}

} // namespace

namespace provider_detail {

// What one exchange needs (the transport, the token, the lifecycle and the
// attempt counter), shared with the exchanges in flight.
struct Wire {
    Wire(QUrl endpoint, const SourceHTTPTransport::Configuration& transportConfiguration, QByteArray authorization,
         std::shared_ptr<ClientLifecycle> lifecycle)
        : transport(std::move(endpoint), transportConfiguration),
          authorization(std::move(authorization)), lifecycle(std::move(lifecycle))
    {
    }

    SourceHTTPTransport transport;
    const QByteArray authorization; // "Bearer " and the token
    const std::shared_ptr<ClientLifecycle> lifecycle;
    std::atomic<std::uint64_t> attempts{0};
};

// The manifest's state. Owned by the service alone; its coroutines hold it
// weakly and find it again after every await.
struct ServiceState {
    ServiceState(std::shared_ptr<Wire> wire, std::shared_ptr<ClientMetadataCache> cache)
        : wire(std::move(wire)), cache(std::move(cache))
    {
    }
    ~ServiceState()
    {
        if (fetch) {
            fetch->task.cancel();
        }
    }
    ServiceState(const ServiceState&) = delete;
    ServiceState& operator=(const ServiceState&) = delete;

    // The fetch its callers share; the id tells one fetch from the next.
    struct Fetch {
        QUuid id;
        SharedTask<SourceManifest> task;
    };

    const std::shared_ptr<Wire> wire;
    const std::shared_ptr<ClientMetadataCache> cache;
    // The manifest last handed out, kept until a fetch succeeds.
    std::optional<SourceManifest> snapshot;
    std::optional<Fetch> fetch;
    // The callers waiting on the fetch.
    QSet<QUuid> waiters;
    TaskHandle refresh;
};

} // namespace provider_detail

namespace {

using provider_detail::ServiceState;
using provider_detail::Wire;

// One exchange of the protocol. Holds only the wire, never the service.
QCoro::Task<SourcePayload> exchange(std::shared_ptr<Wire> wire, SourceOperation operation, QUuid owner,
                                    std::optional<QString> providerID, std::stop_token stop)
{
    throwIfClosed(*wire->lifecycle, stop);
    const SourceRequest sent(QUuid::createUuid(), owner, std::move(providerID), std::move(operation));
    const QByteArray body = encodeSourceRequest(sent);
    if (body.size() > SourceServiceProtocol::maximumRequestBytes) {
        throw SourceServiceError::invalidResponse();
    }
    ServiceHTTPRequest prepared;
    prepared.url = wire->transport.endpoint();
    prepared.method = "POST";
    prepared.headers = {
        {"Content-Type", "application/json"}, {"Authorization", wire->authorization}, {"Connection", "close"}};
    prepared.body = body;
    prepared.timeout = ProviderService::requestTimeout;
    ++wire->attempts;

    std::exception_ptr failure;
    try {
        QByteArray answer = co_await wire->transport.exchange(std::move(prepared), stop);
        throwIfClosed(*wire->lifecycle, stop);
        if (answer.size() > SourceServiceProtocol::maximumResponseBytes) {
            throw SourceServiceError::invalidResponse();
        }
        std::optional<SourceResponse> response;
        if (answer.size() <= inlineDecodeBytes) {
            response = tryDecodeResponse(answer);
        } else {
            // A large answer (a directory, a song page) takes a while to
            // decode: a worker does it and the caller's thread goes on with
            // its events meanwhile. The worker holds the answer's only
            // reference, so that freeing it is the worker's time too.
            QFuture<std::optional<SourceResponse>> decoding = QtConcurrent::run(
                &workPool(), [whole = std::exchange(answer, QByteArray())] { return tryDecodeResponse(whole); });
            response = co_await decoding;
            throwIfClosed(*wire->lifecycle, stop);
        }
        if (!response) {
            throw SourceServiceError::invalidResponse();
        }
        if (response->version != SourceServiceProtocol::version) {
            throw SourceServiceError::incompatibleVersion();
        }
        if (response->id != sent.id) {
            throw SourceServiceError::invalidResponse();
        }
        if (const auto* refusal = response->payload.get<SourcePayload::Failure>()) {
            switch (refusal->failure) {
            case SourceFailure::versionMismatch:
                throw SourceServiceError::incompatibleVersion();
            case SourceFailure::cancelled:
                throw CancellationError{};
            default:
                throw SourceServiceError::rejected(refusal->failure);
            }
        }
        co_return SourcePayload(response->payload);
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowExchangeFailure(failure, stop);
}

// The state of a service still there and open, found again after an await:
// CancellationError when the caller was cancelled or the service is gone,
// unavailable once its connection is shut down.
std::shared_ptr<ServiceState> currentState(const std::weak_ptr<ServiceState>& weak, const std::stop_token& stop)
{
    throwIfCancelled(stop);
    std::shared_ptr<ServiceState> state = weak.lock();
    if (!state) {
        throw CancellationError{};
    }
    throwIfClosed(*state->wire->lifecycle, stop);
    return state;
}

// Fetches the manifest and stores it under the lease: in memory too, or only
// in the file. Only the wire and the cache are held across the awaits: when
// the service goes away meanwhile, this ends with CancellationError, and a
// store still queued finds the fetch stopped and stores nothing.
QCoro::Task<SourceManifest> fetchManifest(std::weak_ptr<ServiceState> weak, std::uint64_t lease, bool inMemory,
                                          std::stop_token stop)
{
    std::shared_ptr<Wire> wire = currentState(weak, stop)->wire;
    const SourcePayload payload =
        co_await exchange(std::move(wire), SourceOperation::manifest(), QUuid::createUuid(), std::nullopt, stop);
    const auto* answered = payload.get<SourcePayload::Manifest>();
    if (!answered) {
        throw SourceServiceError::invalidResponse();
    }
    ClientMetadataValidation::manifest(answered->manifest);
    std::shared_ptr<ClientMetadataCache> cache = currentState(weak, stop)->cache;
    QCoro::Task<void> storing = ClientMetadataCache::storeInBackground(
        std::move(cache), ClientCacheValue::manifest(answered->manifest), ClientCacheKey::manifest(), lease, inMemory,
        stop);
    co_await std::move(storing);
    static_cast<void>(currentState(weak, stop));
    co_return SourceManifest(answered->manifest);
}

QCoro::Task<void> refreshManifest(std::weak_ptr<ServiceState> weak, std::uint64_t lease, std::stop_token stop)
{
    try {
        // The fresh copy goes to the file only; the snapshot stays as it is
        // and the next lookup reads the new row.
        static_cast<void>(co_await fetchManifest(std::move(weak), lease, false, stop));
    } catch (...) {
        // A failed background refresh changes nothing the caller sees.
        const std::exception_ptr error = std::current_exception();
        if (!isCancellation(error)) {
            qCInfo(lcServiceClientProvider) << "background manifest refresh failed:" << errorLogText(error);
        }
    }
}

// A manifest at hand without the network: the snapshot, else a valid cached
// copy, which becomes the snapshot (a stale one is refreshed behind). The
// cache reads its file on its own executor; meanwhile the service goes on.
QCoro::Task<std::optional<SourceManifest>> manifestAtHand(std::weak_ptr<ServiceState> weak, std::stop_token stop)
{
    std::shared_ptr<ClientMetadataCache> cache;
    {
        const std::shared_ptr<ServiceState> state = currentState(weak, stop);
        if (state->snapshot) {
            co_return std::optional<SourceManifest>(state->snapshot);
        }
        cache = state->cache;
    }
    QCoro::Task<ClientCacheLookup> reading =
        ClientMetadataCache::lookupInBackground(std::move(cache), ClientCacheKey::manifest());
    const ClientCacheLookup lookup = co_await std::move(reading);
    const std::shared_ptr<ServiceState> state = currentState(weak, stop);
    if (state->snapshot) {
        // Handed out by a fetch while the file was read: it stays.
        co_return std::optional<SourceManifest>(state->snapshot);
    }
    const auto* cached = lookup.record ? lookup.record->value.get<ClientCacheValue::Manifest>() : nullptr;
    if (!cached) {
        co_return std::nullopt;
    }
    state->snapshot = cached->manifest;
    if (lookup.isStale && !state->refresh.isRunning()) {
        state->refresh.start([weak, lease = lookup.lease](std::stop_token s) {
            return refreshManifest(weak, lease, std::move(s));
        });
    }
    co_return std::optional<SourceManifest>(cached->manifest);
}

// One caller's place among the waiters of a shared fetch. Leaving (when the
// caller's coroutine ends, however it ends) lets go of the fetch once nobody
// waits any more: a running fetch is abandoned, a finished one forgotten.
class FetchWaiter {
public:
    // Joins the running fetch, or starts one.
    explicit FetchWaiter(const std::shared_ptr<ServiceState>& state) : state_(state), id_(QUuid::createUuid())
    {
        if (!state->fetch) {
            // Invalidating first makes any older pending store, such as a
            // background refresh begun earlier, land nowhere.
            state->cache->invalidate(kManifestScope);
            const std::uint64_t lease = state->cache->generation(kManifestScope);
            state->fetch = ServiceState::Fetch{
                QUuid::createUuid(),
                SharedTask<SourceManifest>::start([weak = state_, lease](std::stop_token s) {
                    return fetchManifest(weak, lease, true, std::move(s));
                })};
        }
        fetch_ = state->fetch->id;
        task_ = state->fetch->task;
        state->waiters.insert(id_);
    }
    ~FetchWaiter()
    {
        const std::shared_ptr<ServiceState> state = state_.lock();
        if (!state || !state->fetch || state->fetch->id != fetch_) {
            return;
        }
        state->waiters.remove(id_);
        if (state->waiters.isEmpty()) {
            state->fetch->task.cancel();
            state->fetch.reset();
        }
    }
    FetchWaiter(const FetchWaiter&) = delete;
    FetchWaiter& operator=(const FetchWaiter&) = delete;

    const SharedTask<SourceManifest>& task() const noexcept { return task_; }
    // Whether the fetch joined is still the service's fetch.
    bool isCurrent(const ServiceState& state) const { return state.fetch && state.fetch->id == fetch_; }

private:
    std::weak_ptr<ServiceState> state_;
    QUuid id_;
    QUuid fetch_;
    SharedTask<SourceManifest> task_;
};

QCoro::Task<SourceManifest> manifestOf(std::weak_ptr<ServiceState> weak, bool refresh, std::stop_token stop)
{
    if (!refresh) {
        QCoro::Task<std::optional<SourceManifest>> lookingUp = manifestAtHand(weak, stop);
        if (std::optional<SourceManifest> atHand = co_await std::move(lookingUp)) {
            co_return SourceManifest(*atHand);
        }
    }
    std::shared_ptr<ServiceState> state = currentState(weak, stop);
    const FetchWaiter waiter(state);
    state.reset();

    SourceManifest manifest = co_await waitForSharedTask(waiter.task(), stop);
    state = currentState(weak, stop);
    if (waiter.isCurrent(*state)) {
        state->snapshot = manifest;
    }
    co_return manifest;
}

} // namespace

std::shared_ptr<ProviderService> ProviderService::create(SourceConnectionConfiguration configuration,
                                                         std::optional<QString> cacheDirectory,
                                                         const Options& options)
{
    return std::shared_ptr<ProviderService>(
        new ProviderService(std::move(configuration), std::move(cacheDirectory), options));
}

ProviderService::ProviderService(SourceConnectionConfiguration configuration, std::optional<QString> cacheDirectory,
                                 const Options& options)
    : configuration_(std::move(configuration)), lifecycle_(std::make_shared<ClientLifecycle>()),
      cache_(std::make_shared<ClientMetadataCache>(configuration_, std::move(cacheDirectory),
                                                   ClientCacheLimits::standard(),
                                                   options.clock ? *options.clock : Clock::system())),
      state_(std::make_shared<ServiceState>(
          std::make_shared<Wire>(endpointOf(configuration_), options.transport,
                                 "Bearer " + configuration_.token().toUtf8(), lifecycle_),
          cache_))
{
}

ProviderService::~ProviderService()
{
    // The state goes first: its fetch and refresh are asked to stop, then
    // closing the transport ends their exchanges.
    const std::shared_ptr<Wire> wire = state_->wire;
    state_.reset();
    wire->transport.close();
}

std::uint64_t ProviderService::requestAttempts() const noexcept
{
    return state_->wire->attempts.load();
}

void ProviderService::shutdown()
{
    lifecycle_->close();
    state_->wire->transport.close();
}

bool ProviderService::isRefreshingManifest() const
{
    thread_.check("ProviderService");
    return state_->refresh.isRunning();
}

QCoro::Task<SourcePayload> ProviderService::request(SourceOperation operation, QUuid owner,
                                                    std::optional<QString> providerID, std::stop_token stop)
{
    thread_.check("ProviderService");
    return exchange(state_->wire, std::move(operation), owner, std::move(providerID), std::move(stop));
}

QCoro::Task<SourceManifest> ProviderService::manifest(bool refresh, std::stop_token stop)
{
    thread_.check("ProviderService");
    return manifestOf(state_, refresh, std::move(stop));
}

} // namespace ferrotune
