#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/MainThreadWait.h>
#include <app/selfcheck/SelfCheckRunner.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SmokeTrace.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/browsing/CatalogLoader.h>
#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/listening/MetadataWarming.h>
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

// The program fills its pool of random targets made ahead when something
// near changes while it is idle (a load, a landed move, a lock) or once a
// song has played steadily for five seconds. The strategy edits of the
// favourites stage emptied the pool while a song had played for less than
// that, and no such moment has come since, so the pool is empty here. The
// program is idle now (nothing plays, moves or loads): the stage asks it for
// the targets as a load would, again at each poll until they are there, so a
// moment that is not idle only delays them.
QCoro::Task<void> fillRandomPool(SmokeRunPtr run)
{
    std::function<bool()> full = [run] {
        ListeningSession& listening = liveListening(*run);
        listening.warming().prepareMetadata();
        const PreparedRandomPool& pool = listening.state().preparedRandom;
        return std::int64_t(pool.count()) >= pool.capacity();
    };
    QCoro::Task<void> prepared = smokeWaitFor(run, QStringLiteral("random targets prepared ahead"), 30, full);
    co_await std::move(prepared);
}

// A landing on a prepared target asks the catalogue nothing: from next to the
// selection of the song the reels landed on (stamped as the program made it)
// takes less than 2 s, less what the machine took from the main thread
// meanwhile (its wait for a processor, read at next and in the selection's
// stamp). Time the program spent itself, computing, blocking or asleep, is
// never taken off. The song's media is asked for only after the selection,
// so its answer is not part of the landing. Returns the landing's time.
double judgeLanding(const SmokeRun& run, bool prepared, const MainThreadReading& started)
{
    const std::optional<QString> song = selectedSongID(liveListening(run).state());
    const std::vector<MainThreadReading> selections =
        song ? SelfCheckRunner::of(liveApplication(run))->selectionReadingsOf(*song, started.uptime)
             : std::vector<MainThreadReading>{};
    const MainThreadReading selected =
        required(selections.empty() ? std::nullopt : std::optional<MainThreadReading>(selections.front()),
                 QStringLiteral("all catalogue random selects the song it lands on"));
    const double landing = selected.uptime - started.uptime;
    if (prepared) {
        constexpr double limit = 2.0;
        const StallVerdict verdict = judgeSpan(landing, limit, started, selected);
        require(verdict.kind != StallVerdict::Kind::programsOwn,
                QStringLiteral("prepared random should not wait for catalogue network: ") +
                    smoketrace::shortestDecimal(landing) + QStringLiteral("s") +
                    (verdict.over() ? verdict.waitText() : QString()));
        if (verdict.kind == StallVerdict::Kind::forgiven) {
            smokeLog(QStringLiteral("RANDOM landing judged without the ") +
                     smoketrace::shortestDecimal(verdict.waited) +
                     QStringLiteral("s the main thread waited for a processor"));
        }
    }
    return landing;
}

} // namespace

QCoro::Task<void> runAllCatalogueRandomStage(SmokeRunPtr run)
{
    QCoro::Task<void> aborts = checkPauseAborts(run);
    co_await std::move(aborts);
    QCoro::Task<void> pool = fillRandomPool(run);
    co_await std::move(pool);

    const int playRenders = liveView(*run).playRenderCount();
    const int scopeRenders = liveView(*run).scopeRenderCount();
    const bool prepared = liveListening(*run).state().preparedRandom.count() > 0;
    const MainThreadReading started = readMainThread();
    sendCommand(*run, PlaybackCommand::next());
    std::function<bool()> landed = [run] {
        const Playback& playback = livePlayback(*run);
        return !liveListening(*run).state().isRandomizing && playback.wantsPlayback() && !playback.failure();
    };
    QCoro::Task<void> random = smokeWaitFor(run, QStringLiteral("all catalogue random"), 30, landed);
    co_await std::move(random);

    const PlayerWindowView& view = liveView(*run);
    require(view.playRenderCount() == playRenders + 1 && view.scopeRenderCount() == scopeRenders,
            QStringLiteral("random switch must not flash unrelated policy controls"));
    const BrowsingState& state = liveListening(*run).state();
    require(selectedSongID(state) == currentSongID(*run) &&
                view.songWheel()->values() == CatalogLoader::songLabels(state) &&
                view.collectionWheel()->values() == CatalogLoader::collectionLabels(state),
            QStringLiteral("all random lands with name-only wheels"));
    const double landing = judgeLanding(*run, prepared, started);
    require(state.hasCollection(), QStringLiteral("all catalogue random needs a selected collection"));
    smokeLog(QStringLiteral("RANDOM all-catalogue issue=") + state.collections[std::size_t(state.collectionIndex)].id +
             QStringLiteral("; prepared=") + (prepared ? QStringLiteral("true") : QStringLiteral("false")) +
             QStringLiteral("; landing=") + smoketrace::shortestDecimal(landing) +
             QStringLiteral("s; pause aborts spinning safely"));
}

} // namespace ferrotune
