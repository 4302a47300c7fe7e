#pragma once

// Gives one scroll gesture to one wheel. The wheel under the pointer when a
// touchpad gesture (began phase) or a burst of wheel notches (after a pause
// of 0.18 s) begins owns the whole gesture, momentum included. When the
// pointer moves to another wheel (or off the wheels), the owner is stopped at
// once on its current row and commits it (finishForScrollHandoff), and the
// rest of that gesture goes to nobody; the next gesture or burst starts over
// from the wheel under the pointer.
//
// The router holds its owner weakly: a wheel that goes away leaves it without
// an owner. The fields are public so the self-checks can set up a state.
//
// Times are those of the events (ScrollSample::timestamp), so lastEventTime
// is on the events' clock; a sample without a time and awaitNewBurst() take
// now on that clock (EventClock). Main thread only.

#include <app/views/wheel/ScrollSample.h>
#include <app/views/wheel/WheelPicker.h>

#include <runtime/support/Clock.h>

#include <QPointer>

#include <limits>

class QWheelEvent;

namespace ferrotune {

class WheelScrollRouter {
public:
    explicit WheelScrollRouter(Clock& clock = Clock::system());

    // Delivers one scroll sample; `candidate` is the wheel under the pointer.
    // True when the event was taken (there is an owner or a candidate, also
    // for swallowed events): the caller must not pass it on.
    bool route(const ScrollSample& sample, WheelPicker* candidate);
    // Converts a wheel event (once, here) and routes it.
    bool route(const QWheelEvent& event, WheelPicker* candidate);
    // The pointer is now over `wheel` (or over no wheel).
    void pointerMoved(WheelPicker* wheel);
    // Makes `wheel` (or none) the owner, handing the old owner off.
    void acquire(WheelPicker* wheel);
    // Drops the owner (without a hand-off) and the gesture, and ignores
    // phase-less events until they pause for WheelPicker::burstGap, counted
    // from now (nothing to wait for before the first event): what a reset of
    // the reels asks for.
    void awaitNewBurst();

    QPointer<WheelPicker> owner;
    bool phasedSession = false;
    bool physicalInputOpen = false;
    double lastEventTime = -std::numeric_limits<double>::infinity();
    bool blockedUntilNewBurst = false;

private:
    bool deliver(const ScrollSample& sample, double time, bool momentum, bool hasCandidate);
    void releaseOwner();

    ScrollSampleReader reader_;
    EventClock eventClock_;
};

} // namespace ferrotune
