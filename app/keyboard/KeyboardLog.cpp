/*
 * Defines the logging category behind lcKeyboard, named ferrotune.app.keyboard for filter rules.
 */
#include <app/keyboard/KeyboardLog.h>

namespace ferrotune {
Q_LOGGING_CATEGORY(lcKeyboard, "ferrotune.app.keyboard")
}
