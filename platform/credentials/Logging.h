#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the credential store.
FERROTUNE_LOGGING_CATEGORY(lcPlatformCredentials, "ferrotune.platform.credentials")

} // namespace ferrotune
