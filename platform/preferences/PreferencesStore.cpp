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

namespace {

// The hook a test sets to hold a write inside the file write.
std::function<bool(const QString&)>& writeHook()
{
    static std::function<bool(const QString&)> hook;
    return hook;
}

} // namespace

// The in-process copy of one suite. Writers in other processes are met under
// the directory lock: before every write the file is read again, and when it
// changed since this copy last saw it, the copy takes the file's contents and
// only this write's own change goes on top.
//
// Two locks: writer serialises the writers of the process (read, merge and
// file write); mutex guards the copy and is held only to read it or to swap
// in a new one, never through file work, so a read never waits on a disk.
// Only a holder of writer changes the copy. Order: writer before mutex.
struct JsonFilePreferencesStore::SuiteState {
    std::mutex writer;
    std::mutex mutex;
    QString path;
    SuiteContents contents;
    // The file's bytes as last read or written; absent while there is none.
    std::optional<QByteArray> seen;

    QString directory() const { return QFileInfo(path).absolutePath(); }

    // Before the state is shared: no lock of its own is needed.
    void load()
    {
        if (!QFileInfo::exists(directory())) {
            return;
        }
        const preferences::DirectoryLock lock(directory());
        refresh(contents, seen);
    }

    // Takes the file into copy when it changed since it was last seen; an
    // unreadable file is set aside and the copy kept. False when the file
    // exists but cannot be read.
    bool refresh(SuiteContents& copy, std::optional<QByteArray>& copySeen) const
    {
        std::optional<QByteArray> current;
        if (!readSuiteFile(path, current)) {
            return false;
        }
        if (current == copySeen) {
            return true;
        }
        copySeen = current;
        if (!current) {
            copy = {};
        } else if (auto parsed = preferences::parseSuite(*current)) {
            copy = std::move(*parsed);
        } else {
            // Kept for inspection instead of being written over.
            const QString aside = preferences::setAside(path);
            qCWarning(lcPlatformPreferences, "unreadable preferences file moved to %s", qPrintable(aside));
            copySeen.reset();
        }
        return true;
    }

    bool write(const QByteArray& text) const
    {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            qCWarning(lcPlatformPreferences, "cannot write preferences file %s", qPrintable(path));
            return false;
        }
        file.write(text);
        if (const auto& hook = writeHook(); hook && !hook(path)) {
            file.cancelWriting();
            qCWarning(lcPlatformPreferences, "write of preferences file %s refused", qPrintable(path));
            return false;
        }
        if (!file.commit()) {
            qCWarning(lcPlatformPreferences, "cannot commit preferences file %s", qPrintable(path));
            return false;
        }
        return true;
    }

    // Applies change to a copy of the suite and, when it changed something,
    // writes the copy: to a temporary file renamed over the old one, so a
    // crash leaves either the old or the new file whole. The copy is kept
    // only when the write succeeded, so memory always matches the file.
    bool update(const std::function<bool(SuiteContents&)>& change)
    {
        const std::lock_guard serial(writer);
        QDir().mkpath(directory());
        const preferences::DirectoryLock lock(directory());
        SuiteContents fresh = contents;
        std::optional<QByteArray> freshSeen = seen;
        const bool current = refresh(fresh, freshSeen);
        SuiteContents next = fresh;
        std::optional<QByteArray> text;
        bool ok = true;
        if (change(next)) {
            // Never written over a file that could not be read.
            text = preferences::composeSuite(next);
            ok = current && write(*text);
        }
        const std::lock_guard guard(mutex);
        if (text && ok) {
            contents = std::move(next);
            seen = std::move(text);
        } else {
            contents = std::move(fresh);
            seen = std::move(freshSeen);
        }
        return ok;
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

// The values in their stored form; none when one of them is of a type the
// store does not keep.
std::optional<QVariantMap> normalisedValues(const QVariantMap& values)
{
    QVariantMap stored;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!preferences::isSupportedValue(it.value())) {
            return std::nullopt;
        }
        stored.insert(it.key(), preferences::normalisedValue(it.value()));
    }
    return stored;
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
    return setValues({{key, value}});
}

bool JsonFilePreferencesStore::setValues(const QVariantMap& values)
{
    const std::optional<QVariantMap> stored = normalisedValues(values);
    if (!stored) {
        return false;
    }
    return state_->update([&](SuiteContents& contents) {
        for (auto it = stored->constBegin(); it != stored->constEnd(); ++it) {
            contents.unknown.erase(it.key());
            contents.values.insert(it.key(), it.value());
        }
        return true;
    });
}

void JsonFilePreferencesStore::remove(const QString& key)
{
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

void JsonFilePreferencesStore::setWriteHookForTesting(std::function<bool(const QString&)> hook)
{
    writeHook() = std::move(hook);
}

void JsonFilePreferencesStore::holdWritesUntilExit()
{
    // The locks are taken for good: the process ends right after, and no
    // suite may be opened or written in between.
    registryMutex.lock();
    for (auto& [path, weak] : registry()) {
        if (const auto state = weak.lock()) {
            // The writer lock waits out a write under way; the copy's lock
            // keeps every later read waiting too.
            state->writer.lock();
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
    std::unique_lock<std::mutex> writerGuard;
    if (state) {
        writerGuard = std::unique_lock(state->writer);
        const std::lock_guard guard(state->mutex);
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
    return setValues({{key, value}});
}

bool InMemoryPreferencesStore::setValues(const QVariantMap& values)
{
    const std::optional<QVariantMap> stored = normalisedValues(values);
    if (!stored) {
        return false;
    }
    std::lock_guard guard(mutex_);
    values_.insert(*stored);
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
