#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the player window.
FERROTUNE_LOGGING_CATEGORY(lcViewsWindow, "ferrotune.views.window")

} // namespace ferrotune
