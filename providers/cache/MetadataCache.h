#pragma once

// The parsed song lists of the site's issues, in two tiers: a small memory
// tier with least-recently-used eviction over the provider's SQLite store,
// where every list is one row of the scope "songs". A list is fresh for a day
// after it was stored; callers may also ask for an older one. The current date
// is always passed in. Used only by the site client, on its thread.

#include <core/catalog/CatalogValues.h>
#include <io/storage/SQLiteMetadataStore.h>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune {

class MetadataCache {
public:
    // One stored list; its JSON form is {"version", "date", "value"} with the
    // date in seconds since 2001 and the songs in their own JSON form.
    struct Entry {
        std::int64_t version = formatVersion;
        QDateTime date;
        std::vector<Song> value;
    };

    static constexpr std::int64_t formatVersion = 3;
    static constexpr std::int64_t maximumEntryBytes = 2'097'152;
    static constexpr std::int64_t maximumSongs = 10'000;
    static constexpr const char* scope = "songs";

    // Touches no file. disk is shared with the rest of the client; directory
    // is the folder it lives in, removed by clear().
    MetadataCache(QString directory, std::int64_t capacity, std::shared_ptr<SQLiteMetadataStore> disk);

    // The list under key: from memory when its entry is fresh (or, with
    // allowStale, not dated after now), else from the store under the same
    // rule and when it is still valid. Counts the tier that answered.
    std::optional<std::vector<Song>> value(const QString& key, const QDateTime& now, bool allowStale);
    // Keeps a valid list in memory and, when its JSON fits 2 MiB, in the
    // store; an invalid list changes nothing.
    void insert(const std::vector<Song>& list, const QString& key, const QDateTime& now);
    // Empties memory and the store and removes the folder; the hit counters
    // keep their values.
    void clear();
    // Puts the entry in the memory tier as its most recent key.
    void remember(Entry entry, const QString& key);

    // 1 to 10000 songs, each valid, no id twice.
    static bool valid(const std::vector<Song>& list);

    std::int64_t memoryHits() const noexcept { return memoryHits_; }
    std::int64_t diskHits() const noexcept { return diskHits_; }
    std::int64_t memoryEntryCount() const noexcept { return std::int64_t(entries_.size()); }

private:
    QString directory_;
    std::int64_t capacity_;
    std::shared_ptr<SQLiteMetadataStore> disk_;
    std::map<QString, Entry> entries_;
    // Least recently used first.
    std::vector<QString> recency_;
    std::int64_t memoryHits_ = 0;
    std::int64_t diskHits_ = 0;
};

} // namespace ferrotune
