#include <platform/preferences/PreferencesStore.h>

#include <platform/preferences/Logging.h>
#include <platform/preferences/SuiteFile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <functional>
#include <map>

namespace ferrotune {

namespace {

using preferences::SuiteContents;

// The file's bytes; absent when there is no file. False (with a warning) when
// it exists but cannot be read.
bool readSuiteFile(const QString& path, std::optional<QByteArray>& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (!file.exists()) {
            bytes.reset();
            return true;
        }
        qCWarning(lcPlatformPreferences, "cannot read preferences file %s", qPrintable(path));
        return false;
    }
    bytes = file.readAll();
    return true;
}

} // namespace

// The in-process copy of one suite. Writers in other processes are met under
// the directory lock: before every write the file is read again, and when it
// changed since this copy last saw it, the copy takes the file's contents and
// only this write's own change goes on top.
struct JsonFilePreferencesStore::SuiteState {
    std::mutex mutex;
    QString path;
    SuiteContents contents;
    // The file's bytes as last read or written; absent while there is none.
    std::optional<QByteArray> seen;

    QString directory() const { return QFileInfo(path).absolutePath(); }

    void load()
    {
        if (!QFileInfo::exists(directory())) {
            return;
        }
        const preferences::DirectoryLock lock(directory());
        refresh();
    }

    // Takes in the file when it changed since it was last seen; an
    // unreadable file is set aside and the copy kept. False when the file
    // exists but cannot be read.
    bool refresh()
    {
        std::optional<QByteArray> current;
        if (!readSuiteFile(path, current)) {
            return false;
        }
        if (current == seen) {
            return true;
        }
        seen = current;
        if (!current) {
            contents = {};
        } else if (auto parsed = preferences::parseSuite(*current)) {
            contents = std::move(*parsed);
        } else {
            // Kept for inspection instead of being written over.
            const QString aside = preferences::setAside(path);
            qCWarning(lcPlatformPreferences, "unreadable preferences file moved to %s", qPrintable(aside));
            seen.reset();
        }
        return true;
    }

    // Applies change to the copy and, when it changed something, writes the
    // suite: to a temporary file renamed over the old one, so a crash leaves
    // either the old or the new file whole. Call with mutex held.
    bool update(const std::function<bool(SuiteContents&)>& change)
    {
        QDir().mkpath(directory());
        const preferences::DirectoryLock lock(directory());
        const bool current = refresh();
        if (!change(contents)) {
            return true;
        }
        if (!current) {
            return false; // never written over a file that could not be read
        }
        const QByteArray text = preferences::composeSuite(contents);
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcPlatformPreferences, "cannot write preferences file %s", qPrintable(path));
            return false;
        }
        file.write(text);
        if (!file.commit()) {
            qCWarning(lcPlatformPreferences, "cannot commit preferences file %s", qPrintable(path));
            return false;
        }
        seen = text;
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

bool PreferencesStore::isSupported(const QVariant& value) { return preferences::isSupportedValue(value); }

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
        qCWarning(lcPlatformPreferences, "invalid suite name; using the standard suite");
    }
}

QString JsonFilePreferencesStore::filePath() const { return state_->path; }

std::optional<QVariant> JsonFilePreferencesStore::object(const QString& key) const
{
    std::lock_guard guard(state_->mutex);
    auto it = state_->contents.values.constFind(key);
    if (it == state_->contents.values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

bool JsonFilePreferencesStore::set(const QString& key, const QVariant& value)
{
    if (!preferences::isSupportedValue(value)) {
        return false;
    }
    const QVariant stored = preferences::normalisedValue(value);
    std::lock_guard guard(state_->mutex);
    return state_->update([&](SuiteContents& contents) {
        contents.unknown.erase(key);
        contents.values.insert(key, stored);
        return true;
    });
}

void JsonFilePreferencesStore::remove(const QString& key)
{
    std::lock_guard guard(state_->mutex);
    state_->update([&](SuiteContents& contents) {
        const bool removed = contents.values.remove(key) > 0;
        return contents.unknown.erase(key) > 0 || removed;
    });
}

QStringList JsonFilePreferencesStore::keys() const
{
    std::lock_guard guard(state_->mutex);
    QStringList keys = state_->contents.values.keys();
    for (const auto& [key, text] : state_->contents.unknown) {
        keys.append(key);
    }
    return keys;
}

void JsonFilePreferencesStore::holdWritesUntilExit()
{
    // The locks are taken for good: the process ends right after, and no
    // suite may be opened or written in between.
    registryMutex.lock();
    for (auto& [path, weak] : registry()) {
        if (const auto state = weak.lock()) {
            state->mutex.lock();
        }
    }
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
    std::unique_lock<std::mutex> stateGuard;
    if (state) {
        stateGuard = std::unique_lock(state->mutex);
        state->contents = {};
        state->seen.reset();
    }
    // Before anything was stored there is no folder to lock, nor a file.
    if (!QFileInfo::exists(directory_)) {
        return;
    }
    const preferences::DirectoryLock lock(directory_);
    QFile::remove(path);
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
    if (!preferences::isSupportedValue(value)) {
        return false;
    }
    std::lock_guard guard(mutex_);
    values_.insert(key, preferences::normalisedValue(value));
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
