#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the audio engine: playback, restore, preloading and warm-up.
FERROTUNE_LOGGING_CATEGORY(lcAppEngine, "ferrotune.app.engine")

} // namespace ferrotune
