/*
 * Gives the suites their waits, their guarded access to the application and their readings of a
 * reel. Waits pass through a SmokeWaiter that polls a condition, and the application is held by
 * QPointer and looked up again after a suspension, because it may be destroyed meanwhile. The reel
 * helpers translate between source indices, which the browsing state uses, and display indices,
 * which the reel's rows use. Some read the reel's current state, others the snapshot of its last
 * painted frame.
 */
#include <app/selfcheck/SuiteSupport.h>

#include <app/selfcheck/SelfCheckRunner.h>
#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/AppDelegate.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/playback/PlaybackTiming.h>
#include <platform/media/MediaPlayer.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>

#include <algorithm>
#include <cmath>

namespace ferrotune {

SmokeWaiter harnessWaiter(const QPointer<AppDelegate>& application)
{
    // Captures the QPointer by value, since the waiter may outlive the caller's copy. This lambda
    // is no coroutine: its checks run when it is called, so CancellationError leaves the call
    // itself and not the later co_await.
    return [application](QString label, double timeout, std::function<bool()> condition, std::stop_token stop) {
        AppDelegate& app = liveApplication(application, stop);
        if (!SelfCheckRunner::of(app)) {
            throw CancellationError{};
        }
        return SelfCheckRunner::of(app)->harness().smokeWait(std::move(label), timeout, std::move(condition), std::move(stop));
    };
}

AppDelegate& liveApplication(const QPointer<AppDelegate>& application, const std::stop_token& stop)
{
    throwIfCancelled(stop);
    if (!application) {
        throw CancellationError{};
    }
    // The reference is good only until the caller next suspends; after a co_await it has to be
    // asked for again.
    return *application;
}

QCoro::Task<void> waitOnApplication(QPointer<AppDelegate> application, QString label, double timeout,
                                    std::function<bool(AppDelegate& application)> condition, std::stop_token stop)
{
    const SmokeWaiter wait = harnessWaiter(application);
    QCoro::Task<void> waiting = wait(std::move(label), timeout,
                                     [application, condition] {
                                         // Testing listening() and playback() first lets a
                                         // condition such as transportSettled dereference both
                                         // without checks of its own.
                                         return application && application->listening() && application->playback() &&
                                                condition(*application);
                                     },
                                     stop);
    co_await std::move(waiting);
    // Called only for its exception; the reference is not needed.
    liveApplication(application, stop);
}

QCoro::Task<void> thenRestore(QCoro::Task<void> steps, std::function<void()> restore)
{
    std::exception_ptr failure;
    try {
        co_await std::move(steps);
    } catch (...) {
        // Holding the failure lets one restore() call serve both outcomes. The restore should not
        // throw, as its exception would leave in place of the stored one.
        failure = std::current_exception();
    }
    restore();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

std::optional<QString> currentSongID(const Playback& playback)
{
    const std::int64_t index = playback.index();
    // std::ssize keeps the comparison signed, so -1 is not turned into a huge unsigned number. An
    // index equal to the queue's length gives none as well.
    if (index < 0 || index >= std::ssize(playback.queue())) {
        return std::nullopt;
    }
    return playback.queue()[static_cast<std::size_t>(index)].id();
}

bool transportSettled(AppDelegate& application)
{
    return !application.listening()->requests().isPending() && !application.playback()->isTransitionPending();
}

bool playsAtBaseGain(const Playback& playback)
{
    // The fade is tested on its own because a fade may pass through the base gain, so a matching
    // volume alone would not show that it has ended.
    return playback.isPlaying() && !playback.isFadingForTest() &&
           std::abs(playback.playerForTest().volume() - PlaybackOutputPolicy::baseGain) <= 0.001f;
}

std::array<WheelPicker*, 3> liveWheels(const PlayerWindowView& view)
{
    return {view.groupWheel(), view.collectionWheel(), view.songWheel()};
}

void clickSelectedRow(AppDelegate& application, CatalogColumn column)
{
    const BrowsingState& state = application.listening()->state();
    const auto [wheel, selected] = [&]() -> std::pair<WheelPicker*, std::int64_t> {
        const PlayerWindowView& view = *application.windowView();
        switch (column) {
        case CatalogColumn::group:
            return {view.groupWheel(), state.groupIndex};
        case CatalogColumn::collection:
            return {view.collectionWheel(), state.collectionIndex};
        case CatalogColumn::track:
            break;
        }
        return {view.songWheel(), state.songIndex};
    }();
    // The state holds source indices while rows are activated by display index. If a reel hid
    // source row 0, for example, source 2 could stand at display 1.
    if (const auto display = wheel->projection().displayIndex(selected)) {
        wheel->activateVisibleRow(*display, std::nullopt);
    }
}

QStringList numberedTitles(const QString& prefix, int count)
{
    QStringList titles;
    titles.reserve(count);
    for (int index = 0; index < count; ++index) {
        titles.append(prefix + QString::number(index));
    }
    return titles;
}

void reloadWheel(WheelPicker& wheel, const QStringList& titles, std::int64_t selection)
{
    // With 5 titles a selection of 9 becomes 4. Only the upper end is limited; a negative
    // selection passes through unchanged.
    const auto last = static_cast<std::int64_t>(titles.size()) - 1;
    wheel.configure(titles, titles.isEmpty() ? -1 : std::min(selection, last), {}, {});
}

void sendScroll(WheelPicker& wheel, ScrollPhase phase, double delta, std::optional<double> timestamp)
{
    wheel.handleScrollInput(delta, true, phase, {}, timestamp);
}

void offerMomentum(WheelPicker& wheel, ScrollPhase phase, double delta)
{
    // A dropped packet gives the caller no sign, so a suite has to read the reel's state to learn
    // whether it was taken.
    if (wheel.isSpinning() || wheel.inputLocked() || wheel.displayValues().isEmpty() || !wheel.usesSystemMomentum()) {
        return;
    }
    wheel.handleSystemMomentum(delta, phase);
}

bool wheelIsBusy(const WheelPicker& wheel)
{
    return !wheel.isAtRest();
}

std::optional<std::int64_t> paintedHighlight(const WheelPicker& wheel)
{
    // Reads what was drawn last, not the selection the reel holds now, which visibleSelectedSource
    // reads.
    if (!wheel.snapshot()) {
        return std::nullopt;
    }
    return wheel.snapshot()->model.highlightedIndex;
}

std::optional<std::int64_t> visibleSelectedSource(const WheelPicker& wheel)
{
    if (!wheel.visibleSelectedIndex()) {
        return std::nullopt;
    }
    return wheel.projection().sourceIndex(*wheel.visibleSelectedIndex());
}

namespace {

// Shared by centralTitles and centralIndices so that both apply the same filter and order: for one
// snapshot, entry n of the titles belongs to entry n of the indices.
template <typename Take>
void forCentralRows(const WheelPicker& wheel, Take take)
{
    if (!wheel.snapshot()) {
        return;
    }
    for (const WheelFrame::Row& row : wheel.snapshot()->model.rows) {
        // With rows one apart, a resting reel gives the distances -1, 0 and 1, and all three pass.
        // Shifted by 0.05 it still gives three; shifted by 0.3 the row at 1.3 drops out and two
        // remain.
        if (std::abs(row.distance) < 1.1) {
            take(row);
        }
    }
}

} // namespace

QStringList centralTitles(const WheelPicker& wheel)
{
    QStringList titles;
    forCentralRows(wheel, [&titles](const WheelFrame::Row& row) { titles.append(row.title); });
    return titles;
}

std::vector<std::int64_t> centralIndices(const WheelPicker& wheel)
{
    std::vector<std::int64_t> indices;
    forCentralRows(wheel, [&indices](const WheelFrame::Row& row) { indices.push_back(row.index); });
    return indices;
}

bool paintsRowAtCentre(const WheelPicker& wheel, std::int64_t source)
{
    const std::optional<std::int64_t> display = wheel.projection().displayIndex(source);
    // The bound is checked here because the display index subscripts displayValues() below.
    if (!display || !wheel.snapshot() || *display >= wheel.displayValues().size()) {
        return false;
    }
    const WheelFrame& frame = wheel.snapshot()->model;
    const QString& title = wheel.displayValues()[*display];
    // Comparing the title as well refuses a frame painted before the titles were replaced, even if
    // its index still matches. The distance limit is tight, so a reel resting 0.01 of a row off
    // the centre fails.
    return frame.highlightedIndex == display &&
           std::any_of(frame.rows.begin(), frame.rows.end(), [&](const WheelFrame::Row& row) {
               return row.centered && row.index == *display && std::abs(row.distance) < 1e-6 && row.title == title;
           });
}

double systemUptime()
{
    return Clock::system().uptime();
}

} // namespace ferrotune
