/*
 * Checks the catalogue that the smoke run plays from, built for a host given by URL. The first
 * test looks at its groups and their collections, the second at the links from collection to songs
 * to media and at the hosts of their URLs, the third at which file and length each row has. They
 * read the built data directly and send no request.
 */
#include <core/urls/RemoteURLPolicy.h>
#include <testsupport/SmokeCatalogue.h>

#include <QSet>

#include <map>
#include <utility>

#include <gtest/gtest.h>

namespace ferrotune::testing {
namespace {

TEST(SmokeCatalogue, HasTheShapeTheSmokeRunExpects)
{
    const SourceTestCatalogue catalogue = smokeCatalogue(QUrl(QStringLiteral("https://127.1.2.3")));
    ASSERT_EQ(catalogue.providers.size(), 1u);
    EXPECT_EQ(catalogue.defaultID, QStringLiteral("indie"));
    const SourceTestProvider& provider = catalogue.providers.front();
    EXPECT_EQ(provider.descriptor.id, QStringLiteral("indie"));
    ASSERT_TRUE(provider.directory);
    const CatalogDirectory& directory = *provider.directory;

    QStringList groups;
    for (const CatalogGroup& group : directory.groups()) {
        groups.append(group.id);
    }
    EXPECT_EQ(groups, (QStringList{"Folk", "Rock", "Jazz", "other"})) << "no group all; other comes last";
    EXPECT_EQ(directory.pageSize(), 10);
    // With ten to a page, twenty collections fill two pages.
    EXPECT_GE(directory.collectionIDs(QStringLiteral("Folk")).size(), 20u) << "at least two pages of Folk";

    // "other" is exactly the collections no named group lists: disjoint, and
    // together they are the whole catalogue.
    QSet<QString> named;
    for (const CatalogDirectory::Section& section : directory.sections()) {
        if (section.group.id != QStringLiteral("other")) {
            for (const QString& id : section.collectionIDs) {
                named.insert(id);
            }
        }
    }
    // A set drops repeated IDs, so the size below counts distinct collections.
    QSet<QString> other;
    for (const QString& id : directory.collectionIDs(QStringLiteral("other"))) {
        other.insert(id);
    }
    EXPECT_EQ(other.size(), 94);
    EXPECT_FALSE(other.intersects(named));
    // The two sets are disjoint, so the size of their union is the sum of both; it equals the
    // catalogue's count only if no collection is left out.
    EXPECT_EQ(static_cast<std::size_t>((other + named).size()), directory.collections().size());
}

TEST(SmokeCatalogue, EverySongHasMediaAndEveryCollectionACoverOnTheProvidersHost)
{
    const SourceTestProvider provider = smokeCatalogueProvider(QUrl(QStringLiteral("https://127.1.2.3")));
    // The policies come from the provider's own host lists, so a URL on a host that the descriptor
    // does not name fails here.
    const RemoteURLPolicy mediaPolicy(provider.descriptor.mediaHosts);
    const RemoteURLPolicy artworkPolicy(provider.descriptor.artworkHosts);
    for (const CatalogCollection& collection : provider.directory->collections()) {
        SCOPED_TRACE(collection.id.toStdString());
        ASSERT_TRUE(collection.artworkURL);
        EXPECT_TRUE(artworkPolicy.allows(*collection.artworkURL));
        // Songs are keyed by collection ID and media by song ID. The ASSERTs stop the test before
        // a missing entry is dereferenced.
        const auto songs = provider.songs.find(collection.id);
        ASSERT_NE(songs, provider.songs.end());
        EXPECT_GE(songs->second.size(), 3u);
        for (const Song& song : songs->second) {
            EXPECT_TRUE(song.isValid());
            EXPECT_TRUE(provider.descriptor.accepts(song.identity));
            const auto media = provider.media.find(song.id());
            ASSERT_NE(media, provider.media.end());
            EXPECT_TRUE(mediaPolicy.allows(media->second.url)) << media->second.url.toString().toStdString();
        }
    }
}

// The smoke run plays the songs of one collection's first three rows; songs
// of different lengths, the third longer than any of the run's 30-second
// waits, keep a wait from passing only because a song happened to end.
TEST(SmokeCatalogue, EachRowPlaysOneFileOfItsOwnLengthAndTheThirdOutlastsTheWaits)
{
    const SourceTestProvider provider = smokeCatalogueProvider(QUrl(QStringLiteral("https://127.1.2.3")));
    // Row number to the file's URL and the length shown, shared by all collections.
    std::map<int, std::pair<QUrl, QString>> rows;
    for (const auto& [collection, songs] : provider.songs) {
        SCOPED_TRACE(collection.toStdString());
        for (std::size_t row = 0; row < songs.size(); ++row) {
            const std::pair<QUrl, QString> played{provider.media.at(songs[row].id()).url, songs[row].durationText};
            // emplace() keeps an entry that is already there. The first collection to reach row 0
            // sets it and matches itself; row 0 of the next one is not inserted and is compared
            // with the first.
            const auto [known, added] = rows.emplace(int(row), played);
            EXPECT_EQ(known->second, played) << "row " << row;
        }
    }
    // Rows count from 0, so three keys mean that the longest collection has three songs; with the
    // minimum of three checked above, each has exactly three.
    ASSERT_EQ(rows.size(), 3u);
    QSet<QString> files;
    QSet<QString> lengths;
    for (const auto& [row, played] : rows) {
        // Only the path counts, so the same file under another host would not pass as a different
        // one.
        files.insert(played.first.path());
        lengths.insert(played.second);
    }
    EXPECT_EQ(files.size(), 3);
    EXPECT_EQ(lengths.size(), 3);
    // The length is minutes and seconds: "3:27" gives 3 * 60 + 27 = 207. A text with hours would
    // have three parts and stop at the size check.
    const QStringList last = rows.at(2).second.split(QLatin1Char(':'));
    ASSERT_EQ(last.size(), 2);
    EXPECT_GT(last[0].toInt() * 60 + last[1].toInt(), 40);
}

} // namespace
} // namespace ferrotune::testing
