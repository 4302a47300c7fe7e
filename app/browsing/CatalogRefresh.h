#pragma once

// Reads the active provider's catalogue again from the source instead of the
// caches: drops every automatic selection and the retry, lifts the lock and
// clears the exclusions at once, then (in a task) refreshes the source's
// manifest when a connection exists, activates the selected provider afresh
// when the manifest describes it otherwise than the active one (none when
// the manifest dropped it, which the cache clearing then reports), empties
// the library's caches and loads the groups again. The activation does not
// wait for the reels or loads to come to rest. A newer refresh replaces a
// running one; a cancelled one shows nothing and loads nothing.
//
// Main thread only. The task holds the feature's state weakly.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/PlayerLinks.h>
#include <core/catalog/CatalogProvider.h>
#include <runtime/async/Async.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace ferrotune {

class LibraryService;
class PlayerProjection;
class PlayerWindowView;

class CatalogRefresh {
public:
    // The selected provider as the source's registry lists it once the
    // manifest was installed.
    struct SelectedProvider {
        // None when the registry no longer lists it.
        std::optional<ProviderDescriptor> descriptor;
        // A fresh provider of the selected id (null when not listed).
        std::function<std::shared_ptr<CatalogProvider>()> make;
    };
    // Fetches the manifest afresh and installs it into the registry, leaving
    // the activation to the refresh; answers the selected provider (none when
    // no provider is selected). Absent without a source connection.
    using SourceRefresh = std::function<QCoro::Task<std::optional<SelectedProvider>>(std::stop_token stop)>;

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
    // Activates the selected provider afresh when the registry describes it
    // otherwise than the active one.
    static void activateRefreshed(Context& context, const std::optional<SelectedProvider>& selected);

    std::shared_ptr<Context> context_;
};

} // namespace ferrotune
