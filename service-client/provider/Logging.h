#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the provider service.
FERROTUNE_LOGGING_CATEGORY(lcServiceClientProvider, "ferrotune.service-client.provider")

} // namespace ferrotune
