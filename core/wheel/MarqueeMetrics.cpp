#include <core/wheel/MarqueeMetrics.h>

#include <algorithm>
#include <cmath>

namespace ferrotune {

namespace {

// Not finite: the fallback; negative: 0.
double nonNegative(double value, double fallback)
{
    return std::isfinite(value) ? std::max(value, 0.0) : fallback;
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

} // namespace ferrotune
