/*
 * Keeps requests apart from one another and reads two response headers in a form that can be
 * compared directly. The cookie jar works per access manager and isolateRequest per request, so
 * cookies are kept out at both levels.
 */
#include <io/http/HTTPSupport.h>

#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace ferrotune {

QList<QNetworkCookie> RefusingCookieJar::cookiesForUrl(const QUrl&) const
{
    return {};
}

bool RefusingCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&)
{
    return false;
}

void isolateRequest(QNetworkRequest& request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Manual keeps Qt from adding credentials it has cached from earlier requests.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
}

QString mimeTypeOf(const QNetworkReply& reply)
{
    const QByteArray raw = reply.rawHeader("Content-Type");
    // Cut at the first semicolon: "IMAGE/PNG; charset=binary" becomes "image/png".
    const qsizetype semicolon = raw.indexOf(';');
    return QString::fromLatin1(semicolon < 0 ? raw : raw.left(semicolon)).trimmed().toLower();
}

qint64 expectedContentLength(const QNetworkReply& reply)
{
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    // An invalid QVariant would convert to 0 and look like a declared empty body, so absence gets
    // its own value.
    return length.isValid() ? length.toLongLong() : -1;
}

} // namespace ferrotune
