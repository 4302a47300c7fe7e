#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the source connections: the stored connections, connecting,
// the welcome flow and the management actions.
FERROTUNE_LOGGING_CATEGORY(lcAppSources, "ferrotune.app.sources")
FERROTUNE_LOGGING_CATEGORY(lcAppSourcesConnection, "ferrotune.app.sources.connection")
FERROTUNE_LOGGING_CATEGORY(lcAppSourcesWelcome, "ferrotune.app.sources.welcome")
FERROTUNE_LOGGING_CATEGORY(lcAppSourcesManagement, "ferrotune.app.sources.management")

} // namespace ferrotune
