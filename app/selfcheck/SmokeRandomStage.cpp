#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SmokeTrace.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/browsing/CatalogLoader.h>
#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/AppDelegate.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>

#include <QMetaObject>

#include <utility>

namespace ferrotune {
namespace {

std::array<WheelPicker*, 3> liveWheels(const SmokeRun& run)
{
    const PlayerWindowView& view = liveView(run);
    return {view.groupWheel(), view.collectionWheel(), view.songWheel()};
}

// None of the live wheels spins or holds its input.
bool wheelsAtRest(const SmokeRun& run)
{
    for (const WheelPicker* wheel : liveWheels(run)) {
        if (wheel->isSpinning() || wheel->inputLocked()) {
            return false;
        }
    }
    return true;
}

void sendCommand(const SmokeRun& run, const PlaybackCommand& command)
{
    liveApplication(run).sendPlaybackCommand(command);
}

// Nothing random runs, nothing plays and the reels are still.
bool stoppedAtRest(const SmokeRun& run)
{
    return !liveListening(run).state().isRandomizing && !livePlayback(run).isPlaying() && wheelsAtRest(run);
}

void scopeOnAllSongs(const SmokeRun& run)
{
    ListeningSession& listening = liveListening(run);
    listening.state().scope = ListeningScope::all;
    listening.updateControls();
}

// A pause right after next, and a pause in the middle of the reels' cascade,
// both leave nothing to land or play.
QCoro::Task<void> checkPauseAborts(SmokeRunPtr run)
{
    scopeOnAllSongs(*run);
    sendCommand(*run, PlaybackCommand::next());
    sendCommand(*run, PlaybackCommand::pause());
    require(stoppedAtRest(*run), QStringLiteral("pause cancels an in-flight random selection"));

    // The pause goes out on the event loop's first turn after a reel began
    // to spin, before any step of its motion: a wait that polled for the
    // spin could, on a stalled main thread, see it only after the reels
    // had landed.
    const std::optional<QString> before = currentSongID(*run);
    const auto paused = std::make_shared<bool>(false);
    const auto pauseOnSpin = [application = run->application, paused] {
        const bool first = !std::exchange(*paused, true);
        if (first && application) {
            QMetaObject::invokeMethod(
                application.data(), [application] { application->sendPlaybackCommand(PlaybackCommand::pause()); },
                Qt::QueuedConnection);
        }
    };
    for (WheelPicker* wheel : liveWheels(*run)) {
        wheel->onSpinStartedForTest = pauseOnSpin;
    }
    sendCommand(*run, PlaybackCommand::next());
    std::function<bool()> pausedDuringSpin = [run, paused] {
        return *paused && !liveListening(*run).state().isRandomizing;
    };
    QCoro::Task<void> started =
        smokeWaitFor(run, QStringLiteral("real random animation started"), 30, std::move(pausedDuringSpin));
    co_await std::move(started);
    for (WheelPicker* wheel : liveWheels(*run)) {
        wheel->onSpinStartedForTest = nullptr;
    }
    QCoro::Task<void> later = smokeSleep(run, 1.1);
    co_await std::move(later);
    require(stoppedAtRest(*run) && currentSongID(*run) == before,
            QStringLiteral("pause during a real cascade must prevent all later commits/playback"));
}

} // namespace

QCoro::Task<void> runAllCatalogueRandomStage(SmokeRunPtr run)
{
    QCoro::Task<void> aborts = checkPauseAborts(run);
    co_await std::move(aborts);

    const int playRenders = liveView(*run).playRenderCount();
    const int scopeRenders = liveView(*run).scopeRenderCount();
    const bool prepared = liveListening(*run).state().preparedRandom.count() > 0;
    const double started = systemUptime();
    sendCommand(*run, PlaybackCommand::next());
    std::function<bool()> landed = [run] {
        const Playback& playback = livePlayback(*run);
        return !liveListening(*run).state().isRandomizing && playback.wantsPlayback() && !playback.failure();
    };
    QCoro::Task<void> random = smokeWaitFor(run, QStringLiteral("all catalogue random"), 30, landed);
    co_await std::move(random);
    const double landing = systemUptime() - started;

    const PlayerWindowView& view = liveView(*run);
    require(view.playRenderCount() == playRenders + 1 && view.scopeRenderCount() == scopeRenders,
            QStringLiteral("random switch must not flash unrelated policy controls"));
    const BrowsingState& state = liveListening(*run).state();
    require(selectedSongID(state) == currentSongID(*run) &&
                view.songWheel()->values() == CatalogLoader::songLabels(state) &&
                view.collectionWheel()->values() == CatalogLoader::collectionLabels(state),
            QStringLiteral("all random lands with name-only wheels"));
    const QString seconds = smoketrace::shortestDecimal(landing);
    if (prepared) {
        require(landing < 2.0,
                QStringLiteral("prepared random should not wait for catalogue network: ") + seconds + QStringLiteral("s"));
    }
    require(state.hasCollection(), QStringLiteral("all catalogue random needs a selected collection"));
    smokeLog(QStringLiteral("RANDOM all-catalogue issue=") + state.collections[std::size_t(state.collectionIndex)].id +
             QStringLiteral("; prepared=") + (prepared ? QStringLiteral("true") : QStringLiteral("false")) +
             QStringLiteral("; landing=") + seconds + QStringLiteral("s; pause aborts spinning safely"));
}

} // namespace ferrotune
