/*
 * Tests the limits on manifests, directories, song lists and page queries, mostly with one value
 * at the limit and one just past it. Small builders make data that passes, and table rows then
 * change one property, so a failure points at one rule. The manifest and directory checks report
 * by throwing, so two helpers turn that into a bool and also check which error was thrown. Texts
 * come in ASCII and in Chinese, which tells a count of bytes from a count of characters.
 */
#include <service-protocol/messages/SourceMessages.h>
#include <service-protocol/validation/SourceMetadataValidation.h>

#include <gtest/gtest.h>

using namespace ferrotune;

namespace {

// The fill character should be ASCII, so that the number of characters is also the number of UTF-8
// bytes.
QString bytes(qsizetype count, char c = 'a')
{
    return QString(count, QLatin1Char(c));
}
// n Chinese characters, 3 UTF-8 bytes each.
QString chinese(qsizetype count)
{
    return QStringLiteral("歌").repeated(count);
}

// No identity namespace is spelled out here. The tests count on the finished descriptor having one
// that matches its id: validation refuses an empty set, and the song tests expect platform "p0" to
// be accepted by provider "p0".
ProviderDescriptor provider(const QString& id)
{
    return ProviderDescriptor(id, QStringLiteral("主厨"),
                              BrowseColumns{QStringLiteral("分类"), QStringLiteral("歌单"), QStringLiteral("歌曲")},
                              std::nullopt, std::nullopt, {}, {});
}

// A wrong SourceServiceError is recorded as a test failure, but the function still returns false.
// Exceptions of other types are not caught and end the test as failed, so they cannot pass for an
// expected refusal.
bool manifestPasses(const SourceManifest& manifest)
{
    try {
        manifest.validate();
        return true;
    } catch (const SourceServiceError& error) {
        EXPECT_EQ(error, SourceServiceError::invalidResponse());
        return false;
    }
}

// Ids run from p0 to p(count-1) and are distinct, so a large count breaks only the count limit.
// With three providers "p2" is the last valid default and "p3" names nobody.
std::vector<ProviderDescriptor> providers(int count)
{
    std::vector<ProviderDescriptor> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(provider(QStringLiteral("p%1").arg(i)));
    }
    return result;
}

// Recipe for a directory. The defaults describe a small one that passes, and as this is an
// aggregate, a test row can name just the fields it changes and leave the rest alone.
struct DirectoryShape {
    int collections = 1;
    int sections = 1;
    // Takes effect from the second section on, as the first lists all collections. It must not
    // exceed the number of collections, because the ids are copied by iterator range without a
    // check; the same holds for extraListings.
    int listingsPerSection = 1; // each section lists the first n collections
    int extraListings = 0;      // one more section listing the first n collections
    QString collectionID = QStringLiteral("c0");
    QString collectionTitle = QStringLiteral("第一期");
    std::optional<QString> artworkURL = std::nullopt;
    QString groupID = QStringLiteral("g0");
    QString groupTitle = QStringLiteral("流行");
};

// The texts in the shape go to the first collection and the first section only. The others get
// short numbered ids, c1, c2 and g1, g2, so ids stay distinct and one long text is the sole
// breach.
CatalogDirectory makeDirectory(const DirectoryShape& shape)
{
    std::vector<CatalogCollection> collections;
    for (int i = 0; i < shape.collections; ++i) {
        collections.push_back(CatalogCollection{i == 0 ? shape.collectionID : QStringLiteral("c%1").arg(i),
                                                i == 0 ? shape.collectionTitle : QStringLiteral("t"),
                                                i == 0 ? shape.artworkURL : std::nullopt});
    }
    std::vector<QString> ids;
    for (const CatalogCollection& collection : collections) {
        ids.push_back(collection.id);
    }
    std::vector<CatalogDirectory::Section> sections;
    for (int s = 0; s < shape.sections; ++s) {
        // The first section lists everything so that no collection is left out.
        const int count = s == 0 ? shape.collections : shape.listingsPerSection;
        sections.push_back(CatalogDirectory::Section{CatalogGroup{s == 0 ? shape.groupID : QStringLiteral("g%1").arg(s),
                                                                  s == 0 ? shape.groupTitle : QStringLiteral("组")},
                                                     std::vector<QString>(ids.begin(), ids.begin() + count)});
    }
    // This section comes on top of shape.sections and so counts toward the section limit too. With
    // 10 sections it is the eleventh, well below 128, which leaves the total of listed ids as the
    // only limit it can push over.
    if (shape.extraListings > 0) {
        sections.push_back(
            CatalogDirectory::Section{CatalogGroup{QStringLiteral("extra"), QStringLiteral("组")},
                                      std::vector<QString>(ids.begin(), ids.begin() + shape.extraListings)});
    }
    // The page size and the time are fixed values that the tested limits do not look at.
    return CatalogDirectory(std::move(collections), std::move(sections), 20,
                            QDateTime::fromSecsSinceEpoch(1714564800, Qt::UTC));
}

// The directory is built outside the try block, so an exception from building it fails the test
// instead of being taken for a refusal by the limits.
bool directoryPasses(const DirectoryShape& shape)
{
    const CatalogDirectory directory = makeDirectory(shape);
    try {
        SourceMetadataValidation::directory(directory);
        return true;
    } catch (const SourceServiceError& error) {
        EXPECT_EQ(error, SourceServiceError::invalidResponse());
        return false;
    }
}

// The default platform is the id of the provider used in the song test. Passing another one gives
// a song that is well formed but that the provider does not accept.
Song song(const QString& itemID, const QString& platformID = QStringLiteral("p0"))
{
    return Song{MediaIdentity(platformID, itemID),
                QStringLiteral("晴天"),
                QStringLiteral("周杰伦"),
                QStringLiteral("4:29"),
                std::nullopt,
                MediaReference::providerItem(itemID)};
}

} // namespace

TEST(SourceManifestValidation, ProviderCountIdsAndDefault)
{
    EXPECT_TRUE(manifestPasses(SourceManifest{{}, std::nullopt}));
    EXPECT_TRUE(manifestPasses(SourceManifest{providers(64), std::nullopt}));
    EXPECT_FALSE(manifestPasses(SourceManifest{providers(65), std::nullopt}));
    EXPECT_TRUE(manifestPasses(SourceManifest{providers(3), QStringLiteral("p2")}));
    EXPECT_FALSE(manifestPasses(SourceManifest{providers(3), QStringLiteral("p3")}));
    EXPECT_FALSE(manifestPasses(SourceManifest{{}, QStringLiteral("p0")}));
    EXPECT_FALSE(
        manifestPasses(SourceManifest{{provider(QStringLiteral("a")), provider(QStringLiteral("a"))}, std::nullopt}));
}

TEST(SourceManifestValidation, DescriptorBoundsInBytes)
{
    // The changed descriptor stands second, behind an untouched one, so a check that looked only
    // at the first provider would be caught. The id "other" also keeps the changed id from
    // clashing with it.
    const auto with = [](auto change) {
        ProviderDescriptor descriptor = provider(QStringLiteral("p0"));
        change(descriptor);
        return manifestPasses(SourceManifest{{provider(QStringLiteral("other")), descriptor}, std::nullopt});
    };
    // The number in each text matters: a QSet drops duplicates, so equal texts would leave a set
    // of one. The same texts serve as identity namespaces, since only the size of the set is
    // checked.
    const auto hosts = [](int count) {
        QSet<QString> set;
        for (int i = 0; i < count; ++i) {
            set.insert(QStringLiteral("h%1.example.com").arg(i));
        }
        return set;
    };
    // Rows in Chinese show that bytes are counted: 170 characters make 510 bytes and fit into 512,
    // while 171 make 513 and do not. Rows for empty and 1-byte texts fix the lower bound.
    const struct {
        const char* what;
        std::function<void(ProviderDescriptor&)> change;
        bool passes;
    } cases[] = {
        {"name of 170 Chinese characters (510 bytes)", [](auto& d) { d.name = chinese(170); }, true},
        {"name of 171 Chinese characters (513 bytes)", [](auto& d) { d.name = chinese(171); }, false},
        {"name of 512 bytes", [](auto& d) { d.name = bytes(512); }, true},
        {"empty name", [](auto& d) { d.name.clear(); }, false},
        {"name of 1 byte", [](auto& d) { d.name = bytes(1); }, true},
        {"id of 128 bytes", [](auto& d) { d.id = bytes(128); }, true},
        {"id of 129 bytes", [](auto& d) { d.id = bytes(129); }, false},
        {"id of 43 Chinese characters (129 bytes)", [](auto& d) { d.id = chinese(43); }, false},
        {"empty id", [](auto& d) { d.id.clear(); }, false},
        {"id of 1 byte", [](auto& d) { d.id = bytes(1); }, true},
        {"no identity namespaces", [](auto& d) { d.identityNamespaces.clear(); }, false},
        {"64 identity namespaces", [&](auto& d) { d.identityNamespaces = hosts(64); }, true},
        {"65 identity namespaces", [&](auto& d) { d.identityNamespaces = hosts(65); }, false},
        {"64 media hosts", [&](auto& d) { d.mediaHosts = hosts(64); }, true},
        {"65 media hosts", [&](auto& d) { d.mediaHosts = hosts(65); }, false},
        {"64 artwork hosts", [&](auto& d) { d.artworkHosts = hosts(64); }, true},
        {"65 artwork hosts", [&](auto& d) { d.artworkHosts = hosts(65); }, false},
        {"group column of 128 bytes", [](auto& d) { d.columns.group = bytes(128); }, true},
        {"group column of 129 bytes", [](auto& d) { d.columns.group = bytes(129); }, false},
        {"empty group column", [](auto& d) { d.columns.group.clear(); }, false},
        {"group column of 1 byte", [](auto& d) { d.columns.group = bytes(1); }, true},
        {"collection column of 128 bytes", [](auto& d) { d.columns.collection = bytes(128); }, true},
        {"collection column of 129 bytes", [](auto& d) { d.columns.collection = bytes(129); }, false},
        {"empty collection column", [](auto& d) { d.columns.collection.clear(); }, false},
        {"collection column of 1 byte", [](auto& d) { d.columns.collection = bytes(1); }, true},
        {"track column of 128 bytes", [](auto& d) { d.columns.track = bytes(128); }, true},
        {"track column of 129 bytes", [](auto& d) { d.columns.track = bytes(129); }, false},
        {"empty track column", [](auto& d) { d.columns.track.clear(); }, false},
        {"track column of 1 byte", [](auto& d) { d.columns.track = bytes(1); }, true},
        // Left to the client's fuller check.
        {"long preferred group", [](auto& d) { d.preferredGroupID = bytes(5000); }, true},
        {"long host text", [](auto& d) { d.mediaHosts = {bytes(5000)}; }, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with(c.change), c.passes) << c.what;
    }
}

TEST(SourceDirectoryValidation, CountsAndTextBounds)
{
    // In the row of 200000 listed ids, 10 sections list 20000 each, which meets the section limit
    // and the total limit exactly. One extra listing makes 200001 and breaks only the total. In
    // the row of 20001 collections the single section lists them all and is over its own limit as
    // well, but the collection count is refused first.
    const struct {
        const char* what;
        DirectoryShape shape;
        bool passes;
    } cases[] = {
        {"small directory", {}, true},
        {"20000 collections", {.collections = 20000}, true},
        {"20001 collections", {.collections = 20001}, false},
        {"128 groups", {.sections = 128}, true},
        {"129 groups", {.sections = 129}, false},
        {"200000 listed ids", {.collections = 20000, .sections = 10, .listingsPerSection = 20000}, true},
        {"200001 listed ids",
         {.collections = 20000, .sections = 10, .listingsPerSection = 20000, .extraListings = 1},
         false},
        {"collection id of 256 bytes", {.collectionID = bytes(256)}, true},
        {"collection id of 257 bytes", {.collectionID = bytes(257)}, false},
        {"collection title of 4096 bytes", {.collectionTitle = bytes(4096)}, true},
        {"collection title of 4097 bytes", {.collectionTitle = bytes(4097)}, false},
        {"artwork address of 8192 bytes", {.artworkURL = bytes(8192)}, true},
        {"artwork address of 8193 bytes", {.artworkURL = bytes(8193)}, false},
        {"group id of 128 bytes", {.groupID = bytes(128)}, true},
        {"group id of 129 bytes", {.groupID = bytes(129)}, false},
        {"group title of 512 bytes", {.groupTitle = bytes(512)}, true},
        {"group title of 513 bytes", {.groupTitle = bytes(513)}, false},
        {"group title of 171 Chinese characters", {.groupTitle = chinese(171)}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(directoryPasses(c.shape), c.passes) << c.what;
    }
}

TEST(SourceSongsValidation, SongListRules)
{
    const ProviderDescriptor descriptor = provider(QStringLiteral("p0"));
    // Item ids are the numbers from 0 up, so no two songs share an identity and only the count
    // decides the result.
    const auto many = [](int count) {
        std::vector<Song> songs;
        for (int i = 0; i < count; ++i) {
            songs.push_back(song(QString::number(i)));
        }
        return songs;
    };
    // The changed song follows a valid one with another item id, so the check has to go past the
    // first song, and a refusal does not come from a shared identity.
    const auto one = [](auto change) {
        Song s = song(QStringLiteral("1"));
        change(s);
        return std::vector<Song>{song(QStringLiteral("0")), s};
    };
    // An empty title makes a song invalid, an empty artist does not. For the artist, 1366 Chinese
    // characters make 4098 bytes, just over 4096. Rows that replace the identity leave the media
    // reference at item "1", so the passing row of 512 bytes also shows that the two need not
    // agree.
    const struct {
        const char* what;
        std::vector<Song> songs;
        bool valid;
    } cases[] = {
        {"no songs", {}, true},
        {"10000 songs", many(10000), true},
        {"10001 songs", many(10001), false},
        {"two songs with one identity", {song(QStringLiteral("1")), song(QStringLiteral("1"))}, false},
        {"a namespace the provider does not list", {song(QStringLiteral("1"), QStringLiteral("other"))}, false},
        {"an invalid song", one([](Song& s) { s.title.clear(); }), false},
        {"duration text of 64 bytes", one([](Song& s) { s.durationText = bytes(64); }), true},
        {"duration text of 65 bytes", one([](Song& s) { s.durationText = bytes(65); }), false},
        {"item id of 512 bytes", one([](Song& s) { s.identity = MediaIdentity(QStringLiteral("p0"), bytes(512)); }),
         true},
        {"item id of 513 bytes", one([](Song& s) { s.identity = MediaIdentity(QStringLiteral("p0"), bytes(513)); }),
         false},
        {"title of 4096 bytes", one([](Song& s) { s.title = bytes(4096); }), true},
        {"title of 4097 bytes", one([](Song& s) { s.title = bytes(4097); }), false},
        {"artist of 4096 bytes", one([](Song& s) { s.artist = bytes(4096); }), true},
        {"artist of 1366 Chinese characters", one([](Song& s) { s.artist = chinese(1366); }), false},
        {"empty artist", one([](Song& s) { s.artist.clear(); }), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SourceMetadataValidation::songs(c.songs, descriptor), c.valid) << c.what;
    }
}

TEST(SourceSongPageQuery, ValidWithinBounds)
{
    const CatalogCollection collection{QStringLiteral("c1"), QStringLiteral("第一期"), std::nullopt};
    // Offset 10000 with limit 256 passes, so the two are not added together. A null QString inside
    // the optional is still a revision that is present, and is refused as empty, unlike nullopt.
    const struct {
        std::int64_t offset;
        std::int64_t limit;
        std::optional<QString> revision;
        bool valid;
    } cases[] = {
        {0, 1, std::nullopt, true},          {10000, 256, std::nullopt, true},  {0, 256, bytes(128), true},
        {0, 256, QStringLiteral("r"), true}, {10001, 256, std::nullopt, false}, {-1, 256, std::nullopt, false},
        {0, 0, std::nullopt, false},         {0, 257, std::nullopt, false},     {0, -1, std::nullopt, false},
        {0, 256, QString(), false},          {0, 256, bytes(129), false},       {0, 256, chinese(43), false},
    };
    for (const auto& c : cases) {
        // The extra parentheses keep the macro from splitting the braced initializer at its
        // commas.
        EXPECT_EQ((SourceSongPageQuery{collection, c.offset, c.limit, c.revision}.isValid()), c.valid)
            << c.offset << " " << c.limit;
    }
}
