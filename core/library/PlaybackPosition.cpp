/*
 * Checks a playback position and converts it to and from JSON; reading does not validate, so
 * callers run isValid themselves.
 */
#include <ferrotune/core/PlaybackPosition.h>

#include "LibraryJson.h"

#include <cmath>

namespace ferrotune {

using namespace library_json;

bool PlaybackPosition::isValid() const
{
    // NaN would pass the comparison with zero, hence the finiteness test. Elapsed is not compared
    // with duration.
    if (!std::isfinite(elapsed) || elapsed < 0) {
        return false;
    }
    return !duration || (std::isfinite(*duration) && *duration > 0);
}

Json PlaybackPosition::toJson() const
{
    Json json = Json::object();
    json["elapsed"] = elapsed;
    if (duration) {
        json["duration"] = *duration;
    }
    return json;
}

PlaybackPosition PlaybackPosition::fromJson(const Json& json)
{
    PlaybackPosition position;
    position.elapsed = requiredNumber(json, "elapsed");
    position.duration = optionalNumber(json, "duration");
    return position;
}

} // namespace ferrotune
