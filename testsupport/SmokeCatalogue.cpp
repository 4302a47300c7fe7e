/*
 * Builds a fixed music catalogue and the files behind it. The provider side generates collections
 * group by group, gives each one songs whose media and cover addresses hang off a base URL, and
 * lets the directory partition place the unlisted collections in the catch-all group. The server
 * side generates the tones and answers requests for the same paths. The two sides share no state,
 * only the path patterns and the constants of the shape, so a change to a path has to be made in
 * both.
 */
#include <testsupport/SmokeCatalogue.h>

#include <testsupport/CatalogFixtures.h>
#include <testsupport/TestAudio.h>

#include <QBuffer>
#include <QImage>

#include <map>

namespace ferrotune::testing {
namespace {

using Shape = SmokeCatalogueShape;

const QString providerID = QStringLiteral("indie");

struct NamedGroup {
    const char* id;
    const char* title;
    int count;
};

constexpr NamedGroup namedGroups[] = {
    {"Folk", "民谣", Shape::folkCollections},
    {"Rock", "摇滚", Shape::rockCollections},
    {"Jazz", "爵士", Shape::jazzCollections},
};

QString collectionID(const QString& prefix, int number)
{
    // Pads the number to three digits: "folk" and 1 give "folk-001".
    return QStringLiteral("%1-%2").arg(prefix).arg(number, 3, 10, QLatin1Char('0'));
}

// Encodes a single plain 16 by 16 image in memory; the server hands out the same bytes for every
// cover.
QByteArray coverPng()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

QString scrollingSongTitle()
{
    return QStringLiteral("民谣 第1期 · s1 · 晚风吹过山岗，把远方的歌轻轻唱给你听");
}

SourceTestProvider smokeCatalogueProvider(const QUrl& base, const QString& id)
{
    const QString host = base.host();
    // The paths appended below begin with a slash, so a trailing one here would double it.
    const QString root = base.toString(QUrl::StripTrailingSlash);
    SourceTestProvider provider;
    provider.descriptor =
        ProviderDescriptor(id, id == providerID ? QStringLiteral("Indie") : id,
                           BrowseColumns{QStringLiteral("分类"), QStringLiteral("期刊"), QStringLiteral("歌曲")},
                           QStringLiteral("Folk"), std::nullopt, {host}, {host});

    // Holds every collection, grouped or not, while named refers to its members by id only. The
    // partition needs both to tell which collections are left over.
    std::vector<CatalogCollection> collections;
    std::vector<CatalogDirectory::Section> named;
    const auto addCollection = [&](const QString& id, const QString& title) {
        collections.push_back(
            CatalogCollection{id, title, root + QStringLiteral("/art/") + id + QStringLiteral(".png")});
    };
    for (const NamedGroup& group : namedGroups) {
        CatalogDirectory::Section section{CatalogGroup{QString::fromLatin1(group.id), QString::fromUtf8(group.title)},
                                          {}};
        for (int i = 1; i <= group.count; ++i) {
            const QString id = collectionID(QString::fromLatin1(group.id).toLower(), i);
            addCollection(id, QStringLiteral("%1 第%2期").arg(QString::fromUtf8(group.title)).arg(i));
            section.collectionIDs.push_back(id);
        }
        named.push_back(std::move(section));
    }
    // Listed by no named group: they make up "other".
    for (int i = 1; i <= Shape::otherCollections; ++i) {
        addCollection(collectionID(QStringLiteral("misc"), i), QStringLiteral("杂选 第%1期").arg(i));
    }

    // Runs on across collections instead of restarting. The n-th song still gets the n-th file
    // because songsPerCollection equals mediaFiles: the second collection starts at 3, and 3 % 3
    // is file index 0 again. If those constants differed, the pairing would shift from one
    // collection to the next.
    int mediaNumber = 0;
    for (const CatalogCollection& collection : collections) {
        std::vector<Song> songs =
            makeSongs(id, collection.id + QStringLiteral("-s"), Shape::songsPerCollection);
        for (Song& song : songs) {
            // Only the part of the item id after its last dash goes into the title, so an id like
            // "folk-001-s1" contributes "s1".
            song.title = collection.title + QStringLiteral(" · ") + song.identity.itemID().section(QLatin1Char('-'), -1);
            const int file = mediaNumber++ % Shape::mediaFiles;
            const int seconds = Shape::mediaSeconds[file];
            // Seconds are padded to two digits: 193 gives "3:13" and 180 gives "3:00".
            song.durationText = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
            provider.media[song.id()] =
                ResolvedMedia{QUrl(root + QStringLiteral("/media/%1.mp3").arg(file + 1)), std::nullopt};
        }
        // Replaces the generated title of one song only, and has to happen before the songs are
        // moved into the provider.
        if (collection.id == collectionID(QStringLiteral("folk"), 1)) {
            songs.front().title = scrollingSongTitle();
        }
        provider.songs[collection.id] = std::move(songs);
    }
    // The collections are moved out only here, after the loop above has finished reading them. The
    // fixed UTC time keeps the directory identical from run to run.
    provider.directory = CatalogDirectory::partition(
        std::move(collections), named, CatalogGroup{QStringLiteral("other"), QStringLiteral("其他")}, Shape::pageSize,
        QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
    return provider;
}

SourceTestCatalogue smokeCatalogue(const QUrl& base)
{
    SourceTestCatalogue catalogue;
    catalogue.providers.push_back(smokeCatalogueProvider(base));
    catalogue.defaultID = providerID;
    return catalogue;
}

std::map<QByteArray, QByteArray> smokeCatalogueMediaFiles(std::optional<int> toneSeconds)
{
    constexpr int frequencies[] = {330, 440, 554};
    // The loop below indexes frequencies by file number, so a new media file needs a frequency of
    // its own.
    static_assert(std::size(frequencies) == Shape::mediaFiles);
    std::map<QByteArray, QByteArray> files;
    for (int n = 1; n <= Shape::mediaFiles; ++n) {
        const QString path = toneSeconds
                                 ? toneMp3(*toneSeconds, 128, frequencies[n - 1])
                                 : toneMp3(Shape::mediaSeconds[n - 1], Shape::mediaKilobits, frequencies[n - 1]);
        // One failed tone discards the whole set, so callers need only test for an empty map.
        if (path.isEmpty()) {
            return {};
        }
        // The key must equal the path in the provider's media URLs, since the server looks
        // requests up by it.
        files[QStringLiteral("/media/%1.mp3").arg(n).toUtf8()] = readFileBytes(path);
    }
    return files;
}

bool serveSmokeCatalogueMedia(LoopbackServer& server, int toneSeconds)
{
    std::map<QByteArray, QByteArray> files = smokeCatalogueMediaFiles(toneSeconds);
    if (files.empty()) {
        return false;
    }
    // The handler outlives this call, so it owns the files and the cover, which is encoded just
    // once.
    server.setHandler([files = std::move(files), cover = coverPng()](ExchangePtr exchange) {
        const QByteArray path = exchange->request().path();
        if (const auto file = files.find(path); file != files.end()) {
            // rangedBytes() returns a handler for these bytes, which is invoked at once on the
            // current exchange.
            responses::rangedBytes(file->second)(exchange);
        } else if (path.startsWith("/art/")) {
            // Any name under /art/ gets the cover, whether or not a collection with that id
            // exists.
            responses::ok(cover, "image/png")(exchange);
        } else {
            exchange->respond(404);
        }
    });
    return true;
}

} // namespace ferrotune::testing
