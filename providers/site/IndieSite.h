#pragma once

// The outside music site 雀乐 as the built-in provider sees it: its
// descriptor, its two hosts (the site's own pages, the media files), the
// address its pages are read from and how a page request is made.

#include <core/catalog/CatalogValues.h>

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <optional>

namespace ferrotune::IndieSite {

// The host that serves the audio files and the issue artwork.
inline constexpr const char* mediaHost = "media.queyue.net";
// The site's own pages, when nothing else is chosen.
inline constexpr const char* defaultBaseURL = "https://www.queyue.net";
// The preferences key under which the application keeps another site address.
inline constexpr const char* baseURLSettingKey = "indieSiteBaseURL";
// Sent with every page request.
inline constexpr const char* userAgent = "Ferrotune (Linux)";
// A page request gives up after this many seconds.
inline constexpr int requestTimeoutSeconds = 60;

// The provider's descriptor: id "indie", the site's name and column titles
// (texts/ProviderTexts.h), preferred group "Folk", the namespace "indie", the
// media host for both audio and artwork. Built once, then shared.
const ProviderDescriptor& metadata();

// The namespace of every song identity of the site.
inline const QString& identityNamespace()
{
    return metadata().id;
}

// A site address the provider can read pages from: "https", a host, no user
// or password, no port but 443, and nothing after the host (a lone "/" is
// dropped). Absent for anything else.
std::optional<QUrl> siteBaseURL(const QString& text);

// The stored setting when it is such an address, else the default site.
QUrl baseURLFromSetting(const std::optional<QString>& stored);

// A GET request for the page at url: the user agent, the time-out and the
// protocol's default cache policy.
QNetworkRequest pageRequest(const QUrl& url);

} // namespace ferrotune::IndieSite
