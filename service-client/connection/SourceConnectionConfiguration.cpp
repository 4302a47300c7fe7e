/*
 * Turns a base URL and a bearer token into one value with a canonical address, or refuses both
 * with a single kind of error. The URL text is first cut by hand into scheme, host and port, then
 * put together again from those parts, and only the rebuilt text goes to QUrl, so odd spellings
 * are judged before a parser can repair them. A QUrl argument is written out as text and takes the
 * same path. Text output goes through description(), which leaves the token out.
 */
#include <service-client/connection/SourceConnectionConfiguration.h>

#include <core/urls/RemoteURLPolicy.h>

#include <QCryptographicHash>

#include <optional>
#include <ostream>

namespace ferrotune {

namespace {

// Both bounds are inclusive: 32 and 4096 characters pass, 31 and 4097 do not.
constexpr qsizetype kMinimumTokenBytes = 32;
constexpr qsizetype kMaximumTokenBytes = 4096;

// Being noreturn, it lets canonicalBaseURL use the optional right after its check.
[[noreturn]] void invalid()
{
    throw SourceConnectionError::invalidConfiguration();
}

bool isTokenCharacter(QChar c)
{
    // Works on UTF-16 units, so both halves of a surrogate pair fail too.
    return c.unicode() >= 0x21 && c.unicode() <= 0x7E;
}

bool isValidToken(const QString& token)
{
    // Printable ASCII only, so characters and UTF-8 bytes count alike; any
    // other character fails the second rule whatever the length.
    if (token.size() < kMinimumTokenBytes || token.size() > kMaximumTokenBytes) {
        return false;
    }
    for (QChar c : token) {
        if (!isTokenCharacter(c)) {
            return false;
        }
    }
    return true;
}

bool isSchemeCharacter(QChar c, bool first)
{
    const char16_t u = c.unicode();
    const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
    if (first) {
        return letter;
    }
    return letter || (u >= '0' && u <= '9') || u == '+' || u == '-' || u == '.';
}

// The parts of "scheme://authority[path][?query][#fragment]" as written,
// before any normalisation a URL parser would apply.
struct WrittenURL {
    // Letter case is kept here; canonicalBaseURL lowers it. An IPv6 host keeps its brackets.
    QString scheme;
    QString host;
    std::optional<int> port;
};

std::optional<int> readPort(QStringView text)
{
    // Digits only; 1 to 65535. Leading zeros are tolerated, the value counts.
    if (text.isEmpty() || text.size() > 10) {
        return std::nullopt;
    }
    long long value = 0;
    for (QChar c : text) {
        if (c.unicode() < '0' || c.unicode() > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c.unicode() - '0');
    }
    if (value < 1 || value > 65535) {
        return std::nullopt;
    }
    return int(value);
}

std::optional<WrittenURL> splitWrittenURL(const QString& text)
{
    // No controls, no space and no DEL anywhere in the text.
    for (QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F) {
            return std::nullopt;
        }
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Covers a missing colon (-1) and an empty scheme (0).
    if (colon <= 0) {
        return std::nullopt;
    }
    WrittenURL result;
    result.scheme = text.left(colon);
    for (qsizetype i = 0; i < result.scheme.size(); ++i) {
        if (!isSchemeCharacter(result.scheme[i], i == 0)) {
            return std::nullopt;
        }
    }
    if (!QStringView(text).mid(colon).startsWith(QLatin1String("://"))) {
        return std::nullopt; // no authority, so no host
    }
    const QStringView authority = urlTextAuthority(text);
    const QStringView tail = QStringView(text).mid(colon + 3 + authority.size());
    // Query and fragment must be absent, even empty ones; the path may only
    // be "/" or nothing.
    if (!tail.isEmpty() && tail != QLatin1String("/")) {
        return std::nullopt;
    }
    // Any "@" means a user part, even an empty one.
    if (authority.contains(QLatin1Char('@'))) {
        return std::nullopt;
    }
    QStringView host = authority;
    QStringView portText;
    bool hasPort = false;
    // An IPv6 address has colons of its own, so the port is looked for only behind the bracket:
    // "[::1]:8080" gives "[::1]" and "8080", and "[::1]x" is refused.
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return std::nullopt;
        }
        host = authority.left(close + 1);
        const QStringView after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':'))) {
                return std::nullopt;
            }
            hasPort = true;
            portText = after.mid(1);
        }
    } else if (const qsizetype portColon = authority.indexOf(QLatin1Char(':')); portColon >= 0) {
        // Splits at the first colon; a second one lands in the port text, where readPort refuses
        // it.
        host = authority.left(portColon);
        hasPort = true;
        portText = authority.mid(portColon + 1);
    }
    if (host.isEmpty() || host == QLatin1String("[]")) {
        return std::nullopt;
    }
    // A percent-escape in the host would be decoded by a URL parser; a
    // non-ASCII host would be escaped by one. Neither is accepted.
    for (QChar c : host) {
        if (c == QLatin1Char('%') || c.unicode() > 0x7E) {
            return std::nullopt;
        }
    }
    if (hasPort) {
        // hasPort keeps "host:" apart from "host": the first has an empty port and is refused, the
        // second has none and passes.
        result.port = readPort(portText);
        if (!result.port) {
            return std::nullopt;
        }
    }
    result.host = host.toString();
    return result;
}

bool isLoopbackHost(const QString& host)
{
    // Compares spellings, not addresses, so "127.1" does not count as loopback. Expects a host
    // already in lower case.
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") || host == QLatin1String("[::1]");
}

} // namespace

const char* SourceConnectionError::what() const noexcept
{
    return "invalidConfiguration";
}

SourceConnectionConfiguration::SourceConnectionConfiguration(const QString& baseURL, const QString& token)
{
    // If either check throws, no object comes into being.
    if (!isValidToken(token)) {
        invalid();
    }
    baseURL_ = canonicalBaseURL(baseURL);
    token_ = token;
}

SourceConnectionConfiguration::SourceConnectionConfiguration(const QUrl& baseURL, const QString& token)
    : SourceConnectionConfiguration(baseURL.toString(QUrl::FullyEncoded), token)
{
}

QUrl SourceConnectionConfiguration::canonicalBaseURL(const QString& text)
{
    const std::optional<WrittenURL> written = splitWrittenURL(text);
    if (!written) {
        invalid();
    }
    const QString scheme = written->scheme.toLower();
    const QString host = written->host.toLower();
    if (scheme != QLatin1String("https") && !(scheme == QLatin1String("http") && isLoopbackHost(host))) {
        invalid();
    }
    QString canonical = scheme + QLatin1String("://") + host;
    if (written->port) {
        // Written from the number, which drops leading zeros. A default port such as 443 stays
        // when it was given.
        canonical += QLatin1Char(':') + QString::number(*written->port);
    }
    // Strict mode reports bad characters instead of mending them: "exa<mple.com" gets through the
    // splitting and fails here.
    const QUrl url(canonical, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty()) {
        invalid();
    }
    return url;
}

QUrl SourceConnectionConfiguration::canonicalBaseURL(const QUrl& url)
{
    return canonicalBaseURL(url.toString(QUrl::FullyEncoded));
}

QString SourceConnectionConfiguration::description() const
{
    return QLatin1String("SourceConnectionConfiguration(baseURL: ") + baseURL_.toString(QUrl::FullyEncoded) +
           QLatin1String(", token: <redacted>)");
}

QDebug operator<<(QDebug debug, const SourceConnectionConfiguration& configuration)
{
    // Gives the caller's stream its quoting and spacing back on return.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << configuration.description();
    return debug;
}

void PrintTo(const SourceConnectionConfiguration& configuration, std::ostream* out)
{
    *out << configuration.description().toStdString();
}

QString clientDigest(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace ferrotune
