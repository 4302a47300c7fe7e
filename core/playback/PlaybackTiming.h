#pragma once

// Small timing rules of playback and of moving the wheels. Times are seconds;
// "now" is uptime supplied by the caller.

#include <QString>

#include <optional>

namespace ferrotune {

// The countdown between the song wheel coming to rest and the song playing.
struct SelectionGrace {
    static constexpr double duration = 2.0;

    std::optional<QString> trackID;
    std::optional<double> deadline;

    void cancel();
    // Starts the countdown for this track; returns its deadline.
    double arm(const QString& trackID, double now);

    // The elapsed part of the countdown in [0, 1]; absent when not armed.
    std::optional<double> progress(double now) const;

    // The countdown for this track has run out.
    bool isReady(const QString& trackID, double now) const;

    bool operator==(const SelectionGrace&) const = default;
};

// One smoothstep volume ramp.
struct AudioFade {
    float from = 0;
    float to = 0;
    double duration = 0.001;

    // The duration is at least 0.001 s (also for a NaN duration).
    AudioFade(float from, float to, double duration);

    float volume(double elapsed) const;

    bool operator==(const AudioFade&) const = default;
};

// The fixed output level the fades ramp up to.
struct PlaybackOutputPolicy {
    PlaybackOutputPolicy() = delete;

    static constexpr double attenuationDB = -6.0;
    // 10^(attenuationDB / 20) rounded to a float (0.50118721).
    static constexpr float baseGain = 0.501187233627272f;
};

// Durations of the three column animations of a move, chosen by how long
// finding the target took: a slow lookup gets quicker, overlapping animations.
struct PlaybackTransitionTiming {
    double group = 0;
    double collection = 0;
    double track = 0;
    bool overlapColumns = false;

    explicit PlaybackTransitionTiming(double lookupElapsed);

    // The longest duration when the columns overlap, else their sum.
    double total() const;

    bool operator==(const PlaybackTransitionTiming&) const = default;
};

} // namespace ferrotune
