// The reel's motion: scroll input (wheel notches in bursts, touchpad
// gestures, the system's momentum), the settle timer, the 1/60 s motion tick
// with coasting, flicks, landings and random spins, and the hand-off.

#include <app/views/wheel/WheelPicker.h>

#include <app/views/wheel/WheelPickerInternals.h>

#include <algorithm>
#include <cmath>

namespace ferrotune {

namespace {

// Delays in seconds from the latest input to the settling of the reel. Each new input starts its
// delay afresh, so these are lengths of silence, not of the whole gesture.
constexpr double unphasedSettleDelay = 0.09;
constexpr double preciseSettleDelay = 0.1;
// How long a finished touchpad gesture waits for the system's momentum. If none comes, the timer
// lands the reel.
constexpr double momentumWaitDelay = 0.12;
// Bridges the pauses between momentum events, and lands the reel if their end is never reported.
constexpr double momentumSettleDelay = 0.2;
constexpr double momentumEndDelay = 0.025;

// True when at least one wanted phase is set. testFlag() with a combined value would ask for all
// of them.
bool containsAny(ScrollPhases phases, ScrollPhases wanted)
{
    return (phases & wanted) != ScrollPhases();
}

const ScrollPhases endedOrCancelled = ScrollPhase::ended | ScrollPhase::cancelled;
const ScrollPhases trackingPhases = ScrollPhase::began | ScrollPhase::stationary | ScrollPhase::changed;

} // namespace

// MARK: - Scroll input

void WheelPicker::handleScrollInput(const ScrollSample& sample)
{
    handleScrollInput(sample.delta, sample.precise, sample.phase, sample.momentum, sample.timestamp);
}

void WheelPicker::handleScrollInput(double delta, bool precise, ScrollPhases phase, ScrollPhases momentum,
                                    std::optional<double> timestamp)
{
    checkThread();
    if (isSpinning_ || inputLocked_ || shownCount() == 0) {
        return;
    }
    // Momentum never reaches the gesture code below. When the system's momentum is not used it is
    // dropped, because finishPreciseInput() then works out a flick of its own from the release
    // speed.
    if (momentum != ScrollPhases()) {
        if (usesSystemMomentum_) {
            handleSystemMomentum(delta, momentum);
        }
        return;
    }
    if (precise && phase.testFlag(ScrollPhase::mayBegin)) {
        return;
    }
    const double time = scrollClock_.arrival(timestamp);
    if (!scrollPhasesAccepted(precise, phase)) {
        return;
    }
    // A broken delta becomes zero and the event goes on, since its phase may still be the one that
    // ends the gesture.
    if (!std::isfinite(delta)) {
        delta = 0;
    }
    scrollMotion(delta, precise, phase, time);
}

// Steps 5 and 6: phased gestures and bursts of phase-less events. False when
// the event is dropped.
bool WheelPicker::scrollPhasesAccepted(bool precise, ScrollPhases phase)
{
    if (precise && phase != ScrollPhases()) {
        if (phase.testFlag(ScrollPhase::began)) {
            // cancelMotion() clears physicalInputOpen_, so the flag has to be set after it.
            cancelMotion();
            unphasedBurstClosed_ = false;
            if (onInteraction) {
                onInteraction();
            }
            hasPhasedInput_ = true;
            // An event that carries both began and ended leaves the gesture closed at once, while
            // its delta is still used.
            physicalInputOpen_ = !containsAny(phase, endedOrCancelled);
            return true;
        }
        // The rest of a gesture whose motion was cancelled, say by a click that started a landing.
        // It stays dropped until the fingers begin again, or it would pull the reel off its new
        // target.
        if (!physicalInputOpen_) {
            return false;
        }
        hasPhasedInput_ = true;
        if (containsAny(phase, endedOrCancelled)) {
            physicalInputOpen_ = false;
        }
        return true;
    }
    // Once a touchpad has reported phases, precise events without one are ignored. A new burst
    // from a wheel clears the flag in scrollMotion().
    if (precise && hasPhasedInput_) {
        return false;
    }
    return true;
}

void WheelPicker::scrollMotion(double delta, bool precise, ScrollPhases phase, double time)
{
    // Wheel events count as phase-less here even when they carry a phase. Only precise events are
    // grouped by theirs.
    const bool phaseless = !(precise && phase != ScrollPhases());
    if (phaseless) {
        const double gap = time - lastUnphasedInputTime_;
        // Noted before the checks, so dropped events also count. After a landing has closed the
        // burst, a steady stream of leftovers stays shut out until a real pause of burstGap.
        lastUnphasedInputTime_ = time;
        if ((unphasedBurstClosed_ && gap < burstGap) || delta == 0) {
            return;
        }
        const bool inMotion = settleTimer_ || motionTimer_ || gestureActive_ || isSpinning_;
        // An event joins the running burst only if the reel is in motion and the gap is short.
        // Otherwise it starts a new burst from a clean state and reports one interaction.
        if (!(inMotion && gap < burstGap)) {
            cancelMotion();
            unphasedBurstClosed_ = false;
            hasPhasedInput_ = false;
            if (onInteraction) {
                onInteraction();
            }
        }
    }
    // A reversal starts from zero speed.
    const int previousDirection = directionFilter_.direction();
    delta = directionFilter_.accept(delta, false);
    // Direction 0 means that none is known yet, so the first event after a reset is not taken for
    // a reversal.
    if (previousDirection != 0 && directionFilter_.direction() != previousDirection) {
        inputFilter_.reset();
        inertia_.stop();
        releaseVelocity_.reset();
    }
    // New input takes over from a landing. motionTick() needs snapStarted_ to follow it, so the
    // reel goes on from where it is now.
    snapStarted_.reset();
    settlingRequested_ = false;
    coasting_ = false;
    if (settleTimer_) {
        scheduler_.cancel(*settleTimer_);
        settleTimer_.reset();
    }
    // Bounds the time step used for the speed. Events 1 ms apart count as 8 ms. The first one
    // after cancelMotion(), which sets inputLastTime_ to 0, is held to 80 ms instead of the whole
    // clock reading.
    const double dt = std::clamp(time - inputLastTime_, 0.008, 0.08);
    inputLastTime_ = time;
    smoothInput_ = !precise;
    inputFilter_.append(delta);
    if (!precise) {
        gestureActive_ = containsAny(phase, trackingPhases);
        if (delta != 0) {
            inertia_.input(delta, dt);
        }
    } else {
        releaseVelocity_.record(delta, time);
        // Only a gesture of the user's own lets momentum in afterwards. cancelMotion() withdraws
        // this, so momentum left over from an interrupted gesture does not move the reel.
        if (usesSystemMomentum_ && (containsAny(phase, ScrollPhase::began | ScrollPhase::changed) || delta != 0)) {
            nativeMomentumAllowed_ = true;
        }
        if (containsAny(phase, endedOrCancelled)) {
            // What is still held back is applied first, so that the landing or flick starts from
            // the place the fingers reached.
            applyAllPendingInput();
            gestureActive_ = false;
            // NOLINTNEXTLINE(bugprone-branch-clone): a cancelled gesture settles before any momentum rule is asked
            if (phase.testFlag(ScrollPhase::cancelled)) {
                settle();
            } else if (!usesSystemMomentum_) {
                finishPreciseInput(releaseVelocity_.velocity(time));
            } else if (nativeMomentumAllowed_) {
                // Only the fallback: handleSystemMomentum() cancels this timer when momentum does
                // arrive.
                scheduleSettle(momentumWaitDelay, false);
            } else {
                settle();
            }
            return;
        }
        gestureActive_ = containsAny(phase, trackingPhases);
        inertia_.stop();
    }
    startMotionTimer();
    // No settle timer while fingers are down, so the reel can be held still between two rows.
    if (!gestureActive_) {
        scheduleSettle(precise ? preciseSettleDelay : unphasedSettleDelay, !precise);
    }
}

void WheelPicker::handleSystemMomentum(double delta, ScrollPhases phase)
{
    checkThread();
    // Momentum is unwanted while fingers are on the pad again, or once the reel has a landing or
    // flick of its own to finish.
    if (!nativeMomentumAllowed_ || physicalInputOpen_ || snapStarted_ || flick_) {
        return;
    }
    if (phase.testFlag(ScrollPhase::began)) {
        nativeMomentumStarted_ = true;
    }
    // Momentum is followed only from its beginning. The tail of an earlier one, whose start was
    // not accepted, is ignored.
    if (!nativeMomentumStarted_) {
        return;
    }
    if (settleTimer_) {
        scheduler_.cancel(*settleTimer_);
        settleTimer_.reset();
    }
    gestureActive_ = false;
    settlingRequested_ = false;
    coasting_ = false;
    smoothInput_ = false;
    inertia_.stop();
    inputFilter_.append(delta);
    startMotionTimer();
    if (containsAny(phase, endedOrCancelled)) {
        applyAllPendingInput();
        // Closes the momentum, so a late event cannot disturb the landing that the short timer is
        // about to start.
        nativeMomentumAllowed_ = false;
        scheduleSettle(momentumEndDelay, false);
    } else {
        scheduleSettle(momentumSettleDelay, false);
    }
}

void WheelPicker::setUsesSystemMomentum(bool uses)
{
    checkThread();
    if (uses == usesSystemMomentum_) {
        return;
    }
    usesSystemMomentum_ = uses;
    // Changing the source of momentum in mid-motion lands the reel at once, since the rest of the
    // gesture would be read by other rules. A spin does not depend on it and goes on.
    if (!isSpinning_ && !isAtRest()) {
        applyAllPendingInput();
        settle();
    }
}

// Brings position_ up to date with the input still in the filter, through a step without smoothing
// that takes no time.
void WheelPicker::applyAllPendingInput()
{
    move(inputFilter_.step(0, false));
}

// MARK: - Timers

void WheelPicker::scheduleSettle(double after, bool coast)
{
    // There is one settle timer at most, and the latest call decides its delay and whether it
    // coasts.
    if (settleTimer_) {
        scheduler_.cancel(*settleTimer_);
    }
    settleTimer_ = scheduler_.schedule(after, [picker = QPointer<WheelPicker>(this), coast] {
        if (picker) {
            picker->settleTimerFired(coast);
        }
    });
}

void WheelPicker::settleTimerFired(bool coast)
{
    settleTimer_.reset();
    gestureActive_ = false;
    // After wheel input the reel does not land yet. It runs on with its remaining speed, and
    // motionTick() calls settle() when both the filter and the coasting have come to rest.
    if (coast) {
        settlingRequested_ = true;
        coasting_ = std::abs(inertia_.velocity()) >= WheelInertia::movingSpeed;
        startMotionTimer();
        return;
    }
    applyAllPendingInput();
    settle();
}

void WheelPicker::finishPreciseInput(double velocity)
{
    std::optional<WheelFlick> fling = WheelFlick::create(position_, velocity, rowHeight, shownCount());
    // No flick came of this speed, so the reel lands on a row near where it is.
    if (!fling) {
        settle();
        return;
    }
    // Has to come before flick_ is stored, because cancelMotion() clears it.
    cancelMotion();
    unphasedBurstClosed_ = true;
    flick_ = fling;
    flickStarted_ = now();
    startMotionTimer();
}

void WheelPicker::startMotionTimer()
{
    checkThread();
    // A running tick is kept, so motionLastTime_ does not jump and the steps stay even, however
    // often input arrives.
    if (motionTimer_) {
        return;
    }
    motionLastTime_ = now();
    // A repeating tick: each run schedules the next before doing its work,
    // so the timer exists while the tick runs and cancelMotion() stops it.
    struct Tick {
        QPointer<WheelPicker> picker;
        void operator()() const
        {
            if (!picker) {
                return;
            }
            picker->motionTimer_ = picker->scheduler_.schedule(motionInterval, Tick{picker});
            picker->motionTick();
        }
    };
    motionTimer_ = scheduler_.schedule(motionInterval, Tick{QPointer<WheelPicker>(this)});
}

// MARK: - Motion tick

void WheelPicker::motionTick()
{
    // One kind of motion is served per tick, in this order: spin, flick, landing, then free
    // movement from input. The first three compute their position from the time elapsed, so a late
    // tick skips ahead instead of slowing them down.
    const double time = now();
    if (roll_) {
        tickSpin(time);
        return;
    }
    // Drawing reports the frame to observers, which may end the motion: it is
    // looked at again afterwards.
    if (flick_) {
        const double elapsed = time - flickStarted_;
        position_ = WheelViewport::normalized(flick_->position(elapsed), shownCount());
        renderVisibleRows();
        if (flick_ && elapsed >= flick_->duration()) {
            finishOn(flick_->targetIndex());
        }
        return;
    }
    if (snapStarted_ && snap_) {
        const double elapsed = time - *snapStarted_;
        position_ = WheelViewport::normalized(snap_->position(elapsed), shownCount());
        renderVisibleRows();
        if (snap_ && elapsed >= snap_->duration()) {
            finishOn(snapIndex_);
        }
        return;
    }
    // Caps the step after a stall: a pause of 0.3 s moves the reel as far as 0.05 s would, not in
    // one leap.
    const double dt = std::min(time - motionLastTime_, 0.05);
    motionLastTime_ = time;
    if (coasting_) {
        // Coasting feeds the same filter as live input, so both pass through move() with the same
        // smoothing.
        inputFilter_.append(inertia_.step(dt));
        if (std::abs(inertia_.velocity()) < WheelInertia::movingSpeed) {
            coasting_ = false;
        }
    }
    move(inputFilter_.step(dt, smoothInput_));
    if (inputFilter_.isMoving() || coasting_) {
        return;
    }
    // Nothing moves any more, but the tick has already scheduled its successor, which is cancelled
    // here. Later input starts the timer again.
    if (motionTimer_) {
        scheduler_.cancel(*motionTimer_);
        motionTimer_.reset();
    }
    // Set only by the settle timer. Without it the reel just stops ticking, as under fingers that
    // rest on the pad.
    if (settlingRequested_) {
        settle();
    }
}

// Returns true only on the tick that completes the spin.
bool WheelPicker::tickSpin(double time)
{
    if (!roll_) {
        return false;
    }
    const double elapsed = time - rollStarted_;
    renderRoll(*roll_, elapsed);
    // Observers of the drawn frame may have cancelled the spin, hence the second look at roll_.
    if (!roll_ || elapsed < roll_->duration()) {
        return false;
    }
    // Completion and target are taken out first, because cancelSpin() clears both.
    std::function<void()> completion = std::move(spinCompletion_);
    const std::optional<std::int64_t> source = projection_.sourceIndex(roll_->targetIndex());
    cancelSpin();
    if (source) {
        select(*source);
    }
    // Called last, when the reel is no longer spinning and the selection is set, so the completion
    // may start another spin. It runs even if the target has no source row any more.
    if (completion) {
        completion();
    }
    return true;
}

void WheelPicker::renderRoll(const WheelRoll& roll, double elapsed)
{
    checkThread();
    position_ = WheelViewport::normalized(roll.position(elapsed), shownCount());
    renderVisibleRows();
}

// Common end of flicks and landings. It turns the shown row into its index in the source data,
// selects that and only then reports the commit, so that handlers meet a reel without running
// timers.
void WheelPicker::finishOn(std::int64_t display)
{
    cancelMotion();
    const std::optional<std::int64_t> source = projection_.sourceIndex(display);
    if (!source) {
        return;
    }
    select(*source);
    sourceSelection_ = source;
    if (onCommit) {
        onCommit(*source);
    }
}

void WheelPicker::move(double points)
{
    checkThread();
    // Any movement of the reel ends a press, since the row under the pointer slides away.
    cancelPresses();
    const std::int64_t count = shownCount();
    if (count == 0) {
        return;
    }
    // Points become rows here: a move of half a rowHeight adds 0.5 to the position.
    position_ = WheelViewport::normalized(position_ + points / rowHeight, count);
    renderVisibleRows();
}

// MARK: - Landing

void WheelPicker::settle()
{
    checkThread();
    const std::int64_t count = shownCount();
    std::optional<std::int64_t> row = highlightedIndex_;
    // The row highlighted in the last frame is preferred, so the reel lands on the one the user
    // saw marked. The nearest row is the fallback when that one is absent or no longer shown.
    if (!row || !isShownRow(*row)) {
        row = WheelViewport::nearest(position_, count);
    }
    if (row && isShownRow(*row)) {
        animateSnap(*row, WheelViewport::target(*row, position_, count));
    }
}

void WheelPicker::animateSnap(std::int64_t display, double target)
{
    // Stops whatever ran before and clears the old landing, so all the fields of the new one are
    // set after it.
    cancelMotion();
    unphasedBurstClosed_ = true;
    const double from = std::isfinite(position_) ? position_ : 0;
    // A target that is not finite becomes the start, which gives a landing that stays in place and
    // still commits its row.
    snap_ = WheelLanding(from, std::isfinite(target) ? target : from, landingDuration);
    snapIndex_ = display;
    highlightedIndex_ = display;
    snapStarted_ = now();
    startMotionTimer();
}

void WheelPicker::commitVisibleSelection(std::int64_t display, std::optional<double> displayedTarget)
{
    checkThread();
    if (isSpinning_ || inputLocked_ || !isShownRow(display)) {
        return;
    }
    if (onInteraction) {
        onInteraction();
    }
    // Asking again for the row that is already being landed on lets the landing run on. Restarting
    // it would stretch it with each click.
    if (snapStarted_ && snap_ && snapIndex_ == display) {
        return;
    }
    const double target = displayedTarget ? *displayedTarget : WheelViewport::target(display, position_, shownCount());
    animateSnap(display, target);
}

void WheelPicker::commitSelection(std::int64_t source, std::optional<double> displayedTarget)
{
    checkThread();
    if (const auto display = projection_.displayIndex(source)) {
        commitVisibleSelection(*display, displayedTarget);
    }
}

void WheelPicker::activateVisibleRow(std::int64_t display, std::optional<double> displayedTarget)
{
    checkThread();
    if (isSpinning_ || inputLocked_ || !isShownRow(display)) {
        return;
    }
    // The selected row at rest toggles the lock. For another row, a reel in motion, or without a
    // lock handler, activation means moving there.
    if (isAtRest() && visibleSelectedIndex_ == display && onToggleLock) {
        onToggleLock();
        return;
    }
    commitVisibleSelection(display, displayedTarget);
}

void WheelPicker::stepWithKeyboard(int delta)
{
    checkThread();
    const std::int64_t count = shownCount();
    if (isSpinning_ || inputLocked_ || count == 0) {
        return;
    }
    // Steps count from the target of a running landing, so quick presses add up: two presses of
    // Down from row 3 lead to 5, even if the reel has barely left 3.
    const std::int64_t current = snapStarted_ ? snapIndex_ : visibleSelectedIndex_.value_or(0);
    // The ends join: with 10 rows, Down on 9 gives 0 and Up on 0 gives 9.
    commitVisibleSelection(WheelViewport::wrapped(current + delta, count), std::nullopt);
}

// MARK: - Hand-off

void WheelPicker::finishForScrollHandoff()
{
    checkThread();
    if (isSpinning_ || isAtRest()) {
        return;
    }
    // The target is read before cancelMotion(), which clears snapStarted_. A locked reel goes back
    // to its selection instead of taking the row it was passing.
    std::optional<std::int64_t> target;
    if (inputLocked_) {
        target = visibleSelectedIndex_;
    } else if (snapStarted_) {
        target = snapIndex_;
    } else {
        target = highlightedIndex_;
    }
    cancelMotion();
    unphasedBurstClosed_ = true;
    if (!target || !isShownRow(*target)) {
        return;
    }
    if (!visibleSelectedIndex_) {
        // A reel without a selection gets one here. The new revision keeps renderVisibleRows()
        // from taking the frame for the old one and ends presses begun before.
        ++dataRevision_;
    }
    visibleSelectedIndex_ = target;
    highlightedIndex_ = target;
    // Jumps there without a landing, so the selection is final when this returns.
    position_ = static_cast<double>(*target);
    renderVisibleRows();
    if (inputLocked_) {
        return;
    }
    if (const auto source = projection_.sourceIndex(*target)) {
        sourceSelection_ = source;
        if (onCommit) {
            onCommit(*source);
        }
    }
}

// MARK: - Spins

void WheelPicker::rollSelection(std::int64_t source, double duration, double minimumTravel,
                                std::function<void()> completion)
{
    checkThread();
    const std::optional<std::int64_t> display = projection_.displayIndex(source);
    // A row that is not shown cannot be rolled to, yet the caller still gets its completion, at
    // once.
    if (!display) {
        if (completion) {
            completion();
        }
        return;
    }
    cancelMotion();
    // Starting a spin drops one that is running, and the completion of that one is never called.
    cancelSpin();
    roll_ = WheelRoll(position_, *display, shownCount(), duration, minimumTravel);
    rollStarted_ = now();
    benchmarkElapsed_ = 0;
    spinCompletion_ = std::move(completion);
    isSpinning_ = true;
    startMotionTimer();
    if (onSpinStartedForTest) {
        onSpinStartedForTest();
    }
}

// Stops the reel where it is, without landing or selecting. The completion is discarded, which is
// why tickSpin() moves it out before coming here.
void WheelPicker::cancelSpin()
{
    checkThread();
    if (!isSpinning_ && !roll_) {
        return;
    }
    roll_.reset();
    spinCompletion_ = nullptr;
    isSpinning_ = false;
    cancelMotion();
}

// The reset that each new motion starts from, so callers store their flick, landing or spin only
// after it. The position, the highlighted row, an active spin and unphasedBurstClosed_ are left as
// they are, and callers set the last one themselves.
void WheelPicker::cancelMotion()
{
    checkThread();
    cancelPresses();
    if (motionTimer_) {
        scheduler_.cancel(*motionTimer_);
        motionTimer_.reset();
    }
    if (settleTimer_) {
        scheduler_.cancel(*settleTimer_);
        settleTimer_.reset();
    }
    snapStarted_.reset();
    snap_.reset();
    flick_.reset();
    releaseVelocity_.reset();
    nativeMomentumAllowed_ = false;
    nativeMomentumStarted_ = false;
    // The fingers may still be down. Events that follow from the same gesture are dropped until a
    // new one begins.
    physicalInputOpen_ = false;
    gestureActive_ = false;
    settlingRequested_ = false;
    coasting_ = false;
    inertia_.stop();
    inputFilter_.reset();
    directionFilter_.reset();
    inputLastTime_ = 0;
}

} // namespace ferrotune
