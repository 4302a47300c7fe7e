/*
 * Defines the Qt logging category through which messages are filtered as ferrotune.app.listening.
 */
#include <app/listening/Logging.h>

Q_LOGGING_CATEGORY(lcListening, "ferrotune.app.listening")
