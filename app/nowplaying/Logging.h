#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of Now Playing.
FERROTUNE_LOGGING_CATEGORY(lcAppNowPlaying, "ferrotune.app.nowplaying")

} // namespace ferrotune
