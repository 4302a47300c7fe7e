#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of favourites, the stored queue and the other library records.
FERROTUNE_LOGGING_CATEGORY(lcCoreLibrary, "ferrotune.core.library")

} // namespace ferrotune
