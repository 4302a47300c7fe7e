/*
 * Sets up the state the client's coroutines share, and cancels or clears it. Work that spans a
 * suspension notes cacheEpoch first and calls ensure() afterwards; cancelling raises the number,
 * so results begun earlier are dropped. One store object serves both this state and its song list
 * cache. Clearing cancels first, then empties that cache, then removes the folder.
 */
#include <providers/client/Logging.h>
#include "IndieClientState.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <system_error>
#include <utility>

namespace ferrotune::indie {

namespace {

// The store of the "parsed" folder, shared by song lists and the directory.
constexpr qint64 storeEntries = 128;
// This is 272 MiB: 128 song lists at their 2 MiB limit take 256 MiB, and 16 MiB remain, the size
// of one largest value.
constexpr qint64 storeBytes = 285'212'672;
constexpr qint64 storeValueBytes = 16'777'216;
constexpr std::int64_t memoryCapacity = 128;

QString parsedFolder(const QString& directory)
{
    return QDir(directory).filePath(QStringLiteral("parsed"));
}

} // namespace

// Members are initialised in the order of their declaration, so directory has to be declared
// before disk, and disk before metadata. The folder is read through this->directory because the
// parameter has been moved from by then.
ClientState::ClientState(QString directory, QUrl baseURL, bool persistPageCache,
                         std::shared_ptr<BoundedHTTPClient> http, Clock& clock, Worker worker)
    : directory(std::move(directory)),
      baseURL(std::move(baseURL)),
      disk(std::make_shared<SQLiteMetadataStore>(parsedFolder(this->directory), storeEntries, storeBytes,
                                                 storeValueBytes, SQLiteMetadataStore::LegacyJSON::base64Keys)),
      metadata(parsedFolder(this->directory), memoryCapacity, disk),
      persistPageCache(persistPageCache),
      http(std::move(http)),
      clock(clock),
      thread(QThread::currentThread()),
      worker(worker ? std::move(worker) : poolWorker())
{
}

void ClientState::ensure(std::int64_t epoch, const std::stop_token& stop) const
{
    throwIfCancelled(stop);
    if (epoch != cacheEpoch) {
        throw CancellationError{};
    }
}

// The id tells a request from a later one for the same path, which must not be ended by a late
// release of the earlier one.
void ClientState::releasePage(const QString& path, const QUuid& id, const QUuid& subscriber)
{
    const auto found = pending.find(path);
    if (found == pending.end() || found->second.id != id) {
        return;
    }
    found->second.subscribers.remove(subscriber);
    if (found->second.subscribers.isEmpty()) {
        // The task is copied out because erasing destroys the entry; it is cancelled after the
        // erase, so the path is already free for a new request.
        const SharedTask<QString> task = found->second.task;
        pending.erase(found);
        task.cancel();
    }
}

void ClientState::cancelPendingRequests()
{
    // The epoch rises before the tasks are cancelled, so work that resumes during the cancelling
    // already fails ensure().
    ++cacheEpoch;
    {
        // Waits for a store a worker is writing, if any.
        const std::lock_guard guard(storeEpoch->lock);
        storeEpoch->value = cacheEpoch;
    }
    if (const auto load = std::exchange(storedLoad, std::nullopt)) {
        load->task.cancel();
    }
    if (const auto rebuild = std::exchange(indexTask, std::nullopt)) {
        rebuild->task.cancel();
    }
    if (const auto refresh = std::exchange(backgroundRefresh, std::nullopt)) {
        refresh->task.cancel();
    }
    for (const auto& [path, request] : std::exchange(pending, {})) {
        request.task.cancel();
    }
}

void ClientState::clearCache()
{
    cancelPendingRequests();
    activeDirectory.reset();
    requiresRebuild = true;
    metadata.clear();
    if (QFileInfo::exists(directory) && !QDir(directory).removeRecursively()) {
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "the site cache folder could not be removed");
    }
}

} // namespace ferrotune::indie
