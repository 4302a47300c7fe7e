/*
 * Waits for the first catalogue load to end with at least three songs, then requires that nothing
 * plays and no grace is armed.
 */
#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/SmokeLog.h>
#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>

namespace ferrotune {

QCoro::Task<void> runLaunchCheck(SmokeRunPtr run)
{
    std::function<bool()> catalogue = [run] {
        const BrowsingState& state = liveListening(*run).state();
        // A load that ends with fewer songs keeps the wait going.
        return !state.isLoading && state.songs.size() >= 3;
    };
    QCoro::Task<void> wait = smokeWaitFor(run, QStringLiteral("initial catalogue"), 20, catalogue);
    co_await std::move(wait);

    const BrowsingState& state = liveListening(*run).state();
    require(!livePlayback(*run).isPlaying() && !state.grace.trackID, QStringLiteral("launch must not autoplay"));
}

} // namespace ferrotune
