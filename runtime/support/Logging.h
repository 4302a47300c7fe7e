#pragma once

#include <QLoggingCategory>

// Each concern folder that logs has a Logging.h declaring its one category,
// named "ferrotune.<module>.<concern>", with this macro:
//   FERROTUNE_LOGGING_CATEGORY(lcIoStorage, "ferrotune.io.storage")
// An error swallowed (caught and not passed on) is logged once, where it is
// swallowed; a log line never holds a token, a password or an address's
// query (see logSafe() and errorLogText()).
#define FERROTUNE_LOGGING_CATEGORY(name, text)                                                                         \
    inline const QLoggingCategory& name()                                                                              \
    {                                                                                                                  \
        static const QLoggingCategory category(text);                                                                  \
        return category;                                                                                               \
    }

#include <QString>

namespace ferrotune {

FERROTUNE_LOGGING_CATEGORY(lcRuntimeSupport, "ferrotune.runtime.support")

// The text with the user information, query and fragment of every address in
// it removed (scheme://user:password@host/path?query#fragment becomes
// scheme://host/path): those parts may carry credentials.
QString logSafe(QString text);

} // namespace ferrotune
