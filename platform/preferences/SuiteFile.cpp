#include <platform/preferences/SuiteFile.h>

#include <platform/preferences/Logging.h>
#include <runtime/json/Json.h>
#include <runtime/json/JsonNesting.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace ferrotune::preferences {

namespace {

// The file's own object and "values" take two levels; each value is a one-key
// object naming its type (one level), and a list or dictionary adds its array
// or object (one more). So the deepest value allowed, an empty list at
// maximumValueDepth, ends at this depth, and anything deeper is no suite of
// ours.
constexpr int maximumFileDepth = 2 + 2 * maximumValueDepth + 2;

std::string utf8(const QString& text) { return text.toStdString(); }

Json encode(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return Json{{"data", value.toByteArray().toBase64().toStdString()}};
    case QMetaType::QString:
        return Json{{"string", utf8(value.toString())}};
    case QMetaType::Bool:
        return Json{{"bool", value.toBool()}};
    case QMetaType::LongLong:
        return Json{{"integer", value.toLongLong()}};
    case QMetaType::Double:
        return Json{{"double", value.toDouble()}};
    case QMetaType::QVariantList: {
        Json items = Json::array();
        for (const QVariant& item : value.toList()) {
            items.push_back(encode(item));
        }
        return Json{{"array", items}};
    }
    case QMetaType::QVariantMap: {
        Json entries = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            entries[utf8(it.key())] = encode(it.value());
        }
        return Json{{"dictionary", entries}};
    }
    default:
        return Json();
    }
}

std::optional<QVariant> decode(const Json& json, int depth)
{
    if (depth > maximumValueDepth || !json.is_object() || json.size() != 1) {
        return std::nullopt;
    }
    const std::string& type = json.begin().key();
    const Json& payload = json.begin().value();
    if (type == "data" && payload.is_string()) {
        return QVariant(QByteArray::fromBase64(QByteArray::fromStdString(payload.get<std::string>())));
    }
    if (type == "string" && payload.is_string()) {
        return QVariant(QString::fromStdString(payload.get<std::string>()));
    }
    if (type == "bool" && payload.is_boolean()) {
        return QVariant(payload.get<bool>());
    }
    if (type == "integer" && payload.is_number_integer()) {
        return QVariant(qint64(payload.get<std::int64_t>()));
    }
    if (type == "double" && payload.is_number()) {
        return QVariant(payload.get<double>());
    }
    if (type == "array" && payload.is_array()) {
        QVariantList list;
        for (const Json& item : payload) {
            auto decoded = decode(item, depth + 1);
            if (!decoded) {
                return std::nullopt;
            }
            list.append(*decoded);
        }
        return QVariant(list);
    }
    if (type == "dictionary" && payload.is_object()) {
        QVariantMap map;
        for (const auto& [key, item] : payload.items()) {
            auto decoded = decode(item, depth + 1);
            if (!decoded) {
                return std::nullopt;
            }
            map.insert(QString::fromStdString(key), *decoded);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

// Walks text that has already been parsed as JSON, to find where each value
// begins and ends. Never recursive.
class Scanner {
public:
    explicit Scanner(const QByteArray& text) : text_(text) {}

    qsizetype skipSpace(qsizetype at) const
    {
        while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r')) {
            ++at;
        }
        return at;
    }

    // From an opening quote to just past the closing one.
    qsizetype skipString(qsizetype at) const
    {
        for (++at; at < text_.size(); ++at) {
            if (text_[at] == '\\') {
                ++at;
            } else if (text_[at] == '"') {
                return at + 1;
            }
        }
        return at;
    }

    qsizetype skipValue(qsizetype at) const
    {
        int depth = 0;
        do {
            if (at >= text_.size()) {
                return at;
            }
            const char c = text_[at];
            if (c == '"') {
                at = skipString(at);
            } else if (c == '{' || c == '[') {
                ++depth;
                ++at;
            } else if (c == '}' || c == ']') {
                --depth;
                ++at;
            } else if (depth == 0) {
                // A number or literal on its own.
                while (at < text_.size() && !QByteArrayView(",}] \t\r\n").contains(text_[at])) {
                    ++at;
                }
                return at;
            } else {
                ++at;
            }
        } while (depth > 0);
        return at;
    }

    // Calls visit(key token, value text) for each member of the object that
    // opens at `at`.
    template <typename Visit>
    void forEachMember(qsizetype at, Visit&& visit) const
    {
        at = skipSpace(at + 1);
        while (at < text_.size() && text_[at] == '"') {
            const qsizetype keyEnd = skipString(at);
            const QByteArray key = text_.mid(at, keyEnd - at);
            const qsizetype valueStart = skipSpace(skipSpace(keyEnd) + 1);
            const qsizetype valueEnd = skipValue(valueStart);
            visit(key, text_.mid(valueStart, valueEnd - valueStart));
            at = skipSpace(valueEnd);
            if (at >= text_.size() || text_[at] != ',') {
                return;
            }
            at = skipSpace(at + 1);
        }
    }

private:
    const QByteArray& text_;
};

std::optional<QString> decodeKey(const QByteArray& token)
{
    const Json key = Json::parse(token.constBegin(), token.constEnd(), nullptr, false);
    if (!key.is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(key.get<std::string>());
}

} // namespace

bool isSupportedValue(const QVariant& value, int depth)
{
    if (depth > maximumValueDepth) {
        return false;
    }
    switch (value.typeId()) {
    case QMetaType::QByteArray:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::UInt:
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        return std::all_of(list.begin(), list.end(),
                           [depth](const QVariant& item) { return isSupportedValue(item, depth + 1); });
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::all_of(map.begin(), map.end(),
                           [depth](const QVariant& item) { return isSupportedValue(item, depth + 1); });
    }
    default:
        return false;
    }
}

QVariant normalisedValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
        return QVariant(value.toLongLong());
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& item : value.toList()) {
            list.append(normalisedValue(item));
        }
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.begin(); it != source.end(); ++it) {
            map.insert(it.key(), normalisedValue(it.value()));
        }
        return map;
    }
    default:
        return value;
    }
}

std::optional<SuiteContents> parseSuite(const QByteArray& bytes)
{
    // Checked before parsing: deeper text is no file of ours, and decoding it
    // would only recurse deeper.
    if (!jsonNestsWithin(bytes, maximumFileDepth)) {
        return std::nullopt;
    }
    const Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (document.is_discarded() || !document.is_object() || !document.contains("values") ||
        !document["values"].is_object()) {
        return std::nullopt;
    }
    const Scanner scanner(bytes);
    std::optional<QByteArray> valuesText;
    const qsizetype start = scanner.skipSpace(bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0);
    scanner.forEachMember(start, [&](const QByteArray& key, const QByteArray& value) {
        if (decodeKey(key) == QStringLiteral("values")) {
            valuesText = value; // the last one, as the parser takes it
        }
    });
    if (!valuesText) {
        return std::nullopt;
    }
    SuiteContents contents;
    const Scanner entries(*valuesText);
    entries.forEachMember(0, [&](const QByteArray& keyToken, const QByteArray& text) {
        const auto key = decodeKey(keyToken);
        if (!key) {
            return;
        }
        contents.values.remove(*key);
        contents.unknown.erase(*key);
        const Json json = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        if (auto value = decode(json, 0)) {
            contents.values.insert(*key, *value);
        } else {
            contents.unknown[*key] = text;
        }
    });
    return contents;
}

QByteArray composeSuite(const SuiteContents& contents)
{
    std::map<QString, QByteArray> entries = contents.unknown;
    for (auto it = contents.values.begin(); it != contents.values.end(); ++it) {
        entries[it.key()] = QByteArray::fromStdString(encode(it.value()).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    QByteArray text = "{\n\t\"version\": 1,\n\t\"values\": {";
    bool first = true;
    for (const auto& [key, value] : entries) {
        text += first ? "\n\t\t" : ",\n\t\t";
        text += QByteArray::fromStdString(Json(utf8(key)).dump(-1, ' ', false, Json::error_handler_t::replace));
        text += ": ";
        text += value;
        first = false;
    }
    text += first ? "}\n}\n" : "\n\t}\n}\n";
    return text;
}

DirectoryLock::DirectoryLock(const QString& directory)
{
    fd_ = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        qCWarning(lcPlatformPreferences, "cannot open %s to lock its preferences: %s", qPrintable(directory),
                  std::strerror(errno));
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            qCWarning(lcPlatformPreferences, "cannot lock %s: %s", qPrintable(directory), std::strerror(errno));
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

DirectoryLock::~DirectoryLock()
{
    if (fd_ >= 0) {
        ::close(fd_); // releases the lock
    }
}

namespace {

// Moves from to to unless to exists; errno tells why not.
bool renameWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a hard link cannot replace either.
    if (::link(from.constData(), to.constData()) != 0) {
        return false;
    }
    ::unlink(from.constData());
    return true;
}

void removeOldCopies(const QString& path)
{
    const QFileInfo file(path);
    QStringList copies = QDir(file.absolutePath())
                             .entryList({file.fileName() + QStringLiteral(".unreadable*")},
                                        QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    // Names sort by the time in them; the plain ".unreadable" of earlier
    // versions sorts first.
    while (copies.size() > keptUnreadableCopies) {
        QFile::remove(QDir(file.absolutePath()).filePath(copies.takeFirst()));
    }
}

// The number after the newest copy made within the same millisecond (0 for
// none), so a new copy never takes a name that sorts before an earlier one.
int nextCopyNumber(const QString& base)
{
    const QFileInfo info(base);
    int next = 0;
    const QStringList names = QDir(info.absolutePath()).entryList({info.fileName() + QStringLiteral("*")}, QDir::Files);
    for (const QString& name : names) {
        const QStringView rest = QStringView(name).mid(info.fileName().size());
        bool numbered = false;
        const int number = rest.startsWith(u'-') ? rest.mid(1).toInt(&numbered) : 0;
        next = std::max(next, (numbered ? number : 0) + 1);
    }
    return next;
}

} // namespace

QString setAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    for (int attempt = nextCopyNumber(base); attempt < 1000; ++attempt) {
        const QString target = attempt == 0 ? base : base + QStringLiteral("-%1").arg(attempt, 3, 10, QLatin1Char('0'));
        if (renameWithoutReplacing(QFile::encodeName(path), QFile::encodeName(target))) {
            removeOldCopies(path);
            return target;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    qCWarning(lcPlatformPreferences, "cannot set the unreadable preferences file %s aside: %s", qPrintable(path),
              std::strerror(errno));
    return {};
}

} // namespace ferrotune::preferences
