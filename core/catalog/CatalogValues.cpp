/*
 * Builds the derived parts of the catalogue values and holds the rules for reading and checking
 * them. An identity's key is encoded once in its constructor, while durations and validity are
 * worked out afresh on each call from the stored texts. Song::seconds passes its text through
 * durationSeconds to readDecimal, and Song::isValid hands direct URLs to isAcceptableDirectURL.
 * Unreadable input gives an empty optional, 0 or false instead of an exception. The qHash
 * overloads at the end combine the fields that decide equality, so equal values hash alike.
 */
#include <core/catalog/CatalogValues.h>

#include <core/texts/CoreTexts.h>
#include <core/texts/VocabularyTexts.h>
#include <core/urls/RemoteURLPolicy.h>

#include <QByteArray>

#include <charconv>
#include <cmath>
#include <string>

namespace ferrotune {

namespace {

// The base64url alphabet has no colon, so a colon inside an id cannot be taken for the key's
// separator: "a:b" with "c" gives "media:YTpi:Yw", which differs from the key of "a" with "b:c".
QString encodeKeyPart(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A locale-independent decimal number: optional sign, digits with an
// optional decimal point, optional exponent, nothing else.
std::optional<double> readDecimal(QStringView piece)
{
    std::string text;
    text.reserve(std::size_t(piece.size()));
    for (const QChar c : piece) {
        // Refused before the narrowing to char, which would otherwise turn U+0131 into the digit
        // "1".
        if (c.unicode() > 0x7f) {
            return std::nullopt;
        }
        text.push_back(char(c.unicode()));
    }
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        ++at;
    }
    std::size_t digits = 0;
    while (at < text.size() && isDigit(text[at])) {
        ++at;
        ++digits;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
            ++digits;
        }
    }
    // Digits on either side of the point count, so "5." and ".5" pass while "+" and "." fail.
    // Passing this check also means the text is not empty, which text.front() below relies on.
    if (digits == 0) {
        return std::nullopt;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        std::size_t exponentDigits = 0;
        while (at < text.size() && isDigit(text[at])) {
            ++at;
            ++exponentDigits;
        }
        if (exponentDigits == 0) {
            return std::nullopt;
        }
    }
    // Anything left over, even a trailing space, refuses the whole piece.
    if (at != text.size()) {
        return std::nullopt;
    }
    // from_chars takes no leading "+".
    const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
    const char* end = text.data() + text.size();
    double value = 0;
    const auto [stopped, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // A well-formed number can still be out of range for a double, such as "1e400", and is then
    // refused.
    if (error != std::errc{} || stopped != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

MediaIdentity::MediaIdentity(QString platformID, QString itemID)
    : platformID_(std::move(platformID)), itemID_(std::move(itemID))
{
    // Reads the members, because the parameters have already been moved from.
    key_ = QStringLiteral("media:") + encodeKeyPart(platformID_) + QLatin1Char(':') + encodeKeyPart(itemID_);
}

// NOLINTNEXTLINE(bugprone-exception-escape): one of the two cases is held, so std::get cannot throw
const QString& MediaReference::text() const noexcept
{
    if (const auto* direct = std::get_if<DirectURL>(&value_)) {
        return direct->url;
    }
    return std::get<ProviderItem>(value_).id;
}

ProviderDescriptor::ProviderDescriptor(QString id, QString name, BrowseColumns columns,
                                       std::optional<QString> preferredGroupID,
                                       std::optional<QSet<QString>> identityNamespaces, QSet<QString> mediaHosts,
                                       QSet<QString> artworkHosts)
    : id(std::move(id)), name(std::move(name)), columns(std::move(columns)),
      preferredGroupID(std::move(preferredGroupID)), mediaHosts(std::move(mediaHosts)),
      artworkHosts(std::move(artworkHosts))
{
    // The plain names mean the constructor's parameters here, and id has been moved from, hence
    // this->id. A set that is given but empty is kept as it is, and accepts() is then false for
    // any identity.
    this->identityNamespaces = identityNamespaces ? std::move(*identityNamespaces) : QSet<QString>{this->id};
}

const ProviderDescriptor& ProviderDescriptor::unconfigured()
{
    // Initialised once, safely against concurrent first use.
    static const ProviderDescriptor descriptor(
        QStringLiteral("unconfigured"), QString::fromUtf8(texts::core::vocabulary::noChef.restaurant),
        BrowseColumns{texts::core::groupColumn(), texts::core::collectionColumn(), texts::core::songColumn()},
        std::nullopt,
        QSet<QString>{QStringLiteral("unconfigured")}, {}, {});
    return descriptor;
}

// Pieces that are empty or unreadable are skipped, not counted: "3:45" and "x:3:45" both give 3 *
// 60 + 45 = 225. "45" has one number and "1:02:03" has three, so both give 0.
double durationSeconds(QStringView durationText)
{
    std::vector<double> numbers;
    for (const QStringView piece : durationText.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (const auto number = readDecimal(piece)) {
            numbers.push_back(*number);
            if (numbers.size() > 2) {
                return 0;
            }
        }
    }
    if (numbers.size() != 2) {
        return 0;
    }
    const double seconds = numbers[0] * 60 + numbers[1];
    // Huge exponents could overflow; such a text is as unreadable as any other.
    return std::isfinite(seconds) ? seconds : 0;
}

bool isAcceptableDirectURL(const QString& text)
{
    // Strict mode rejects malformed text; the default tolerant mode would try to repair it.
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return false;
    }
    if (url.host().isEmpty()) {
        return false;
    }
    // An "@" in the authority carries user information, even an empty one.
    return url.userName().isEmpty() && url.password().isEmpty() && !urlTextAuthority(text).contains(QLatin1Char('@'));
}

double Song::seconds() const
{
    return durationSeconds(durationText);
}

// The platform, item id and title must not be empty, and an absent track number is fine, though 0
// is not. An empty artist or unreadable duration does not make a song invalid.
bool Song::isValid() const
{
    if (identity.platformID().isEmpty() || identity.itemID().isEmpty() || title.isEmpty()) {
        return false;
    }
    if (trackNumber && *trackNumber < 1) {
        return false;
    }
    if (const auto* item = std::get_if<MediaReference::ProviderItem>(&reference.value())) {
        return !item->id.isEmpty();
    }
    return isAcceptableDirectURL(reference.text());
}

size_t qHash(const MediaIdentity& value, size_t seed) noexcept
{
    // The key is left out, since it follows from the two texts.
    return qHashMulti(seed, value.platformID(), value.itemID());
}

size_t qHash(const MediaReference& value, size_t seed) noexcept
{
    // The case's index goes in too, because a direct URL and a provider item with the same text
    // are not equal.
    return qHashMulti(seed, value.value().index(), value.text());
}

size_t qHash(const ResolvedMedia& value, size_t seed) noexcept
{
    return qHashMulti(seed, value.url, qHashOptional(value.expiresAt));
}

size_t qHash(const BrowseColumns& value, size_t seed) noexcept
{
    return qHashMulti(seed, value.group, value.collection, value.track);
}

size_t qHash(const ProviderDescriptor& value, size_t seed) noexcept
{
    // Qt hashes a set without regard to iteration order, so equal sets filled in different orders
    // still agree.
    return qHashMulti(seed, value.id, value.name, value.columns, qHashOptional(value.preferredGroupID),
                      value.identityNamespaces, value.mediaHosts, value.artworkHosts);
}

size_t qHash(const CatalogGroup& value, size_t seed) noexcept
{
    return qHashMulti(seed, value.id, value.title);
}

size_t qHash(const CatalogCollection& value, size_t seed) noexcept
{
    return qHashMulti(seed, value.id, value.title, qHashOptional(value.artworkURL));
}

size_t qHash(const Song& value, size_t seed) noexcept
{
    return qHashMulti(seed, value.identity, value.title, value.artist, value.durationText,
                      qHashOptional(value.trackNumber), value.reference);
}

} // namespace ferrotune
