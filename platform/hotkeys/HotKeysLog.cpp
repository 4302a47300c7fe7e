/*
 * Defines the Qt logging category lcHotKeys, named ferrotune.platform.hotkeys.
 */
#include <platform/hotkeys/HotKeysLog.h>

namespace ferrotune {
Q_LOGGING_CATEGORY(lcHotKeys, "ferrotune.platform.hotkeys")
}
