/*
 * Checks the settings once, builds the shared state, and hands each operation to a function of the
 * indie namespace that works on that state. Operations go through checked() first, because the
 * state has no lock for its fields. Most calls then copy the shared pointer into the task, so a
 * running task can outlive this object; the destructor therefore cancels instead of waiting.
 */
#include <providers/client/IndieCatalogClient.h>

#include "IndieClientState.h"

#include <providers/site/IndieSite.h>
#include <runtime/support/Precondition.h>

#include <QStandardPaths>
#include <QThread>

namespace ferrotune {

IndieCatalogClient::IndieCatalogClient(const Options& options, std::shared_ptr<BoundedHTTPClient> http)
{
    const std::optional<QUrl> baseURL = IndieSite::siteBaseURL(options.baseURL.toString());
    if (!baseURL) {
        // The dereference of baseURL further down relies on this call not returning.
        preconditionFailure("IndieCatalogClient needs an https site address without a path");
    }
    precondition(http != nullptr && options.clock != nullptr, "IndieCatalogClient needs an HTTP client and a clock");
    // The state keeps the clock by reference, so the clock must outlive every task that still
    // holds the state, not just this client.
    state_ = std::make_shared<indie::ClientState>(options.directory.value_or(defaultDirectory()), *baseURL,
                                                  options.persistPageCache, std::move(http), *options.clock,
                                                  options.worker);
}

IndieCatalogClient::~IndieCatalogClient()
{
    // Tasks in flight keep their own hold on the state; the raised epoch makes them end with
    // CancellationError at their next check.
    state_->cancelPendingRequests();
}

QString IndieCatalogClient::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Ferrotune/providers-v2/indie");
}

indie::ClientState& IndieCatalogClient::checked() const
{
    precondition(QThread::currentThread() == state_->thread, "IndieCatalogClient used off its own thread");
    return *state_;
}

const QString& IndieCatalogClient::directory() const
{
    return state_->directory;
}

std::weak_ptr<const void> IndieCatalogClient::lifetime() const
{
    // Watches the token and not the state: a worker's job holds the token without the state, so
    // the state may be gone while a job still runs.
    return state_->working;
}

QCoro::Task<QString> IndieCatalogClient::page(QString path, bool forceNetwork, std::stop_token stop)
{
    // Called for its thread check alone. This is no coroutine, so the check happens at the call
    // and not at a later resume.
    checked();
    return indie::page(state_, std::move(path), forceNetwork, std::move(stop));
}

QCoro::Task<CatalogDirectory> IndieCatalogClient::directoryIndex(std::stop_token stop)
{
    checked();
    // The shared pointer turns into a weak one here: waiting for the stored directory does not
    // keep the state alive.
    return indie::directoryIndex(state_, std::move(stop));
}

QCoro::Task<CatalogDirectory> IndieCatalogClient::refreshDirectoryIndex(std::stop_token stop)
{
    checked();
    // Publishes its result even when it joined a crawl that was started with publish false.
    return indie::refreshDirectoryIndex(state_, std::move(stop));
}

QCoro::Task<CatalogDirectory> IndieCatalogClient::rebuildIndex(bool publish, bool forceNetwork, std::stop_token stop)
{
    checked();
    // With publish true a new crawl gets three workers, otherwise one. A caller that joins a
    // running crawl changes neither its workers nor its forceNetwork, and publishes nothing.
    return indie::rebuildIndex(state_, publish, forceNetwork, std::move(stop));
}

QCoro::Task<CatalogDirectory> IndieCatalogClient::collectDirectory(bool forceNetwork, std::int64_t workers,
                                                                   std::stop_token stop)
{
    checked();
    return indie::collectDirectory(state_, forceNetwork, workers, std::move(stop));
}

QCoro::Task<std::vector<CatalogGroup>> IndieCatalogClient::groups(bool forceNetwork, std::stop_token stop)
{
    checked();
    return indie::groups(state_, forceNetwork, std::move(stop));
}

QCoro::Task<CatalogPage> IndieCatalogClient::collectionPage(CatalogGroup group, std::int64_t number,
                                                            bool forceNetwork, std::stop_token stop)
{
    checked();
    return indie::collectionPage(state_, std::move(group), number, forceNetwork, std::move(stop));
}

QCoro::Task<std::vector<Song>> IndieCatalogClient::songs(CatalogCollection collection, std::stop_token stop)
{
    checked();
    return indie::songs(state_, std::move(collection), std::move(stop));
}

IndieCatalogClient::Statistics IndieCatalogClient::metadataStatistics() const
{
    const MetadataCache& cache = checked().metadata;
    return Statistics{cache.memoryHits(), cache.diskHits(), cache.memoryEntryCount()};
}

void IndieCatalogClient::cancelPendingRequests()
{
    checked().cancelPendingRequests();
}

void IndieCatalogClient::clearCache()
{
    checked().clearCache();
}

CatalogDirectory IndieCatalogClient::bundledDirectory()
{
    return indie::bundledDirectory();
}

bool IndieCatalogClient::validGroupID(const QString& id)
{
    return indie::validGroupID(id);
}

std::int64_t IndieCatalogClient::pendingPageCountForTest() const
{
    return std::int64_t(state_->pending.size());
}

bool IndieCatalogClient::isRefreshingInBackgroundForTest() const
{
    return state_->backgroundRefresh.has_value();
}

bool IndieCatalogClient::requiresRebuildForTest() const
{
    // A rebuild with publish false, such as the background refresh, leaves this flag as it was.
    return state_->requiresRebuild;
}

std::optional<CatalogDirectory> IndieCatalogClient::activeDirectoryForTest() const
{
    return state_->activeDirectory;
}

void IndieCatalogClient::setRebuildFinishedForTest(std::function<void()> hook)
{
    // Replaces the earlier hook; an empty function turns it off.
    state_->rebuildFinishedForTest = std::move(hook);
}

} // namespace ferrotune
