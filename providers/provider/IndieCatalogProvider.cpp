/*
 * Adapts the site client to the catalogue provider interface. Directory, song and refresh calls
 * pass through free coroutines to the shared client, which does the fetching and caching, while
 * resolving a song is decided here from the song and the fixed descriptor alone.
 */
#include <providers/provider/IndieCatalogProvider.h>

#include <core/catalog/LibraryError.h>
#include <core/urls/RemoteURLPolicy.h>
#include <providers/site/IndieSite.h>
#include <runtime/async/Cancellation.h>

namespace ferrotune {

namespace {

// A free coroutine, so that its frame owns the client pointer. A member coroutine would hold only
// the provider's address and would break if the provider went away while the task was suspended.
QCoro::Task<CatalogDirectory> directoryOf(std::shared_ptr<IndieCatalogClient> client, std::stop_token stop)
{
    co_return co_await client->directoryIndex(std::move(stop));
}

QCoro::Task<std::vector<Song>> songsOf(std::shared_ptr<IndieCatalogClient> client, CatalogCollection collection,
                                       std::stop_token stop)
{
    co_return co_await client->songs(std::move(collection), std::move(stop));
}

QCoro::Task<CatalogDirectory> refreshOf(std::shared_ptr<IndieCatalogClient> client, std::stop_token stop)
{
    co_return co_await client->refreshDirectoryIndex(std::move(stop));
}

QCoro::Task<ResolvedMedia> resolveSong(Song song, std::stop_token stop)
{
    // A stop requested beforehand wins over any verdict on the song.
    throwIfCancelled(stop);
    const ProviderDescriptor& descriptor = IndieSite::metadata();
    // The namespace comes first, so a song of another provider is a mismatch even when its address
    // is on the media host.
    if (!descriptor.accepts(song.identity)) {
        throw LibraryError::sourceMismatch();
    }
    if (song.reference.isDirectURL()) {
        const QString& address = song.reference.text();
        const QUrl url(address, QUrl::StrictMode);
        // An address that fails either check falls through to the same error as a reference that
        // is no direct address.
        if (url.isValid() && RemoteURLPolicy(descriptor.mediaHosts).allows(address)) {
            co_return ResolvedMedia{url, std::nullopt};
        }
    }
    throw LibraryError::unsupportedMedia();
}

} // namespace

const ProviderDescriptor& IndieCatalogProvider::metadata()
{
    return IndieSite::metadata();
}

IndieCatalogProvider::IndieCatalogProvider(const Options& options)
    : IndieCatalogProvider(
          std::make_shared<IndieCatalogClient>(options.client, std::make_shared<BoundedHTTPClient>(options.http)))
{
}

// The client may be shared with others, and cancelling or clearing through this provider then
// affects them too.
IndieCatalogProvider::IndieCatalogProvider(std::shared_ptr<IndieCatalogClient> client) : client_(std::move(client))
{
}

const ProviderDescriptor& IndieCatalogProvider::descriptor() const
{
    return metadata();
}

QCoro::Task<CatalogDirectory> IndieCatalogProvider::directory(std::stop_token stop)
{
    return directoryOf(client_, std::move(stop));
}

QCoro::Task<std::vector<Song>> IndieCatalogProvider::songs(CatalogCollection collection, std::stop_token stop)
{
    return songsOf(client_, std::move(collection), std::move(stop));
}

QCoro::Task<ResolvedMedia> IndieCatalogProvider::resolve(Song song, std::stop_token stop)
{
    return resolveSong(std::move(song), std::move(stop));
}

// There is no suspension point, and QCoro tasks start at once, so the cancellation has happened by
// the time the call returns, even if the task is never awaited.
QCoro::Task<void> IndieCatalogProvider::cancelPendingRequests()
{
    client_->cancelPendingRequests();
    co_return;
}

// The stop token is not looked at: a caller that has already been stopped still gets the cache
// cleared.
QCoro::Task<void> IndieCatalogProvider::clearCache(std::stop_token)
{
    client_->clearCache();
    co_return;
}

QCoro::Task<ProviderDiagnostics> IndieCatalogProvider::diagnostics(std::stop_token stop)
{
    throwIfCancelled(stop);
    const IndieCatalogClient::Statistics statistics = client_->metadataStatistics();
    co_return ProviderDiagnostics{statistics.memoryHits, statistics.diskHits, statistics.entries};
}

QCoro::Task<CatalogDirectory> IndieCatalogProvider::refreshDirectoryIndex(std::stop_token stop)
{
    return refreshOf(client_, std::move(stop));
}

} // namespace ferrotune
