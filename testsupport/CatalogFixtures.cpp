/*
 * Builds valid-looking songs, groups, collections and directories for tests from a few ids. Texts
 * are derived from the ids and the time is fixed, so equal arguments give equal content on each
 * run.
 */
#include <testsupport/CatalogFixtures.h>

#include <QDateTime>
#include <QSet>

namespace ferrotune::testing {

// The media reference carries "item-" before the id, so a test can tell it from the item id in the
// identity.
Song makeSong(const QString& platformID, const QString& itemID)
{
    return Song{MediaIdentity(platformID, itemID),
                QStringLiteral("Song ") + itemID,
                QStringLiteral("Artist"),
                QStringLiteral("3:45"),
                std::nullopt,
                MediaReference::providerItem(QStringLiteral("item-") + itemID)};
}

// Numbering starts at 1: prefix "s" and count 2 give s1 and s2. A negative count would turn into a
// huge reservation.
std::vector<Song> makeSongs(const QString& platformID, const QString& prefix, int count)
{
    std::vector<Song> songs;
    songs.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        songs.push_back(makeSong(platformID, prefix + QString::number(i)));
    }
    return songs;
}

CatalogGroup makeGroup(const QString& id)
{
    return CatalogGroup{id, QStringLiteral("Group ") + id};
}

CatalogCollection makeCollection(const QString& id)
{
    return CatalogCollection{id, QStringLiteral("Collection ") + id, std::nullopt};
}

CatalogDirectory makeDirectory(const std::vector<SectionLayout>& sections, std::int64_t pageSize)
{
    std::vector<CatalogCollection> collections;
    std::vector<CatalogDirectory::Section> built;
    QSet<QString> seen;
    for (const auto& [groupID, ids] : sections) {
        for (const auto& id : ids) {
            // A collection listed in several sections is created once, at its first appearance,
            // while the sections keep their id lists as given.
            if (!seen.contains(id)) {
                seen.insert(id);
                collections.push_back(makeCollection(id));
            }
        }
        built.push_back(CatalogDirectory::Section{makeGroup(groupID), ids});
    }
    return CatalogDirectory(std::move(collections), std::move(built), pageSize,
                            QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
}

} // namespace ferrotune::testing
