#pragma once

// What one source connection has fetched, kept in two tiers: a small memory
// tier with least-recently-used eviction over an SQLite file that survives
// restarts. Records read back from the file are validated again; a corrupt,
// foreign or implausible row is deleted instead of returned. Writers hold a
// lease: a store lands only if nobody invalidated the key's scope since the
// lease was handed out.

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogValues.h>
#include <runtime/async/SerialExecutor.h>
#include <runtime/json/JsonCoding.h>
#include <service-client/connection/SourceConnectionConfiguration.h>
#include <service-protocol/messages/SourceMessages.h>

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

namespace ferrotune {

class Clock;
class SQLiteMetadataStore;

struct ClientCacheLimits {
    // Most records in the memory tier.
    std::int64_t memoryEntries = 0;
    // Most encoded bytes in the memory tier.
    std::int64_t memoryBytes = 0;
    // Row limit of the SQLite file.
    std::int64_t diskEntries = 0;
    // Total payload limit of the SQLite file.
    std::int64_t diskBytes = 0;
    // Largest encoded record cached at all.
    std::int64_t entryBytes = 0;
    // Age in seconds from which a record counts as stale.
    double freshness = 0;

    // The limits a provider service gives its cache: 32 records and 24 MiB in
    // memory, 256 rows and 128 MiB on disk, 16 MiB per record, one day.
    static ClientCacheLimits standard();
};

// Where a record is cached.
struct ClientCacheKey {
    // Groups records for invalidation and clearing: a provider id, or
    // "manifest".
    QString scope;
    // Which record within the scope.
    QString name;
    // Present on provider keys; only validation reads it.
    std::optional<ProviderDescriptor> descriptor;

    // scope, U+0000, name: the memory key, the row key and the record's "key".
    QString entryKey() const;

    // Scope "manifest", name "manifest", no descriptor.
    static ClientCacheKey manifest();
    // A key in the descriptor's scope: the name is the clientDigest of the
    // descriptor's listed fields (its texts, namespaces, media and artwork
    // hosts, the sets sorted), ":" and the plain name ("directory",
    // "songs:<collection id>"). Any change of those fields gives new names,
    // so records cached under an earlier descriptor are no longer found.
    static ClientCacheKey provider(const ProviderDescriptor& descriptor, const QString& name);

    bool operator==(const ClientCacheKey&) const = default;
};

// A cached value: the service's manifest, a provider's directory or the songs
// of one collection.
class ClientCacheValue {
public:
    struct Manifest {
        SourceManifest manifest;
    };
    struct Directory {
        CatalogDirectory directory;
    };
    struct Songs {
        std::vector<Song> songs;
    };
    using Case = std::variant<Manifest, Directory, Songs>;

    ClientCacheValue(Case value) : value_(std::move(value)) {}
    // Each case is built in place: moving a whole variant of them trips g++
    // 12's uninitialised-use warning in the sanitizer build.
    ClientCacheValue(Manifest value) : value_(std::in_place_type<Manifest>, std::move(value)) {}
    ClientCacheValue(Directory value) : value_(std::in_place_type<Directory>, std::move(value)) {}
    ClientCacheValue(Songs value) : value_(std::in_place_type<Songs>, std::move(value)) {}

    static ClientCacheValue manifest(SourceManifest manifest) { return Manifest{std::move(manifest)}; }
    static ClientCacheValue directory(const CatalogDirectory& directory) { return Directory{directory}; }
    static ClientCacheValue songs(std::vector<Song> songs) { return Songs{std::move(songs)}; }

    const Case& value() const noexcept { return value_; }
    template <typename T> const T* get() const noexcept { return std::get_if<T>(&value_); }

private:
    Case value_;
};

// The stored form of one cache entry.
struct ClientCacheRecord {
    static constexpr std::int64_t currentSchema = 2;

    std::int64_t schema = currentSchema;
    QString key;
    QString scope;
    QDateTime storedAt;
    ClientCacheValue value;

    ClientCacheRecord(QString key, QString scope, QDateTime storedAt, ClientCacheValue value,
                      std::int64_t schema = currentSchema)
        : schema(schema), key(std::move(key)), scope(std::move(scope)), storedAt(std::move(storedAt)),
          value(std::move(value))
    {
    }
};

// The answer of a lookup.
struct ClientCacheLookup {
    // Absent on a miss.
    std::optional<ClientCacheRecord> record;
    // The scope's generation when the lookup ran.
    std::uint64_t lease = 0;
    // The record is at least the freshness old; false on a miss.
    bool isStale = false;
};

// Checks a value against the key it is cached under; every failure throws
// SourceServiceError::invalidResponse.
struct ClientMetadataValidation {
    ClientMetadataValidation() = delete;

    static void validate(const ClientCacheValue& value, const ClientCacheKey& key);
    // The manifest's own rules, then for every provider: identity namespaces
    // of 1 to 128 bytes, media and artwork hosts of 1 to 253 bytes without
    // "/" or "@", a preferred group id of at most 128 bytes.
    static void manifest(const SourceManifest& manifest);
    // A song's reference text is at most 8192 bytes and a provider item id is
    // not empty.
    static bool mediaReference(const Song& song);
};

// The cache of one connection. Nothing it does reports an error: a bad row
// becomes a miss, a refused store does nothing.
//
// Its file is touched only on its executor, one piece of work at a time in
// the order it was queued: the file is opened, read, written, cleared and
// closed there, and a record's decoding, validation and encoding run there
// too. The memory tier, the generations and the counters answer at once on
// the caller's thread. A clear ends the scope's leases and empties its memory
// at once, then deletes its rows after every piece of file work queued
// before it: a store queued earlier either finds its lease ended or lands
// first and is deleted. A lookup that overlaps an invalidation hands out the
// old lease and keeps no memory copy.
class ClientMetadataCache {
public:
    // A piece of work on the file, as the file-work observer sees it.
    enum class FileWork { lookup, store, clear, close };
    using FileWorkObserver = std::function<void(FileWork)>;

    // The connection's directory is directory (when given, else the user's
    // caches directory followed by "Ferrotune/SourceClient-v2") plus the
    // clientDigest of the base URL's text, U+0000 and the token. Touches no
    // file. Without a caches directory the cache keeps to memory.
    ClientMetadataCache(const SourceConnectionConfiguration& configuration, std::optional<QString> directory,
                        ClientCacheLimits limits, Clock& clock);
    // Hands the file's closing to the executor and returns at once.
    ~ClientMetadataCache();
    ClientMetadataCache(const ClientMetadataCache&) = delete;
    ClientMetadataCache& operator=(const ClientMetadataCache&) = delete;

    // The connection's directory; empty when there is no caches directory.
    const QString& directory() const noexcept { return directory_; }
    const ClientCacheLimits& limits() const noexcept { return limits_; }

    // Answered at once from the memory tier, else read from the file on the
    // executor; the answer comes back on the caller's thread.
    static QCoro::Task<ClientCacheLookup> lookupInBackground(std::shared_ptr<ClientMetadataCache> cache,
                                                              ClientCacheKey key);
    // Lands only when lease is the scope's generation, stop was not
    // requested, the value passes validation for the key and its record fits
    // the entry limit. memory false drops any memory copy of the key, so the
    // next lookup reads the new row from the file. Done when it has landed or
    // was refused.
    static QCoro::Task<void> storeInBackground(std::shared_ptr<ClientMetadataCache> cache, ClientCacheValue value,
                                               ClientCacheKey key, std::uint64_t lease, bool memory,
                                               std::stop_token stop);
    // Invalidates the scope and empties its memory at once; done when its
    // rows are deleted.
    static QCoro::Task<void> clearInBackground(std::shared_ptr<ClientMetadataCache> cache, QString scope);

    // The same three, waiting for the executor: for tests and tools, never on
    // a thread that must not wait.
    ClientCacheLookup lookup(const ClientCacheKey& key);
    void store(const ClientCacheValue& value, const ClientCacheKey& key, std::uint64_t lease, bool memory,
               const std::stop_token& stop = {});
    void clear(const QString& scope);

    // Ends every outstanding lease of the scope. Touches no file.
    void invalidate(const QString& scope);
    // The scope's generation (0 for a scope never invalidated): a lease
    // without a lookup.
    std::uint64_t generation(const QString& scope) const;

    // For tests: called on the executor as each piece of work queued there
    // begins (a lookup that missed the memory tier, a store, the file part of
    // a clear, the closing). Set before the first operation.
    void setFileWorkObserver(FileWorkObserver observer) { observer_ = std::move(observer); }

    std::int64_t memoryHits() const;
    std::int64_t diskHits() const;
    std::int64_t memoryEntryCount() const;
    std::int64_t memoryByteCount() const;

    // The base directory used when none is given (empty when the system
    // names no caches directory).
    static QString defaultDirectory();

private:
    struct Entry {
        ClientCacheRecord record;
        std::int64_t bytes;
        std::uint64_t access;
    };

    bool isStale(const ClientCacheRecord& record, const QDateTime& now) const;
    // The memory tier's answer, or none on a miss there (the lease is taken
    // either way).
    std::optional<ClientCacheLookup> lookupMemory(const ClientCacheKey& key, const QDateTime& now,
                                                  std::uint64_t& lease);
    ClientCacheLookup lookupFile(const ClientCacheKey& key, const QDateTime& now, std::uint64_t lease);
    std::optional<ClientCacheRecord> readRow(const ClientCacheKey& key, const QByteArray& data,
                                             const QDateTime& now) const;
    void storeRecord(const ClientCacheValue& value, const ClientCacheKey& key, std::uint64_t lease, bool memory,
                     const std::stop_token& stop, const QDateTime& now);
    // The memory part of a clear, on the caller's thread.
    void clearMemory(const QString& scope);
    // The file part of a clear, on the executor.
    void clearFile(const QString& scope);
    void observe(FileWork work) const;
    // Callers hold lock_.
    std::uint64_t generationLocked(const QString& scope) const;
    void insert(ClientCacheRecord record, std::int64_t bytes, const QString& key);
    void removeMemory(const QString& key);

    QString directory_;
    ClientCacheLimits limits_;
    // Touched only on executor_; closed there when the cache goes.
    std::shared_ptr<SQLiteMetadataStore> disk_;
    // Shared by the caches of one directory, so that a new cache of a
    // connection reads the file after an earlier one has closed it.
    std::shared_ptr<SerialExecutor> executor_;
    FileWorkObserver observer_;
    // Guards the memory tier, the generations and the counters.
    mutable std::mutex lock_;
    std::map<QString, Entry> memory_;
    std::int64_t memoryBytes_ = 0;
    std::uint64_t clock_ = 0;
    std::map<QString, std::uint64_t> generations_;
    std::int64_t memoryHits_ = 0;
    std::int64_t diskHits_ = 0;
    Clock& time_;
};

// A record's stored form read straight into its values, by the rules of its
// tree coding (declared below); throws JsonDecodeError, or the LibraryError
// of a value that breaks its own rules. Any thread.
ClientCacheRecord decodeClientCacheRecord(const QByteArray& bytes);

FERROTUNE_DECLARE_JSON_CODING(ClientCacheValue)
FERROTUNE_DECLARE_JSON_CODING(ClientCacheRecord)

} // namespace ferrotune
