#pragma once

// One scroll event as the reels read it. Mouse wheels on X11 deliver notches
// of 120 angle units without phases: one notch is one line, 7 points of reel
// travel. Touchpads deliver pixel deltas with phases (began, changed, ended)
// and, where the platform has it, momentum afterwards. ScrollSampleReader
// turns Qt's wheel events into samples once; everything after it works on
// samples, so tests feed trackpad gestures as synthetic samples.
//
// A sample carries the event's own time, so that events queued behind a busy
// main thread keep their spacing when they are handled together. Event times
// run on the window system's clock (on X11 the server's milliseconds, which
// wrap at 32 bits); whoever compares them keeps to that one clock.

#include <runtime/support/Clock.h>

#include <QFlags>

#include <cstdint>
#include <optional>

class QWheelEvent;

namespace ferrotune {

enum class ScrollPhase {
    began = 1 << 0,
    stationary = 1 << 1,
    changed = 1 << 2,
    ended = 1 << 3,
    cancelled = 1 << 4,
    mayBegin = 1 << 5,
};
Q_DECLARE_FLAGS(ScrollPhases, ScrollPhase)
Q_DECLARE_OPERATORS_FOR_FLAGS(ScrollPhases)

struct ScrollSample {
    // Points of reel travel, positive moving the reel forward (to higher rows).
    double delta = 0;
    // Pixel deltas of a touchpad rather than wheel notches.
    bool precise = false;
    ScrollPhases phase;
    ScrollPhases momentum;
    // Seconds on the clock of the events; none for an event made without a
    // time, which the receiver times on arrival.
    std::optional<double> timestamp;

    // The reel travel of one notch (one line of a wheel).
    static constexpr double pointsPerLine = 7;
    // Qt's angle units per notch.
    static constexpr double angleUnitsPerLine = 120;

    bool operator==(const ScrollSample&) const = default;
};

// Converts wheel events. Keeps track of the touchpad gesture so that Qt's
// single momentum phase becomes momentum began, changed and ended, and of
// the wraps of 32-bit event times, so that times keep growing across one.
class ScrollSampleReader {
public:
    ScrollSample read(const QWheelEvent& event);
    // Seconds for an event time in milliseconds; none for 0 (no time).
    std::optional<double> eventTime(std::uint64_t milliseconds);

private:
    enum class Stage { idle, touching, lifted, coasting };
    Stage stage_ = Stage::idle;
    std::uint64_t lastMilliseconds_ = 0;
    std::uint64_t wraps_ = 0;
};

// "Now" on the clock of the events, for a sample without a time and for a
// reset that counts from now: our clock plus the largest difference seen
// between a sample's time and our clock when it arrived (a sample handled
// late, queued behind other work, gives a smaller one). Before the first
// sample the two clocks are taken as one.
class EventClock {
public:
    explicit EventClock(const Clock& clock) : clock_(clock) {}

    // The time of a sample arriving now: its own when it has a finite one,
    // else now().
    double arrival(std::optional<double> timestamp);
    double now() const;
    // A sample has arrived.
    bool hasSamples() const { return offset_.has_value(); }

private:
    const Clock& clock_;
    std::optional<double> offset_;
};

} // namespace ferrotune
