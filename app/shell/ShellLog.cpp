/*
 * Defines the logging category behind lcShell, under its dotted name.
 */
#include <app/shell/ShellLog.h>

namespace ferrotune {

Q_LOGGING_CATEGORY(lcShell, "ferrotune.app.shell")

} // namespace ferrotune
