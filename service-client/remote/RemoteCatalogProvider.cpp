/*
 * Carries the calls of one provider to its service and decides whether an answer still counts when
 * it arrives. The public methods hand the shared state to free coroutines, so running work does
 * not depend on the provider object. Requests pass through perform(), which lists them in the
 * state's table, waits, takes them out again and compares the epoch noted at the start with the
 * current one. cancelWork() moves that epoch on, and the destructor, cancelPendingRequests() and
 * clearCache() rely on it to make older work end without a result.
 */
#include <service-client/remote/RemoteCatalogProvider.h>

#include "RemoteProviderState.h"

#include <runtime/async/Cancellation.h>
#include <core/urls/RemoteURLPolicy.h>
#include <service-protocol/validation/SourceMetadataValidation.h>
#include <service-protocol/errors/SourceServiceError.h>

#include <exception>

namespace ferrotune {

namespace remote {

void ProviderState::ensure(std::uint64_t epoch, const std::stop_token& stop) const
{
    // The order decides which error wins: a caller that has stopped gets a cancellation even when
    // the service is closed, and a closed service is reported as unavailable even when the epoch
    // has also moved.
    throwIfCancelled(stop);
    if (isClosed()) {
        throw SourceServiceError::unavailable();
    }
    if (epoch != generation) {
        throw CancellationError{};
    }
}

void ProviderState::cancelWork()
{
    // Moves first, so work that wakes up because of the cancellations below already finds its
    // epoch outdated.
    ++generation;
    directoryLoads.cancelAll();
    songLoads.cancelAll();
    // Emptied first: a cancellation never runs a step of ours inline, but the
    // tables stay consistent even if one did.
    for (const auto& [key, refresh] : std::exchange(refreshes, {})) {
        refresh.cancel();
    }
    for (const auto& [id, request] : std::exchange(requests, {})) {
        request.cancel();
    }
}

QCoro::Task<SourcePayload> perform(StatePtr state, SourceOperation operation, std::stop_token stop)
{
    throwIfCancelled(stop);
    // With 23 requests listed this one becomes the 24th; with 24 it is refused, not queued. No
    // await lies between this check and the insertion, so overlapping calls cannot pass the limit
    // together.
    if (std::int64_t(state->requests.size()) >= RemoteCatalogProvider::maximumRequests) {
        throw SourceServiceError::rejected(SourceFailure::busy);
    }
    const QUuid id = QUuid::createUuid();
    const std::uint64_t epoch = state->generation;
    // Captures the parts it needs and not the state, because the state's own table holds the task
    // made from this function.
    auto send = [service = state->service, operation = std::move(operation), owner = state->owner,
                 providerID = state->descriptor.id](std::stop_token requestStop) {
        return service->request(operation, owner, providerID, std::move(requestStop));
    };
    const SharedTask<SourcePayload> request = SharedTask<SourcePayload>::start(std::move(send));
    state->requests.insert_or_assign(id, request);
    // A caller that stops waiting takes its request down with it.
    const std::stop_callback cancelRequest(stop, [request] { request.cancel(); });

    // The outcome is set aside so that the table entry goes on failure as well as on success; a
    // leftover entry would use up a slot for good.
    std::optional<SourcePayload> payload;
    std::exception_ptr failure;
    try {
        payload.emplace(co_await waitForSharedTask(request, stop));
    } catch (...) {
        failure = std::current_exception();
    }
    // Harmless when cancelWork() has already emptied the table, since the id is unique to this
    // call.
    state->requests.erase(id);
    if (failure) {
        std::rethrow_exception(failure);
    }
    // If the epoch was 4 at the start and is 5 now, a good answer is dropped as cancelled. A
    // failure has been rethrown before this check.
    state->ensure(epoch, stop);
    co_return SourcePayload(*payload);
}

namespace {

QCoro::Task<ResolvedMedia> resolve(StatePtr state, Song song, std::stop_token stop)
{
    if (!SourceMetadataValidation::songs({song}, state->descriptor) ||
        !ClientMetadataValidation::mediaReference(song)) {
        throw SourceServiceError::invalidResponse();
    }
    const SourceOperation operation = SourceOperation::resolve(song);
    const SourcePayload payload = co_await perform(state, operation, stop);
    const auto* answered = payload.get<SourcePayload::Media>();
    if (!answered) {
        throw SourceServiceError::invalidResponse();
    }
    const ResolvedMedia& media = answered->media;
    if (!RemoteURLPolicy(state->descriptor.mediaHosts).allows(media.url)) {
        throw SourceServiceError::invalidResponse();
    }
    // An expiry equal to the clock's now is refused; media without an expiry passes.
    if (media.expiresAt && !(*media.expiresAt > state->clock.now())) {
        throw SourceServiceError::invalidResponse();
    }
    co_return ResolvedMedia(media);
}

QCoro::Task<void> cancelPendingRequests(StatePtr state)
{
    state->cancelWork();
    // Stores of fetches still under way land nowhere.
    state->cache().invalidate(state->descriptor.id);
    co_return;
}

QCoro::Task<void> clearCache(StatePtr state)
{
    state->cancelWork();
    // Without this, directory() would go on answering from the snapshot after the cache was
    // cleared.
    state->directorySnapshot.reset();
    // Only this provider's records go; the manifest, the other providers'
    // records and the hit counters stay.
    QCoro::Task<void> clearing = ClientMetadataCache::clearInBackground(state->service->sharedCache(),
                                                                         state->descriptor.id);
    co_await std::move(clearing);
}

QCoro::Task<ProviderDiagnostics> diagnostics(StatePtr state, std::stop_token stop)
{
    throwIfCancelled(stop);
    const ClientMetadataCache& cache = state->cache();
    co_return ProviderDiagnostics{cache.memoryHits(), cache.diskHits(), cache.memoryEntryCount()};
}

} // namespace

} // namespace remote

RemoteCatalogProvider::RemoteCatalogProvider(ProviderDescriptor descriptor, std::shared_ptr<ProviderService> service,
                                             Clock& clock)
    : state_(std::make_shared<remote::ProviderState>(std::move(descriptor), std::move(service), clock))
{
}

RemoteCatalogProvider::~RemoteCatalogProvider()
{
    // Running coroutines hold the state too, so letting go of it here would not end them.
    state_->cancelWork();
}

const ProviderDescriptor& RemoteCatalogProvider::descriptor() const
{
    return state_->descriptor;
}

QCoro::Task<CatalogDirectory> RemoteCatalogProvider::directory(std::stop_token stop)
{
    return remote::directory(state_, std::move(stop));
}

QCoro::Task<std::vector<Song>> RemoteCatalogProvider::songs(CatalogCollection collection, std::stop_token stop)
{
    return remote::songs(state_, std::move(collection), std::move(stop));
}

QCoro::Task<ResolvedMedia> RemoteCatalogProvider::resolve(Song song, std::stop_token stop)
{
    return remote::resolve(state_, std::move(song), std::move(stop));
}

QCoro::Task<void> RemoteCatalogProvider::cancelPendingRequests()
{
    return remote::cancelPendingRequests(state_);
}

// The token is ignored, so a stop request does not interrupt a clear.
QCoro::Task<void> RemoteCatalogProvider::clearCache(std::stop_token)
{
    return remote::clearCache(state_);
}

QCoro::Task<ProviderDiagnostics> RemoteCatalogProvider::diagnostics(std::stop_token stop)
{
    return remote::diagnostics(state_, std::move(stop));
}

std::int64_t RemoteCatalogProvider::requestsInFlight() const
{
    return std::int64_t(state_->requests.size());
}

std::int64_t RemoteCatalogProvider::songLoadsInFlight() const
{
    return state_->songLoads.size();
}

std::int64_t RemoteCatalogProvider::refreshesInFlight() const
{
    return std::int64_t(state_->refreshes.size());
}

} // namespace ferrotune
