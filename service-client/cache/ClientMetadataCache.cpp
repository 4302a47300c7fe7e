#include <service-client/cache/ClientMetadataCache.h>
#include <runtime/json/Json.h>

#include <core/catalog/CatalogJson.h>
#include <runtime/errors/ErrorDescription.h>
#include <runtime/support/Clock.h>
#include <service-client/cache/Logging.h>
#include <io/storage/SQLiteMetadataStore.h>
#include <service-protocol/validation/SourceMetadataValidation.h>
#include <service-protocol/errors/SourceServiceError.h>
#include <service-protocol/messages/SourceOnDemandCodings.h>
#include <service-protocol/messages/SourceServiceProtocol.h>

#include <QFuture>
#include <QStandardPaths>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <map>
#include <mutex>
#include <exception>
#include <vector>

namespace ferrotune {

namespace {

constexpr std::string_view kValueCases[] = {"manifest", "directory", "songs"};

// A record may claim to be this much younger than now (clock skew between
// runs) before it counts as implausible.
constexpr qint64 kFutureToleranceSeconds = 60;

constexpr std::int64_t kMaximumNamespaceBytes = 128;
constexpr std::int64_t kMaximumHostBytes = 253;
constexpr std::int64_t kMaximumPreferredGroupBytes = 128;
constexpr std::int64_t kMaximumReferenceBytes = 8192;

[[noreturn]] void invalidResponse()
{
    throw SourceServiceError::invalidResponse();
}

bool isAcceptableHost(const QString& host)
{
    const std::int64_t bytes = utf8Length(host);
    return bytes >= 1 && bytes <= kMaximumHostBytes && !host.contains(QLatin1Char('/')) &&
           !host.contains(QLatin1Char('@'));
}

// Whole seconds, as the record's JSON form keeps them, so that a record in
// memory and its row on disk say the same.
QDateTime wholeSeconds(const QDateTime& date)
{
    return QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch(), Qt::UTC);
}

Json sortedArray(const QSet<QString>& values)
{
    std::vector<QString> sorted(values.begin(), values.end());
    std::sort(sorted.begin(), sorted.end());
    Json array = Json::array();
    for (const QString& value : sorted) {
        array.push_back(value.toStdString());
    }
    return array;
}

} // namespace

// Records are read straight into their values, key for key as the tree
// codings at the end of this file read them.
namespace ondemand {

template <>
struct OnDemandCoding<ClientCacheValue> {
    static ClientCacheValue decode(Value& value, const JsonCodingOptions& options)
    {
        return readTagged<ClientCacheValue>(value, kValueCases, [&](std::size_t index, Value& inner) {
            const std::string_view name = kValueCases[index];
            switch (index) {
            case 0:
                return ClientCacheValue::manifest(readPayload<SourceManifest>(inner, name, options));
            case 1:
                return ClientCacheValue::directory(readPayload<CatalogDirectory>(inner, name, options));
            default:
                return ClientCacheValue::songs(readPayload<std::vector<Song>>(inner, name, options));
            }
        });
    }
};

template <>
struct OnDemandCoding<ClientCacheRecord> {
    static ClientCacheRecord decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<std::int64_t, QString, QString, QDateTime, ClientCacheValue> fields(
            value, {"schema", "key", "scope", "storedAt", "value"}, options);
        const auto schema = fields.required<0>();
        auto key = fields.required<1>();
        auto scope = fields.required<2>();
        auto storedAt = fields.required<3>();
        return ClientCacheRecord(std::move(key), std::move(scope), std::move(storedAt), fields.required<4>(), schema);
    }
};

} // namespace ondemand

ClientCacheLimits ClientCacheLimits::standard()
{
    return ClientCacheLimits{32, 25165824, 256, 134217728, 16777216, 86400.0};
}

QString ClientCacheKey::entryKey() const
{
    return scope + QChar(0) + name;
}

ClientCacheKey ClientCacheKey::manifest()
{
    return ClientCacheKey{QStringLiteral("manifest"), QStringLiteral("manifest"), std::nullopt};
}

ClientCacheKey ClientCacheKey::provider(const ProviderDescriptor& descriptor, const QString& name)
{
    // Equal descriptors give equal text: the sets are written sorted, and an
    // absent preferred group as the empty text (no group has an empty id).
    QString text;
    try {
        Json fields = Json::array();
        for (const QString* field : {&descriptor.id, &descriptor.name, &descriptor.columns.group,
                                     &descriptor.columns.collection, &descriptor.columns.track}) {
            fields.push_back(field->toStdString());
        }
        fields.push_back(descriptor.preferredGroupID.value_or(QString()).toStdString());
        const Json listed = Json::array({fields, sortedArray(descriptor.identityNamespaces),
                                         sortedArray(descriptor.mediaHosts), sortedArray(descriptor.artworkHosts)});
        text = QString::fromUtf8(serializeJson(listed));
    } catch (const std::exception& error) {
        qCWarning(lcServiceClientCache) << "descriptor could not be written for its cache key:" << error.what();
        text.clear();
    }
    return ClientCacheKey{descriptor.id, clientDigest(text) + QLatin1Char(':') + name, descriptor};
}

void ClientMetadataValidation::validate(const ClientCacheValue& value, const ClientCacheKey& key)
{
    if (const auto* manifest = value.get<ClientCacheValue::Manifest>()) {
        if (key.entryKey() != ClientCacheKey::manifest().entryKey()) {
            invalidResponse();
        }
        ClientMetadataValidation::manifest(manifest->manifest);
    } else if (const auto* directory = value.get<ClientCacheValue::Directory>()) {
        if (!key.name.endsWith(QLatin1String(":directory")) || !key.descriptor) {
            invalidResponse();
        }
        SourceMetadataValidation::directory(directory->directory);
    } else {
        const auto& songs = std::get<ClientCacheValue::Songs>(value.value()).songs;
        if (!key.name.contains(QLatin1String(":songs:")) || !key.descriptor ||
            !SourceMetadataValidation::songs(songs, *key.descriptor) ||
            !std::all_of(songs.begin(), songs.end(), &ClientMetadataValidation::mediaReference)) {
            invalidResponse();
        }
    }
}

void ClientMetadataValidation::manifest(const SourceManifest& manifest)
{
    manifest.validate();
    for (const ProviderDescriptor& provider : manifest.providers) {
        for (const QString& identityNamespace : provider.identityNamespaces) {
            const std::int64_t bytes = utf8Length(identityNamespace);
            if (bytes < 1 || bytes > kMaximumNamespaceBytes) {
                invalidResponse();
            }
        }
        for (const QSet<QString>* hosts : {&provider.mediaHosts, &provider.artworkHosts}) {
            if (!std::all_of(hosts->begin(), hosts->end(), isAcceptableHost)) {
                invalidResponse();
            }
        }
        if (const std::optional<QString>& group = provider.preferredGroupID;
            group && utf8Length(*group) > kMaximumPreferredGroupBytes) {
            invalidResponse();
        }
    }
}

bool ClientMetadataValidation::mediaReference(const Song& song)
{
    if (utf8Length(song.reference.text()) > kMaximumReferenceBytes) {
        return false;
    }
    return !song.reference.isProviderItem() || !song.reference.text().isEmpty();
}

QString ClientMetadataCache::defaultDirectory()
{
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return caches.isEmpty() ? QString() : caches + QStringLiteral("/Ferrotune/SourceClient-v2");
}

namespace {

const QString kExecutorLabel = QStringLiteral("app.ferrotune.client-metadata-cache");

// The executor of a cache directory, shared by every cache of it alive or
// closing: one connection's file work never waits behind another's, and a
// cache made again for a connection opens its file after the last one's
// close. An empty directory gets an executor of its own.
std::shared_ptr<SerialExecutor> executorFor(const QString& directory)
{
    if (directory.isEmpty()) {
        return std::make_shared<SerialExecutor>(kExecutorLabel);
    }
    static std::mutex lock;
    static std::map<QString, std::weak_ptr<SerialExecutor>> executors;
    const std::lock_guard guard(lock);
    std::erase_if(executors, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<SerialExecutor>& slot = executors[directory];
    std::shared_ptr<SerialExecutor> executor = slot.lock();
    if (!executor) {
        executor = std::make_shared<SerialExecutor>(kExecutorLabel);
        slot = executor;
    }
    return executor;
}

} // namespace

ClientMetadataCache::ClientMetadataCache(const SourceConnectionConfiguration& configuration,
                                         std::optional<QString> directory, ClientCacheLimits limits, Clock& clock)
    : limits_(limits), time_(clock)
{
    const QString base = directory ? *directory : defaultDirectory();
    if (!base.isEmpty()) {
        // The token is part of the digest, never of a path.
        directory_ =
            base + QLatin1Char('/') +
            clientDigest(configuration.baseURL().toString(QUrl::FullyEncoded) + QChar(0) + configuration.token());
        disk_ = std::make_shared<SQLiteMetadataStore>(directory_, limits.diskEntries, limits.diskBytes,
                                                      limits.entryBytes, SQLiteMetadataStore::LegacyJSON::hashedKeys);
    }
    executor_ = executorFor(directory_);
}

ClientMetadataCache::~ClientMetadataCache()
{
    // The file closes (a checkpoint and a sync) after the work queued
    // before. The job holds the store and the executor until it has run, so
    // that a cache made meanwhile for the same directory queues behind it.
    SerialExecutor& executor = *executor_;
    executor.async([disk = std::move(disk_), observer = std::move(observer_), held = executor_]() mutable {
        if (observer) {
            observer(FileWork::close);
        }
        disk.reset();
        held.reset();
    });
}

void ClientMetadataCache::observe(FileWork work) const
{
    if (observer_) {
        observer_(work);
    }
}

bool ClientMetadataCache::isStale(const ClientCacheRecord& record, const QDateTime& now) const
{
    return static_cast<double>(record.storedAt.msecsTo(now)) / 1000.0 >= limits_.freshness;
}

ClientCacheLookup ClientMetadataCache::lookup(const ClientCacheKey& key)
{
    const QDateTime now = time_.now();
    std::uint64_t lease = 0;
    if (auto hit = lookupMemory(key, now, lease)) {
        return std::move(*hit);
    }
    ClientCacheLookup result;
    executor_->sync([&] { result = lookupFile(key, now, lease); });
    return result;
}

QCoro::Task<ClientCacheLookup> ClientMetadataCache::lookupInBackground(std::shared_ptr<ClientMetadataCache> cache,
                                                                       ClientCacheKey key)
{
    const QDateTime now = cache->time_.now();
    std::uint64_t lease = 0;
    if (auto hit = cache->lookupMemory(key, now, lease)) {
        co_return ClientCacheLookup(std::move(*hit));
    }
    if (!cache->disk_) {
        co_return ClientCacheLookup{std::nullopt, lease, false};
    }
    SerialExecutor& executor = *cache->executor_;
    auto read = [cache = std::move(cache), key = std::move(key), now, lease] {
        return cache->lookupFile(key, now, lease);
    };
    QFuture<ClientCacheLookup> reading = executor.run(std::move(read));
    co_return co_await reading;
}

std::optional<ClientCacheLookup> ClientMetadataCache::lookupMemory(const ClientCacheKey& key, const QDateTime& now,
                                                                   std::uint64_t& lease)
{
    std::lock_guard guard(lock_);
    lease = generationLocked(key.scope);
    ++clock_;
    const auto found = memory_.find(key.entryKey());
    if (found == memory_.end()) {
        return std::nullopt;
    }
    found->second.access = clock_;
    ++memoryHits_;
    return ClientCacheLookup{found->second.record, lease, isStale(found->second.record, now)};
}

ClientCacheLookup ClientMetadataCache::lookupFile(const ClientCacheKey& key, const QDateTime& now, std::uint64_t lease)
{
    ClientCacheLookup result{std::nullopt, lease, false};
    observe(FileWork::lookup);
    if (!disk_) {
        return result;
    }
    const QString entryKey = key.entryKey();
    const std::optional<QByteArray> data = disk_->value(entryKey);
    if (!data) {
        return result;
    }
    std::optional<ClientCacheRecord> record = readRow(key, *data, now);
    if (!record) {
        // Nothing else touches the file meanwhile: the row read is the row
        // that goes.
        disk_->removeKey(entryKey);
        return result;
    }
    result.isStale = isStale(*record, now);
    const std::lock_guard guard(lock_);
    ++diskHits_;
    if (generationLocked(key.scope) != lease) {
        // Invalidated while the row was read: answered under the old lease,
        // and no memory copy outlives the invalidation.
        result.record = std::move(record);
        return result;
    }
    result.record = *record;
    insert(std::move(*record), data->size(), entryKey);
    return result;
}

std::optional<ClientCacheRecord> ClientMetadataCache::readRow(const ClientCacheKey& key, const QByteArray& data,
                                                              const QDateTime& now) const
{
    try {
        ClientCacheRecord record = decodeClientCacheRecord(data);
        if (record.schema != ClientCacheRecord::currentSchema || record.key != key.entryKey() ||
            record.scope != key.scope || !record.storedAt.isValid() ||
            now.secsTo(record.storedAt) > kFutureToleranceSeconds) {
            return std::nullopt;
        }
        ClientMetadataValidation::validate(record.value, key);
        return record;
    } catch (...) {
        qCInfo(lcServiceClientCache) << "cached row of" << key.name << "dropped:"
                                     << errorLogText(std::current_exception());
        return std::nullopt;
    }
}

void ClientMetadataCache::store(const ClientCacheValue& value, const ClientCacheKey& key, std::uint64_t lease,
                                bool memory, const std::stop_token& stop)
{
    const QDateTime now = time_.now();
    executor_->sync([&] { storeRecord(value, key, lease, memory, stop, now); });
}

QCoro::Task<void> ClientMetadataCache::storeInBackground(std::shared_ptr<ClientMetadataCache> cache,
                                                         ClientCacheValue value, ClientCacheKey key, std::uint64_t lease,
                                                         bool memory, std::stop_token stop)
{
    const QDateTime now = cache->time_.now();
    SerialExecutor& executor = *cache->executor_;
    auto write = [cache = std::move(cache), value = std::move(value), key = std::move(key), lease, memory,
                  stop = std::move(stop), now] { cache->storeRecord(value, key, lease, memory, stop, now); };
    QFuture<void> storing = executor.run(std::move(write));
    co_await storing;
}

void ClientMetadataCache::storeRecord(const ClientCacheValue& value, const ClientCacheKey& key, std::uint64_t lease,
                                      bool memory, const std::stop_token& stop, const QDateTime& now)
{
    observe(FileWork::store);
    if (generation(key.scope) != lease || stop.stop_requested()) {
        return;
    }
    try {
        ClientMetadataValidation::validate(value, key);
    } catch (...) {
        qCWarning(lcServiceClientCache) << "value for" << key.name
                                        << "not cached:" << errorLogText(std::current_exception());
        return;
    }
    const QString entryKey = key.entryKey();
    ClientCacheRecord record(entryKey, key.scope, wholeSeconds(now), value);
    QByteArray encoded;
    try {
        encoded = encodeJsonBytes(record, SourceServiceProtocol::codingOptions());
    } catch (...) {
        qCWarning(lcServiceClientCache) << "value for" << key.name
                                        << "could not be encoded:" << errorLogText(std::current_exception());
        return;
    }
    if (encoded.size() > limits_.entryBytes) {
        return;
    }
    const QDateTime storedAt = record.storedAt;
    {
        // Checked again where a clear would be seen: a clear either came
        // first (nothing lands) or deletes the row after this write, its
        // file part being queued behind this work.
        const std::lock_guard guard(lock_);
        if (generationLocked(key.scope) != lease) {
            return;
        }
        if (memory) {
            insert(std::move(record), encoded.size(), entryKey);
        } else {
            removeMemory(entryKey);
        }
    }
    if (disk_) {
        disk_->store(encoded, entryKey, key.scope, storedAt);
    }
}

void ClientMetadataCache::invalidate(const QString& scope)
{
    const std::lock_guard guard(lock_);
    ++generations_[scope];
}

void ClientMetadataCache::clear(const QString& scope)
{
    clearMemory(scope);
    executor_->sync([&] { clearFile(scope); });
}

QCoro::Task<void> ClientMetadataCache::clearInBackground(std::shared_ptr<ClientMetadataCache> cache, QString scope)
{
    cache->clearMemory(scope);
    SerialExecutor& executor = *cache->executor_;
    auto clearing = [cache = std::move(cache), scope = std::move(scope)] { cache->clearFile(scope); };
    QFuture<void> cleared = executor.run(std::move(clearing));
    co_await cleared;
}

void ClientMetadataCache::clearMemory(const QString& scope)
{
    const std::lock_guard guard(lock_);
    ++generations_[scope];
    for (auto it = memory_.begin(); it != memory_.end();) {
        if (it->second.record.scope == scope) {
            memoryBytes_ -= it->second.bytes;
            it = memory_.erase(it);
        } else {
            ++it;
        }
    }
}

void ClientMetadataCache::clearFile(const QString& scope)
{
    observe(FileWork::clear);
    if (disk_) {
        disk_->removeScope(scope);
    }
}

std::uint64_t ClientMetadataCache::generation(const QString& scope) const
{
    const std::lock_guard guard(lock_);
    return generationLocked(scope);
}

std::uint64_t ClientMetadataCache::generationLocked(const QString& scope) const
{
    const auto found = generations_.find(scope);
    return found == generations_.end() ? 0 : found->second;
}

std::int64_t ClientMetadataCache::memoryHits() const
{
    const std::lock_guard guard(lock_);
    return memoryHits_;
}

std::int64_t ClientMetadataCache::diskHits() const
{
    const std::lock_guard guard(lock_);
    return diskHits_;
}

std::int64_t ClientMetadataCache::memoryEntryCount() const
{
    const std::lock_guard guard(lock_);
    return static_cast<std::int64_t>(memory_.size());
}

std::int64_t ClientMetadataCache::memoryByteCount() const
{
    const std::lock_guard guard(lock_);
    return memoryBytes_;
}

void ClientMetadataCache::insert(ClientCacheRecord record, std::int64_t bytes, const QString& key)
{
    removeMemory(key);
    if (bytes > limits_.memoryBytes || limits_.memoryEntries <= 0) {
        return;
    }
    ++clock_;
    memory_.insert_or_assign(key, Entry{std::move(record), bytes, clock_});
    memoryBytes_ += bytes;
    while (!memory_.empty() &&
           (static_cast<std::int64_t>(memory_.size()) > limits_.memoryEntries || memoryBytes_ > limits_.memoryBytes)) {
        auto oldest = std::min_element(memory_.begin(), memory_.end(),
                                       [](const auto& a, const auto& b) { return a.second.access < b.second.access; });
        memoryBytes_ -= oldest->second.bytes;
        memory_.erase(oldest);
    }
}

void ClientMetadataCache::removeMemory(const QString& key)
{
    if (auto found = memory_.find(key); found != memory_.end()) {
        memoryBytes_ -= found->second.bytes;
        memory_.erase(found);
    }
}

ClientCacheRecord decodeClientCacheRecord(const QByteArray& bytes)
{
    return ondemand::decodeDocument<ClientCacheRecord>(bytes, SourceServiceProtocol::codingOptions());
}

Json JsonCoding<ClientCacheValue>::encode(const ClientCacheValue& value, const JsonCodingOptions& options)
{
    return encodeJsonTaggedCases(value.value(), kValueCases, options);
}

ClientCacheValue JsonCoding<ClientCacheValue>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonTaggedReader reader(json, kValueCases, options);
    switch (reader.caseIndex()) {
    case 0:
        return ClientCacheValue::manifest(reader.payload<SourceManifest>());
    case 1:
        return ClientCacheValue::directory(reader.payload<CatalogDirectory>());
    default:
        return ClientCacheValue::songs(reader.payload<std::vector<Song>>());
    }
}

Json JsonCoding<ClientCacheRecord>::encode(const ClientCacheRecord& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("schema", value.schema)
        .set("key", value.key)
        .set("scope", value.scope)
        .set("storedAt", value.storedAt)
        .set("value", value.value)
        .take();
}

ClientCacheRecord JsonCoding<ClientCacheRecord>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    const auto schema = reader.required<std::int64_t>("schema");
    auto key = reader.required<QString>("key");
    auto scope = reader.required<QString>("scope");
    auto storedAt = reader.required<QDateTime>("storedAt");
    return ClientCacheRecord(std::move(key), std::move(scope), std::move(storedAt),
                             reader.required<ClientCacheValue>("value"), schema);
}

} // namespace ferrotune
