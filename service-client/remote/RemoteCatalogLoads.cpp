// The provider's two catalogue operations: the directory and the songs of a
// collection. Both share one load among concurrent callers, answer from the
// cache when it holds the value (a stale one at once, refreshed in the
// background), and otherwise fetch, validate and store under the lease taken
// before the fetch.

#include "RemoteProviderState.h"

#include <runtime/async/Cancellation.h>
#include <runtime/async/WorkPool.h>
#include <runtime/errors/ErrorDescription.h>
#include <service-client/remote/Logging.h>
#include <service-client/remote/RemoteCatalogProvider.h>
#include <service-protocol/validation/SourceMetadataValidation.h>
#include <service-protocol/errors/SourceServiceError.h>
#include <service-protocol/messages/SourceServiceProtocol.h>

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <exception>

namespace ferrotune::remote {

namespace {

using Songs = std::vector<Song>;
using Limits = SourceMetadataValidation;

template <typename T> using Fetch = std::function<QCoro::Task<T>(StatePtr, std::stop_token)>;

const QString kDirectoryKey = QString(); // the directory's load has the empty key

[[noreturn]] void invalidResponse()
{
    throw SourceServiceError::invalidResponse();
}

bool bytesWithin(const QString& text, std::int64_t minimum, std::int64_t maximum)
{
    const std::int64_t length = utf8Length(text);
    return length >= minimum && length <= maximum;
}

// The value a cache record holds, when it is of type T.
const CatalogDirectory* cachedContent(const ClientCacheValue& value, const CatalogDirectory*)
{
    const auto* content = value.get<ClientCacheValue::Directory>();
    return content ? &content->directory : nullptr;
}

const Songs* cachedContent(const ClientCacheValue& value, const Songs*)
{
    const auto* content = value.get<ClientCacheValue::Songs>();
    return content ? &content->songs : nullptr;
}

ClientCacheValue cacheValue(const CatalogDirectory& directory)
{
    return ClientCacheValue::directory(directory);
}

ClientCacheValue cacheValue(const Songs& songs)
{
    return ClientCacheValue::songs(songs);
}

template <typename T> LoadTable<T>& loadsOf(ProviderState& state);

template <> LoadTable<CatalogDirectory>& loadsOf(ProviderState& state)
{
    return state.directoryLoads;
}

template <> LoadTable<Songs>& loadsOf(ProviderState& state)
{
    return state.songLoads;
}

// One background refresh: fetch, and store to the file only under the lease
// of the lookup that found the stale value. Failures are dropped. It holds
// the provider only while it runs.
template <typename T>
QCoro::Task<void> runRefresh(std::weak_ptr<ProviderState> weak, ClientCacheKey key, std::uint64_t lease,
                             std::uint64_t epoch, Fetch<T> fetch, std::stop_token stop)
{
    const StatePtr state = weak.lock();
    if (!state) {
        co_return;
    }
    try {
        const T fetched = co_await fetch(state, stop);
        state->ensure(epoch, stop);
        co_await ClientMetadataCache::storeInBackground(state->service->sharedCache(), cacheValue(fetched), key, lease,
                                                        false, stop);
    } catch (...) {
        // Best effort: the stale value goes on being answered.
        const std::exception_ptr error = std::current_exception();
        if (!isCancellation(error)) {
            qCInfo(lcServiceClientRemote) << "background refresh of" << key.name << "failed:" << errorLogText(error);
        }
    }
    // After a cancelWork() the table was emptied and may hold a newer
    // refresh of the same key.
    if (state->generation == epoch) {
        state->refreshes.erase(key.entryKey());
    }
}

// Starts a background refresh unless one runs for the key or the limit is
// reached.
template <typename T>
void refresh(const StatePtr& state, const ClientCacheKey& key, std::uint64_t lease, std::uint64_t epoch,
             const Fetch<T>& fetch)
{
    const QString entryKey = key.entryKey();
    if (state->refreshes.contains(entryKey) ||
        std::int64_t(state->refreshes.size()) >= RemoteCatalogProvider::maximumRefreshes) {
        return;
    }
    auto run = [weak = std::weak_ptr<ProviderState>(state), key, lease, epoch, fetch](std::stop_token stop) {
        return runRefresh<T>(weak, key, lease, epoch, fetch, std::move(stop));
    };
    const SharedTask<void> task = SharedTask<void>::start(std::move(run));
    if (!task.isFinished()) {
        state->refreshes.insert_or_assign(entryKey, task);
    }
}

// The body of a shared load: the cache first, else the service. A large
// record is read and written on a worker.
template <typename T>
QCoro::Task<T> loadCached(StatePtr state, ClientCacheKey key, std::uint64_t epoch, Fetch<T> fetch, std::stop_token stop)
{
    const ClientCacheLookup lookup = co_await ClientMetadataCache::lookupInBackground(state->service->sharedCache(), key);
    state->ensure(epoch, stop);
    if (lookup.record) {
        if (const T* cached = cachedContent(lookup.record->value, static_cast<const T*>(nullptr))) {
            if (lookup.isStale) {
                refresh<T>(state, key, lookup.lease, epoch, fetch);
            }
            co_return T(*cached);
        }
    }
    const T fetched = co_await fetch(state, stop);
    state->ensure(epoch, stop);
    co_await ClientMetadataCache::storeInBackground(state->service->sharedCache(), cacheValue(fetched), key,
                                                    lookup.lease, true, stop);
    state->ensure(epoch, stop);
    co_return T(fetched);
}

// Joins the load under loadKey, starting it when there is none, and waits
// for it. A caller that is cancelled leaves alone; the last to leave ends the
// load.
template <typename T>
QCoro::Task<T> joinLoad(StatePtr state, QString loadKey, ClientCacheKey cacheKey, Fetch<T> fetch,
                        std::optional<std::int64_t> limit, std::stop_token stop)
{
    const QUuid waiter = QUuid::createUuid();
    const std::uint64_t epoch = state->generation;
    LoadTable<T>& loads = loadsOf<T>(*state);
    Load<T>* load = loads.find(loadKey);
    if (!load) {
        if (limit && loads.size() >= *limit) {
            throw SourceServiceError::rejected(SourceFailure::busy);
        }
        auto run = [state, cacheKey, epoch, fetch](std::stop_token loadStop) {
            return loadCached<T>(state, cacheKey, epoch, fetch, std::move(loadStop));
        };
        load = &loads.insert(loadKey, SharedTask<T>::start(std::move(run)));
    }
    load->waiters.insert(waiter);
    const QUuid loadID = load->id;
    const SharedTask<T> task = load->task;

    std::optional<T> result;
    std::exception_ptr failure;
    try {
        result.emplace(co_await waitForSharedTask(task, stop));
        state->ensure(epoch, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    loadsOf<T>(*state).release(loadKey, waiter, loadID);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return T(*result);
}

QCoro::Task<CatalogDirectory> fetchDirectory(StatePtr state, std::stop_token stop)
{
    const SourceOperation operation = SourceOperation::directory();
    const SourcePayload payload = co_await perform(state, operation, stop);
    const auto* answered = payload.get<SourcePayload::Directory>();
    if (!answered) {
        invalidResponse();
    }
    // A large directory takes a while to check: a worker does it.
    auto check = [directory = answered->directory]() -> std::exception_ptr {
        try {
            Limits::directory(directory);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    };
    QFuture<std::exception_ptr> checking = QtConcurrent::run(&workPool(), std::move(check));
    if (const std::exception_ptr failure = co_await checking) {
        std::rethrow_exception(failure);
    }
    throwIfCancelled(stop);
    co_return CatalogDirectory(answered->directory);
}

bool acceptableSongs(const Songs& songs, const ProviderDescriptor& descriptor)
{
    return Limits::songs(songs, descriptor) &&
           std::all_of(songs.begin(), songs.end(), &ClientMetadataValidation::mediaReference);
}

// One listing of the collection under one revision, page by page.
QCoro::Task<Songs> fetchSongSnapshot(StatePtr state, CatalogCollection collection, std::stop_token stop)
{
    Songs received;
    bool firstPage = true;
    std::int64_t expectedTotal = 0;
    std::optional<QString> revision;
    for (;;) {
        const auto offset = std::int64_t(received.size());
        const SourceOperation operation = SourceOperation::songPage(
            SourceSongPageQuery{collection, offset, RemoteCatalogProvider::songPageLimit, revision});
        const SourcePayload payload = co_await perform(state, operation, stop);
        const auto* answered = payload.get<SourcePayload::SongPage>();
        if (!answered) {
            invalidResponse();
        }
        const SourceSongPage& page = answered->page;
        const auto count = std::int64_t(page.items.size());
        if (page.offset != offset || page.total < 0 || page.total > Limits::maximumSongs ||
            !bytesWithin(page.revision, 1, Limits::maximumRevisionBytes) ||
            count > RemoteCatalogProvider::songPageLimit || page.total < page.offset ||
            page.total - page.offset < count || (count == 0 && (page.offset != 0 || page.total != 0))) {
            invalidResponse();
        }
        if (revision && page.revision != *revision) {
            throw SourceServiceError::rejected(SourceFailure::snapshotChanged);
        }
        if ((!firstPage && page.total != expectedTotal) || !acceptableSongs(page.items, state->descriptor)) {
            invalidResponse();
        }
        received.insert(received.end(), page.items.begin(), page.items.end());
        if (std::int64_t(received.size()) == page.total) {
            // Identities must also be unique across pages.
            if (!acceptableSongs(received, state->descriptor)) {
                invalidResponse();
            }
            co_return received;
        }
        expectedTotal = page.total;
        revision = page.revision;
        firstPage = false;
    }
}

// A listing whose revision changed is started afresh once.
QCoro::Task<Songs> fetchSongs(StatePtr state, CatalogCollection collection, std::stop_token stop)
{
    try {
        co_return co_await fetchSongSnapshot(state, collection, stop);
    } catch (const SourceServiceError& error) {
        if (error != SourceServiceError::rejected(SourceFailure::snapshotChanged)) {
            throw;
        }
        qCDebug(lcServiceClientRemote) << "song list of" << collection.id << "changed while paging; listing again";
    }
    co_return co_await fetchSongSnapshot(state, collection, stop);
}

void checkOpen(const ProviderState& state, const std::stop_token& stop)
{
    throwIfCancelled(stop);
    if (state.isClosed()) {
        throw SourceServiceError::unavailable();
    }
}

} // namespace

QCoro::Task<CatalogDirectory> directory(StatePtr state, std::stop_token stop)
{
    checkOpen(*state, stop);
    if (state->directorySnapshot) {
        co_return CatalogDirectory(*state->directorySnapshot);
    }
    const ClientCacheKey key = ClientCacheKey::provider(state->descriptor, QStringLiteral("directory"));
    const Fetch<CatalogDirectory> fetch = fetchDirectory;
    const CatalogDirectory loaded =
        co_await joinLoad<CatalogDirectory>(state, kDirectoryKey, key, fetch, std::nullopt, stop);
    // joinLoad has checked the epoch after the load: nothing awaited since.
    state->directorySnapshot = loaded;
    co_return CatalogDirectory(loaded);
}

QCoro::Task<Songs> songs(StatePtr state, CatalogCollection collection, std::stop_token stop)
{
    checkOpen(*state, stop);
    if (!bytesWithin(collection.id, 1, Limits::maximumCollectionIDBytes) ||
        utf8Length(collection.title) > Limits::maximumCollectionTitleBytes ||
        (collection.artworkURL && utf8Length(*collection.artworkURL) > Limits::maximumArtworkURLBytes)) {
        invalidResponse();
    }
    const ClientCacheKey key = ClientCacheKey::provider(state->descriptor, QStringLiteral("songs:") + collection.id);
    const Fetch<Songs> fetch = [collection](StatePtr fetchState, std::stop_token fetchStop) {
        return fetchSongs(std::move(fetchState), collection, std::move(fetchStop));
    };
    co_return co_await joinLoad<Songs>(state, collection.id, key, fetch, RemoteCatalogProvider::maximumSongLoads, stop);
}

} // namespace ferrotune::remote
