#pragma once

#include <runtime/errors/ErrorDescription.h>

#include <QSet>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>

namespace ferrotune {

// The authority of URL text as written: what stands between "://" and the
// first "/", "?" or "#". Empty when the text has no "://". Lets callers see
// user information ("https://@host") that QUrl would normalise away.
QStringView urlTextAuthority(QStringView urlText);

// Which remote URLs may be fetched or used: HTTPS, a host on the allow-list,
// no user or password, the default port.
class RemoteURLPolicy {
public:
    RemoteURLPolicy() = default;
    // Hosts may be given in any case; they are kept lower-cased.
    explicit RemoteURLPolicy(const QSet<QString>& allowedHosts);

    const QSet<QString>& allowedHosts() const noexcept { return allowedHosts_; }

    // Refuses any user-info part, an empty one ("https://:@host") included.
    bool allows(const QUrl& url) const;
    // Checks the text as written too: an empty user ("https://@host") or a
    // percent-escaped host, which QUrl would silently normalise, are refused.
    bool allows(const QString& urlText) const;

    bool operator==(const RemoteURLPolicy&) const = default;

private:
    QSet<QString> allowedHosts_;
};

size_t qHash(const RemoteURLPolicy& policy, size_t seed = 0) noexcept;

// The errors of bounded remote fetches; description() is what the user sees.
class RemoteRequestError final : public std::exception, public UserFacingError {
public:
    enum class Kind { disallowedURL, tooLarge, invalidResponse, unexpectedContentType, tooManyRedirects };

    explicit RemoteRequestError(Kind kind) noexcept : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    QString description() const override;
    const char* what() const noexcept override;

    bool operator==(const RemoteRequestError& other) const noexcept { return kind_ == other.kind_; }

private:
    Kind kind_;
};

} // namespace ferrotune

template <>
struct std::hash<ferrotune::RemoteRequestError> {
    size_t operator()(const ferrotune::RemoteRequestError& error) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(error.kind()));
    }
};
