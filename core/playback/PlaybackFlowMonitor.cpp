/*
 * Runs a stall clock over periodic player samples. begin() sets the reference position and time,
 * and each sample() either moves them forward or measures how long they have stood still. That
 * idle time then leads to a timeout, a single nudge per stall, or no action.
 */
#include <core/playback/PlaybackFlowMonitor.h>

#include <algorithm>
#include <cmath>

namespace ferrotune {

namespace {

constexpr double jumpBackTolerance = 0.1;
constexpr double minimumAdvance = 0.005;
constexpr double advancingWindow = 0.5;
constexpr double nudgeAfter = 0.75;
constexpr double resumeBuffer = 4.0;
constexpr double smallestTarget = 0.05;

} // namespace

PlaybackFlowMonitor::PlaybackFlowMonitor(double timeout, double initialBuffer)
    : timeout_(timeout), initialBuffer_(std::isfinite(initialBuffer) ? std::max(initialBuffer, 1.0) : 2.0)
{
}

void PlaybackFlowMonitor::begin(double now, double position)
{
    lastPosition_ = std::isfinite(position) ? position : 0;
    lastAdvance_ = now;
    hasAdvanced_ = false;
    nudged_ = false;
}

PlaybackFlowMonitor::Result PlaybackFlowMonitor::sample(double now, double position, bool ready, bool transportPlaying,
                                                        double bufferAhead, std::optional<double> remaining,
                                                        bool likelyToKeepUp)
{
    if (std::isfinite(position)) {
        // From 30.0, a sample at 29.95 is within the tolerance, while one at 29.8 restarts the
        // clock like a seek.
        if (position < lastPosition_ - jumpBackTolerance) {
            begin(now, position);
            return {false, Action::none};
        }
        // Smaller steps leave lastPosition_ alone, so slow movement adds up: two steps of 0.003
        // pass the 0.005 limit together.
        if (ready && position > lastPosition_ + minimumAdvance) {
            lastPosition_ = position;
            lastAdvance_ = now;
            hasAdvanced_ = true;
            nudged_ = false;
        }
    }

    double idle = now - lastAdvance_;
    // Written as a negation so that NaN, like a clock running backwards, also gives zero.
    if (!(idle >= 0)) {
        idle = 0;
    }
    if (idle >= timeout_) {
        return {false, Action::timeout};
    }

    bool advancing = false;
    Action candidate = Action::startBuffered;
    double target = initialBuffer_;
    if (hasAdvanced_) {
        candidate = Action::resumeBuffered;
        target = resumeBuffer;
        advancing = ready && transportPlaying && idle < advancingWindow;
    }

    if (remaining) {
        if (!(*remaining >= 0)) {
            return {advancing, Action::none};
        }
        // Near the end less buffer is enough: with 1.5 s left, the target falls from 4 to 1.5.
        target = std::min(target, *remaining);
    }
    if (advancing || !ready || !likelyToKeepUp) {
        return {advancing, Action::none};
    }
    if (idle >= nudgeAfter && !nudged_ && target > smallestTarget && target <= bufferAhead) {
        nudged_ = true;
        return {false, candidate};
    }
    return {false, Action::none};
}

} // namespace ferrotune
