#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the tray host watcher.
FERROTUNE_LOGGING_CATEGORY(lcPlatformTray, "ferrotune.platform.tray")

} // namespace ferrotune
