#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the playback rules, the navigator and the request coordinator.
FERROTUNE_LOGGING_CATEGORY(lcCorePlayback, "ferrotune.core.playback")

} // namespace ferrotune
