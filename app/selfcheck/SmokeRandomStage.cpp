#include <app/selfcheck/SmokeStages.h>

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
#include <QTimer>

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

// When the main thread stood still, as a timer of the meter's own sees it:
// it asks to tick every 20 ms, and a gap of more than 50 ms between two of
// its ticks is a span of stillness from 20 ms after the first.
class MainThreadStillness {
public:
    MainThreadStillness() : last_(systemUptime())
    {
        timer_.setInterval(std::chrono::milliseconds(20));
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = systemUptime();
            if (const std::optional<Span> span = spanBefore(now)) {
                spans_.push_back(*span);
            }
            last_ = now;
        });
        timer_.start();
    }

    // The seconds of stillness between the two moments (system uptime),
    // counting a gap still open now.
    double within(double from, double to) const
    {
        double still = 0;
        const auto add = [&](const Span& span) {
            still += std::max(0.0, std::min(to, span.second) - std::max(from, span.first));
        };
        std::for_each(spans_.begin(), spans_.end(), add);
        if (const std::optional<Span> open = spanBefore(systemUptime())) {
            add(*open);
        }
        return still;
    }

private:
    using Span = std::pair<double, double>;

    std::optional<Span> spanBefore(double now) const
    {
        return now - last_ > 0.05 ? std::optional<Span>(Span{last_ + 0.02, now}) : std::nullopt;
    }

    QTimer timer_;
    double last_;
    std::vector<Span> spans_;
};

// A landing on a prepared target asks the catalogue nothing: from next to the
// selection of the song the reels landed on (stamped as the program made it)
// takes less than 2 s of the main thread's running time. The song's media
// is asked for only after that, so its answer is not part of the landing.
// Returns the landing's time.
double judgeLanding(const SmokeRun& run, bool prepared, double started, const MainThreadStillness& stillness)
{
    const std::optional<QString> song = selectedSongID(liveListening(run).state());
    const std::vector<double> selections = song ? selectionsSince(run, *song, started) : std::vector<double>{};
    const double selected =
        required(selections.empty() ? std::nullopt : std::optional<double>(selections.front()),
                 QStringLiteral("all catalogue random selects the song it lands on"));
    const double landing = selected - started;
    const double still = stillness.within(started, selected);
    if (prepared) {
        require(landing - still < 2.0, QStringLiteral("prepared random should not wait for catalogue network: ") +
                                           smoketrace::shortestDecimal(landing) + QStringLiteral("s"));
        if (still >= 0.1) {
            smokeLog(QStringLiteral("RANDOM landing judged without the ") + smoketrace::shortestDecimal(still) +
                     QStringLiteral("s the main thread stood still"));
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
    const double started = systemUptime();
    const MainThreadStillness stillness;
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
    const double landing = judgeLanding(*run, prepared, started, stillness);
    require(state.hasCollection(), QStringLiteral("all catalogue random needs a selected collection"));
    smokeLog(QStringLiteral("RANDOM all-catalogue issue=") + state.collections[std::size_t(state.collectionIndex)].id +
             QStringLiteral("; prepared=") + (prepared ? QStringLiteral("true") : QStringLiteral("false")) +
             QStringLiteral("; landing=") + smoketrace::shortestDecimal(landing) +
             QStringLiteral("s; pause aborts spinning safely"));
}

} // namespace ferrotune
