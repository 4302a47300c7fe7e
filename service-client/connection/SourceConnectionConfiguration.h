#pragma once

#include <QDebug>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <exception>
#include <functional>
#include <iosfwd>

namespace ferrotune {

// Why a connection could not be configured. The reason is deliberately not
// reported; the error carries no message of its own for the user.
class SourceConnectionError final : public std::exception {
public:
    enum class Kind { invalidConfiguration };

    explicit SourceConnectionError(Kind kind = Kind::invalidConfiguration) noexcept : kind_(kind) {}
    static SourceConnectionError invalidConfiguration() noexcept { return SourceConnectionError(); }

    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override;

    bool operator==(const SourceConnectionError& other) const noexcept { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// One source service connection: its base URL in canonical form and its
// bearer token. Immutable once made; its text form never shows the token.
class SourceConnectionConfiguration {
public:
    // The token must be 32 to 4096 bytes of printable ASCII without space
    // (0x21 to 0x7E) and is kept unchanged; the base URL is brought into
    // canonical form. Throws SourceConnectionError::invalidConfiguration.
    // Prefer the text overload for what the user typed: some of the checks
    // look at the text as written, which a QUrl may already have normalised.
    SourceConnectionConfiguration(const QString& baseURL, const QString& token);
    SourceConnectionConfiguration(const QUrl& baseURL, const QString& token);

    // "https://host[:port]" (or "http" for the loopback hosts 127.0.0.1 and
    // ::1): lower-case scheme and host, the port when given, no path, no user,
    // no query, no fragment. Throws SourceConnectionError::invalidConfiguration
    // for anything else.
    static QUrl canonicalBaseURL(const QString& text);
    static QUrl canonicalBaseURL(const QUrl& url);

    const QUrl& baseURL() const noexcept { return baseURL_; }
    const QString& token() const noexcept { return token_; }

    // "SourceConnectionConfiguration(baseURL: <url>, token: <redacted>)".
    QString description() const;
    QString debugDescription() const { return description(); }

    bool operator==(const SourceConnectionConfiguration&) const = default;

private:
    QUrl baseURL_;
    QString token_;
};

QDebug operator<<(QDebug debug, const SourceConnectionConfiguration& configuration);
// Used by test frameworks to print a value; shows the description, never the token.
void PrintTo(const SourceConnectionConfiguration& configuration, std::ostream* out);

// SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
QString clientDigest(const QString& text);

} // namespace ferrotune

template <> struct std::hash<ferrotune::SourceConnectionError> {
    std::size_t operator()(const ferrotune::SourceConnectionError& error) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(error.kind()));
    }
};
