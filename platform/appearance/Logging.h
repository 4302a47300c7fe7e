#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the desktop's appearance: colour scheme and accent.
FERROTUNE_LOGGING_CATEGORY(lcPlatformAppearance, "ferrotune.platform.appearance")

} // namespace ferrotune
