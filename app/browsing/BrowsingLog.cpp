/*
 * Defines the Qt logging category whose name is ferrotune.app.browsing.
 */
#include <app/browsing/BrowsingLog.h>

Q_LOGGING_CATEGORY(lcBrowsing, "ferrotune.app.browsing")
