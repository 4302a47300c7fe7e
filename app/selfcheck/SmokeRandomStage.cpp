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

#include <algorithm>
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

// Each reel holds the titles of its column and has drawn the selected row
// of that column at its centre.
bool reelsShowState(const SmokeRun& run)
{
    const BrowsingState& state = liveListening(run).state();
    const PlayerWindowView& view = liveView(run);
    QStringList groupTitles;
    for (const CatalogGroup& group : state.groups) {
        groupTitles.append(group.title);
    }
    const auto shows = [](const WheelPicker& wheel, const QStringList& titles, std::int64_t selected) {
        return wheel.values() == titles && paintsRowAtCentre(wheel, selected);
    };
    return shows(*view.groupWheel(), groupTitles, state.groupIndex) &&
           shows(*view.collectionWheel(), CatalogLoader::collectionLabels(state), state.collectionIndex) &&
           shows(*view.songWheel(), CatalogLoader::songLabels(state), state.songIndex);
}

// What the pause of a running cascade left, read on the same turn of the
// event loop as the pause itself, before any timer of the reels could run.
struct PauseDuringSpin {
    bool sent = false;
    bool done = false;
    // No random move, nothing playing, and every reel at rest, unlocked.
    bool still = false;
    bool showsState = false;
};

// Sends a pause and reads at once what it left.
void pauseAndLook(const SmokeRun& run, PauseDuringSpin& seen)
{
    sendCommand(run, PlaybackCommand::pause());
    seen.done = true;
    const std::array<WheelPicker*, 3> wheels = liveWheels(run);
    seen.still = stoppedAtRest(run) &&
                 std::all_of(wheels.begin(), wheels.end(), [](const WheelPicker* wheel) { return wheel->isAtRest(); });
    seen.showsState = reelsShowState(run);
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
    // had landed. The reels are read at once after it, for the same reason:
    // a reel the pause left rolling would have landed by a later look.
    const std::optional<QString> before = currentSongID(*run);
    const auto seen = std::make_shared<PauseDuringSpin>();
    const auto pauseOnSpin = [weak = std::weak_ptr<SmokeRun>(run), seen] {
        const SmokeRunPtr run = weak.lock();
        if (std::exchange(seen->sent, true) || !run || !run->application) {
            return;
        }
        QMetaObject::invokeMethod(
            run->application.data(),
            [weak, seen] {
                try {
                    if (const SmokeRunPtr run = weak.lock()) {
                        pauseAndLook(*run, *seen);
                    }
                } catch (...) {
                    // The run was stopped or the player is gone: the wait
                    // ends, and the chain with its next look.
                    seen->done = true;
                }
            },
            Qt::QueuedConnection);
    };
    for (WheelPicker* wheel : liveWheels(*run)) {
        wheel->onSpinStartedForTest = pauseOnSpin;
    }
    sendCommand(*run, PlaybackCommand::next());
    std::function<bool()> pausedDuringSpin = [seen] { return seen->done; };
    QCoro::Task<void> started =
        smokeWaitFor(run, QStringLiteral("real random animation started"), 30, std::move(pausedDuringSpin));
    co_await std::move(started);
    for (WheelPicker* wheel : liveWheels(*run)) {
        wheel->onSpinStartedForTest = nullptr;
    }
    require(seen->still && seen->showsState,
            QStringLiteral("pause during a real cascade must stop every reel at once on the current selection"));
    QCoro::Task<void> later = smokeSleep(run, 1.1);
    co_await std::move(later);
    require(stoppedAtRest(*run) && currentSongID(*run) == before && reelsShowState(*run),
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
