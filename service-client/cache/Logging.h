#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the connection's metadata cache.
FERROTUNE_LOGGING_CATEGORY(lcServiceClientCache, "ferrotune.service-client.cache")

} // namespace ferrotune
