#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of catalogue browsing: loads, paging and refreshes.
FERROTUNE_LOGGING_CATEGORY(lcAppBrowsing, "ferrotune.app.browsing")

} // namespace ferrotune
