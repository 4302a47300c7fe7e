/*
 * Provides what the About card shows: a version line, the licence notice and the path of the
 * payment code picture. The version line is composed once at construction, while the notice is
 * read from its path on each call. Missing data turns into a fallback text or an empty optional,
 * not an error for the caller.
 */
#include <app/views/about/ApplicationInformation.h>

#include <app/texts/AboutTexts.h>
#include <app/views/about/Logging.h>

#include <QFile>
#include <QStringDecoder>

namespace ferrotune {

namespace {

// The licence notice is a few kilobytes; anything far larger is not ours.
constexpr qint64 maximumNoticeBytes = 1 << 20;

// A null pointer gives a null QString, which counts as empty and so also ends as nullopt.
std::optional<QString> nonEmpty(const char* text)
{
    QString value = QString::fromUtf8(text);
    if (value.isEmpty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

QString ApplicationInformation::defaultNoticePath()
{
    return QStringLiteral(":/ferrotune/about/OPEN_SOURCE_NOTICE.txt");
}

QString ApplicationInformation::defaultCodePath()
{
    return QStringLiteral(":/ferrotune/about/SupportWeChat.jpg");
}

// "1.2" with build "34" gives "1.2（34）"; without a version it gives "—（34）". A present but empty
// build number would still get its brackets, which current() avoids through nonEmpty().
QString ApplicationInformation::makeVersionText(const std::optional<QString>& shortVersion,
                                                const std::optional<QString>& buildNumber)
{
    QString text = shortVersion && !shortVersion->isEmpty() ? *shortVersion : texts::about::noVersion();
    if (buildNumber) {
        text += texts::about::buildOpen() + *buildNumber + texts::about::buildClose();
    }
    return text;
}

ApplicationInformation::ApplicationInformation(const std::optional<QString>& shortVersion,
                                               const std::optional<QString>& buildNumber, QString noticePath)
    : versionText(makeVersionText(shortVersion, buildNumber)), noticePath(std::move(noticePath))
{
}

ApplicationInformation ApplicationInformation::current()
{
    return ApplicationInformation(nonEmpty(FERROTUNE_VERSION), nonEmpty(FERROTUNE_BUILD_NUMBER));
}

QString ApplicationInformation::licenseNotice() const
{
    QFile file(noticePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcViewsAbout) << "the licence notice cannot be read:" << file.errorString();
        return texts::about::noLicense();
    }
    // Asking for one byte beyond the limit tells a file of exactly 1048576 bytes, which is
    // accepted, from a longer one, without reading the rest.
    const QByteArray bytes = file.read(maximumNoticeBytes + 1);
    if (bytes.size() > maximumNoticeBytes) {
        qCWarning(lcViewsAbout) << "the licence notice is too large to show";
        return texts::about::noLicense();
    }
    // Stateless makes a character cut off at the end count as an error instead of being held back
    // for further input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() only returns a proxy; the conversion to QString does the work, so hasError() means
    // something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        qCWarning(lcViewsAbout) << "the licence notice is not UTF-8 text";
        return texts::about::noLicense();
    }
    return text;
}

std::optional<QString> ApplicationInformation::codePath()
{
    QString path = defaultCodePath();
    if (!QFile::exists(path)) {
        return std::nullopt;
    }
    return path;
}

} // namespace ferrotune
