#pragma once

// libmpv's values: nodes of its property maps, the demuxer cache state, its
// error codes as media errors, and flags and volumes as its option texts.

#include <platform/media/MediaItem.h>

#include <mpv/client.h>

#include <optional>
#include <vector>

namespace ferrotune::mpvvalues {

struct CacheState {
    std::vector<MediaTimeRange> ranges;
    double duration = 0.0;
    bool eof = false;
};

// The value under key in a node map; null when the node is not a map or
// has no such key.
const mpv_node* nodeValue(const mpv_node& map, const char* key);
// A double or integer node as a number.
std::optional<double> nodeNumber(const mpv_node* node);
// The seekable ranges, the buffered seconds ahead and the end flag of a
// "demuxer-cache-state" node.
CacheState parseCacheState(const mpv_node& node);
MediaError mpvError(int code);
QString yesNo(bool value);
// mpv's volume scale is cubic: a linear gain g is 100 * g^(1/3).
QString mpvVolume(float gain);

} // namespace ferrotune::mpvvalues
