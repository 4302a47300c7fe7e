// The directory the provider answers with: the published one, else the
// stored one, else the shipped one; a rebuild from the site when the caches
// were cleared; one rebuild at a time, joined by every further caller; a
// background refresh for a directory older than a day. The stored directory
// is read and decoded, a crawled one encoded and stored, on the client's
// worker: up to 16 MiB of JSON would hold up the client's thread.

#include "IndieClientState.h"

#include <core/catalog/CatalogJson.h>
#include <core/catalog/LibraryError.h>
#include <core/texts/CoreTexts.h>
#include <core/urls/RemoteURLPolicy.h>
#include <providers/client/Logging.h>
#include <providers/texts/ProviderTexts.h>
#include <runtime/json/Json.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <functional>
#include <mutex>

namespace ferrotune::indie {

namespace {

const QString directoryKey = QStringLiteral("directory-v2");
const QString directoryScope = QStringLiteral("directory");
const QString legacyFileName = QStringLiteral("directory-v2.json");
const QString shippedResource = QStringLiteral(":/ferrotune/providers/indie-directory.json");
constexpr qint64 maximumDirectoryBytes = 16'777'216;
constexpr qint64 refreshAgeMilliseconds = 86'400'000;
constexpr std::int64_t foregroundWorkers = 3;
constexpr std::int64_t backgroundWorkers = 1;

const JsonCodingOptions directoryCoding{JsonDateForm::iso8601, JsonIntegerForm::wholeNumber};

// Encodes the directory and stores it unless the epoch moved on from the one
// it was crawled in; false when it did not land. Throws LibraryError when it
// is too large to store. Any thread.
bool storeDirectory(SQLiteMetadataStore& disk, StoreEpoch& current, std::int64_t epoch,
                    const CatalogDirectory& directory)
{
    const QByteArray payload = encodeJsonBytes(directory, directoryCoding);
    if (payload.size() > maximumDirectoryBytes) {
        throw LibraryError::invalidData(texts::core::listUnavailable());
    }
    const std::lock_guard guard(current.lock);
    if (current.value != epoch) {
        return false;
    }
    return disk.store(payload, directoryKey, directoryScope, directory.capturedAt());
}

// A crawled directory made and stored, and whether the store landed.
struct BuiltDirectory {
    CatalogDirectory directory;
    bool stored = false;
};

// The body of a rebuild: crawl, then make the directory and store it under
// the epoch the crawl began in (a large directory takes a while to check,
// encode and store: a worker does it).
QCoro::Task<CatalogDirectory> runRebuild(StatePtr state, std::int64_t workers, bool forceNetwork, std::int64_t epoch,
                                         std::stop_token stop)
{
    CrawledDirectory crawled = co_await crawlDirectory(state, forceNetwork, workers, stop);
    state->ensure(epoch, stop);
    std::function<BuiltDirectory()> build = [crawled = std::move(crawled), disk = state->disk,
                                             current = state->storeEpoch, epoch, working = state->working] {
        CatalogDirectory directory = crawled.build();
        const bool stored = storeDirectory(*disk, *current, epoch, directory);
        return BuiltDirectory{directory, stored};
    };
    OnWorker<BuiltDirectory> building(state->worker, std::move(build));
    const BuiltDirectory built = co_await std::move(building);
    if (!built.stored) {
        qCInfo(lcProvidersClient) << "crawled directory not stored";
    }
    if (state->rebuildFinishedForTest) {
        state->rebuildFinishedForTest();
    }
    state->ensure(epoch, stop);
    co_return CatalogDirectory(built.directory);
}

// The stored directory, unless it is missing, unreadable or dated after now.
// Any thread.
std::optional<CatalogDirectory> readStoredDirectory(SQLiteMetadataStore& disk, const QDateTime& now)
{
    const std::optional<QByteArray> payload = disk.value(directoryKey);
    if (!payload) {
        return std::nullopt;
    }
    try {
        CatalogDirectory directory = decodeCatalogDirectory(*payload, directoryCoding);
        if (directory.capturedAt() > now) {
            qCInfo(lcProvidersClient) << "stored directory dated ahead, ignored";
            return std::nullopt;
        }
        return directory;
    } catch (const std::exception& error) {
        qCWarning(lcProvidersClient) << "stored directory unreadable, ignored:" << error.what();
        return std::nullopt;
    }
}

void removeLegacyFile(const ClientState& state)
{
    const QString path = QDir(state.directory).filePath(legacyFileName);
    const QFileInfo info(path);
    if ((info.exists() || info.isSymLink()) && (info.isFile() || info.isSymLink()) && !QFile::remove(path)) {
        qCWarning(lcProvidersClient) << "old directory file not removed:" << path;
    }
}

QCoro::Task<void> refreshInBackground(std::weak_ptr<ClientState> weak, QUuid id, std::stop_token stop)
{
    const StatePtr state = weak.lock();
    if (!state) {
        co_return;
    }
    try {
        co_await rebuildIndex(state, false, false, stop);
    } catch (const CancellationError&) {
    } catch (const std::exception& error) {
        qCInfo(lcProvidersClient) << "background directory refresh failed:" << error.what();
    }
    if (state->backgroundRefresh && state->backgroundRefresh->id == id) {
        state->backgroundRefresh.reset();
    }
}

void startBackgroundRefresh(const StatePtr& state)
{
    const QUuid id = QUuid::createUuid();
    auto run = [weak = std::weak_ptr<ClientState>(state), id](std::stop_token stop) {
        return refreshInBackground(weak, id, std::move(stop));
    };
    // The refresh always waits at least once before it ends, so it is kept
    // here before it can clear its own entry.
    state->backgroundRefresh = KeptTask<void>{id, SharedTask<void>::start(std::move(run))};
}

StatePtr lockedState(const std::weak_ptr<ClientState>& weak)
{
    StatePtr state = weak.lock();
    if (!state) {
        throw CancellationError{};
    }
    return state;
}

// A client's first directory: the stored one, read and decoded on a worker,
// else the shipped one; published unless a crawl published one meanwhile.
// The client is held weakly while the worker reads.
QCoro::Task<CatalogDirectory> loadStoredDirectory(std::weak_ptr<ClientState> weak, QUuid id, std::int64_t epoch,
                                                  std::stop_token stop)
{
    QDateTime now;
    Worker worker;
    std::function<std::optional<CatalogDirectory>()> read;
    {
        const StatePtr state = lockedState(weak);
        now = state->clock.now();
        worker = state->worker;
        read = [disk = state->disk, now, working = state->working] { return readStoredDirectory(*disk, now); };
    }
    OnWorker<std::optional<CatalogDirectory>> reading(std::move(worker), std::move(read));
    std::optional<CatalogDirectory> directory = co_await std::move(reading);
    const StatePtr state = lockedState(weak);
    if (state->storedLoad && state->storedLoad->id == id) {
        state->storedLoad.reset();
    }
    state->ensure(epoch, stop);
    removeLegacyFile(*state);
    if (state->activeDirectory) {
        co_return CatalogDirectory(*state->activeDirectory);
    }
    if (!directory) {
        directory.emplace(bundledDirectory());
    }
    state->activeDirectory = *directory;
    if (directory->capturedAt().msecsTo(now) > refreshAgeMilliseconds && !state->backgroundRefresh) {
        startBackgroundRefresh(state);
    }
    co_return CatalogDirectory(*directory);
}

SharedTask<CatalogDirectory> joinStoredLoad(const StatePtr& state)
{
    if (!state->storedLoad) {
        const QUuid id = QUuid::createUuid();
        auto run = [weak = std::weak_ptr<ClientState>(state), id, epoch = state->cacheEpoch](std::stop_token stop) {
            return loadStoredDirectory(weak, id, epoch, std::move(stop));
        };
        // The load always waits for its worker before it ends, so it is kept
        // here before it can clear its own entry.
        state->storedLoad = KeptTask<CatalogDirectory>{id, SharedTask<CatalogDirectory>::start(std::move(run))};
    }
    return state->storedLoad->task;
}

} // namespace

QCoro::Task<CatalogDirectory> rebuildIndex(StatePtr state, bool publish, bool forceNetwork, std::stop_token stop)
{
    throwIfCancelled(stop);
    const std::int64_t epoch = state->cacheEpoch;
    if (state->indexTask) {
        // Joined: this caller publishes nothing itself, and drops a result
        // that arrives after the caches moved to a new epoch.
        const SharedTask<CatalogDirectory> running = state->indexTask->task;
        CatalogDirectory joined = co_await waitForSharedTask(running, std::stop_token{});
        state->ensure(epoch, stop);
        co_return joined;
    }
    const QUuid id = QUuid::createUuid();
    const std::int64_t workers = publish ? foregroundWorkers : backgroundWorkers;
    auto run = [state, workers, forceNetwork, epoch](std::stop_token rebuildStop) {
        return runRebuild(state, workers, forceNetwork, epoch, std::move(rebuildStop));
    };
    const SharedTask<CatalogDirectory> task = SharedTask<CatalogDirectory>::start(std::move(run));
    state->indexTask = KeptTask<CatalogDirectory>{id, task};

    std::optional<CatalogDirectory> built;
    std::exception_ptr failure;
    try {
        // The caller's stop is noticed once the rebuild has ended.
        built.emplace(co_await waitForSharedTask(task, std::stop_token{}));
    } catch (...) {
        failure = std::current_exception();
    }
    if (state->indexTask && state->indexTask->id == id) {
        state->indexTask.reset();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    state->ensure(epoch, stop);
    if (publish) {
        state->activeDirectory = *built;
        state->requiresRebuild = false;
    }
    co_return CatalogDirectory(*built);
}

QCoro::Task<CatalogDirectory> directoryIndex(std::weak_ptr<ClientState> weak, std::stop_token stop)
{
    throwIfCancelled(stop);
    SharedTask<CatalogDirectory> load;
    {
        const StatePtr state = lockedState(weak);
        if (state->activeDirectory) {
            co_return CatalogDirectory(*state->activeDirectory);
        }
        if (!state->requiresRebuild) {
            load = joinStoredLoad(state);
        }
    }
    if (!load.isValid()) {
        co_return co_await rebuildIndex(lockedState(weak), true, false, stop);
    }
    co_return co_await waitForSharedTask(load, stop);
}

QCoro::Task<CatalogDirectory> refreshDirectoryIndex(StatePtr state, std::stop_token stop)
{
    CatalogDirectory directory = co_await rebuildIndex(state, true, true, stop);
    state->activeDirectory = directory;
    state->requiresRebuild = false;
    co_return directory;
}

CatalogDirectory bundledDirectory()
{
    QFile file(shippedResource);
    if (!file.exists()) {
        throw LibraryError::invalidData(texts::providers::listNotReady());
    }
    if (file.size() > maximumDirectoryBytes || !file.open(QIODevice::ReadOnly)) {
        throw RemoteRequestError(RemoteRequestError::Kind::tooLarge);
    }
    const QByteArray bytes = file.read(maximumDirectoryBytes + 1);
    if (bytes.size() > maximumDirectoryBytes) {
        throw RemoteRequestError(RemoteRequestError::Kind::tooLarge);
    }
    return decodeCatalogDirectory(bytes, directoryCoding);
}

} // namespace ferrotune::indie
