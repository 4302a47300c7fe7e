#include <platform/preferences/PreferencesStore.h>

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <map>

namespace ferrotune {

Q_LOGGING_CATEGORY(lcPreferences, "app.ferrotune.preferences")

namespace {

using Json = nlohmann::ordered_json;

bool supportedType(const QVariant& value, int depth = 0)
{
    if (depth > 32) {
        return false;
    }
    switch (value.typeId()) {
    case QMetaType::QByteArray:
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return true;
    case QMetaType::Int:
    case QMetaType::UInt:
        return true; // normalised to qint64 on store
    case QMetaType::QVariantList:
        for (const QVariant& item : value.toList()) {
            if (!supportedType(item, depth + 1)) {
                return false;
            }
        }
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!supportedType(it.value(), depth + 1)) {
                return false;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

// Integers of narrower types are kept as qint64 so reads give one type.
QVariant normalised(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
        return QVariant(value.toLongLong());
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& item : value.toList()) {
            list.append(normalised(item));
        }
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.begin(); it != source.end(); ++it) {
            map.insert(it.key(), normalised(it.value()));
        }
        return map;
    }
    default:
        return value;
    }
}

std::string utf8(const QString& text) { return text.toStdString(); }

// Each value is written as a one-key object naming its type, so types survive
// the round trip through the file.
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

std::optional<QVariant> decode(const Json& json)
{
    if (!json.is_object() || json.size() != 1) {
        return std::nullopt;
    }
    const std::string type = json.begin().key();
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
            auto decoded = decode(item);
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
            auto decoded = decode(item);
            if (!decoded) {
                return std::nullopt;
            }
            map.insert(QString::fromStdString(key), *decoded);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

} // namespace

struct JsonFilePreferencesStore::SuiteState {
    std::mutex mutex;
    QString path;
    QVariantMap values;

    void load()
    {
        QFile file(path);
        if (!file.exists()) {
            return;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcPreferences, "cannot read preferences file %s", qPrintable(path));
            return;
        }
        const QByteArray bytes = file.readAll();
        Json document = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (document.is_discarded() || !document.is_object() || !document.contains("values") ||
            !document["values"].is_object()) {
            // Keep the unreadable file for inspection instead of overwriting it.
            const QString aside = path + QStringLiteral(".unreadable");
            QFile::remove(aside);
            file.close();
            QFile::rename(path, aside);
            qCWarning(lcPreferences, "unreadable preferences file moved to %s", qPrintable(aside));
            return;
        }
        for (const auto& [key, item] : document["values"].items()) {
            if (auto value = decode(item)) {
                values.insert(QString::fromStdString(key), *value);
            }
        }
    }

    // Writes the whole suite to a temporary file and renames it over the old
    // one, so a crash leaves either the old or the new file intact.
    bool save() const
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        Json entries = Json::object();
        for (auto it = values.begin(); it != values.end(); ++it) {
            entries[utf8(it.key())] = encode(it.value());
        }
        const Json document{{"version", 1}, {"values", entries}};
        const std::string text = document.dump(1, '\t');
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcPreferences, "cannot write preferences file %s", qPrintable(path));
            return false;
        }
        file.write(text.data(), qint64(text.size()));
        if (!file.commit()) {
            qCWarning(lcPreferences, "cannot commit preferences file %s", qPrintable(path));
            return false;
        }
        return true;
    }
};

namespace {

std::mutex registryMutex;
std::map<QString, std::weak_ptr<JsonFilePreferencesStore::SuiteState>>& registry()
{
    static std::map<QString, std::weak_ptr<JsonFilePreferencesStore::SuiteState>> suites;
    return suites;
}

QString suiteFile(const QString& directory, const QString& suite)
{
    return QDir(directory).filePath(suite + QStringLiteral(".json"));
}

std::shared_ptr<JsonFilePreferencesStore::SuiteState> sharedSuite(const QString& path)
{
    std::lock_guard guard(registryMutex);
    auto& entry = registry()[path];
    if (auto state = entry.lock()) {
        return state;
    }
    auto state = std::make_shared<JsonFilePreferencesStore::SuiteState>();
    state->path = path;
    state->load();
    entry = state;
    return state;
}

bool validSuiteName(const QString& suite)
{
    return !suite.isEmpty() && !suite.contains(QLatin1Char('/')) && suite != QLatin1String(".") &&
           suite != QLatin1String("..");
}

} // namespace

bool PreferencesStore::isSupported(const QVariant& value) { return supportedType(value); }

std::optional<QByteArray> PreferencesStore::data(const QString& key) const
{
    auto value = object(key);
    if (!value || value->typeId() != QMetaType::QByteArray) {
        return std::nullopt;
    }
    return value->toByteArray();
}

std::optional<QString> PreferencesStore::string(const QString& key) const
{
    auto value = object(key);
    if (!value || value->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value->toString();
}

std::optional<bool> PreferencesStore::boolean(const QString& key) const
{
    auto value = object(key);
    if (!value || value->typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return value->toBool();
}

std::optional<qint64> PreferencesStore::integer(const QString& key) const
{
    auto value = object(key);
    if (!value || value->typeId() != QMetaType::LongLong) {
        return std::nullopt;
    }
    return value->toLongLong();
}

std::optional<double> PreferencesStore::number(const QString& key) const
{
    auto value = object(key);
    if (!value || (value->typeId() != QMetaType::LongLong && value->typeId() != QMetaType::Double)) {
        return std::nullopt;
    }
    return value->toDouble();
}

std::optional<QVariantMap> PreferencesStore::dictionary(const QString& key) const
{
    auto value = object(key);
    if (!value || value->typeId() != QMetaType::QVariantMap) {
        return std::nullopt;
    }
    return value->toMap();
}

QString JsonFilePreferencesStore::defaultDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("ferrotune"));
}

JsonFilePreferencesStore::JsonFilePreferencesStore(const QString& suite)
    : JsonFilePreferencesStore(suite, defaultDirectory())
{
}

JsonFilePreferencesStore::JsonFilePreferencesStore(const QString& suite, const QString& directory)
    : suite_(validSuiteName(suite) ? suite : QString::fromLatin1(standardSuite)), directory_(directory),
      state_(sharedSuite(suiteFile(directory, suite_)))
{
    if (!validSuiteName(suite)) {
        qCWarning(lcPreferences, "invalid suite name; using the standard suite");
    }
}

QString JsonFilePreferencesStore::filePath() const { return state_->path; }

std::optional<QVariant> JsonFilePreferencesStore::object(const QString& key) const
{
    std::lock_guard guard(state_->mutex);
    auto it = state_->values.constFind(key);
    if (it == state_->values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

bool JsonFilePreferencesStore::set(const QString& key, const QVariant& value)
{
    if (!supportedType(value)) {
        return false;
    }
    std::lock_guard guard(state_->mutex);
    state_->values.insert(key, normalised(value));
    return state_->save();
}

void JsonFilePreferencesStore::remove(const QString& key)
{
    std::lock_guard guard(state_->mutex);
    if (state_->values.remove(key) > 0) {
        state_->save();
    }
}

QStringList JsonFilePreferencesStore::keys() const
{
    std::lock_guard guard(state_->mutex);
    return state_->values.keys();
}

void JsonFilePreferencesStore::removePersistentDomain(const QString& suite)
{
    if (!validSuiteName(suite)) {
        return;
    }
    const QString path = suiteFile(directory_, suite);
    std::shared_ptr<SuiteState> state;
    {
        std::lock_guard guard(registryMutex);
        auto it = registry().find(path);
        if (it != registry().end()) {
            state = it->second.lock();
        }
    }
    if (state) {
        std::lock_guard guard(state->mutex);
        state->values.clear();
        QFile::remove(path);
    } else {
        QFile::remove(path);
    }
}

std::optional<QVariant> InMemoryPreferencesStore::object(const QString& key) const
{
    std::lock_guard guard(mutex_);
    auto it = values_.constFind(key);
    if (it == values_.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

bool InMemoryPreferencesStore::set(const QString& key, const QVariant& value)
{
    if (!supportedType(value)) {
        return false;
    }
    std::lock_guard guard(mutex_);
    values_.insert(key, normalised(value));
    return true;
}

void InMemoryPreferencesStore::remove(const QString& key)
{
    std::lock_guard guard(mutex_);
    values_.remove(key);
}

QStringList InMemoryPreferencesStore::keys() const
{
    std::lock_guard guard(mutex_);
    return values_.keys();
}

void InMemoryPreferencesStore::removePersistentDomain(const QString& suite)
{
    if (suite != suite_) {
        return;
    }
    std::lock_guard guard(mutex_);
    values_.clear();
}

} // namespace ferrotune
