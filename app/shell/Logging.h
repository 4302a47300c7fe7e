#pragma once

#include <runtime/support/Logging.h>

#include <QString>

namespace ferrotune {

// The log of the shell: start-up, the status item, the panel and the single instance.
FERROTUNE_LOGGING_CATEGORY(lcAppShell, "ferrotune.app.shell")

// One line of a self-check on standard output: the time in UTC to whole
// seconds with "Z", a space, the text.
void writeSmokeLine(const QString& line);

} // namespace ferrotune
