/*
 * Answers song lists from memory first and from the SQLite store second, and writes new ones to
 * both. A store answer is decoded, checked and then remembered, so the next lookup of its key can
 * stay in memory. Both tiers apply the same rule to the date inside the entry. A row that can't be
 * used counts as a miss, not as an error.
 */
#include <providers/cache/MetadataCache.h>

#include <core/catalog/CatalogJson.h>
#include <io/storage/CacheFiles.h>
#include <providers/cache/Logging.h>
#include <runtime/json/Json.h>

#include <QDir>
#include <QSet>

#include <algorithm>

namespace ferrotune {

namespace {

const JsonCodingOptions entryCoding{JsonDateForm::secondsSinceReferenceDate, JsonIntegerForm::wholeNumber};

// The isValid test matters for stale lookups: Qt orders an invalid date before any valid one, so
// date <= now alone would let it through.
bool acceptable(const QDateTime& date, const QDateTime& now, bool allowStale)
{
    return CacheFiles::isFresh(date, now) || (allowStale && date.isValid() && date <= now);
}

std::optional<MetadataCache::Entry> decodeEntry(const QByteArray& payload)
{
    try {
        const Json json = parseJson(payload);
        const JsonObjectReader reader(json, entryCoding);
        MetadataCache::Entry entry;
        // The version is read before the other fields, so a row of version 2 is refused without
        // decoding a date or songs whose form may differ.
        entry.version = reader.required<std::int64_t>("version");
        if (entry.version != MetadataCache::formatVersion) {
            return std::nullopt;
        }
        entry.date = reader.required<QDateTime>("date");
        entry.value = reader.required<std::vector<Song>>("value");
        return entry;
    } catch (const JsonDecodeError& error) {
        qCDebug(lcProvidersCache) << "stored song list unreadable:" << error.message();
        return std::nullopt;
    }
}

} // namespace

// A capacity of 0 or less becomes 1, because remember() would otherwise evict the key it has just
// added.
MetadataCache::MetadataCache(QString directory, std::int64_t capacity, std::shared_ptr<SQLiteMetadataStore> disk)
    : directory_(std::move(directory)), capacity_(std::max<std::int64_t>(capacity, 1)), disk_(std::move(disk))
{
}

std::optional<std::vector<Song>> MetadataCache::value(const QString& key, const QDateTime& now, bool allowStale)
{
    if (const auto found = entries_.find(key); found != entries_.end()) {
        if (acceptable(found->second.date, now, allowStale)) {
            ++memoryHits_;
            Entry entry = found->second;
            remember(entry, key);
            return entry.value;
        }
    }
    const std::optional<QByteArray> payload = disk_->value(key);
    if (!payload || payload->size() > maximumEntryBytes) {
        return std::nullopt;
    }
    std::optional<Entry> entry = decodeEntry(*payload);
    // The list rules are checked again here, since a row that decodes may still hold no songs or a
    // repeated id.
    if (!entry || !acceptable(entry->date, now, allowStale) || !valid(entry->value)) {
        return std::nullopt;
    }
    ++diskHits_;
    std::vector<Song> list = entry->value;
    remember(std::move(*entry), key);
    return list;
}

void MetadataCache::insert(const std::vector<Song>& list, const QString& key, const QDateTime& now)
{
    if (!valid(list)) {
        return;
    }
    // Memory comes first, so the list still answers from there when encoding fails or the JSON is
    // too large.
    remember(Entry{formatVersion, now, list}, key);
    QByteArray payload;
    try {
        payload = serializeJson(JsonObjectWriter(entryCoding)
                                    .set("version", formatVersion)
                                    .set("date", now)
                                    .set("value", list)
                                    .take());
    } catch (const std::exception& error) {
        qCWarning(lcProvidersCache) << "song list not stored:" << error.what();
        return;
    }
    if (payload.size() > maximumEntryBytes) {
        qCDebug(lcProvidersCache) << "song list kept in memory only:" << payload.size() << "bytes";
        return;
    }
    disk_->store(payload, key, QString::fromLatin1(scope), now);
}

void MetadataCache::clear()
{
    entries_.clear();
    recency_.clear();
    disk_->clear();
    if (!QDir(directory_).removeRecursively()) {
        qCWarning(lcProvidersCache) << "cache folder not removed:" << directory_;
    }
}

void MetadataCache::remember(Entry entry, const QString& key)
{
    entries_.insert_or_assign(key, std::move(entry));
    // The old position is dropped before the key is appended, so a key stands here once and both
    // containers hold the same keys. With capacity 2 and the order a, b, remembering a gives b, a;
    // remembering c then evicts b.
    recency_.erase(std::remove(recency_.begin(), recency_.end(), key), recency_.end());
    recency_.push_back(key);
    while (std::int64_t(recency_.size()) > capacity_) {
        entries_.erase(recency_.front());
        recency_.erase(recency_.begin());
    }
}

bool MetadataCache::valid(const std::vector<Song>& list)
{
    if (list.empty() || std::int64_t(list.size()) > maximumSongs) {
        return false;
    }
    QSet<QString> ids;
    for (const Song& song : list) {
        if (!song.isValid() || ids.contains(song.id())) {
            return false;
        }
        ids.insert(song.id());
    }
    return true;
}

} // namespace ferrotune
