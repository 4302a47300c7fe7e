/*
 * Holds the fixed facts about the site: its descriptor, the rule for what counts as a base
 * address, and the request settings for its pages. A stored address is used only if it passes that
 * rule; otherwise the built-in one, held to the same rule, takes its place.
 */
#include <providers/site/IndieSite.h>

#include <core/texts/CoreTexts.h>
#include <providers/texts/ProviderTexts.h>
#include <runtime/support/Precondition.h>

namespace ferrotune::IndieSite {

const ProviderDescriptor& metadata()
{
    // Built once on the first call, even with several threads, so callers may keep the reference.
    static const ProviderDescriptor descriptor(
        QStringLiteral("indie"), texts::providers::siteName(),
        BrowseColumns{texts::providers::groupColumn(), texts::providers::collectionColumn(), texts::core::songColumn()},
        QStringLiteral("Folk"),
        std::nullopt, QSet<QString>{QString::fromLatin1(mediaHost)}, QSet<QString>{QString::fromLatin1(mediaHost)});
    return descriptor;
}

std::optional<QUrl> siteBaseURL(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 ||
        url.host().isEmpty() || !url.userInfo().isEmpty() || text.contains(QLatin1Char('@')) ||
        (url.port() != -1 && url.port() != 443) || url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/"))) {
        return std::nullopt;
    }
    QUrl base;
    base.setScheme(QStringLiteral("https"));
    base.setHost(url.host().toLower());
    return base;
}

QUrl baseURLFromSetting(const std::optional<QString>& stored)
{
    if (stored) {
        if (const auto url = siteBaseURL(*stored)) {
            return *url;
        }
    }
    const std::optional<QUrl> builtIn = siteBaseURL(QString::fromLatin1(defaultBaseURL));
    if (!builtIn) {
        preconditionFailure("the built-in site address is a site base address");
    }
    return *builtIn;
}

QNetworkRequest pageRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // Qt takes milliseconds and counts time without any data, so a slow but steady page is not cut
    // off.
    request.setTransferTimeout(requestTimeoutSeconds * 1000);
    request.setRawHeader("User-Agent", userAgent);
    return request;
}

} // namespace ferrotune::IndieSite
