/*
 * Converts between bytes and Json values, turning the library's parse exceptions into
 * JsonDecodeError.
 */
#include <ferrotune/core/Json.h>

namespace ferrotune {

Json parseJson(const QByteArray& bytes)
{
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::exception& error) {
        throw JsonDecodeError(std::string("The data couldn't be read because it isn't in the correct format. ") +
                              error.what());
    }
}

QByteArray serializeJson(const Json& value)
{
    // Invalid UTF-8 is written as U+FFFD; the library's default handler would throw instead.
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace ferrotune
