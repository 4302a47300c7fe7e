#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the media player service on the session bus.
FERROTUNE_LOGGING_CATEGORY(lcPlatformMpris, "ferrotune.platform.mpris")

} // namespace ferrotune
