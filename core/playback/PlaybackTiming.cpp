/*
 * Turns times supplied by the caller into a countdown state, a volume ramp and a set of animation
 * lengths. Nothing here reads a clock or starts a timer, so the caller has to ask again with fresh
 * times. The countdown reports progress only between arming and cancelling.
 */
#include <core/playback/PlaybackTiming.h>

#include <algorithm>
#include <cmath>

namespace ferrotune {

void SelectionGrace::cancel()
{
    trackID.reset();
    deadline.reset();
}

double SelectionGrace::arm(const QString& id, double now)
{
    trackID = id;
    deadline = now + duration;
    return now + duration;
}

std::optional<double> SelectionGrace::progress(double now) const
{
    if (!deadline) {
        return std::nullopt;
    }
    // The start is recovered from the deadline: armed at 10, the deadline is 12, and now = 11
    // gives 0.5. The factor 0.5 is 1 / duration and must change with it.
    const double value = (now - (*deadline - duration)) * 0.5;
    // A NaN clock reading draws an empty ring rather than a broken one.
    if (std::isnan(value)) {
        return 0.0;
    }
    return std::clamp(value, 0.0, 1.0);
}

bool SelectionGrace::isReady(const QString& id, double now) const
{
    return trackID && *trackID == id && deadline && *deadline <= now;
}

AudioFade::AudioFade(float from, float to, double duration)
    : from(from), to(to), duration(std::isnan(duration) ? 0.001 : std::max(duration, 0.001))
{
}

float AudioFade::volume(double elapsed) const
{
    double t = elapsed / duration;
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    // t = 0.25 gives 0.15625; the slope is zero at both ends.
    const auto s = static_cast<float>(t * t * (3 - 2 * t));
    return from + (to - from) * s;
}

PlaybackTransitionTiming::PlaybackTransitionTiming(double lookupElapsed)
{
    if (std::isfinite(lookupElapsed) && lookupElapsed >= 0.65) {
        group = 0.14;
        collection = 0.16;
        track = 0.20;
        overlapColumns = true;
    } else {
        group = 0.15;
        collection = 0.18;
        track = 0.27;
        overlapColumns = false;
    }
}

double PlaybackTransitionTiming::total() const
{
    // 0.20 for the overlapping set, 0.15 + 0.18 + 0.27 = 0.60 for the other.
    return overlapColumns ? std::max({group, collection, track}) : group + collection + track;
}

} // namespace ferrotune
