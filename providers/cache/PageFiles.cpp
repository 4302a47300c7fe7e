/*
 * Keeps page texts as dated JSON files and gives them back while they are fresh. Storing and
 * reading build the file name through the same helper, so a page is found again by its path alone.
 * The date inside the file decides whether it answers. Reading turns a failure into an empty
 * result, while writing logs it and returns false.
 */
#include <providers/cache/PageFiles.h>

#include <io/storage/CacheFiles.h>
#include <providers/cache/Logging.h>
#include <runtime/json/Json.h>

#include <QDir>
#include <QSaveFile>

namespace ferrotune::PageFiles {

namespace {

const JsonCodingOptions fileCoding{JsonDateForm::secondsSinceReferenceDate, JsonIntegerForm::wholeNumber};

QString filePath(const QString& directory, QStringView path)
{
    return QDir(directory).filePath(fileName(path));
}

} // namespace

QString fileName(QStringView path)
{
    QString name;
    name.reserve(path.size() + 8);
    for (const QChar c : path) {
        // Escaping the escape sign too keeps names distinct: the path /a%5F gives _a%255F.json,
        // while /a_ gives _a%5F.json.
        if (c == QLatin1Char('%')) {
            name += QLatin1String("%25");
        } else if (c == QLatin1Char('_')) {
            name += QLatin1String("%5F");
        } else if (c == QLatin1Char('/')) {
            name += QLatin1Char('_');
        } else {
            name += c;
        }
    }
    return name + QLatin1String(".json");
}

std::optional<QString> freshText(const QString& directory, QStringView path, const QDateTime& now)
{
    try {
        const Json json = parseJson(CacheFiles::read(filePath(directory, path), maximumFileBytes));
        const JsonObjectReader reader(json, fileCoding);
        const QDateTime date = reader.required<QDateTime>("date");
        // Read as std::string, so the limit below counts UTF-8 bytes and not QString's UTF-16
        // units.
        const std::string html = reader.required<std::string>("html");
        if (!CacheFiles::isFresh(date, now) || std::int64_t(html.size()) > maximumTextBytes) {
            return std::nullopt;
        }
        return QString::fromStdString(html);
    } catch (...) {
        // No file, an unreadable or foreign one: the page is fetched anew.
        return std::nullopt;
    }
}

bool store(const QString& directory, QStringView path, const QString& html, const QDateTime& now)
{
    if (!QDir().mkpath(directory)) {
        qCWarning(lcProvidersCache) << "page folder not created:" << directory;
        return false;
    }
    QByteArray bytes;
    try {
        bytes = serializeJson(JsonObjectWriter(fileCoding).set("date", now).set("html", html).take());
    } catch (const std::exception& error) {
        qCWarning(lcProvidersCache) << "page file not encoded:" << error.what();
        return false;
    }
    if (bytes.size() > maximumFileBytes) {
        qCDebug(lcProvidersCache) << "page not stored, too large:" << bytes.size() << "bytes";
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // leaves the previous page in place.
    QSaveFile file(filePath(directory, path));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qCWarning(lcProvidersCache) << "page file not written:" << file.fileName() << file.errorString();
        return false;
    }
    // Pruning comes after the commit, so the new file is counted among the 64.
    CacheFiles::prune(directory, capacity);
    return true;
}

} // namespace ferrotune::PageFiles
