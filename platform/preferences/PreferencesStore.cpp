#include <platform/preferences/PreferencesStore.h>

#include <platform/preferences/Logging.h>
#include <platform/preferences/SuiteFile.h>
#include <platform/preferences/SuiteState.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace ferrotune {

namespace {

using preferences::SuiteState;

std::mutex registryMutex;
std::map<QString, std::weak_ptr<SuiteState>>& registry()
{
    static std::map<QString, std::weak_ptr<SuiteState>> suites;
    return suites;
}

// Every suite open in the process.
std::vector<std::shared_ptr<SuiteState>> openSuites()
{
    std::vector<std::shared_ptr<SuiteState>> suites;
    const std::lock_guard guard(registryMutex);
    for (auto& [path, weak] : registry()) {
        if (auto state = weak.lock()) {
            suites.push_back(std::move(state));
        }
    }
    return suites;
}

QString suiteFile(const QString& directory, const QString& suite)
{
    return QDir(directory).filePath(suite + QStringLiteral(".json"));
}

// Run at a normal end of the process (a return from main or exit()), on the
// ending thread, with other threads still running and the application object
// possibly gone (so no future is waited for: that needs Qt's thread pool).
// The writer ends first, after the pass under way, so no thread of ours works
// on while the process's static objects go; this thread then writes every
// suite's pending changes.
void writeEverythingAtExit()
{
    preferences::endWriter();
    bool ok = true;
    for (const auto& state : openSuites()) {
        ok = state->writeNow() && ok;
    }
    if (!ok) {
        qCWarning(lcPlatformPreferences, "some preferences could not be written before the end");
    }
}

// At the first suite opened: the writer thread starts here, on the thread
// that opens it (never at a change), and the end of the process writes what is
// pending. What the end uses is made first, so that it is gone only after.
void prepareWriting()
{
    static const bool prepared = [] {
        registry();
        preferences::writeHook();
        lcPlatformPreferences();
        preferences::startWriter();
        std::atexit(writeEverythingAtExit);
        return true;
    }();
    (void)prepared;
}

std::shared_ptr<SuiteState> sharedSuite(const QString& path)
{
    prepareWriting();
    std::lock_guard guard(registryMutex);
    auto& entry = registry()[path];
    if (auto state = entry.lock()) {
        return state;
    }
    auto state = std::make_shared<SuiteState>(path);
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

// The values as changes of the suite; none when one is unsupported.
std::optional<std::map<QString, std::optional<QVariant>>> changesOf(const QVariantMap& values)
{
    const std::optional<QVariantMap> stored = normalisedValues(values);
    if (!stored) {
        return std::nullopt;
    }
    std::map<QString, std::optional<QVariant>> changes;
    for (auto it = stored->constBegin(); it != stored->constEnd(); ++it) {
        changes.emplace(it.key(), it.value());
    }
    return changes;
}

// Answers every future, true when all of them answered true.
bool waitForAll(const std::vector<QFuture<bool>>& futures)
{
    bool ok = true;
    for (QFuture<bool> future : futures) {
        future.waitForFinished();
        ok = future.resultCount() > 0 && future.result() && ok;
    }
    return ok;
}

bool validSuiteName(const QString& suite)
{
    return !suite.isEmpty() && !suite.contains(QLatin1Char('/')) && suite != QLatin1String(".") &&
           suite != QLatin1String("..");
}

} // namespace

bool PreferencesStore::isSupported(const QVariant& value) { return preferences::isSupportedValue(value); }

QFuture<bool> PreferencesStore::commitValues(const QVariantMap& values)
{
    return QtFuture::makeReadyFuture(setValues(values));
}

bool PreferencesStore::commitAndWait(const QVariantMap& values) { return waitForAll({commitValues(values)}); }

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

QString JsonFilePreferencesStore::filePath() const { return state_->path(); }

std::optional<QVariant> JsonFilePreferencesStore::object(const QString& key) const { return state_->object(key); }

bool JsonFilePreferencesStore::set(const QString& key, const QVariant& value)
{
    return setValues({{key, value}});
}

bool JsonFilePreferencesStore::setValues(const QVariantMap& values)
{
    const auto changes = changesOf(values);
    if (!changes) {
        return false;
    }
    state_->change(*changes);
    return true;
}

QFuture<bool> JsonFilePreferencesStore::commitValues(const QVariantMap& values)
{
    const auto changes = changesOf(values);
    if (!changes) {
        return QtFuture::makeReadyFuture(false);
    }
    return state_->commit(*changes);
}

void JsonFilePreferencesStore::remove(const QString& key) { state_->change({{key, std::nullopt}}); }

QStringList JsonFilePreferencesStore::keys() const { return state_->keys(); }

QFuture<bool> JsonFilePreferencesStore::written() const { return state_->written(); }

bool JsonFilePreferencesStore::flush() const { return waitForAll({written()}); }

void JsonFilePreferencesStore::setWriteHookForTesting(std::function<bool(const QString&)> hook)
{
    preferences::writeHook() = std::move(hook);
}

bool JsonFilePreferencesStore::flushAll()
{
    std::vector<QFuture<bool>> futures;
    for (const auto& state : openSuites()) {
        futures.push_back(state->written());
    }
    return waitForAll(futures);
}

QFuture<bool> JsonFilePreferencesStore::allWritten()
{
    std::vector<QFuture<bool>> futures;
    for (const auto& state : openSuites()) {
        futures.push_back(state->written());
    }
    if (futures.empty()) {
        return QtFuture::makeReadyFuture(true);
    }
    return QtFuture::whenAll(futures.begin(), futures.end()).then([](const QList<QFuture<bool>>& done) {
        bool ok = true;
        for (const QFuture<bool>& future : done) {
            ok = future.resultCount() > 0 && future.result() && ok;
        }
        return ok;
    });
}

void JsonFilePreferencesStore::holdWritesUntilExit()
{
    // The locks are taken for good: the process ends right after, and no
    // suite may be opened or written in between.
    registryMutex.lock();
    for (auto& [path, weak] : registry()) {
        if (const auto state = weak.lock()) {
            state->holdForExit();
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
    if (state) {
        state->removeAll();
        return;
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
