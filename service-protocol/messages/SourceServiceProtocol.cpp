/*
 * Writes and strictly reads the UUID text used in messages, and measures text in UTF-8 bytes
 * without converting it.
 */
#include <service-protocol/messages/SourceServiceProtocol.h>

namespace ferrotune {

namespace {

bool isHexDigit(QChar c)
{
    // Only ASCII digits and letters pass, whereas QChar::isDigit would also accept digits of other
    // scripts.
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

QString SourceServiceProtocol::uuidText(const QUuid& uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> SourceServiceProtocol::uuid(QStringView text)
{
    if (text.size() != 36) {
        return std::nullopt;
    }
    // QUuid::fromString also accepts a braced form, so the exact shape is settled here before it
    // is called.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != QLatin1Char('-') : !isHexDigit(text[i])) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

std::int64_t utf8Length(QStringView text) noexcept
{
    std::int64_t length = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            length += 1;
        } else if (unit < 0x800) {
            length += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A surrogate pair is one character of four bytes, so its second unit is skipped;
            // counted apart, the halves would give six.
            length += 4;
            ++i;
        } else {
            length += 3;
        }
    }
    return length;
}

} // namespace ferrotune
