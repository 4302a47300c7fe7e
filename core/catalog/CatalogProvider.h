#pragma once

// The interface every catalogue provider implements. The library service
// holds the active provider through it (shared, as std::shared_ptr) and
// awaits its operations from the main thread; an implementation keeps its
// mutable state in an object of its own and must allow overlapping calls,
// including cancelPendingRequests() while other operations run.

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogValues.h>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <stop_token>
#include <vector>

namespace ferrotune {

class CatalogProvider {
public:
    virtual ~CatalogProvider() = default;

    // Fixed when the provider is created; never changes over its life.
    virtual const ProviderDescriptor& descriptor() const = 0;

    // The provider's whole catalogue, possibly from its caches. Fails with a
    // LibraryError, a transport or service error, or CancellationError.
    virtual QCoro::Task<CatalogDirectory> directory(std::stop_token stop) = 0;

    // The songs of one collection of this provider's directory, in order.
    virtual QCoro::Task<std::vector<Song>> songs(CatalogCollection collection, std::stop_token stop) = 0;

    // Playable media for a song that is valid and whose identity this
    // provider accepts; may fail with unsupportedMedia or sourceMismatch.
    virtual QCoro::Task<ResolvedMedia> resolve(Song song, std::stop_token stop) = 0;

    // Abandons the work in flight: the operations it cancels end with
    // CancellationError, never with a partial result. Never fails.
    virtual QCoro::Task<void> cancelPendingRequests() = 0;

    // Drops the cached catalogue so that later calls fetch afresh.
    virtual QCoro::Task<void> clearCache(std::stop_token stop) = 0;

    // The cache counters; reading them changes nothing. Fails only with
    // CancellationError when stop is requested.
    virtual QCoro::Task<ProviderDiagnostics> diagnostics(std::stop_token stop) = 0;

    // The groups of directory(), in directory order.
    QCoro::Task<std::vector<CatalogGroup>> groups(std::stop_token stop);

    // The page (counted from 1) of the group's collections that directory()
    // gives. Errors of directory() and of the page lookup pass unchanged.
    QCoro::Task<CatalogPage> collections(CatalogGroup group, std::int64_t page, std::stop_token stop);
};

} // namespace ferrotune
