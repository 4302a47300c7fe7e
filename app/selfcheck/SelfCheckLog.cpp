/*
 * Defines the logging category that the self-check code writes to.
 */
#include <app/selfcheck/SelfCheckLog.h>

Q_LOGGING_CATEGORY(lcSelfCheck, "ferrotune.app.selfcheck")
