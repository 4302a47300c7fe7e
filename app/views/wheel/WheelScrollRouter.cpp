/*
 * Sorts every scroll sample into momentum, a phased gesture or a phase-less burst, then swallows
 * it or hands it to the owner through deliver(). phasedSession outlives the lift of the fingers so
 * that momentum can follow, while physicalInputOpen holds only from began to ended or cancelled.
 * Bursts are told apart by the gap since lastEventTime.
 */
#include <app/views/wheel/WheelScrollRouter.h>

#include <QWheelEvent>

#include <limits>

namespace ferrotune {

WheelScrollRouter::WheelScrollRouter(Clock& clock) : eventClock_(clock) {}

bool WheelScrollRouter::route(const QWheelEvent& event, WheelPicker* candidate)
{
    return route(reader_.read(event), candidate);
}

bool WheelScrollRouter::route(const ScrollSample& sample, WheelPicker* candidate)
{
    const double time = eventClock_.arrival(sample.timestamp);
    const bool hasCandidate = candidate != nullptr;
    const bool taken = owner || hasCandidate;

    if (sample.momentum != ScrollPhases()) {
        // Momentum counts only after the fingers have lifted, and not once a phase-less burst has
        // replaced the gesture.
        if (phasedSession && !physicalInputOpen) {
            lastEventTime = time;
            return deliver(sample, time, true, hasCandidate);
        }
        return taken;
    }
    if (sample.precise && sample.phase.testFlag(ScrollPhase::mayBegin)) {
        return taken;
    }
    if (sample.phase.testFlag(ScrollPhase::began)) {
        acquire(candidate);
        phasedSession = true;
        physicalInputOpen = true;
    } else if (sample.phase != ScrollPhases()) {
        // After releaseOwner() closes the input, the remaining changed and ended samples stop
        // here.
        if (!(phasedSession && physicalInputOpen)) {
            return taken;
        }
    } else {
        if (sample.precise && phasedSession) {
            return taken;
        }
        const bool newBurst = time - lastEventTime >= WheelPicker::burstGap;
        // Swallowed events move lastEventTime too: blocked at 1.0 s, events at 1.1 and 1.2 stay
        // swallowed, and one at 1.4 starts a burst.
        if ((phasedSession || blockedUntilNewBurst) && !newBurst) {
            lastEventTime = time;
            return taken;
        }
        if (!newBurst && owner) {
            lastEventTime = time;
            return deliver(sample, time, false, hasCandidate);
        }
        // Also reached within a burst whose owner has gone away; the candidate then takes over
        // without a pause.
        acquire(candidate);
        phasedSession = false;
        physicalInputOpen = false;
        lastEventTime = time;
        return deliver(sample, time, false, hasCandidate);
    }
    lastEventTime = time;
    if (sample.phase & (ScrollPhase::ended | ScrollPhase::cancelled)) {
        physicalInputOpen = false;
    }
    return deliver(sample, time, false, hasCandidate);
}

bool WheelScrollRouter::deliver(const ScrollSample& sample, double time, bool momentum, bool hasCandidate)
{
    if (!owner) {
        return hasCandidate;
    }
    owner->handleScrollInput(sample.delta, sample.precise, sample.phase,
                             momentum ? sample.momentum : ScrollPhases(), time);
    return true;
}

void WheelScrollRouter::releaseOwner()
{
    // The state is settled before the picker is called, so a call back into the router finds no
    // owner.
    QPointer<WheelPicker> previous = owner;
    owner = nullptr;
    physicalInputOpen = false;
    blockedUntilNewBurst = true;
    if (previous) {
        previous->finishForScrollHandoff();
    }
}

void WheelScrollRouter::acquire(WheelPicker* wheel)
{
    if (owner && owner != wheel) {
        releaseOwner();
    }
    owner = wheel;
    // Must follow releaseOwner(), which sets the block.
    blockedUntilNewBurst = false;
}

void WheelScrollRouter::awaitNewBurst()
{
    owner = nullptr;
    phasedSession = false;
    physicalInputOpen = false;
    blockedUntilNewBurst = true;
    // Before any sample there is no burst to wait out.
    lastEventTime = eventClock_.hasSamples() ? eventClock_.now() : -std::numeric_limits<double>::infinity();
}

void WheelScrollRouter::pointerMoved(WheelPicker* wheel)
{
    if (owner && owner != wheel) {
        releaseOwner();
    }
}

} // namespace ferrotune
