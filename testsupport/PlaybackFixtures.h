#pragma once

// Small catalogue places for the playback policy tests. Songs are named by
// their item id; every song of the fixtures lives in the "qq" namespace.

#include <core/catalog/CatalogValues.h>
#include <core/library/SongBookmark.h>

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ferrotune::testing {

inline MediaIdentity songIdentity(const QString& item)
{
    return MediaIdentity(QStringLiteral("qq"), item);
}

inline Song makeSong(const QString& item)
{
    return Song{songIdentity(item), QStringLiteral("歌 ") + item,      QStringLiteral("歌手"), QStringLiteral("3:00"),
                std::nullopt,       MediaReference::providerItem(item)};
}

inline CatalogGroup makeGroup(const QString& id)
{
    return CatalogGroup{id, QStringLiteral("分类 ") + id};
}

inline CatalogCollection makeCollection(const QString& id)
{
    return CatalogCollection{id, QStringLiteral("期刊 ") + id, std::nullopt};
}

// The song `item` of collection `collection` in group `group`.
inline SongBookmark makeBookmark(const QString& provider, const QString& group, const QString& collection,
                                 const QString& item, std::int64_t page = 1)
{
    return SongBookmark(makeSong(item), makeGroup(group), makeCollection(collection), page, provider);
}

// A place on the wheels: the page lists `collections`, the selected one at
// collectionIndex holds `songs`, the selected song is at songIndex.
inline LibrarySelection makeSelection(const QString& provider, const QString& group,
                                      std::initializer_list<QString> collections, std::int64_t collectionIndex,
                                      std::initializer_list<QString> songs, std::int64_t songIndex)
{
    LibrarySelection selection;
    selection.providerID = provider;
    selection.group = makeGroup(group);
    for (const QString& id : collections) {
        selection.page.items.push_back(makeCollection(id));
    }
    selection.page.number = 1;
    selection.page.pageCount = 1;
    selection.collectionIndex = collectionIndex;
    for (const QString& item : songs) {
        selection.songs.push_back(makeSong(item));
    }
    selection.songIndex = songIndex;
    return selection;
}

} // namespace ferrotune::testing
