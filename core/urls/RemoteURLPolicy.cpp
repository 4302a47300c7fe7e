/*
 * Decides whether a remote address may be used, and words the errors of refused or failed fetches.
 * The text overload of allows inspects the authority as written, then hands a strictly parsed QUrl
 * to the other overload, which checks scheme, host, user info and port. Both must pass, because
 * parsing can hide what the text contained.
 */
#include <core/urls/RemoteURLPolicy.h>

#include <core/texts/CoreTexts.h>

#include <QHashFunctions>

namespace ferrotune {

RemoteURLPolicy::RemoteURLPolicy(const QSet<QString>& allowedHosts)
{
    for (const QString& host : allowedHosts) {
        allowedHosts_.insert(host.toLower());
    }
}

bool RemoteURLPolicy::allows(const QUrl& url) const
{
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("https")) {
        return false;
    }
    const QString host = url.host().toLower();
    // The match is on the whole host name: allowing "example.com" does not allow
    // "cdn.example.com".
    if (host.isEmpty() || !allowedHosts_.contains(host)) {
        return false;
    }
    // Any user-info part counts, an empty one included: "https://:@host"
    // keeps ":" as its user info, "https://@host" an empty one.
    if (!url.userInfo().isNull() || url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@'))) {
        return false;
    }
    const int port = url.port();
    // QUrl gives -1 when no port is written. An explicit port 0 is therefore refused.
    return port == -1 || port == 443;
}

QStringView urlTextAuthority(QStringView urlText)
{
    const qsizetype schemeEnd = urlText.indexOf(QLatin1String("://"));
    if (schemeEnd < 0) {
        return {};
    }
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = urlText.size();
    for (QChar stop : {QChar('/'), QChar('?'), QChar('#')}) {
        const qsizetype at = urlText.indexOf(stop, authorityStart);
        if (at >= 0 && at < authorityEnd) {
            authorityEnd = at;
        }
    }
    return urlText.mid(authorityStart, authorityEnd - authorityStart);
}

bool RemoteURLPolicy::allows(const QString& urlText) const
{
    const QStringView authority = urlTextAuthority(urlText);
    if (authority.contains(QLatin1Char('@')) || authority.contains(QLatin1Char('%'))) {
        return false;
    }
    // Strict mode makes malformed text an invalid URL instead of repairing it, and the other
    // overload refuses invalid URLs.
    return allows(QUrl(urlText, QUrl::StrictMode));
}

size_t qHash(const RemoteURLPolicy& policy, size_t seed) noexcept
{
    // Equal sets may iterate in different orders, so the hash must not depend on order.
    return qHashRangeCommutative(policy.allowedHosts().begin(), policy.allowedHosts().end(), seed);
}

QString RemoteRequestError::description() const
{
    switch (kind_) {
    case Kind::disallowedURL:
        return texts::core::sourceAddressUnavailable();
    case Kind::tooLarge:
    case Kind::unexpectedContentType:
        return texts::core::sourceContentUnavailable();
    case Kind::invalidResponse:
    case Kind::tooManyRedirects:
        return texts::core::sourceUnreachable();
    }
    return {};
}

const char* RemoteRequestError::what() const noexcept
{
    switch (kind_) {
    case Kind::disallowedURL:
        return "disallowedURL";
    case Kind::tooLarge:
        return "tooLarge";
    case Kind::invalidResponse:
        return "invalidResponse";
    case Kind::unexpectedContentType:
        return "unexpectedContentType";
    case Kind::tooManyRedirects:
        return "tooManyRedirects";
    }
    return "RemoteRequestError";
}

} // namespace ferrotune
