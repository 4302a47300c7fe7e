#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the artwork loader.
FERROTUNE_LOGGING_CATEGORY(lcIoArtwork, "ferrotune.io.artwork")

} // namespace ferrotune
