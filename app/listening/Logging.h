#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of listening: navigation, look-ahead, restoring and the rules.
FERROTUNE_LOGGING_CATEGORY(lcAppListening, "ferrotune.app.listening")

} // namespace ferrotune
