#pragma once

namespace ferrotune {

// The arithmetic of a title that scrolls sideways when it does not fit: after
// a hold at its start the text slides left at a fixed speed, followed by a
// second copy at a fixed gap, and the cycle repeats. Widths and the gap are in
// points, the speed in points per second, the hold in seconds.
class MarqueeMetrics {
public:
    static constexpr double defaultGap = 28;
    static constexpr double defaultSpeed = 24;
    static constexpr double defaultInitialHold = 1.1;

    // No text, no room, and the default gap, speed and hold.
    MarqueeMetrics() = default;
    // Cleans every input: widths that are not finite or negative become 0; a
    // gap that is not finite becomes 28 and a negative one 0; a speed that is
    // not a finite positive number becomes 24; a hold that is not finite
    // becomes 1.1 and a negative one 0.
    MarqueeMetrics(double textWidth, double viewportWidth, double gap, double speed, double initialHold);

    double textWidth() const noexcept { return textWidth_; }
    double viewportWidth() const noexcept { return viewportWidth_; }
    double gap() const noexcept { return gap_; }
    double speed() const noexcept { return speed_; }
    double initialHold() const noexcept { return initialHold_; }

    // The text is more than one point wider than a non-empty viewport.
    bool overflows() const noexcept { return viewportWidth_ > 0 && textWidth_ > viewportWidth_ + 1; }
    // Distance from the start of one copy to the start of the next.
    double stride() const noexcept { return textWidth_ + gap_; }
    double travelDuration() const noexcept { return stride() / speed_; }
    double cycleDuration() const noexcept { return initialHold_ + travelDuration(); }

    // The horizontal shift of the text `time` seconds into the scroll: 0
    // during the hold, then down towards -stride, starting over every cycle.
    // Always 0 when the text fits or the time is negative or not finite.
    double offset(double time) const;

    // The shift as drawn on a screen of `scale` device pixels per point
    // (anything but a finite positive scale counts as 1): offset() rounded to
    // the nearest whole device pixel, in points.
    double deviceOffset(double time, double scale) const;
    // The first moment after `time` at which deviceOffset() changes: half a
    // device pixel into each cycle's travel, then every further pixel, and
    // the end of the cycle, where it starts over from the hold. Infinity when
    // the text fits or the time is not finite; a negative time counts as 0.
    double nextDeviceStep(double time, double scale) const;

    bool operator==(const MarqueeMetrics&) const = default;

private:
    double textWidth_ = 0;
    double viewportWidth_ = 0;
    double gap_ = defaultGap;
    double speed_ = defaultSpeed;
    double initialHold_ = defaultInitialHold;
};

} // namespace ferrotune
