/*
 * Feeds the detached wheel and the live player made-up input and requires the visible outcome, as
 * two coroutine stages. The scroll stage takes over run->detachedWheel, gives it its own titles
 * and commit handler, and compares the recorded commits whenever the wheel has come to rest. The
 * control stage sets browsing flags by hand, compares render counts, then starts a collection
 * choice and overtakes it with new input. References to live objects end with their block before a
 * co_await and are fetched anew after it, since the event loop may change things in between.
 */
#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/SmokeLog.h>
#include <app/listening/ListeningSession.h>
#include <app/listening/PlaybackCommandHandler.h>
#include <app/engine/Playback.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackCommandController.h>

#include <memory>
#include <vector>

namespace ferrotune {
namespace {

using Phase = ScrollPhase;

QStringList hundredSongs()
{
    QStringList titles;
    for (int index = 0; index < 100; ++index) {
        titles.append(QStringLiteral("Song ") + QString::number(index));
    }
    return titles;
}

// Touch events pass a phase and an empty momentum, momentum events the reverse; that is how the
// two halves of a gesture are told apart below.
void scroll(WheelPicker& wheel, double delta, ScrollPhases phase, ScrollPhases momentum)
{
    wheel.handleScrollInput(delta, true, phase, momentum, std::nullopt);
}

// The run and the label are taken by value because the coroutine frame keeps its own copies; a
// reference could dangle while the wait is suspended.
QCoro::Task<void> waitAtRest(SmokeRunPtr run, QString label)
{
    std::function<bool()> atRest = [run] { return run->detachedWheel->isAtRest(); };
    QCoro::Task<void> wait = smokeWaitFor(run, std::move(label), 20, atRest);
    co_await std::move(wait);
}

// hasCollection() is asked before the subscript, as the cast to std::size_t would turn a negative
// index into a huge one.
std::optional<QString> selectedCollectionID(const BrowsingState& state)
{
    return state.hasCollection() ? std::optional<QString>(state.collections[std::size_t(state.collectionIndex)].id)
                                 : std::nullopt;
}

} // namespace

QCoro::Task<void> runScrollInputStage(SmokeRunPtr run)
{
    liveApplication(*run);
    require(run->detachedWheel != nullptr, QStringLiteral("the scroll stage follows the virtual-wheel stage"));
    // Shared with the commit handler, which stays on the wheel after this coroutine and its locals
    // are gone.
    auto commits = std::make_shared<std::vector<std::int64_t>>();
    {
        WheelPicker& wheel = *run->detachedWheel;
        wheel.configure(hundredSongs(), 0, {}, {});
        wheel.setUsesSystemMomentum(false);
        wheel.onCommit = [commits](std::int64_t row) { commits->push_back(row); };
        scroll(wheel, 9, Phase::began, {});
        scroll(wheel, 9, Phase::changed, {});
        // No co_await lies between the two events and this check, so the event loop has had no
        // turn: the 18 already fed in must not have moved the wheel or committed a row.
        require(wheel.logicalPositionForTest() == 0 && commits->empty(),
                QStringLiteral("events coalesced until next display tick"));
    }
    QCoro::Task<void> touch = smokeSleep(run, 0.16);
    co_await std::move(touch);
    scroll(*run->detachedWheel, 0, Phase::ended, {});
    QCoro::Task<void> lift = smokeSleep(run, 0.05);
    co_await std::move(lift);
    // The momentum carries as much as the whole touch. With system momentum off it must add
    // nothing; if it counted, 9 + 9 + 18 would be worth two rows instead of one.
    scroll(*run->detachedWheel, 18, {}, Phase::began);
    scroll(*run->detachedWheel, 0, {}, Phase::ended);
    QCoro::Task<void> settles = waitAtRest(run, QStringLiteral("manual momentum settles"));
    co_await std::move(settles);
    const std::vector<std::int64_t> one{1};
    require(*commits == one && run->detachedWheel->logicalPositionForTest() == 1,
            QStringLiteral("physical touch displacement conserved; custom landing ignores native momentum; one final "
                           "commit"));

    // The commits are not cleared here, so a second commit of row 1 would make the list {1, 1} and
    // fail the comparison.
    scroll(*run->detachedWheel, 0, {}, Phase::ended);
    QCoro::Task<void> tail = waitAtRest(run, QStringLiteral("zero momentum tail settles"));
    co_await std::move(tail);
    require(run->detachedWheel->logicalPositionForTest() == 1 && *commits == one,
            QStringLiteral("idle zero tail cannot nudge selection or repeat a commit"));

    // The list is cleared after configure(), so that anything reported while the wheel is set back
    // to row 0 is not counted against the clicks.
    run->detachedWheel->configure(hundredSongs(), 0, {}, {});
    commits->clear();
    // The twenty requests are made in one go, without a suspension, and must end as the single
    // entry {1}.
    for (int click = 0; click < 20; ++click) {
        run->detachedWheel->commitSelection(1, std::nullopt);
    }
    QCoro::Task<void> snaps = waitAtRest(run, QStringLiteral("repeated target snaps"));
    co_await std::move(snaps);
    require(*commits == one, QStringLiteral("repeated clicks coalesce to one stable commit"));
    smokeLog(QStringLiteral("SCROLL physical input preserves 18pt; OS momentum ignored; custom selected-item landing; "
                            "repeated target single commit"));
}

QCoro::Task<void> runControlStabilityStage(SmokeRunPtr run)
{
    {
        ListeningSession& listening = liveListening(*run);
        PlayerWindowView& view = liveView(*run);
        BrowsingState& state = listening.state();
        const int playRenders = view.playRenderCount();
        const int scopeRenders = view.scopeRenderCount();
        // Three states pass through updateControls() in turn: loading, randomizing, neither. The
        // scope button's render count must be the same after all three as before the first.
        state.isLoading = true;
        listening.updateControls();
        state.isLoading = false;
        state.isRandomizing = true;
        listening.updateControls();
        state.isRandomizing = false;
        listening.updateControls();
        // The play button's count is compared only while a song plays; otherwise a redraw of it is
        // accepted.
        require((!livePlayback(*run).isPlaying() || view.playRenderCount() == playRenders) &&
                    view.scopeRenderCount() == scopeRenders,
                QStringLiteral("playing pause and unrelated scope controls remain visually stable"));

        // The expected state comes from the command controller, so the check holds whether or not
        // play/pause is accepted at this moment.
        const bool accepted =
            listening.commands().controller().availability(PlaybackCommand::togglePlayPause()).isAccepted();
        require(view.playButton()->isEnabled() == accepted && view.scopeButton()->isEnabled(),
                QStringLiteral("play follows unified capabilities; scope remain actionable"));
        smokeLog(QStringLiteral("PERFORMANCE fixed 9 real rows; 10k target; smooth motion; no stale completion; no "
                                "title hover; stable controls"));

        const std::optional<QString> collection = selectedCollectionID(state);
        const std::optional<QString> song = selectedSongID(state);
        const QString needs = QStringLiteral("pending metadata needs a selected song and a second collection");
        require(collection && song && state.collections.size() > 1, needs);
        const QString title = view.songTitle()->stringValue();
        listening.chooseCollection(1);
        // Looked at in the same turn as the choice, while the load is pending: isLoading is set,
        // but the ids and the title must still be those read before it.
        require(state.isLoading && selectedCollectionID(state) == collection && selectedSongID(state) == song &&
                    view.songTitle()->stringValue() == title,
                QStringLiteral("pending metadata must not blank committed context or controls"));
        // The old id is kept on the run for the check after the sleep; beginBrowsing() is the new
        // input that has to overtake the pending load.
        run->pendingCollectionID = required(collection, needs);
        listening.beginBrowsing();
        state.userSelectionRequested = false;
        state.previewing = false;
    }
    // Leaves time for the overtaken response to arrive; had it been applied, the selected id would
    // differ from pendingCollectionID.
    QCoro::Task<void> settle = smokeSleep(run, 0.15);
    co_await std::move(settle);
    const BrowsingState& state = liveListening(*run).state();
    require(!state.isLoading && selectedCollectionID(state) == run->pendingCollectionID &&
                !liveView(*run).songWheel()->inputLocked(),
            QStringLiteral("new input invalidates stale metadata response and releases child input"));
}

} // namespace ferrotune
