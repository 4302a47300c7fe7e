/*
 * Turns Qt wheel events into reel samples and puts their times on one growing scale. The reader
 * carries its gesture stage and wrap count from event to event, so events must reach it in
 * delivery order. The clock then learns from each arriving sample how far event time runs ahead of
 * its own.
 */
#include <app/views/wheel/ScrollSample.h>

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ferrotune {

ScrollSample ScrollSampleReader::read(const QWheelEvent& event)
{
    ScrollSample sample;
    const QPoint pixels = event.pixelDelta();
    sample.precise = !pixels.isNull() || event.phase() != Qt::NoScrollPhase;
    // The reel moves the opposite way to the content's vertical delta.
    if (sample.precise && !pixels.isNull()) {
        sample.delta = -static_cast<double>(pixels.y());
    } else {
        // Floating-point division keeps partial notches: 60 angle units give -3.5 points.
        sample.delta = -(event.angleDelta().y() / ScrollSample::angleUnitsPerLine) * ScrollSample::pointsPerLine;
    }
    switch (event.phase()) {
    case Qt::NoScrollPhase:
        if (!sample.precise) {
            // Pixel deltas without a phase leave the stage as it was.
            stage_ = Stage::idle;
        }
        break;
    case Qt::ScrollBegin:
        sample.phase = ScrollPhase::began;
        stage_ = Stage::touching;
        break;
    case Qt::ScrollUpdate:
        sample.phase = ScrollPhase::changed;
        stage_ = Stage::touching;
        break;
    case Qt::ScrollEnd:
        // The same Qt phase closes either the coast or the touch; the stage tells which.
        if (stage_ == Stage::coasting) {
            sample.momentum = ScrollPhase::ended;
            stage_ = Stage::idle;
        } else {
            sample.phase = ScrollPhase::ended;
            stage_ = Stage::lifted;
        }
        break;
    case Qt::ScrollMomentum:
        sample.momentum = stage_ == Stage::coasting ? ScrollPhase::changed : ScrollPhase::began;
        stage_ = Stage::coasting;
        break;
    }
    sample.timestamp = eventTime(event.timestamp());
    return sample;
}

double EventClock::arrival(std::optional<double> timestamp)
{
    const double received = clock_.uptime();
    const double time = timestamp && std::isfinite(*timestamp) ? *timestamp : now();
    // Only a larger difference moves the offset: after 5, a sample timed 106 arriving at 103 gives
    // 3, and now() stays at 108.
    offset_ = std::max(offset_.value_or(time - received), time - received);
    return time;
}

double EventClock::now() const
{
    return clock_.uptime() + offset_.value_or(0);
}

std::optional<double> ScrollSampleReader::eventTime(std::uint64_t milliseconds)
{
    if (milliseconds == 0) {
        return std::nullopt;
    }
    constexpr std::uint64_t range = std::uint64_t{1} << 32;
    if (milliseconds >= range) {
        return static_cast<double>(milliseconds) / 1000.0;
    }
    // 32-bit times: one far below the last has wrapped; one far above the
    // last, right after a wrap, is a late event from before it.
    std::uint64_t wraps = wraps_;
    // With last 4294967290, a time of 10 counts as a wrap and yields 4294967.306 seconds; smaller
    // backward steps do not.
    if (lastMilliseconds_ != 0 && milliseconds < lastMilliseconds_ && lastMilliseconds_ - milliseconds > range / 2) {
        wraps = ++wraps_;
        lastMilliseconds_ = milliseconds;
    } else if (wraps_ > 0 && milliseconds > lastMilliseconds_ && milliseconds - lastMilliseconds_ > range / 2) {
        // The last time stays untouched, or the next small time would count as another wrap.
        wraps = wraps_ - 1;
    } else {
        lastMilliseconds_ = milliseconds;
    }
    return static_cast<double>(milliseconds + wraps * range) / 1000.0;
}

} // namespace ferrotune
