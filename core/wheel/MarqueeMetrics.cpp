#include <core/wheel/MarqueeMetrics.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ferrotune {

namespace {

// Not finite: the fallback; negative: 0.
double nonNegative(double value, double fallback)
{
    return std::isfinite(value) ? std::max(value, 0.0) : fallback;
}

double cleanScale(double scale)
{
    return std::isfinite(scale) && scale > 0 ? scale : 1;
}

} // namespace

MarqueeMetrics::MarqueeMetrics(double textWidth, double viewportWidth, double gap, double speed, double initialHold)
    : textWidth_(nonNegative(textWidth, 0)), viewportWidth_(nonNegative(viewportWidth, 0)),
      gap_(nonNegative(gap, defaultGap)), speed_(std::isfinite(speed) && speed > 0 ? speed : defaultSpeed),
      initialHold_(nonNegative(initialHold, defaultInitialHold))
{
}

double MarqueeMetrics::offset(double time) const
{
    if (!overflows() || !std::isfinite(time) || time < 0) {
        return 0;
    }
    const double local = std::fmod(time, cycleDuration());
    if (local < initialHold_) {
        return 0;
    }
    return -speed_ * (local - initialHold_);
}

double MarqueeMetrics::deviceOffset(double time, double scale) const
{
    const double pixels = cleanScale(scale);
    // Half a pixel rounds away from the start, as nextDeviceStep() counts it.
    return std::round(offset(time) * pixels) / pixels;
}

double MarqueeMetrics::nextDeviceStep(double time, double scale) const
{
    if (!overflows() || !std::isfinite(time)) {
        return std::numeric_limits<double>::infinity();
    }
    const double now = std::max(time, 0.0);
    const double cycle = cycleDuration();
    const double cycleStart = std::floor(now / cycle) * cycle;
    const double local = now - cycleStart;
    const double perPixel = 1 / (speed_ * cleanScale(scale));
    double next = initialHold_ + perPixel / 2;
    if (local >= initialHold_) {
        next += std::floor((local - initialHold_) / perPixel + 0.5) * perPixel;
    }
    // A step at now, or a hair after it by rounding, is the one being taken:
    // the one after it.
    constexpr double sameMoment = 1e-6;
    while (next <= local + sameMoment) {
        next += perPixel;
    }
    return cycleStart + std::min(next, cycle);
}

} // namespace ferrotune
