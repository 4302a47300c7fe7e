#pragma once

// Next and previous: the listening rules frozen when a move starts, the task
// that asks the navigator for a plan (or takes the plan prepared while the
// song played) and hands it to the reels, its serial, the 15-second watchdog
// of a random move, cancellation and the failure texts. At most one
// navigation runs: starting one cancels the one before, and every
// cancellation moves the serial, which silences older tasks when they
// resume. A result counts only while its serial is current and the
// listening rules it was decided under still hold.
//
// Main thread only. The task and the watchdog hold the feature's state
// weakly.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <app/engine/EngineTimer.h>
#include <core/playback/PlaybackNavigation.h>
#include <core/playback/PlaybackTiming.h>
#include <runtime/async/Async.h>
#include <runtime/support/Clock.h>

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ferrotune {

class LibraryService;
class Playback;
class PlaybackNavigator;
class PlaybackRequestCoordinator;
class PlayerWindowView;
class RandomSource;

class ListeningNavigation {
public:
    static constexpr double watchdogDelay = 15;

    struct Sources {
        BrowsingState& state;
        const LibraryService& catalog;
        Playback& playback;
        PlaybackRequestCoordinator& requests;
        PlayerWindowView& view;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        PlaybackNavigator& navigator;
        Clock& clock;
        Scheduler& scheduler;
        // The command path's report of a refusal.
        std::function<void(PlaybackCommandRejection rejection, bool automatic)> reportUnavailable;
        // The plan prepared while the song played, if it may be used.
        std::function<std::optional<PlaybackNavigationPlan>(const PlaybackNavigation&)> takeNextAudioPlan;
        // Hands a plan to the reels.
        std::function<void(const PlaybackNavigationPlan& plan, const PlaybackNavigationContext& context,
                           const PlaybackTransitionTiming& timing)>
            applyPlan;
        // Ends a random move that ran too long.
        std::function<void()> failRandom;
        // Puts the reels back onto the model after a random move was undone.
        std::function<void()> showModelOnWheels;
        // The date the prepared random selections are judged at.
        std::function<QDateTime()> now;
        // Draws among prepared selections (the system's when unset).
        RandomSource* random = nullptr;
    };

    explicit ListeningNavigation(Sources sources);
    ~ListeningNavigation();

    void startNavigation(const PlaybackNavigation& navigation);
    void cancelNavigation(bool preserveEndedIntent);
    bool navigationPolicyMatches(const PlaybackNavigationContext& context) const;
    bool hasNavigationTask() const;
    std::uint64_t navigationSerial() const;
    // The random move's watchdog is no longer needed.
    void stopWatchdog();
    bool isWatchdogArmed() const;

private:
    struct Context;
    struct Task {
        std::uint64_t serial = 0;
        std::optional<PlaybackNavigationPlan> plan;
        PlaybackNavigation navigation = PlaybackNavigation::previous();
        PlaybackNavigationContext context;
        std::optional<LibrarySelection> preparedRandom;
        double started = 0;
    };
    static QCoro::Task<void> run(std::weak_ptr<Context> weak, Task task, std::stop_token stop);
    static void planFailed(Context& context, const Task& task, const std::exception_ptr& error);
    static void selectionError(Context& context, bool automatic, const PlaybackCommand& retry);
    void beginRandomMove();

    std::shared_ptr<Context> context_;
};

} // namespace ferrotune
