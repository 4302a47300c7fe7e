#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the site client: pages fetched, the directory index and crawl.
FERROTUNE_LOGGING_CATEGORY(lcProvidersClient, "ferrotune.providers.client")

} // namespace ferrotune
