#pragma once

#include <ferrotune/core/Json.h>

#include <optional>

namespace ferrotune {

// The saved place inside a song: seconds from its start and, when known, the
// song's length.
struct PlaybackPosition {
    double elapsed = 0;
    std::optional<double> duration;

    // Elapsed is finite and not negative; a present duration is finite and
    // greater than zero. Elapsed is not compared with the duration.
    bool isValid() const;

    bool operator==(const PlaybackPosition&) const = default;

    // {"elapsed": number, "duration": number}; "duration" is left out when
    // absent.
    Json toJson() const;
    // Requires "elapsed"; a missing or null "duration" reads as absent. The
    // values are not validated. Throws JsonDecodeError.
    static PlaybackPosition fromJson(const Json& json);
};

} // namespace ferrotune
