#pragma once

#include <runtime/json/JsonCoding.h>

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
};

// {"elapsed": number, "duration": number}; "duration" is left out when
// absent. Reading requires "elapsed" and validates nothing.
FERROTUNE_DECLARE_JSON_CODING(PlaybackPosition)

} // namespace ferrotune
