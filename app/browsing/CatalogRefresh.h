#pragma once

// Reads the active provider's catalogue again from the source instead of the
// caches: drops every automatic selection and the retry, lifts the lock and
// clears the exclusions at once, then (in a task) refreshes the source's
// manifest when a connection exists, empties the library's caches and loads
// the groups again. A newer refresh replaces a running one; a cancelled one
// shows nothing and loads nothing.
//
// Main thread only. The task holds the feature's state weakly.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/PlayerLinks.h>
#include <runtime/async/Async.h>

#include <functional>
#include <memory>
#include <stop_token>

namespace ferrotune {

class LibraryService;
class PlayerProjection;
class PlayerWindowView;

class CatalogRefresh {
public:
    // Fetches the manifest afresh and installs it (provider rebuilt when its
    // descriptor changed); absent without a source connection.
    using SourceRefresh = std::function<QCoro::Task<void>(std::stop_token stop)>;

    struct Sources {
        BrowsingState& state;
        LibraryService& catalog;
        PlayerWindowView& view;
        PlayerProjection& projection;
        const PlayerLinks& links;
        std::function<SourceRefresh()> sourceRefresh;
    };

    explicit CatalogRefresh(Sources sources);
    ~CatalogRefresh();

    // Ignored unless a provider is active and nothing loads or randomises.
    void refreshCatalog();
    bool isRunning() const;
    void cancel();

private:
    struct Context;
    static QCoro::Task<void> refresh(std::weak_ptr<Context> weak, SourceRefresh source, std::stop_token stop);

    std::shared_ptr<Context> context_;
};

} // namespace ferrotune
