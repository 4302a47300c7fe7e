/*
 * Keeps the favourites in memory and saves them to the preferences store in the background.
 * FavoritesStore loads them once, on construction, and then answers from its snapshot and a set of
 * identity keys that has to change along with the tracks. A toggle with a valid bookmark hands a
 * full copy of the snapshot to FavoritesPersistence, whose queue calls back into
 * FavoritesStore::write. The JSON codings define the stored form, and a stored value that could
 * not be read is set aside before new data replaces it.
 */
#include <core/library/Favorites.h>
#include <runtime/json/Json.h>

#include <core/library/LibraryStorage.h>
#include <core/library/Logging.h>
#include <platform/preferences/PreferencesStore.h>

#include <algorithm>
#include <tuple>

namespace ferrotune {

// ---------------------------------------------------------------------------
// FavoriteRange

QString toRaw(FavoriteRange::Kind kind)
{
    // These words go into the stored JSON, so changing one would make data written earlier fail to
    // decode.
    return kind == FavoriteRange::Kind::group ? QStringLiteral("group") : QStringLiteral("collection");
}

std::optional<FavoriteRange::Kind> favoriteRangeKindFromRaw(const QString& raw)
{
    // The match is exact and case-sensitive: "Group" gives no kind.
    if (raw == QLatin1String("group")) {
        return FavoriteRange::Kind::group;
    }
    if (raw == QLatin1String("collection")) {
        return FavoriteRange::Kind::collection;
    }
    return std::nullopt;
}

size_t qHash(const FavoriteRange& range, size_t seed) noexcept
{
    // Covers the same three fields as operator==, so equal ranges hash alike, as QSet requires.
    return qHashMulti(seed, range.providerID, static_cast<int>(range.kind), range.id);
}

Json JsonCoding<FavoriteRange>::encode(const FavoriteRange& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("providerID", value.providerID)
        .set("kind", toRaw(value.kind))
        .set("id", value.id)
        .take();
}

FavoriteRange JsonCoding<FavoriteRange>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    FavoriteRange range;
    range.providerID = reader.required<QString>("providerID");
    const QString kind = reader.required<QString>("kind");
    const auto parsedKind = favoriteRangeKindFromRaw(kind);
    if (!parsedKind) {
        // The value was a proper string, so the reader raised no error; the failing key is named
        // by hand here.
        JsonDecodeError error(JsonDecodeError::Kind::dataCorrupted,
                              "Cannot initialize Kind from invalid String value " + kind.toStdString());
        error.prependKey("kind");
        throw error;
    }
    range.kind = *parsedKind;
    range.id = reader.required<QString>("id");
    return range;
}

// ---------------------------------------------------------------------------
// FavoriteSnapshot

FavoriteSnapshot FavoriteSnapshot::filtered(const QString& providerID) const
{
    FavoriteSnapshot result;
    std::copy_if(tracks.begin(), tracks.end(), std::back_inserter(result.tracks),
                 [&](const SongBookmark& bookmark) { return bookmark.providerID == providerID; });
    for (const FavoriteRange& range : ranges) {
        if (range.providerID == providerID) {
            result.ranges.insert(range);
        }
    }
    return result;
}

FavoriteSnapshot FavoriteSnapshot::validated() const
{
    FavoriteSnapshot result;
    QSet<QString> seen;
    for (const SongBookmark& bookmark : tracks) {
        // Skipped before its key is recorded, so an invalid bookmark does not block a later valid
        // one of the same song. For valid bookmarks the first wins: songs A, B, A become A, B.
        if (!bookmark.isValid()) {
            continue;
        }
        const QString key = bookmark.song.identity.persistenceKey();
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        result.tracks.push_back(bookmark);
    }
    for (const FavoriteRange& range : ranges) {
        if (!range.providerID.isEmpty() && !range.id.isEmpty()) {
            result.ranges.insert(range);
        }
    }
    return result;
}

bool FavoriteSnapshot::contains(CatalogColumn column, const SongBookmark& bookmark) const
{
    if (column == CatalogColumn::track) {
        // Scans the whole list; FavoritesStore::contains uses its key set instead.
        return std::any_of(tracks.begin(), tracks.end(), [&](const SongBookmark& favorite) {
            return favorite.song.identity == bookmark.song.identity;
        });
    }
    return ranges.contains(range(column, bookmark));
}

FavoriteRange FavoriteSnapshot::range(CatalogColumn column, const SongBookmark& bookmark)
{
    if (column == CatalogColumn::group) {
        return {bookmark.providerID, FavoriteRange::Kind::group, bookmark.group.id};
    }
    // The track column would end up here too, so callers handle tracks before asking for a range.
    return {bookmark.providerID, FavoriteRange::Kind::collection, bookmark.collection.id};
}

Json JsonCoding<FavoriteSnapshot>::encode(const FavoriteSnapshot& value, const JsonCodingOptions& options)
{
    // Ranges are a set; they are written in one fixed order so that equal
    // snapshots give equal data.
    std::vector<FavoriteRange> ranges(value.ranges.begin(), value.ranges.end());
    // Compares provider, then kind, then id. Within one provider, group "9" comes before
    // collection "2", because kind follows the order of the enum and outranks the id.
    std::sort(ranges.begin(), ranges.end(), [](const FavoriteRange& a, const FavoriteRange& b) {
        return std::tie(a.providerID, a.kind, a.id) < std::tie(b.providerID, b.kind, b.id);
    });
    return JsonObjectWriter(options).set("tracks", value.tracks).set("ranges", ranges).take();
}

FavoriteSnapshot JsonCoding<FavoriteSnapshot>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    FavoriteSnapshot snapshot;
    snapshot.tracks = reader.required<std::vector<SongBookmark>>("tracks");
    const auto ranges = reader.required<std::vector<FavoriteRange>>("ranges");
    // Repeated ranges collapse into one here; repeated tracks stay until validated() removes them.
    snapshot.ranges = QSet<FavoriteRange>(ranges.begin(), ranges.end());
    return snapshot;
}

// ---------------------------------------------------------------------------
// FavoritesPersistence

FavoritesPersistence::FavoritesPersistence(Write write)
    : write_(std::move(write)), queue_(QString::fromLatin1(queueLabel), SerialQueue::Priority::utility)
{
}

FavoritesPersistence::~FavoritesPersistence()
{
    flush();
}

void FavoritesPersistence::submit(FavoriteSnapshot snapshot)
{
    std::lock_guard guard(lock_);
    pending_ = std::move(snapshot);
    // At most one drain job is queued or running. If B and C arrive while A is being written, C
    // replaces B in pending_ and the same job writes C next, without a second job.
    if (!scheduled_) {
        scheduled_ = true;
        queue_.async([this] { drain(); });
    }
}

void FavoritesPersistence::drain()
{
    for (;;) {
        std::optional<FavoriteSnapshot> next;
        {
            std::lock_guard guard(lock_);
            if (!pending_) {
                // Cleared under the same lock as the check for pending work. A submit therefore
                // either leaves its snapshot for this loop to find or sees false and queues a new
                // job, and none is stranded in between.
                scheduled_ = false;
                return;
            }
            // The swap leaves pending_ empty. Moving from it would leave the optional engaged, and
            // the loop would never see that the work is done.
            next.swap(pending_);
        }
        try {
            // Runs without the lock, so submit() does not have to wait for a slow write.
            write_(*next);
        } catch (const std::exception& error) {
            // A failed write must not leave the writer stuck in its
            // draining state; the next submit writes the newest state.
            qCWarning(lcCoreLibrary) << "writing favourites failed:" << error.what();
        }
    }
}

void FavoritesPersistence::flush()
{
    // An empty job is enough: the drain job for anything submitted earlier is already ahead of it
    // and returns only when nothing is pending. Calling this from the queue itself would wait
    // forever.
    queue_.sync([] {});
}

// ---------------------------------------------------------------------------
// FavoritesStore

namespace {

const QString favoritesKey = QString::fromLatin1(LibraryStorage::favoritesKey);
const QString legacyKey = QString::fromLatin1(FavoritesStore::legacyFavoritesKey);

// Gives nullopt both for absent and for undecodable data; a caller that must tell them apart
// checks the data itself first.
template <typename T>
std::optional<T> decodeStored(const std::optional<QByteArray>& data)
{
    if (!data) {
        return std::nullopt;
    }
    try {
        return decodeJsonBytes<T>(*data);
    } catch (const JsonDecodeError& error) {
        qCInfo(lcCoreLibrary) << "stored favourites could not be read:" << error.message();
        return std::nullopt;
    }
}

} // namespace

FavoritesStore::FavoritesStore(PreferencesStore& defaults)
    : defaults_(defaults), persistence_([this](const FavoriteSnapshot& snapshot) { write(snapshot); })
{
    LibraryStorage::prepare(defaults_);

    // Each key is read both ways, because a value of another type shows up through object() but
    // yields no bytes through data().
    const std::optional<QVariant> storedV3 = defaults_.object(favoritesKey);
    const std::optional<QVariant> storedV2 = defaults_.object(legacyKey);
    const std::optional<QByteArray> dataV3 = defaults_.data(favoritesKey);
    const std::optional<QByteArray> dataV2 = defaults_.data(legacyKey);

    bool removeLegacy = false;
    // Bytes under the newer key decide the branch even when they cannot be decoded. The favourites
    // then start empty and the earlier layout is neither loaded nor removed.
    if (dataV3) {
        if (const auto decoded = decodeStored<FavoriteSnapshot>(dataV3)) {
            snapshot_ = decoded->validated();
            removeLegacy = true;
        } else {
            // Read as empty; the old bytes are kept aside before the next
            // write replaces them. The earlier layout stays untouched.
            unreadable_ = QVariant(*dataV3);
        }
    } else {
        if (storedV3) {
            unreadable_ = *storedV3; // a value of another type
        }
        if (const auto decoded = decodeStored<std::vector<SongBookmark>>(dataV2)) {
            // write() is called directly on this thread, which does not clash with the queue
            // because nothing has been submitted yet. If it returns false, the earlier layout
            // stays and can be read again at the next start.
            snapshot_ = FavoriteSnapshot(*decoded).validated();
            // The earlier layout goes only once its songs are stored anew.
            removeLegacy = write(snapshot_);
        }
    }
    if (removeLegacy && storedV2) {
        // This can be false only when the newer layout was decoded, since the other path has just
        // decoded the same bytes. The unreadable value is then copied to its own key, and the
        // original is removed only if that copy was stored.
        const bool legacyReadable = dataV2 && decodeStored<std::vector<SongBookmark>>(dataV2);
        if (legacyReadable || defaults_.set(QString::fromLatin1(unreadableLegacyFavoritesKey), *storedV2)) {
            defaults_.remove(legacyKey);
        }
    }

    // Built from the validated snapshot, so there is one key for each track.
    for (const SongBookmark& bookmark : snapshot_.tracks) {
        ids_.insert(bookmark.song.identity.persistenceKey());
    }
}

FavoritesStore::~FavoritesStore() = default; // the writer waits for its queue

bool FavoritesStore::write(const FavoriteSnapshot& snapshot)
{
    // After construction this runs on the writer's queue, so unreadable_ needs no lock as long as
    // no other method touches it.
    if (unreadable_) {
        if (!defaults_.set(QString::fromLatin1(unreadableFavoritesKey), *unreadable_)) {
            qCWarning(lcCoreLibrary) << "unreadable favourites could not be kept aside; not writing over them";
            return false;
        }
        // Reached only once the old value is stored elsewhere, so it is set aside a single time.
        // After a failed attempt it stays, and the next write tries again.
        unreadable_.reset();
    }
    return defaults_.setData(favoritesKey, encodeJsonBytes(snapshot));
}

bool FavoritesStore::contains(CatalogColumn column, const SongBookmark& bookmark) const
{
    if (column == CatalogColumn::track) {
        return ids_.contains(bookmark.song.identity.persistenceKey());
    }
    return snapshot_.ranges.contains(FavoriteSnapshot::range(column, bookmark));
}

void FavoritesStore::toggle(CatalogColumn column, const SongBookmark& bookmark)
{
    if (!bookmark.isValid()) {
        return;
    }
    if (column == CatalogColumn::track) {
        const QString key = bookmark.song.identity.persistenceKey();
        // Removal reports whether the key was present, which decides the direction of the toggle.
        // Matching by key means a song added from one collection is also removed when toggled from
        // another.
        if (ids_.remove(key)) {
            std::erase_if(snapshot_.tracks, [&](const SongBookmark& favorite) {
                return favorite.song.identity.persistenceKey() == key;
            });
        } else {
            ids_.insert(key);
            snapshot_.tracks.push_back(bookmark);
        }
    } else {
        const FavoriteRange range = FavoriteSnapshot::range(column, bookmark);
        // One call both tests and removes; the range is inserted only if it was not there.
        if (!snapshot_.ranges.remove(range)) {
            snapshot_.ranges.insert(range);
        }
    }
    // Passes a copy, so the queue never reads snapshot_ while this thread changes it.
    persistence_.submit(snapshot_);
}

} // namespace ferrotune
