#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the media player and its stream callbacks.
FERROTUNE_LOGGING_CATEGORY(lcPlatformMedia, "ferrotune.platform.media")

} // namespace ferrotune
