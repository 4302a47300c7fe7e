#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the remote catalogue provider.
FERROTUNE_LOGGING_CATEGORY(lcServiceClientRemote, "ferrotune.service-client.remote")

} // namespace ferrotune
