/*
 * Builds valid catalogue values whose titles and references derive from the given ids, so equal
 * arguments give equal values. The bookmark helper combines the other three, and tests change
 * single fields afterwards to make invalid ones.
 */
#pragma once

// Small catalogue values for the library tests.

#include <core/library/SongBookmark.h>

namespace ferrotune::testvalues {

inline Song song(const QString& itemID, const QString& platformID = QStringLiteral("site"))
{
    return Song{MediaIdentity(platformID, itemID), QStringLiteral("Song ") + itemID, QStringLiteral("Artist"),
                QStringLiteral("3:45"), std::nullopt, MediaReference::providerItem(QStringLiteral("item-") + itemID)};
}

inline CatalogGroup group(const QString& id = QStringLiteral("g1"))
{
    return CatalogGroup{id, QStringLiteral("Group ") + id};
}

inline CatalogCollection collection(const QString& id = QStringLiteral("c1"))
{
    return CatalogCollection{id, QStringLiteral("Collection ") + id, std::nullopt};
}

// The song keeps the default platform "site" whatever providerID is, so bookmarks of one itemID
// under two providers name the same song.
inline SongBookmark bookmark(const QString& itemID, const QString& providerID = QStringLiteral("site"),
                             const QString& collectionID = QStringLiteral("c1"), std::int64_t page = 1,
                             const QString& groupID = QStringLiteral("g1"))
{
    return SongBookmark(song(itemID), group(groupID), collection(collectionID), page, providerID);
}

} // namespace ferrotune::testvalues
