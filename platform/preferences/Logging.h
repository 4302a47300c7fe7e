#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the preference files.
FERROTUNE_LOGGING_CATEGORY(lcPlatformPreferences, "ferrotune.platform.preferences")

} // namespace ferrotune
