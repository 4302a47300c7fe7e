#pragma once

#include <QLoggingCategory>
#include <QString>

namespace ferrotune {

// The shell's logging category, "ferrotune.app.shell".
Q_DECLARE_LOGGING_CATEGORY(lcShell)

// One line of a self-check on standard output: the time in UTC to whole
// seconds with "Z", a space, the text.
void writeSmokeLine(const QString& line);

} // namespace ferrotune
