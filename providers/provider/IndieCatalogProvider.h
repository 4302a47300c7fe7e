#pragma once

// The catalogue provider for the outside music site 雀乐, read directly from
// its pages through one IndieCatalogClient. Copies of the provider pointer
// share the client. The application does not create it; it stands wherever a
// CatalogProvider is expected.

#include <core/catalog/CatalogProvider.h>
#include <providers/client/IndieCatalogClient.h>

#include <io/http/BoundedHTTPClient.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <stop_token>
#include <vector>

namespace ferrotune {

class IndieCatalogProvider final : public CatalogProvider {
public:
    struct Options {
        IndieCatalogClient::Options client;
        // The TLS settings and scheduler of the provider's own HTTP client.
        BoundedHTTPClient::Configuration http;
    };

    // The fixed descriptor: id "indie", name texts::providers::siteName().
    static const ProviderDescriptor& metadata();

    // Over a new client with its own HTTP client; touches no file.
    explicit IndieCatalogProvider(const Options& options);
    explicit IndieCatalogProvider(std::shared_ptr<IndieCatalogClient> client);

    const ProviderDescriptor& descriptor() const override;
    QCoro::Task<CatalogDirectory> directory(std::stop_token stop) override;
    QCoro::Task<std::vector<Song>> songs(CatalogCollection collection, std::stop_token stop) override;
    // The song's own address, without expiry, when it is an https address on
    // the media host; sourceMismatch for another namespace, unsupportedMedia
    // otherwise. Sends nothing.
    QCoro::Task<ResolvedMedia> resolve(Song song, std::stop_token stop) override;
    QCoro::Task<void> cancelPendingRequests() override;
    QCoro::Task<void> clearCache(std::stop_token stop) override;
    // The song-list cache's hits and the lists held in memory.
    QCoro::Task<ProviderDiagnostics> diagnostics(std::stop_token stop) override;

    // Crawls the site now and publishes the result.
    QCoro::Task<CatalogDirectory> refreshDirectoryIndex(std::stop_token stop);

    const std::shared_ptr<IndieCatalogClient>& client() const noexcept { return client_; }

private:
    std::shared_ptr<IndieCatalogClient> client_;
};

} // namespace ferrotune
