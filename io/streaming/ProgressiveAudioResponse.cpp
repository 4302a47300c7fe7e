// How a run's response and a redirect are judged, and the media error for a
// failed stream.

#include <io/streaming/ProgressiveAudioLoaderInternal.h>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>

namespace ferrotune {

namespace progressiveaudio {

// Digits only: a sign, a space or an empty text gives nullopt, and so does a number too large for
// 64 bits, so callers treat an unreadable header value and an overflowing one alike.
std::optional<std::int64_t> decimal(QByteArrayView text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. With value
        // 922337203685477580 a next digit 7 gives exactly largestOffset and passes; for 8 the
        // bound drops to 922337203685477579 and the number is refused.
        if (value > (largestOffset - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

ProgressiveAudioResponseHead headOf(QNetworkReply& reply)
{
    ProgressiveAudioResponseHead head;
    head.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply.hasRawHeader("Content-Type")) {
        const QByteArray type = reply.rawHeader("Content-Type");
        // Cuts parameters off: "audio/mpeg; charset=x" becomes "audio/mpeg". A type left empty by
        // this is not set, and accept refuses a head without one.
        const QByteArray mime = type.left(type.indexOf(';') < 0 ? type.size() : type.indexOf(';')).trimmed();
        if (!mime.isEmpty()) {
            head.mimeType = QString::fromLatin1(mime);
        }
    }
    if (reply.hasRawHeader("Content-Encoding")) {
        head.contentEncoding = reply.rawHeader("Content-Encoding");
    }
    if (reply.hasRawHeader("Content-Range")) {
        head.contentRange = reply.rawHeader("Content-Range");
    }
    if (reply.hasRawHeader("Content-Length")) {
        // A length that can't be read becomes -1. accept then skips the length check for a 206 but
        // refuses a 200, whose length is the only source of the total.
        head.expectedContentLength = decimal(reply.rawHeader("Content-Length").trimmed()).value_or(-1);
    }
    return head;
}

} // namespace progressiveaudio

using progressiveaudio::decimal;

std::optional<ProgressiveAudioResponse> ProgressiveAudioResponse::accept(const ProgressiveAudioResponseHead& head,
                                                                         std::int64_t requestedOffset)
{
    static const QStringList acceptedTypes = {
        QStringLiteral("audio/mpeg"),           QStringLiteral("audio/mp3"),
        QStringLiteral("audio/x-mp3"),          QStringLiteral("application/octet-stream"),
        QStringLiteral("binary/octet-stream"),
    };
    if (!head.mimeType || !acceptedTypes.contains(head.mimeType->toLower())) {
        return std::nullopt;
    }
    // Offsets count the file's own bytes, so a body in any other encoding could not be matched to
    // them.
    if (head.contentEncoding && head.contentEncoding->toLower() != "identity") {
        return std::nullopt;
    }
    if (head.status == 206) {
        if (!head.contentRange || !head.contentRange->startsWith("bytes ")) {
            return std::nullopt;
        }
        // "bytes 100-999/1000" splits into the bounds "100-999" and the total "1000". An unknown
        // total, "*", fails in decimal and the answer is refused.
        const QList<QByteArray> parts = head.contentRange->mid(6).split('/');
        if (parts.size() != 2) {
            return std::nullopt;
        }
        const auto total = decimal(parts[1]);
        const QList<QByteArray> bounds = parts[0].split('-');
        if (!total || *total <= 0 || bounds.size() != 2) {
            return std::nullopt;
        }
        const auto first = decimal(bounds[0]);
        const auto last = decimal(bounds[1]);
        // The range must begin exactly at the offset asked for and end inside the file. It may end
        // before the file does; the response keeps that last byte as its inclusive end.
        if (!first || !last || *first != requestedOffset || *last < requestedOffset || *last >= *total) {
            return std::nullopt;
        }
        // Both bounds are inclusive: 100-999 is 999 - 100 + 1 = 900 bytes, and a known length must
        // agree.
        if (head.expectedContentLength >= 0 && head.expectedContentLength != *last - *first + 1) {
            return std::nullopt;
        }
        return ProgressiveAudioResponse{requestedOffset, *total, *last, true};
    }
    // A server that ignores the range sends the whole file, so the response starts at 0 whatever
    // offset was requested.
    if (head.status == 200 && head.expectedContentLength > 0) {
        return ProgressiveAudioResponse{0, head.expectedContentLength, head.expectedContentLength - 1, false};
    }
    return std::nullopt;
}

bool ProgressiveAudioLoader::allowsRedirect(const QUrl& original, const QUrl& target, int redirectsFollowed)
{
    if (redirectsFollowed >= maximumRedirects || !target.isValid() || target.isEmpty()) {
        return false;
    }
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return false;
    }
    // QUrl::port() is -1 when the address names none, so an explicit default port differs from an
    // omitted one. Going from http to https passes when neither names a port.
    if (target.host().toLower() != original.host().toLower() || target.port() != original.port()) {
        return false;
    }
    if (!target.userName().isEmpty() || !target.password().isEmpty()) {
        return false;
    }
    // An https original may not be led down to http; an http one may go either way.
    return original.scheme().toLower() != QLatin1String("https") || scheme == QLatin1String("https");
}

MediaError ProgressiveAudioLoader::mediaError(const URLError& error)
{
    return MediaError{QStringLiteral("URLError"), static_cast<int>(error.code()), error.description()};
}

} // namespace ferrotune
