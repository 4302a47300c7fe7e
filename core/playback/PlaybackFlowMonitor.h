#pragma once

#include <optional>

namespace ferrotune {

// Decides from periodic player samples whether playback advances, when the
// player should be told to start or resume from what it has buffered, and
// when a stalled song has waited too long. Time is uptime in seconds.
class PlaybackFlowMonitor {
public:
    enum class Action { none, startBuffered, resumeBuffered, timeout };

    struct Result {
        bool advancing = false;
        Action action = Action::none;
        bool operator==(const Result&) const = default;
    };

    // The initial buffer is at least 1 s; a non-finite one becomes 2 s.
    PlaybackFlowMonitor(double timeout, double initialBuffer);

    // A song or a seek starts: the stall clock restarts at now.
    void begin(double now, double position);

    // One sample of the player. remaining is the time left in the item when
    // its duration is known.
    Result sample(double now, double position, bool ready, bool transportPlaying, double bufferAhead,
                  std::optional<double> remaining, bool likelyToKeepUp);

    double timeout() const noexcept { return timeout_; }
    double initialBuffer() const noexcept { return initialBuffer_; }
    double lastPosition() const noexcept { return lastPosition_; }
    double lastAdvance() const noexcept { return lastAdvance_; }
    bool hasAdvanced() const noexcept { return hasAdvanced_; }
    bool nudged() const noexcept { return nudged_; }

private:
    double timeout_;
    double initialBuffer_;
    double lastPosition_ = 0;
    double lastAdvance_ = 0;
    bool hasAdvanced_ = false;
    bool nudged_ = false;
};

} // namespace ferrotune
