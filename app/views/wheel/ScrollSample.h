#pragma once

// One scroll event as the reels read it. Mouse wheels on X11 deliver notches
// of 120 angle units without phases: one notch is one line, 7 points of reel
// travel. Touchpads deliver pixel deltas with phases (began, changed, ended)
// and, where the platform has it, momentum afterwards. ScrollSampleReader
// turns Qt's wheel events into samples once; everything after it works on
// samples, so tests feed trackpad gestures as synthetic samples.

#include <QFlags>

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
    // Seconds of uptime; none takes the reader's clock at handling time.
    std::optional<double> timestamp;

    // The reel travel of one notch (one line of a wheel).
    static constexpr double pointsPerLine = 7;
    // Qt's angle units per notch.
    static constexpr double angleUnitsPerLine = 120;

    bool operator==(const ScrollSample&) const = default;
};

// Converts wheel events. Keeps track of the touchpad gesture so that Qt's
// single momentum phase becomes momentum began, changed and ended.
class ScrollSampleReader {
public:
    ScrollSample read(const QWheelEvent& event);

private:
    enum class Stage { idle, touching, lifted, coasting };
    Stage stage_ = Stage::idle;
};

} // namespace ferrotune
