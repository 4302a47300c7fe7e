#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the task runtime and the serial queues.
FERROTUNE_LOGGING_CATEGORY(lcRuntimeAsync, "ferrotune.runtime.async")

} // namespace ferrotune
