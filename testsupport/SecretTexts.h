#pragma once

// Secrets a test puts where a careless log line or error text would pick them
// up: an address's user information and query, and a bearer token. The
// addresses keep their host and path, which a log line may name.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ferrotune::testing {

inline const QString secretUserInfo = QStringLiteral("listener:PASS-456");
inline const QString secretQuery = QStringLiteral("sig=SECRET123&token=TOKEN-XYZ");
inline const QByteArray secretAuthorization = "Bearer TOKEN-XYZ";

// The address with the user information and the query above.
inline QUrl withSecrets(QUrl url)
{
    url.setUserInfo(secretUserInfo);
    url.setQuery(secretQuery);
    return url;
}

// The texts that hold any part of a secret (the user name included).
inline QStringList textsWithSecrets(const QStringList& texts)
{
    static const char* const parts[] = {"listener", "PASS-456", "SECRET123", "TOKEN-XYZ", "sig=", "token="};
    QStringList found;
    for (const QString& text : texts) {
        for (const char* part : parts) {
            if (text.contains(QLatin1String(part), Qt::CaseInsensitive)) {
                found << text;
                break;
            }
        }
    }
    return found;
}

} // namespace ferrotune::testing
