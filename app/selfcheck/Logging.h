#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the self-checks and the smoke run.
FERROTUNE_LOGGING_CATEGORY(lcAppSelfCheck, "ferrotune.app.selfcheck")

} // namespace ferrotune
