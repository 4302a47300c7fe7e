#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the hot-key registrar and the desktop shortcut table.
FERROTUNE_LOGGING_CATEGORY(lcPlatformHotkeys, "ferrotune.platform.hotkeys")

} // namespace ferrotune
