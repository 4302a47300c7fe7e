#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the song cache: its page files and its records.
FERROTUNE_LOGGING_CATEGORY(lcProvidersCache, "ferrotune.providers.cache")

} // namespace ferrotune
