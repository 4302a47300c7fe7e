/*
 * Turns wheel and trackpad input into travel and reel positions, and a position into the rows to
 * draw. The ring arithmetic of WheelViewport carries the flick, roll, highlight and frame code,
 * which normalise a position first and then work with unwrapped row numbers around it. The input
 * filters, the coast and the release estimate carry state from call to call, while a flick,
 * landing or roll is fixed once built and is only evaluated at an elapsed time.
 */
#include <core/wheel/WheelPhysics.h>

#include <runtime/support/Precondition.h>

#include <algorithm>
#include <cmath>

namespace ferrotune {

namespace {

// e^-5 and 1 - 6 e^-5, the constants of the flick's easing curve.
constexpr double flickE5 = 0.006737946999085467;
// The value of the unscaled flick curve at u = 1; dividing by it makes the run end at exactly 1.
constexpr double flickNorm = 0.9595723180054871;

// std::clamp hands a NaN straight back; these callers have ruled NaN out.
double clampTo(double value, double low, double high)
{
    return std::min(std::max(value, low), high);
}

// At least `minimum`; a NaN becomes `minimum` too.
double atLeast(double value, double minimum)
{
    return value >= minimum ? value : minimum;
}

} // namespace

// MARK: - Viewport

double WheelViewport::normalized(double position, std::int64_t count)
{
    if (count <= 0 || !std::isfinite(position)) {
        return 0;
    }
    const double length = static_cast<double>(count);
    // fmod keeps the sign of the position: -1.5 on 10 rows stays -1.5 and becomes 8.5 once the
    // length is added.
    double wrapped = std::fmod(position, length);
    if (wrapped < 0) {
        wrapped += length;
    }
    // A tiny negative remainder plus the length rounds to the length itself,
    // which is the same place as row 0; -0 is folded into +0 as well.
    if (wrapped >= length || wrapped == 0) {
        return 0;
    }
    return wrapped;
}

std::optional<std::int64_t> WheelViewport::index(std::int64_t i, std::int64_t count)
{
    if (count <= 0) {
        return std::nullopt;
    }
    return wrapped(i, count);
}

std::int64_t WheelViewport::wrapped(std::int64_t i, std::int64_t count)
{
    precondition(count > 0, "a row wrapped into an empty reel");
    // The remainder takes the sign of i: -1 % 5 is -1, which becomes row 4.
    const std::int64_t remainder = i % count;
    return remainder < 0 ? remainder + count : remainder;
}

std::optional<std::int64_t> WheelViewport::nearest(double position, std::int64_t count)
{
    if (count <= 0 || !std::isfinite(position)) {
        return std::nullopt;
    }
    // Rounding can reach count itself: 9.7 on 10 rows gives 10, which index() wraps to row 0.
    const auto rounded = static_cast<std::int64_t>(std::round(normalized(position, count)));
    return index(rounded, count);
}

double WheelViewport::target(std::int64_t index, double from, std::int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    const double length = static_cast<double>(count);
    const double start = normalized(from, count);
    double delta = static_cast<double>(index) - start;
    // Takes the shorter way round, so the result may leave [0, count): from 9.5 to row 0 of 10,
    // the delta -9.5 becomes 0.5 and the place is 10. One correction is enough for an index inside
    // the reel.
    if (delta > length / 2) {
        delta -= length;
    }
    if (delta < -length / 2) {
        delta += length;
    }
    return start + delta;
}

// MARK: - Inertia

void WheelInertia::input(double delta, double dt)
{
    if (!std::isfinite(delta)) {
        return;
    }
    // The floor on dt keeps bursts of events from looking fast: 4 points in 0.001 s count as 500
    // points per second, not 4000.
    const double sample = delta / atLeast(dt, 0.008);
    // From rest, a sample of 500 gives 275; repeated equal samples approach 500.
    velocity_ = clampTo(sample * 0.55 + velocity_ * 0.45, -maximumSpeed, maximumSpeed);
}

double WheelInertia::step(double dt)
{
    // Written as a negation so that a NaN, which fails every ordered comparison, also ends up
    // here.
    if (!(dt >= 0)) {
        return 0;
    }
    const double decay = std::exp(-decayRate * dt);
    // Uses the velocity from before this step, so it has to come before the decay is applied.
    // Being exact, the total travel does not depend on how time is cut into ticks.
    const double travel = (1 - decay) * velocity_ / decayRate;
    velocity_ *= decay;
    return travel;
}

bool WheelInertia::isMoving() const noexcept
{
    // The decay only approaches zero, so a coast needs a speed below which it counts as finished.
    return std::abs(velocity_) >= movingSpeed;
}

// MARK: - Input filter

void WheelInputFilter::append(double delta)
{
    if (std::isfinite(delta)) {
        pending_ += delta;
    }
}

double WheelInputFilter::step(double dt, bool smoothed)
{
    if (!smoothed) {
        const double all = pending_;
        pending_ = 0;
        return all;
    }
    if (!(dt > 0)) {
        return 0;
    }
    // With dt equal to the time constant this is about 63 percent of what is pending.
    double take = (1 - std::exp(-dt / timeConstant)) * pending_;
    pending_ -= take;
    // Handing out the small rest leaves pending_ at exactly 0, which isMoving() tests for, and
    // loses no points.
    if (std::abs(pending_) < 0.01) {
        take += pending_;
        pending_ = 0;
    }
    return take;
}

// MARK: - Direction filter

WheelDirectionFilter::WheelDirectionFilter(double reversalThreshold)
    : reversalThreshold_(!std::isfinite(reversalThreshold) ? 3.0 : std::max(reversalThreshold, 0.0))
{
}

double WheelDirectionFilter::accept(double delta, bool momentum)
{
    if (delta == 0 || !std::isfinite(delta)) {
        return 0;
    }
    const int sign = delta > 0 ? 1 : -1;
    // Input along the direction clears the opposing total, so scattered jitter cannot add up to a
    // reversal.
    if (direction_ == 0 || direction_ == sign) {
        direction_ = sign;
        opposingTravel_ = 0;
        return delta;
    }
    if (momentum) {
        return 0;
    }
    // With a threshold of 3 and forward motion, deltas of -1 and -1 return 0 and a third returns
    // -3: the withheld travel is passed on whole when the direction turns.
    opposingTravel_ += delta;
    if (std::abs(opposingTravel_) >= reversalThreshold_) {
        direction_ = sign;
        const double travel = opposingTravel_;
        opposingTravel_ = 0;
        return travel;
    }
    return 0;
}

void WheelDirectionFilter::reset() noexcept
{
    direction_ = 0;
    opposingTravel_ = 0;
}

// MARK: - Release velocity

namespace {
// Caps both the recorded samples and the speed a flick starts from.
constexpr double releaseMaximumSpeed = 1800;
constexpr double releasePause = 0.1;
} // namespace

void WheelReleaseVelocity::record(double delta, double time)
{
    if (!std::isfinite(delta) || !std::isfinite(time)) {
        return;
    }
    // The first event has no predecessor to measure from, so a sixtieth of a second is assumed.
    double dt = 1.0 / 60;
    if (lastEventTime_) {
        if (time < *lastEventTime_) {
            return;
        }
        dt = time - *lastEventTime_;
    }
    lastEventTime_ = time;
    // An event without movement still moves lastEventTime_, so the next interval starts here, but
    // lastMovementTime_ stays and the pause goes on growing.
    if (delta == 0) {
        return;
    }
    if (lastMovementTime_ && time - *lastMovementTime_ >= releasePause) {
        estimated_ = 0;
        samples_ = 0;
    }
    // Two events with the same time give 0.004 s here rather than a division by zero.
    const double interval = clampTo(dt, 0.004, 0.05);
    const double sample = clampTo(delta / interval, -releaseMaximumSpeed, releaseMaximumSpeed);
    // A reversal drops the old estimate instead of averaging through zero. With the count back at
    // 1, velocity() returns 0 until another movement follows.
    if (delta * estimated_ < 0) {
        estimated_ = sample;
        samples_ = 1;
    } else {
        // The first sample is taken as it is. Later ones weigh more the longer their interval:
        // 0.016 s gives about 0.33.
        const double weight = samples_ == 0 ? 1.0 : 1 - std::exp(-interval / 0.04);
        estimated_ += weight * (sample - estimated_);
        samples_ += 1;
    }
    lastMovementTime_ = time;
}

double WheelReleaseVelocity::velocity(double time) const
{
    if (samples_ < 2 || !lastMovementTime_ || !std::isfinite(time)) {
        return 0;
    }
    const double elapsed = std::max(time - *lastMovementTime_, 0.0);
    if (elapsed >= releasePause) {
        return 0;
    }
    return estimated_ * std::exp(-elapsed / 0.05);
}

// MARK: - Flick

std::optional<WheelFlick> WheelFlick::create(double from, double velocityPointsPerSecond, double rowHeight,
                                             std::int64_t count)
{
    if (count < 2 || !std::isfinite(from) || !std::isfinite(velocityPointsPerSecond) || !std::isfinite(rowHeight) ||
        !(rowHeight > 0) || std::abs(velocityPointsPerSecond) < 90) {
        return std::nullopt;
    }
    const double start = WheelViewport::normalized(from, count);
    const double rate = clampTo(velocityPointsPerSecond, -releaseMaximumSpeed, releaseMaximumSpeed) / rowHeight;
    // The run covers 0.3 s worth of the release speed, at most 24 rows. At 900 points per second
    // and 30 points a row the rate is 30 rows per second and the travel 9; from 2.4 that rounds to
    // row 11.
    const double travel = std::min(std::abs(rate) * 0.3, 24.0);
    double to = 0;
    if (rate > 0) {
        to = std::round(start + travel);
        // A short travel can round back to or behind the start: 2.4 plus 0.09 rounds to 2, so the
        // next row, 3, is taken to keep the flick going forward.
        if (!(to > start)) {
            to = std::floor(start) + 1;
        }
    } else {
        to = std::round(start - travel);
        if (rate < 0 && !(to < start)) {
            to = std::ceil(start) - 1;
        }
    }
    WheelFlick flick;
    flick.from_ = start;
    flick.to_ = to;
    flick.targetIndex_ = WheelViewport::nearest(to, count).value_or(0);
    // durationFactor is the slope of the eased curve at its start, so this duration makes the
    // initial speed equal to the rate. In the example above, 8.6 rows at 30 per second take about
    // 1.48 s.
    flick.duration_ = std::abs(to - start) * durationFactor / std::abs(rate);
    return flick;
}

double WheelFlick::position(double elapsed) const
{
    if (!(elapsed > 0)) {
        return from_;
    }
    if (elapsed >= duration_) {
        return to_;
    }
    const double u = clampTo(elapsed / duration_, 0, 1);
    // The linear term brings the slope to zero at u = 1, so the reel comes to rest without a jolt.
    const double eased = clampTo((1 - std::exp(-5 * u) - 5 * u * flickE5) / flickNorm, 0, 1);
    return from_ + (to_ - from_) * eased;
}

// MARK: - Landing

WheelLanding::WheelLanding(double from, double target, double duration)
    : from_(std::isfinite(from) ? from : 0), to_(std::isfinite(target) ? target : from_),
      duration_(std::isfinite(duration) ? std::max(duration, minimumDuration) : defaultDuration)
{
}

double WheelLanding::position(double elapsed) const
{
    const double u = elapsed / duration_;
    // A negative or NaN ratio leaves the whole way remaining, which is the start position. Halfway
    // through, 0.5 cubed remains and 87.5 percent is done.
    const double remaining = u >= 0 ? 1 - std::min(u, 1.0) : 1;
    return from_ + (to_ - from_) * (1 - remaining * remaining * remaining);
}

// MARK: - Roll

WheelRoll::WheelRoll(double from, std::int64_t to, std::int64_t count, double duration, double minimumTravel)
{
    from_ = count >= 1 && std::isfinite(from) ? WheelViewport::normalized(from, count) : 0;
    targetIndex_ = std::clamp<std::int64_t>(to, 0, std::max<std::int64_t>(count - 1, 0));
    double end = static_cast<double>(targetIndex_);
    if (count >= 1) {
        const double length = static_cast<double>(count);
        // A target behind the start is reached on the next turn: from 8 to row 3 of 10 ends at 13.
        if (from_ > end) {
            end += length;
        }
        if (end - from_ < 3 && count < 33) {
            end += length;
        }
        if (std::isfinite(minimumTravel)) {
            // Adds whole turns only, so the end still shows the target row. With a travel of 11 on
            // 10 rows and a minimum of 25, the missing 14 become two turns and the travel 31.
            end += std::ceil(std::max(minimumTravel - (end - from_), 0.0) / length) * length;
        }
    }
    to_ = end;
    duration_ = std::isfinite(duration) ? std::max(duration, minimumDuration) : defaultDuration;
}

double WheelRoll::position(double elapsed) const
{
    const double ratio = elapsed / duration_;
    const double u = std::isnan(ratio) ? 0 : clampTo(ratio, 0, 1);
    // Speed and acceleration are both zero at either end; u = 0.5 gives exactly half the way.
    return from_ + (to_ - from_) * (u * u * u * (u * (6 * u - 15) + 10));
}

// MARK: - Press

void WheelPress::begin(double now)
{
    started_ = now;
    consumed_ = false;
}

std::optional<WheelPress::Action> WheelPress::hold(double now)
{
    if (!started_ || consumed_) {
        return std::nullopt;
    }
    if (now - *started_ >= holdDuration) {
        // Silences later hold() calls and keeps end() from reporting the same press again.
        consumed_ = true;
        return Action::longPress;
    }
    return std::nullopt;
}

std::optional<WheelPress::Action> WheelPress::end(double now)
{
    if (!started_) {
        return std::nullopt;
    }
    // Both values must be read before cancel() clears the state. The time is measured again here,
    // so a long press is reported even if hold() was not called after the threshold passed.
    const bool reported = consumed_;
    const bool held = now - *started_ >= holdDuration;
    cancel();
    if (reported) {
        return std::nullopt;
    }
    return held ? Action::longPress : Action::click;
}

// MARK: - Display projection

WheelDisplayProjection::WheelDisplayProjection(std::int64_t count, const WheelIndexSet& excluded, bool hidesExcluded)
{
    if (count <= 0) {
        return;
    }
    // Entries start out empty, and hidden rows simply keep that. Five rows without 1 and 3 give
    // the sources 0, 2, 4 and the display indices 0, none, 1, none, 2.
    displayIndices_.resize(static_cast<std::size_t>(count));
    // The excluded set is ordered, so one walk alongside the rows finds every
    // hidden one.
    auto hidden = hidesExcluded ? excluded.lower_bound(0) : excluded.end();
    for (std::int64_t source = 0; source < count; ++source) {
        if (hidden != excluded.end() && *hidden == source) {
            ++hidden;
            continue;
        }
        displayIndices_[static_cast<std::size_t>(source)] = static_cast<std::int64_t>(sourceIndices_.size());
        sourceIndices_.push_back(source);
    }
}

std::optional<std::int64_t> WheelDisplayProjection::sourceIndex(std::int64_t display) const
{
    if (display < 0 || display >= static_cast<std::int64_t>(sourceIndices_.size())) {
        return std::nullopt;
    }
    return sourceIndices_[static_cast<std::size_t>(display)];
}

std::optional<std::int64_t> WheelDisplayProjection::displayIndex(std::int64_t source) const
{
    if (source < 0 || source >= static_cast<std::int64_t>(displayIndices_.size())) {
        return std::nullopt;
    }
    return displayIndices_[static_cast<std::size_t>(source)];
}

WheelIndexSet WheelDisplayProjection::project(const WheelIndexSet& sources) const
{
    WheelIndexSet result;
    for (const std::int64_t source : sources) {
        if (const auto display = displayIndex(source)) {
            // Display indices rise with source indices, so the end is the right insertion hint.
            result.insert(result.end(), *display);
        }
    }
    return result;
}

// MARK: - Highlight and list rows

std::optional<std::int64_t> WheelHighlight::index(double position, std::optional<std::int64_t> incumbent,
                                                  std::int64_t count)
{
    if (count < 1) {
        return std::nullopt;
    }
    if (incumbent && *incumbent >= 0 && *incumbent < count) {
        // Measured around the ring: at 9.7 on 10 rows, incumbent 0 has its place at 10 and is 0.3
        // away. Incumbent 3 survives at 3.55, although row 4 is nearer, and loses the highlight at
        // 3.61.
        const double place = WheelViewport::target(*incumbent, position, count);
        if (std::abs(place - position) <= hysteresis) {
            return incumbent;
        }
    }
    if (!std::isfinite(position)) {
        return std::nullopt;
    }
    const auto rounded = static_cast<std::int64_t>(std::round(WheelViewport::normalized(position, count)));
    return WheelViewport::index(rounded, count);
}

std::optional<std::int64_t> WheelMath::index(double offset, double rowHeight, std::int64_t count)
{
    if (count <= 0 || !(rowHeight > 0) || !std::isfinite(offset)) {
        return std::nullopt;
    }
    // Clamped before the conversion, because a huge quotient would not fit the integer type.
    const double row = clampTo(offset / rowHeight, 0, static_cast<double>(count - 1));
    return static_cast<std::int64_t>(std::round(row));
}

// MARK: - Frame

WheelFrame::WheelFrame(std::span<const QString> values, double position, std::optional<std::int64_t> incumbent,
                       std::int64_t revision)
{
    assign(values, position, incumbent, revision);
}

void WheelFrame::assign(std::span<const QString> values, double position, std::optional<std::int64_t> incumbent,
                        std::int64_t revision)
{
    this->revision = revision;
    this->position = 0;
    rows.clear();
    const auto count = static_cast<std::int64_t>(values.size());
    const double place = WheelViewport::normalized(position, count);
    highlightedIndex = WheelHighlight::index(place, incumbent, count);
    if (count == 0) {
        return;
    }
    this->position = place;
    // Four rows lie on either side of the row at the floor of the position: 0.3 gives the logical
    // rows -4 to 4.
    const auto first = static_cast<std::int64_t>(std::floor(place)) - WheelViewport::poolSize / 2;
    std::optional<std::int64_t> focus;
    if (highlightedIndex) {
        // The highlight as an unwrapped row number. On a reel shorter than the pool one index
        // fills several slots, such as row 0 of 3 at -3, 0 and 3, and comparing indices could
        // centre more than one.
        focus = static_cast<std::int64_t>(std::round(WheelViewport::target(*highlightedIndex, place, count)));
    }
    rows.reserve(static_cast<std::size_t>(WheelViewport::poolSize));
    for (std::int64_t logical = first; logical < first + WheelViewport::poolSize; ++logical) {
        Row& row = rows.emplace_back();
        row.logical = logical;
        row.index = WheelViewport::wrapped(logical, count);
        row.distance = static_cast<double>(logical) - place;
        row.centered = logical == focus && std::abs(row.distance) <= WheelHighlight::hysteresis;
        row.title = values[static_cast<std::size_t>(row.index)];
    }
}

} // namespace ferrotune
