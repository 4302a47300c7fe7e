#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the keyboard: global shortcuts and the panel keys.
FERROTUNE_LOGGING_CATEGORY(lcAppKeyboard, "ferrotune.app.keyboard")

} // namespace ferrotune
