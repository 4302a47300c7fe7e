#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of progressive streaming.
FERROTUNE_LOGGING_CATEGORY(lcIoStreaming, "ferrotune.io.streaming")

} // namespace ferrotune
