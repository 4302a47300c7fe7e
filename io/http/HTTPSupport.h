#pragma once

// Small pieces shared by our HTTP clients over Qt's network access manager.

#include <QList>
#include <QNetworkCookieJar>
#include <QString>

class QNetworkReply;
class QNetworkRequest;

namespace ferrotune {

// A cookie jar that neither hands out nor keeps a cookie.
class RefusingCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override;
};

// Marks a request to go to the network every time and to share nothing with
// other requests: no cache read or written, no cookies, no reused
// credentials, no redirect followed by Qt.
void isolateRequest(QNetworkRequest& request);

// The response's MIME type: the Content-Type value without parameters,
// trimmed and in lower case; empty when absent.
QString mimeTypeOf(const QNetworkReply& reply);

// The announced body length; -1 when the server announced none.
qint64 expectedContentLength(const QNetworkReply& reply);

} // namespace ferrotune
