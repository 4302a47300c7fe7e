/*
 * Builds the preference keys for per-provider records, clears out keys of earlier layouts, and
 * moves playback queues between the preferences store and their JSON bytes. Writing goes through
 * encodeQueue and reading through the decoder, and both apply PlaybackSnapshot::isValid with the
 * same provider id. A stored queue that cannot be used therefore looks to the caller just like no
 * queue.
 */
#include <core/library/LibraryStorage.h>
#include <runtime/json/Json.h>

#include <core/library/Logging.h>
#include <core/library/SongBookmark.h>
#include <platform/preferences/PreferencesStore.h>

namespace ferrotune {

namespace {

const QString storageVersionKey = QStringLiteral("library.storage.v2");

bool isEarlierLayoutKey(const QString& key)
{
    return key == QLatin1String("library.favorites.v1") || key == QLatin1String("library.migration.v1") ||
           key.startsWith(QLatin1String("library.queue.v1.")) || key.startsWith(QLatin1String("library.group.v1."));
}

} // namespace

QString LibraryStorage::escapedProviderID(const QString& providerID)
{
    QString escaped = QString::fromLatin1(providerID.toUtf8().toBase64());
    escaped.replace(QLatin1Char('/'), QLatin1Char('_'));
    return escaped;
}

QString LibraryStorage::queueKey(const QString& providerID)
{
    return QStringLiteral("library.queue.v2.") + escapedProviderID(providerID);
}

QString LibraryStorage::browseGroupKey(const QString& providerID)
{
    return QStringLiteral("library.group.v2.") + escapedProviderID(providerID);
}

void LibraryStorage::prepare(PreferencesStore& defaults)
{
    if (defaults.boolean(storageVersionKey).value_or(false)) {
        return;
    }
    // The names are held in a local list, so removing entries does not disturb the loop.
    const QStringList keys = defaults.keys();
    for (const QString& key : keys) {
        if (isEarlierLayoutKey(key)) {
            defaults.remove(key);
        }
    }
    defaults.setBool(storageVersionKey, true);
    for (const char* key : {"favorites.v1", "queue", "index", "browseGenre"}) {
        defaults.remove(QString::fromLatin1(key));
    }
}

std::optional<PlaybackSnapshot> LibraryStorage::readQueue(const QString& providerID, const PreferencesStore& defaults)
{
    const std::optional<QByteArray> data = defaults.data(queueKey(providerID));
    if (!data) {
        return std::nullopt;
    }
    std::optional<PlaybackSnapshot> snapshot;
    // Undecodable bytes are logged and treated as no queue; the exception does not reach the
    // caller.
    try {
        snapshot = decodeJsonBytes<PlaybackSnapshot>(*data);
    } catch (const JsonDecodeError& error) {
        qCInfo(lcCoreLibrary) << "stored queue could not be read:" << error.message();
        return std::nullopt;
    }
    // Decoding checks structure alone, so the index, the songs and the provider still need
    // checking here.
    if (!snapshot->isValid(providerID)) {
        return std::nullopt;
    }
    return snapshot;
}

std::optional<QByteArray> LibraryStorage::encodeQueue(const PlaybackSnapshot& snapshot, const QString& providerID)
{
    if (!snapshot.isValid(providerID)) {
        return std::nullopt;
    }
    return encodeJsonBytes(snapshot);
}

void LibraryStorage::writeQueue(const PlaybackSnapshot& snapshot, const QString& providerID, PreferencesStore& defaults)
{
    // An invalid snapshot yields no bytes, and the store is then left untouched.
    if (auto bytes = encodeQueue(snapshot, providerID)) {
        defaults.setData(queueKey(providerID), *bytes);
    }
}

} // namespace ferrotune
