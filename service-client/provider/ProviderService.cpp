#include <service-client/provider/ProviderService.h>

#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>
#include <runtime/support/Clock.h>
#include <service-client/provider/Logging.h>
#include <core/urls/URLError.h>
#include <service-protocol/errors/SourceServiceError.h>
#include <service-protocol/messages/SourceServiceProtocol.h>

#include <QFuture>
#include <QLoggingCategory>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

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

struct ProviderService::Wire {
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

    // One exchange of the protocol. Holds only the wire, never the service.
    static QCoro::Task<SourcePayload> request(std::shared_ptr<Wire> wire, SourceOperation operation, QUuid owner,
                                              std::optional<QString> providerID, std::stop_token stop);
};

QCoro::Task<SourcePayload> ProviderService::Wire::request(std::shared_ptr<Wire> wire, SourceOperation operation,
                                                          QUuid owner, std::optional<QString> providerID,
                                                          std::stop_token stop)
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
    prepared.timeout = requestTimeout;
    ++wire->attempts;

    std::exception_ptr failure;
    try {
        const QByteArray answer = co_await wire->transport.exchange(std::move(prepared), stop);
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
            // its events meanwhile.
            QFuture<std::optional<SourceResponse>> decoding = QtConcurrent::run(&tryDecodeResponse, answer);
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
      wire_(std::make_shared<Wire>(endpointOf(configuration_), options.transport,
                                   "Bearer " + configuration_.token().toUtf8(), lifecycle_)),
      cache_(std::make_shared<ClientMetadataCache>(configuration_, std::move(cacheDirectory),
                                                   ClientCacheLimits::standard(),
                                                   options.clock ? *options.clock : Clock::system()))
{
}

ProviderService::~ProviderService()
{
    wire_->transport.close();
    if (manifestTask_) {
        manifestTask_->task.cancel();
    }
    manifestRefresh_.cancel();
}

std::uint64_t ProviderService::requestAttempts() const noexcept
{
    return wire_->attempts.load();
}

void ProviderService::shutdown()
{
    lifecycle_->close();
    wire_->transport.close();
}

void ProviderService::throwIfUnavailable(const std::stop_token& stop) const
{
    throwIfClosed(*lifecycle_, stop);
}

QCoro::Task<SourcePayload> ProviderService::request(SourceOperation operation, QUuid owner,
                                                    std::optional<QString> providerID, std::stop_token stop)
{
    return Wire::request(wire_, std::move(operation), owner, std::move(providerID), std::move(stop));
}

QCoro::Task<SourceManifest> ProviderService::manifest(bool refresh, std::stop_token stop)
{
    throwIfUnavailable(stop);
    if (!refresh) {
        if (manifestSnapshot_) {
            co_return SourceManifest(*manifestSnapshot_);
        }
        const ClientCacheLookup lookup = cache_->lookup(ClientCacheKey::manifest());
        throwIfUnavailable(stop);
        if (lookup.record) {
            if (const auto* cached = lookup.record->value.get<ClientCacheValue::Manifest>()) {
                manifestSnapshot_ = cached->manifest;
                if (lookup.isStale) {
                    refreshManifestInBackground(lookup.lease);
                }
                co_return SourceManifest(cached->manifest);
            }
        }
    }

    if (!manifestTask_) {
        manifestTask_ = ManifestTask{QUuid::createUuid(),
                                     SharedTask<SourceManifest>::start([self = shared_from_this()](std::stop_token s) {
                                         return fetchManifest(self, std::move(s));
                                     })};
    }
    const QUuid waiter = QUuid::createUuid();
    manifestWaiters_.insert(waiter);
    const QUuid fetch = manifestTask_->id;
    const SharedTask<SourceManifest> task = manifestTask_->task;

    std::optional<SourceManifest> result;
    std::exception_ptr failure;
    try {
        result.emplace(co_await waitForSharedTask(task, stop));
        throwIfUnavailable(stop);
        if (manifestTask_ && manifestTask_->id == fetch) {
            manifestSnapshot_ = *result;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    releaseManifest(waiter, fetch);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return SourceManifest(*result);
}

QCoro::Task<SourceManifest> ProviderService::fetchManifest(std::shared_ptr<ProviderService> self, std::stop_token stop)
{
    // Invalidating first makes any older pending store, such as a background
    // refresh begun earlier, land nowhere.
    self->cache_->invalidate(kManifestScope);
    const std::uint64_t lease = self->cache_->generation(kManifestScope);
    const SourcePayload payload =
        co_await self->request(SourceOperation::manifest(), QUuid::createUuid(), std::nullopt, stop);
    const auto* answered = payload.get<SourcePayload::Manifest>();
    if (!answered) {
        throw SourceServiceError::invalidResponse();
    }
    ClientMetadataValidation::manifest(answered->manifest);
    self->throwIfUnavailable(stop);
    self->cache_->store(ClientCacheValue::manifest(answered->manifest), ClientCacheKey::manifest(), lease, true, stop);
    self->throwIfUnavailable(stop);
    co_return SourceManifest(answered->manifest);
}

void ProviderService::releaseManifest(const QUuid& waiter, const QUuid& id)
{
    if (!manifestTask_ || manifestTask_->id != id) {
        return;
    }
    manifestWaiters_.remove(waiter);
    if (!manifestWaiters_.isEmpty()) {
        return;
    }
    // Nobody waits any more: a running fetch is abandoned, a finished one let go.
    manifestTask_->task.cancel();
    manifestTask_.reset();
}

void ProviderService::refreshManifestInBackground(std::uint64_t lease)
{
    if (manifestRefresh_.isRunning()) {
        return;
    }
    manifestRefresh_.start([weak = weak_from_this(), lease](std::stop_token stop) {
        return refreshManifest(weak, lease, std::move(stop));
    });
}

QCoro::Task<void> ProviderService::refreshManifest(std::weak_ptr<ProviderService> weak, std::uint64_t lease,
                                                   std::stop_token stop)
{
    std::shared_ptr<Wire> wire;
    if (auto self = weak.lock()) {
        wire = self->wire_;
    } else {
        co_return;
    }
    try {
        // Only the wire is held across the exchange: the service may go away
        // meanwhile, which cancels this refresh.
        const SourcePayload payload =
            co_await Wire::request(wire, SourceOperation::manifest(), QUuid::createUuid(), std::nullopt, stop);
        const auto* answered = payload.get<SourcePayload::Manifest>();
        auto self = weak.lock();
        if (!answered || !self || stop.stop_requested()) {
            co_return;
        }
        ClientMetadataValidation::manifest(answered->manifest);
        // The fresh copy goes to the file only; the snapshot stays as it is
        // and the next lookup reads the new row.
        self->cache_->store(ClientCacheValue::manifest(answered->manifest), ClientCacheKey::manifest(), lease, false,
                            stop);
    } catch (...) {
        // A failed background refresh changes nothing the caller sees.
        const std::exception_ptr error = std::current_exception();
        if (!isCancellation(error)) {
            qCInfo(lcServiceClientProvider) << "background manifest refresh failed:" << errorLogText(error);
        }
    }
}

} // namespace ferrotune
