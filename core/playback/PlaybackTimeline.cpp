/*
 * Cleans the raw player numbers once, in the constructor, so that the queries can build on them.
 * The duration gates the rest: without one there are no ranges, the fraction is 0 and no seek
 * target exists. The target search depends on the ranges being clipped and sorted beforehand.
 */
#include <core/playback/PlaybackTimeline.h>

#include <algorithm>
#include <cmath>

namespace ferrotune {

PlaybackTimeline::PlaybackTimeline(double elapsed, double duration, const std::vector<Range>& ranges)
    : elapsed_(std::isfinite(elapsed) && elapsed >= 0 ? elapsed : 0)
{
    if (!std::isfinite(duration) || !(duration > 0)) {
        return;
    }
    duration_ = duration;
    for (const Range& range : ranges) {
        if (!std::isfinite(range.start) || !std::isfinite(range.end)) {
            continue;
        }
        // In a 20 s item, -5 to 30 becomes 0 to 20, while 25 to 30 becomes 25 to 20 and fails the
        // test below.
        const Range clipped(std::max(range.start, 0.0), std::min(range.end, duration));
        if (clipped.start < clipped.end) {
            ranges_.push_back(clipped);
        }
    }
    std::stable_sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
}

double PlaybackTimeline::fraction() const noexcept
{
    if (!duration_) {
        return 0;
    }
    const double value = elapsed_ / *duration_;
    if (std::isnan(value)) {
        return 0;
    }
    // Elapsed beyond the duration, or a quotient that overflowed to infinity, comes out as 1.
    return std::clamp(value, 0.0, 1.0);
}

std::optional<double> PlaybackTimeline::target(double fraction) const
{
    if (!std::isfinite(fraction) || !duration_ || ranges_.empty()) {
        return std::nullopt;
    }
    double time = 0;
    if (fraction >= 1) {
        time = *duration_;
    } else if (fraction >= 0) {
        time = fraction * *duration_;
    }
    for (const Range& range : ranges_) {
        if (range.start <= time && time <= range.end) {
            return time;
        }
    }
    // Endpoints in list order (start, end, next start, ...): the first of the
    // nearest wins.
    double best = ranges_.front().start;
    double bestDistance = std::abs(best - time);
    for (const Range& range : ranges_) {
        for (const double endpoint : {range.start, range.end}) {
            const double distance = std::abs(endpoint - time);
            // Strictly smaller, so a tie keeps the earlier endpoint: with ranges 0 to 10 and 20 to
            // 30, time 15 gives 10.
            if (distance < bestDistance) {
                best = endpoint;
                bestDistance = distance;
            }
        }
    }
    return best;
}

} // namespace ferrotune
