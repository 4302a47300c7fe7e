#pragma once

// The motion of a wheel reel as plain values: ring arithmetic, input
// smoothing, coasting, flicks, landings, random rolls, presses, hidden rows,
// the highlight rule and the nine rows drawn at one moment.
//
// A position is a fractional row number on a reel of `count` rows that wraps:
// p and p + count show the same row, and a normalised position lies in
// [0, count). Deltas and velocities are in points (per second); the row height
// turns them into rows. Nothing here reads a clock: times are passed in as
// seconds (of uptime, or elapsed since an animation began). Inputs are
// sanitised, never rejected: values that are not finite fall back to defaults
// and the stated clamps apply.

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace ferrotune {

// A set of row indices (source or display indices of one reel).
using WheelIndexSet = std::set<std::int64_t>;

// Ring arithmetic of a wrapping reel.
struct WheelViewport {
    WheelViewport() = delete;

    // Number of rows kept (and drawn) for one wheel.
    static constexpr std::int64_t poolSize = 9;

    // The position wrapped into [0, count); 0 when count <= 0 or the position
    // is not finite.
    static double normalized(double position, std::int64_t count);
    // The non-negative remainder of i modulo count; nothing when count <= 0.
    static std::optional<std::int64_t> index(std::int64_t i, std::int64_t count);
    // The same for a count known to be positive (a precondition).
    static std::int64_t wrapped(std::int64_t i, std::int64_t count);
    // The row nearest to the position (half away from zero), wrapped into the
    // reel; nothing when count <= 0 or the position is not finite.
    static std::optional<std::int64_t> nearest(double position, std::int64_t count);
    // The place of row `index` nearest to the normalised `from` on the ring,
    // relative to that normalised position; a tie (exactly half a turn either
    // way) is not wrapped. 0 when count <= 0.
    static double target(std::int64_t index, double from, std::int64_t count);
};

// The reel's own coast after wheel notches: an exponentially decaying
// velocity in points per second.
class WheelInertia {
public:
    static constexpr double decayRate = 7.5;
    static constexpr double maximumSpeed = 2400;
    static constexpr double movingSpeed = 12;

    WheelInertia() = default;

    double velocity() const noexcept { return velocity_; }

    // Blends one input sample (delta points over dt seconds, dt counted as at
    // least 0.008) into the velocity. A delta that is not finite is ignored.
    void input(double delta, double dt);
    // Advances the coast by dt seconds and returns the travel in points (the
    // exact integral of the decay). A dt that is negative or not a number
    // counts as no time.
    double step(double dt);
    void stop() noexcept { velocity_ = 0; }
    bool isMoving() const noexcept;

    bool operator==(const WheelInertia&) const = default;

private:
    double velocity_ = 0;
};

// Spreads raw input over motion ticks: wheel input eases in, trackpad input is
// applied whole.
class WheelInputFilter {
public:
    static constexpr double timeConstant = 0.028;

    WheelInputFilter() = default;

    double pending() const noexcept { return pending_; }

    // Adds a finite delta to the pending points; ignores anything else.
    void append(double delta);
    // The points to apply now. Unsmoothed: everything pending. Smoothed: an
    // exponential share for dt (nothing for dt <= 0 or not a number), and the
    // whole rest once less than 0.01 points would remain.
    double step(double dt, bool smoothed);
    bool isMoving() const noexcept { return pending_ != 0; }
    void reset() noexcept { pending_ = 0; }

    bool operator==(const WheelInputFilter&) const = default;

private:
    double pending_ = 0;
};

// Suppresses small reversals: input against the current direction only
// passes once it adds up to the threshold.
class WheelDirectionFilter {
public:
    // A threshold that is not finite becomes 3, a negative one 0.
    explicit WheelDirectionFilter(double reversalThreshold);

    // 0 none yet, +1 forward, -1 backward.
    int direction() const noexcept { return direction_; }
    double opposingTravel() const noexcept { return opposingTravel_; }
    double reversalThreshold() const noexcept { return reversalThreshold_; }

    // The points to pass on for this delta. During momentum, input against
    // the direction is dropped without being counted.
    double accept(double delta, bool momentum);
    void reset() noexcept;

    bool operator==(const WheelDirectionFilter&) const = default;

private:
    int direction_ = 0;
    double opposingTravel_ = 0;
    double reversalThreshold_;
};

// Estimates the velocity at the moment a trackpad gesture ends.
class WheelReleaseVelocity {
public:
    WheelReleaseVelocity() = default;

    std::optional<double> lastEventTime() const noexcept { return lastEventTime_; }
    std::optional<double> lastMovementTime() const noexcept { return lastMovementTime_; }
    double estimated() const noexcept { return estimated_; }
    std::int64_t samples() const noexcept { return samples_; }

    // Records one event of `delta` points at `time` seconds. Events that are
    // not finite or older than the previous one are ignored.
    void record(double delta, double time);
    // The velocity in points per second as seen at `time`: 0 with fewer than
    // two samples or 0.1 s after the last movement, decaying before that.
    double velocity(double time) const;
    void reset() noexcept { *this = WheelReleaseVelocity(); }

    bool operator==(const WheelReleaseVelocity&) const = default;

private:
    std::optional<double> lastEventTime_;
    std::optional<double> lastMovementTime_;
    double estimated_ = 0;
    std::int64_t samples_ = 0;
};

// A fling after a trackpad release: an eased run to a whole row that starts
// at exactly the release speed.
class WheelFlick {
public:
    // Duration factor K = 5 (1 - e^-5) / (1 - 6 e^-5).
    static constexpr double durationFactor = 5.175545575686536;

    // Nothing when count < 2, `from` or the velocity is not finite, the row
    // height is not a finite positive number, or the speed is below 90 points
    // per second.
    static std::optional<WheelFlick> create(double from, double velocityPointsPerSecond, double rowHeight,
                                            std::int64_t count);

    double from() const noexcept { return from_; }
    // May lie outside [0, count).
    double to() const noexcept { return to_; }
    double duration() const noexcept { return duration_; }
    std::int64_t targetIndex() const noexcept { return targetIndex_; }

    double position(double elapsed) const;

    bool operator==(const WheelFlick&) const = default;

private:
    WheelFlick() = default;

    double from_ = 0;
    double to_ = 0;
    double duration_ = 0;
    std::int64_t targetIndex_ = 0;
};

// An animated snap onto a row, easing out with a cubic.
class WheelLanding {
public:
    static constexpr double defaultDuration = 0.28;
    static constexpr double minimumDuration = 0.01;

    // A `from` that is not finite becomes 0, such a target the (sanitised)
    // `from`; a duration that is not finite becomes 0.28, a finite one at
    // least 0.01.
    WheelLanding(double from, double target, double duration);

    double from() const noexcept { return from_; }
    double to() const noexcept { return to_; }
    double duration() const noexcept { return duration_; }

    double position(double elapsed) const;

    bool operator==(const WheelLanding&) const = default;

private:
    double from_;
    double to_;
    double duration_;
};

// A random spin: always forward, with an extra turn on short reels when the
// travel would be short, eased with a smootherstep.
class WheelRoll {
public:
    static constexpr double defaultDuration = 0.5;
    static constexpr double minimumDuration = 0.12;

    // `to` is a display index, clamped into the reel. A `minimumTravel` that
    // is not finite asks for no minimum.
    WheelRoll(double from, std::int64_t to, std::int64_t count, double duration, double minimumTravel);

    // Normalised start position.
    double from() const noexcept { return from_; }
    // End position, never before `from`.
    double to() const noexcept { return to_; }
    double duration() const noexcept { return duration_; }
    std::int64_t targetIndex() const noexcept { return targetIndex_; }

    double position(double elapsed) const;

    bool operator==(const WheelRoll&) const = default;

private:
    double from_ = 0;
    double to_ = 0;
    double duration_ = defaultDuration;
    std::int64_t targetIndex_ = 0;
};

// Tells a click from a long press of one row.
class WheelPress {
public:
    enum class Action { click, longPress };

    static constexpr double holdDuration = 0.5;

    WheelPress() = default;

    std::optional<double> started() const noexcept { return started_; }
    bool consumed() const noexcept { return consumed_; }

    void begin(double now);
    void cancel() noexcept { *this = WheelPress(); }
    // A long press once the row has been held long enough; reported once.
    std::optional<Action> hold(double now);
    // How the press ended; nothing when it was not started or its long press
    // was already reported. Resets the press.
    std::optional<Action> end(double now);

    bool operator==(const WheelPress&) const = default;

private:
    std::optional<double> started_;
    bool consumed_ = false;
};

// Which source rows a reel shows, in order, when excluded rows are hidden.
class WheelDisplayProjection {
public:
    WheelDisplayProjection() = default;
    // A count <= 0 gives an empty projection.
    WheelDisplayProjection(std::int64_t count, const WheelIndexSet& excluded, bool hidesExcluded);

    // The source index of each shown row, ascending.
    const std::vector<std::int64_t>& sourceIndices() const noexcept { return sourceIndices_; }
    // Indexed by source index: that row's display index, nothing when hidden.
    const std::vector<std::optional<std::int64_t>>& displayIndices() const noexcept { return displayIndices_; }

    std::optional<std::int64_t> sourceIndex(std::int64_t display) const;
    std::optional<std::int64_t> displayIndex(std::int64_t source) const;
    // Maps source indices to display indices, dropping hidden and
    // out-of-range members.
    WheelIndexSet project(const WheelIndexSet& sources) const;

    bool operator==(const WheelDisplayProjection&) const = default;

private:
    std::vector<std::int64_t> sourceIndices_;
    std::vector<std::optional<std::int64_t>> displayIndices_;
};

// Which row is highlighted, with hysteresis: the incumbent keeps the
// highlight until the reel is more than 0.6 rows away from it.
struct WheelHighlight {
    WheelHighlight() = delete;

    static constexpr double hysteresis = 0.6;

    // Expects a normalised position.
    static std::optional<std::int64_t> index(double position, std::optional<std::int64_t> incumbent,
                                             std::int64_t count);
};

struct WheelMath {
    WheelMath() = delete;

    // The row of a non-wrapping list under a point offset, clamped into the
    // list; nothing when count <= 0, the row height is not positive or the
    // offset is not finite.
    static std::optional<std::int64_t> index(double offset, double rowHeight, std::int64_t count);
};

// What a wheel shows at one moment: the nine rows around its position.
struct WheelFrame {
    struct Row {
        // Unwrapped row number: may be negative or at least count.
        std::int64_t logical = 0;
        // Display index: `logical` wrapped into the reel.
        std::int64_t index = 0;
        // `logical` minus the frame position, in rows; negative above the
        // centre.
        double distance = 0;
        // The highlighted row, within 0.6 rows of the centre.
        bool centered = false;
        QString title;

        bool operator==(const Row&) const = default;
    };

    // An empty frame of revision 0.
    WheelFrame() = default;
    // The frame for `values` (the shown titles) at `position`, keeping the
    // highlight on `incumbent` while the hysteresis allows it.
    WheelFrame(std::span<const QString> values, double position, std::optional<std::int64_t> incumbent,
               std::int64_t revision);
    // Rebuilds this frame in place as the constructor would, reusing the row
    // storage (no allocation once the frame has held nine rows).
    void assign(std::span<const QString> values, double position, std::optional<std::int64_t> incumbent,
                std::int64_t revision);

    std::int64_t revision = 0;
    // Normalised position the frame was built for.
    double position = 0;
    std::optional<std::int64_t> highlightedIndex;
    std::vector<Row> rows;

    bool operator==(const WheelFrame&) const = default;
};

} // namespace ferrotune
