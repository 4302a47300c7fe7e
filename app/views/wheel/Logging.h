#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the wheel pickers.
FERROTUNE_LOGGING_CATEGORY(lcViewsWheel, "ferrotune.views.wheel")

} // namespace ferrotune
