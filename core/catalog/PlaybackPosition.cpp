/*
 * Checks a saved position and converts it to and from JSON; decode does not call isValid, so
 * callers must ask for it themselves.
 */
#include <core/catalog/PlaybackPosition.h>
#include <runtime/json/Json.h>

#include <cmath>

namespace ferrotune {

bool PlaybackPosition::isValid() const
{
    // NaN compares false with 0, so the sign test alone would let it through.
    if (!std::isfinite(elapsed) || elapsed < 0) {
        return false;
    }
    return !duration || (std::isfinite(*duration) && *duration > 0);
}

Json JsonCoding<PlaybackPosition>::encode(const PlaybackPosition& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options).set("elapsed", value.elapsed).setOptional("duration", value.duration).take();
}

PlaybackPosition JsonCoding<PlaybackPosition>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    PlaybackPosition position;
    position.elapsed = reader.required<double>("elapsed");
    position.duration = reader.optional<double>("duration");
    return position;
}

} // namespace ferrotune
