#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the library service.
FERROTUNE_LOGGING_CATEGORY(lcCoreService, "ferrotune.core.service")

} // namespace ferrotune
