#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the metadata store and the cache files.
FERROTUNE_LOGGING_CATEGORY(lcIoStorage, "ferrotune.io.storage")

} // namespace ferrotune
