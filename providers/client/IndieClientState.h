#pragma once

// The state of the site client and the steps its operations are made of.
// Every step takes the state by shared pointer, so an operation keeps it alive
// until it ends; the background directory refresh and the stored directory's
// load hold it weakly. All of it runs on the client's thread, but for the
// directory's large work given to the worker, which touches only what its job
// holds; state is touched between awaits only, so after every await a step
// looks again at what may have moved: the stop token, the cache epoch, the
// download it waited for.

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogValues.h>
#include <io/http/BoundedHTTPClient.h>
#include <io/storage/SQLiteMetadataStore.h>
#include <providers/cache/MetadataCache.h>
#include <providers/client/Logging.h>
#include <providers/client/WorkerCall.h>
#include <runtime/async/Cancellation.h>
#include <runtime/async/SharedTask.h>
#include <runtime/support/Clock.h>

#include <QCoro/QCoroTask>

#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

class QThread;

namespace ferrotune::indie {

// One download of a page and the callers waiting for it.
struct PageRequest {
    QUuid id;
    SharedTask<QString> task;
    QSet<QUuid> subscribers;
    // Set by the first waiter that writes the page file.
    bool persisted = false;
};

// A task kept under an id, so that only the call that started it clears it.
template <typename T> struct KeptTask {
    QUuid id;
    SharedTask<T> task;
};

// The cache epoch as a worker sees it. A directory stored on a worker lands
// only while the epoch it was crawled in is still current, checked under the
// lock that a new epoch takes too, so no store lands after a cancellation or
// a clear of the caches.
struct StoreEpoch {
    std::mutex lock;
    std::int64_t value = 0;
};

struct ClientState {
    ClientState(QString directory, QUrl baseURL, bool persistPageCache, std::shared_ptr<BoundedHTTPClient> http,
                Clock& clock, Worker worker);

    // The provider's cache folder: page files and the "parsed" folder.
    const QString directory;
    // "https://host", no trailing slash; its host is the one the pages may
    // come from.
    const QUrl baseURL;
    std::map<QString, PageRequest> pending;
    const std::shared_ptr<SQLiteMetadataStore> disk;
    MetadataCache metadata;
    // Raised by cancelPendingRequests(): work begun under an older value
    // delivers nothing.
    std::int64_t cacheEpoch = 0;
    const bool persistPageCache;
    const std::shared_ptr<BoundedHTTPClient> http;
    Clock& clock;
    QThread* const thread;
    // Reads and decodes the stored directory, encodes and stores a crawled
    // one.
    const Worker worker;
    const std::shared_ptr<StoreEpoch> storeEpoch = std::make_shared<StoreEpoch>();
    // Held by the state and by every job given to the worker: the client's
    // lifetime ends when both are gone.
    const std::shared_ptr<const int> working = std::make_shared<const int>(0);

    std::optional<CatalogDirectory> activeDirectory;
    // The first load of the stored directory, joined by every caller until
    // it is published.
    std::optional<KeptTask<CatalogDirectory>> storedLoad;
    std::optional<KeptTask<CatalogDirectory>> indexTask;
    std::optional<KeptTask<void>> backgroundRefresh;
    bool requiresRebuild = false;
    // Called when a rebuild has stored its directory, before its callers
    // resume.
    std::function<void()> rebuildFinishedForTest;

    // Throws CancellationError when stop was requested or the epoch moved.
    void ensure(std::int64_t epoch, const std::stop_token& stop) const;
    // Takes the subscriber off the path's download with that id; the last to
    // leave cancels the download.
    void releasePage(const QString& path, const QUuid& id, const QUuid& subscriber);
    // Raises the epoch and cancels the stored directory's load, the rebuild,
    // the background refresh and every download.
    void cancelPendingRequests();
    // Also forgets the directory (the next one is crawled), the song lists and
    // every file. Throws std::system_error when the folder stays.
    void clearCache();
};

using StatePtr = std::shared_ptr<ClientState>;

inline constexpr const char* rootPath = "/";
inline constexpr std::int64_t maximumPageBytes = 4'194'304;

QCoro::Task<QString> page(StatePtr state, QString path, bool forceNetwork, std::stop_token stop);

bool validGroupID(const QString& id);
QCoro::Task<std::vector<CatalogGroup>> groups(StatePtr state, bool forceNetwork, std::stop_token stop);
QCoro::Task<CatalogPage> collectionPage(StatePtr state, CatalogGroup group, std::int64_t number, bool forceNetwork,
                                        std::stop_token stop);
// What a crawl found, before it is made into a directory (checked, its
// look-up tables built: a while for a large site). Any thread.
struct CrawledDirectory {
    std::vector<CatalogCollection> collections;
    std::vector<CatalogDirectory::Section> named;
    QDateTime capturedAt;

    // Throws LibraryError when the crawl broke a rule of the directory.
    CatalogDirectory build() const;
};

QCoro::Task<CrawledDirectory> crawlDirectory(StatePtr state, bool forceNetwork, std::int64_t workers,
                                             std::stop_token stop);
// The crawl, made into a directory on the worker.
QCoro::Task<CatalogDirectory> collectDirectory(StatePtr state, bool forceNetwork, std::int64_t workers,
                                               std::stop_token stop);

QCoro::Task<CatalogDirectory> rebuildIndex(StatePtr state, bool publish, bool forceNetwork, std::stop_token stop);
QCoro::Task<CatalogDirectory> directoryIndex(std::weak_ptr<ClientState> weak, std::stop_token stop);
QCoro::Task<CatalogDirectory> refreshDirectoryIndex(StatePtr state, std::stop_token stop);
CatalogDirectory bundledDirectory();

QCoro::Task<std::vector<Song>> songs(StatePtr state, CatalogCollection collection, std::stop_token stop);
// Namespace "indie", a direct URL that the media host policy allows.
bool usable(const Song& song);

} // namespace ferrotune::indie
