#include <app/shell/ApplicationShutdown.h>

#include <initializer_list>

namespace ferrotune {
namespace {

void runEach(std::initializer_list<const std::function<void()>*> steps)
{
    for (const auto* step : steps) {
        if (*step) {
            (*step)();
        }
    }
}

} // namespace

ApplicationStartup::State runTermination(ApplicationStartup& gate, const ShutdownSteps& steps)
{
    const ApplicationStartup::State before = gate.stop();
    runEach({&steps.stopWelcomeAnimation, &steps.clearImportForm, &steps.dropImportDraft});
    if (before != ApplicationStartup::State::preparing && before != ApplicationStartup::State::ready) {
        return before;
    }
    runEach({&steps.cancelSourceTasks, &steps.shutdownSourceService, &steps.stopShortcuts,
             &steps.shutdownNowPlaying, &steps.cancelCatalogTasks, &steps.cancelPlaybackRequests,
             &steps.invalidatePreparedMetadata, &steps.pauseTransport, &steps.flushFavorites});
    return before;
}

} // namespace ferrotune
