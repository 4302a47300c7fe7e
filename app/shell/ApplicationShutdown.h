#pragma once

// The termination steps, in their order. The first four always run; the rest
// only when runtime preparation had begun (the gate was preparing or ready),
// so a program stopped before its first event-loop pass cancels nothing and
// writes nothing. Steps a feature does not have yet are left empty. Tasks are
// cancelled, not cleared.

#include <app/shell/ApplicationStartup.h>

#include <array>
#include <functional>

namespace ferrotune {

struct ShutdownSteps {
    // Always.
    std::function<void()> stopWelcomeAnimation;
    std::function<void()> clearImportForm;
    std::function<void()> dropImportDraft;
    // Only after runtime preparation had begun.
    std::function<void()> cancelSourceTasks;
    std::function<void()> shutdownSourceService;
    std::function<void()> stopShortcuts;
    std::function<void()> shutdownNowPlaying;
    std::function<void()> cancelCatalogTasks;
    std::function<void()> cancelPlaybackRequests;
    std::function<void()> invalidatePreparedMetadata;
    std::function<void()> pauseTransport;
    // Last, so a pending favourites write reaches the store before exit.
    std::function<void()> flushFavorites;
};

using ShutdownStep = std::function<void()> ShutdownSteps::*;

// The steps that always run, in their order.
inline constexpr std::array<ShutdownStep, 3> unconditionalShutdownSteps{
    &ShutdownSteps::stopWelcomeAnimation, &ShutdownSteps::clearImportForm, &ShutdownSteps::dropImportDraft};
// The steps that run only after runtime preparation had begun, in their order.
inline constexpr std::array<ShutdownStep, 9> preparedShutdownSteps{
    &ShutdownSteps::cancelSourceTasks,      &ShutdownSteps::shutdownSourceService,
    &ShutdownSteps::stopShortcuts,          &ShutdownSteps::shutdownNowPlaying,
    &ShutdownSteps::cancelCatalogTasks,     &ShutdownSteps::cancelPlaybackRequests,
    &ShutdownSteps::invalidatePreparedMetadata, &ShutdownSteps::pauseTransport,
    &ShutdownSteps::flushFavorites};

// Stops the gate and runs the steps that apply. Answers the gate's state
// before it was stopped.
ApplicationStartup::State runTermination(ApplicationStartup& gate, const ShutdownSteps& steps);

} // namespace ferrotune
