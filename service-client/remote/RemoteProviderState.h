#pragma once

// The state of one remote catalogue provider and the steps its operations are
// made of. Every step takes the state by shared pointer, so a load or request
// keeps it alive until it ends; background refreshes hold it weakly. All of it
// runs on the provider's thread; state is touched between awaits only. The
// connection's cache answers from memory at once and reads or writes a record
// of its file on a worker; an invalidation or a clear takes effect at once,
// and a store under a lease taken before it lands nowhere.

#include <runtime/async/Async.h>
#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogValues.h>
#include <runtime/support/Clock.h>
#include <runtime/async/SharedTask.h>
#include <service-client/cache/ClientMetadataCache.h>
#include <service-client/provider/ProviderService.h>
#include <service-protocol/messages/SourceMessages.h>

#include <QCoro/QCoroTask>

#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace ferrotune::remote {

// One shared load and the callers waiting for it.
template <typename T> struct Load {
    QUuid id;
    SharedTask<T> task;
    QSet<QUuid> waiters;
};

// The loads of one kind in progress, by what they load (a collection id; the
// directory's load is the one entry under the empty key).
template <typename T> class LoadTable {
public:
    Load<T>* find(const QString& key)
    {
        const auto found = loads_.find(key);
        return found == loads_.end() ? nullptr : &found->second;
    }

    Load<T>& insert(const QString& key, SharedTask<T> task)
    {
        return loads_.insert_or_assign(key, Load<T>{QUuid::createUuid(), std::move(task), {}}).first->second;
    }

    // Removes the waiter from the load with that id. A load with another id
    // was put in after the table was emptied and is left alone. The last
    // waiter to leave ends the load: a running one is cancelled.
    void release(const QString& key, const QUuid& waiter, const QUuid& loadID)
    {
        const auto found = loads_.find(key);
        if (found == loads_.end() || found->second.id != loadID) {
            return;
        }
        found->second.waiters.remove(waiter);
        if (found->second.waiters.isEmpty()) {
            const SharedTask<T> task = found->second.task;
            loads_.erase(found);
            task.cancel();
        }
    }

    void cancelAll()
    {
        const auto loads = std::exchange(loads_, {});
        for (const auto& [key, load] : loads) {
            load.task.cancel();
        }
    }

    std::int64_t size() const { return std::int64_t(loads_.size()); }

private:
    std::map<QString, Load<T>> loads_;
};

struct ProviderState {
    ProviderState(ProviderDescriptor descriptor, std::shared_ptr<ProviderService> service, Clock& clock)
        : descriptor(std::move(descriptor)), service(std::move(service)), owner(QUuid::createUuid()), clock(clock)
    {
    }

    const ProviderDescriptor descriptor;
    const std::shared_ptr<ProviderService> service;
    // Sent as the owner of every request of this provider.
    const QUuid owner;
    Clock& clock;
    // The epoch: work begun under an older value delivers nothing.
    std::uint64_t generation = 0;
    std::optional<CatalogDirectory> directorySnapshot;
    LoadTable<CatalogDirectory> directoryLoads;
    LoadTable<std::vector<Song>> songLoads;
    // Background refreshes by the entry key of what they refresh.
    std::map<QString, SharedTask<void>> refreshes;
    // The requests in flight.
    std::map<QUuid, SharedTask<SourcePayload>> requests;

    ClientMetadataCache& cache() const { return service->cache(); }
    bool isClosed() const { return service->lifecycle()->isClosed(); }

    // Fails with CancellationError when stop was requested or the epoch has
    // moved on, and with unavailable when the service was shut down.
    void ensure(std::uint64_t epoch, const std::stop_token& stop) const;
    // Advances the epoch and cancels and forgets every load, refresh and
    // request. The directory snapshot stays.
    void cancelWork();
};

using StatePtr = std::shared_ptr<ProviderState>;

// Every request of the provider: at most RemoteCatalogProvider's
// maximumRequests in flight, the next refused as rejected busy.
QCoro::Task<SourcePayload> perform(StatePtr state, SourceOperation operation, std::stop_token stop);

QCoro::Task<CatalogDirectory> directory(StatePtr state, std::stop_token stop);
QCoro::Task<std::vector<Song>> songs(StatePtr state, CatalogCollection collection, std::stop_token stop);

} // namespace ferrotune::remote
