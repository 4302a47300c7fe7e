#pragma once

#include <QLoggingCategory>

namespace ferrotune {

// The shell's logging category, "ferrotune.app.shell".
Q_DECLARE_LOGGING_CATEGORY(lcShell)

} // namespace ferrotune
