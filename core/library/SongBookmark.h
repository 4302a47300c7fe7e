#pragma once

// A song together with the place where the user met it, and the stored queue
// of one provider.

#include <core/catalog/CatalogJson.h>
#include <core/catalog/CatalogValues.h>
#include <runtime/json/JsonCoding.h>
#include <core/catalog/PlaybackPosition.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ferrotune {

// A song with its provider, group, collection and the 1-based page of the
// group's collections on which the collection stands.
struct SongBookmark {
    QString providerID;
    Song song;
    CatalogGroup group;
    CatalogCollection collection;
    std::int64_t page = 0;

    static constexpr std::int64_t maximumPage = 10000;

    SongBookmark() = default;
    // The provider id comes last, as everywhere a bookmark is made.
    SongBookmark(Song song, CatalogGroup group, CatalogCollection collection, std::int64_t page, QString providerID)
        : providerID(std::move(providerID)), song(std::move(song)), group(std::move(group)),
          collection(std::move(collection)), page(page)
    {
    }

    // Provider id set, song valid, group and collection with ids and titles,
    // page from 1 to 10000. Nothing checks that they belong together.
    bool isValid() const;

    bool operator==(const SongBookmark&) const = default;
};

size_t qHash(const SongBookmark& bookmark, size_t seed = 0) noexcept;

// The stored queue of one provider: the songs of the collection that was
// playing, the current song's index, its place and how far it had played.
struct PlaybackSnapshot {
    std::vector<Song> songs;
    std::int64_t index = 0;
    std::optional<SongBookmark> context;
    std::optional<PlaybackPosition> position;

    PlaybackSnapshot() = default;
    PlaybackSnapshot(std::vector<Song> songs, std::int64_t index, std::optional<SongBookmark> context = std::nullopt,
                     std::optional<PlaybackPosition> position = std::nullopt)
        : songs(std::move(songs)), index(index), context(std::move(context)), position(position)
    {
    }

    // Whether the snapshot may be stored, or used once read back, as the queue
    // of the given provider: index inside the songs, every song valid, a
    // present position valid, a present context a valid bookmark of that
    // provider naming the song at index.
    bool isValid(const QString& providerID) const;

    bool operator==(const PlaybackSnapshot&) const = default;
};

// {"providerID", "song", "group", "collection", "page"}, every key required;
// reading applies no validity rule.
FERROTUNE_DECLARE_JSON_CODING(SongBookmark)
// {"songs", "index", "context", "position"}; "context" and "position" are
// left out when absent and may be missing. Reading applies no validity rule.
FERROTUNE_DECLARE_JSON_CODING(PlaybackSnapshot)

} // namespace ferrotune

FERROTUNE_STD_HASH_FROM_QHASH(ferrotune::SongBookmark)
