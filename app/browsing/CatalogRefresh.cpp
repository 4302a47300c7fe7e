/*
 * Resets the listening rules at once and then runs a task that renews the provider, clears the
 * library's caches and reloads the groups. The steps depend on each other: a provider must be
 * activated before the clearing, and the groups are asked for only after both have succeeded. The
 * context is locked anew after the waits, so a destroyed owner ends the task. Errors from the
 * manifest, the activation and the clearing meet in one place after the try block.
 */
#include <app/browsing/CatalogRefresh.h>

#include <app/browsing/Logging.h>
#include <app/browsing/PlayerProjection.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/service/LibraryService.h>
#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>

namespace ferrotune {

struct CatalogRefresh::Context {
    explicit Context(Sources sources) : s(std::move(sources)) {}
    Sources s;
    TaskHandle task;
};

CatalogRefresh::CatalogRefresh(Sources sources) : context_(std::make_shared<Context>(std::move(sources))) {}

CatalogRefresh::~CatalogRefresh() = default;

bool CatalogRefresh::isRunning() const
{
    return context_->task.isRunning();
}

void CatalogRefresh::cancel()
{
    context_->task.cancel();
}

void CatalogRefresh::refreshCatalog()
{
    auto& context = *context_;
    auto& state = context.s.state;
    // Loading and random moves write the same state, so a refresh does not start in the middle of
    // one.
    if (!context.s.catalog.isConfigured() || state.isLoading || state.isRandomizing) {
        return;
    }
    // From here to the task start everything is synchronous and is not rolled back: a refresh that
    // later fails or is cancelled still leaves the lock, exclusions and retry cleared.
    links::call(context.s.links.cancelAutomaticSelection);
    state.retryPlaybackRequest = nullptr;
    state.playbackLock.clear();
    state.playbackExclusions.clear();
    for (WheelPicker* wheel :
         {context.s.view.groupWheel(), context.s.view.collectionWheel(), context.s.view.songWheel()}) {
        // The range locks on the reels mirror the playback lock cleared above and would otherwise
        // still confine them.
        wheel->setRangeLocked(false);
    }
    links::call(context.s.links.updateExclusionStyles);
    // Asked on each refresh, because a source connection may have come or gone since the last one.
    // An empty result skips the manifest step.
    const SourceRefresh source = context.s.sourceRefresh ? context.s.sourceRefresh() : SourceRefresh{};
    const std::weak_ptr<Context> weak = context_;
    context.task.start([weak, source](std::stop_token stop) { return refresh(weak, source, std::move(stop)); });
}

// The source is taken by value, so the callable lives in the coroutine frame for as long as the
// task it returned may need it.
QCoro::Task<void> CatalogRefresh::refresh(std::weak_ptr<Context> weak, SourceRefresh source, std::stop_token stop)
{
    LibraryService* catalog = nullptr;
    if (const auto context = weak.lock()) {
        links::call(context->s.links.invalidatePreparedMetadata);
        catalog = &context->s.catalog;
    } else {
        co_return;
    }
    std::exception_ptr failure;
    try {
        if (source) {
            auto manifest = source(stop);
            const std::optional<SelectedProvider> selected = co_await std::move(manifest);
            // The source may finish normally despite a stop request; this keeps a cancelled
            // refresh from activating a provider.
            throwIfCancelled(stop);
            const auto context = weak.lock();
            if (!context) {
                co_return;
            }
            activateRefreshed(*context, selected);
        }
        auto clearing = catalog->clearCache(stop);
        co_await std::move(clearing);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto context = weak.lock();
    if (!context || stop.stop_requested() || (failure && isCancellation(failure))) {
        co_return;
    }
    if (failure) {
        qCWarning(lcAppBrowsing) << "the catalogue refresh failed:" << errorDescription(failure);
        context->s.projection.showFailure(failure);
        co_return;
    }
    links::call(context->s.links.loadGroups);
}

void CatalogRefresh::activateRefreshed(Context& context, const std::optional<SelectedProvider>& selected)
{
    LibraryService& catalog = context.s.catalog;
    // Equal descriptors keep the present provider object. A provider dropped from the manifest has
    // no descriptor, which compares unequal to the active one, so the code goes on and activates
    // whatever make returns, or null.
    if (!selected || selected->descriptor == std::optional<ProviderDescriptor>(catalog.descriptor())) {
        return;
    }
    qCInfo(lcAppBrowsing) << "the refreshed manifest describes the selected provider anew:"
                          << (selected->descriptor ? selected->descriptor->id : QStringLiteral("(gone)"));
    const PlayerLinks& links = context.s.links;
    // Metadata warmed while the manifest was on its way belongs to the old
    // provider object.
    links::call(links.invalidatePreparedMetadata);
    catalog.activate(selected->make ? selected->make() : nullptr);
    links::call(links.updateSourceLabels);
    links::call(links.updateControls);
}

} // namespace ferrotune
