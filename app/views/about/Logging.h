#pragma once

#include <runtime/support/Logging.h>

namespace ferrotune {

// The log of the About card and the application information it shows.
FERROTUNE_LOGGING_CATEGORY(lcViewsAbout, "ferrotune.views.about")

} // namespace ferrotune
