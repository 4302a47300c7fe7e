/*
 * Translates between libmpv's loosely typed data and the player's own types. Nodes are read by
 * chained lookups: nodeValue finds a key, then nodeNumber or a format check reads it, so a missing
 * or mistyped entry falls back to a default instead of failing. The functions share no state, and
 * a pointer from nodeValue lasts only as long as the map it points into.
 */
#include "MpvValues.h"

#include <platform/texts/PlatformTexts.h>

#include <cmath>
#include <cstring>

namespace ferrotune::mpvvalues {

const mpv_node* nodeValue(const mpv_node& map, const char* key)
{
    // The format says which union member is valid, so it must be checked before u.list is touched.
    if (map.format != MPV_FORMAT_NODE_MAP) {
        return nullptr;
    }
    for (int i = 0; i < map.u.list->num; ++i) {
        if (std::strcmp(map.u.list->keys[i], key) == 0) {
            return &map.u.list->values[i];
        }
    }
    return nullptr;
}

std::optional<double> nodeNumber(const mpv_node* node)
{
    if (!node) {
        return std::nullopt;
    }
    if (node->format == MPV_FORMAT_DOUBLE) {
        return node->u.double_;
    }
    if (node->format == MPV_FORMAT_INT64) {
        return double(node->u.int64);
    }
    return std::nullopt;
}

CacheState parseCacheState(const mpv_node& node)
{
    CacheState state;
    if (const mpv_node* ranges = nodeValue(node, "seekable-ranges"); ranges && ranges->format == MPV_FORMAT_NODE_ARRAY) {
        for (int i = 0; i < ranges->u.list->num; ++i) {
            const auto start = nodeNumber(nodeValue(ranges->u.list->values[i], "start"));
            const auto end = nodeNumber(nodeValue(ranges->u.list->values[i], "end"));
            // Drops open or empty ranges, since each is stored as start and length: 10 to 25
            // becomes {10, 15}.
            if (start && end && std::isfinite(*start) && std::isfinite(*end) && *end > *start) {
                state.ranges.push_back(MediaTimeRange{*start, *end - *start});
            }
        }
    }
    state.duration = nodeNumber(nodeValue(node, "cache-duration")).value_or(0.0);
    if (const mpv_node* eof = nodeValue(node, "eof"); eof && eof->format == MPV_FORMAT_FLAG) {
        state.eof = eof->u.flag != 0;
    }
    return state;
}

MediaError mpvError(int code)
{
    QString description;
    switch (code) {
    case MPV_ERROR_UNKNOWN_FORMAT:
        description = texts::platform::unknownFormat();
        break;
    case MPV_ERROR_NOTHING_TO_PLAY:
        description = texts::platform::nothingToPlay();
        break;
    case MPV_ERROR_AO_INIT_FAILED:
        description = texts::platform::audioOutputFailed();
        break;
    case MPV_ERROR_LOADING_FAILED:
        description = texts::platform::loadingFailed();
        break;
    // Several codes share this text; the error keeps the code, so they can still be told apart.
    default:
        description = texts::platform::cannotPlay();
        break;
    }
    return MediaError{QStringLiteral("MediaPlayer"), code, description};
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString mpvVolume(float gain)
{
    // A gain of 0.125 gives 50; 17 significant digits carry the double through text unchanged.
    return QString::number(100.0 * std::cbrt(double(gain)), 'g', 17);
}

} // namespace ferrotune::mpvvalues
