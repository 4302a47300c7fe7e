/*
 * Defines when a bookmark and a stored queue are usable, and how both are written to and read from
 * JSON. Decoding fills the fields without judging them, so a decoded value needs isValid before
 * use. A snapshot's check builds on those of its songs, position and bookmark.
 */
#include <core/library/SongBookmark.h>
#include <runtime/json/Json.h>

namespace ferrotune {

bool SongBookmark::isValid() const
{
    return !providerID.isEmpty() && song.isValid() && !group.id.isEmpty() && !group.title.isEmpty() &&
           !collection.id.isEmpty() && !collection.title.isEmpty() && page >= 1 && page <= maximumPage;
}

size_t qHash(const SongBookmark& bookmark, size_t seed) noexcept
{
    // Covers the same five fields that equality compares; a field added to the struct belongs here
    // too if equality is to stay matched.
    return qHashMulti(seed, bookmark.providerID, bookmark.song, bookmark.group, bookmark.collection, bookmark.page);
}

bool PlaybackSnapshot::isValid(const QString& providerID) const
{
    // The size is cast to a signed type so that a negative index compares correctly. With three
    // songs, 0 to 2 pass and 3 fails; with none, even 0 fails. The subscript below depends on this
    // check.
    if (index < 0 || index >= std::int64_t(songs.size())) {
        return false;
    }
    for (const Song& song : songs) {
        if (!song.isValid()) {
            return false;
        }
    }
    if (position && !position->isValid()) {
        return false;
    }
    // Only identities are compared, so other details of the song may differ between the context
    // and the list. Without a context, providerID has no influence on the result.
    if (context) {
        return context->isValid() && context->providerID == providerID &&
               context->song.identity == songs[std::size_t(index)].identity;
    }
    return true;
}

Json JsonCoding<SongBookmark>::encode(const SongBookmark& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("providerID", value.providerID)
        .set("song", value.song)
        .set("group", value.group)
        .set("collection", value.collection)
        .set("page", value.page)
        .take();
}

SongBookmark JsonCoding<SongBookmark>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    SongBookmark bookmark;
    bookmark.providerID = reader.required<QString>("providerID");
    bookmark.song = reader.required<Song>("song");
    bookmark.group = reader.required<CatalogGroup>("group");
    bookmark.collection = reader.required<CatalogCollection>("collection");
    bookmark.page = reader.required<std::int64_t>("page");
    return bookmark;
}

Json JsonCoding<PlaybackSnapshot>::encode(const PlaybackSnapshot& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("songs", value.songs)
        .set("index", value.index)
        .setOptional("context", value.context)
        .setOptional("position", value.position)
        .take();
}

PlaybackSnapshot JsonCoding<PlaybackSnapshot>::decode(const Json& json, const JsonCodingOptions& options)
{
    // A page of 0 or an index beyond the songs decodes without complaint and is caught by isValid.
    const JsonObjectReader reader(json, options);
    PlaybackSnapshot snapshot;
    snapshot.songs = reader.required<std::vector<Song>>("songs");
    snapshot.index = reader.required<std::int64_t>("index");
    snapshot.context = reader.optional<SongBookmark>("context");
    snapshot.position = reader.optional<PlaybackPosition>("position");
    return snapshot;
}

} // namespace ferrotune
