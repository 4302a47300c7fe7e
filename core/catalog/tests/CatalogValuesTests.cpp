/*
 * Checks the catalog's value types by themselves: identity keys, song durations and validity,
 * which identities a provider accepts, and the error texts. The song tables start from one valid
 * song and change it row by row. Values can be built with bad contents, and methods such as
 * isValid() and seconds() judge them later, answering false or 0 instead of throwing.
 */
#include <core/catalog/CatalogValues.h>
#include <core/catalog/LibraryError.h>
#include <testsupport/TestSupport.h>

#include <core/catalog/tests/CatalogTestText.h>

#include <gtest/gtest.h>

#include <unordered_set>

using namespace ferrotune;

namespace {

using ferrotune::testing::q;

// Meets every rule in the validity table, so a row that fails does so because of its own change.
Song validSong()
{
    return Song{MediaIdentity(q("site"), q("42")),
                q("Title"),
                q("Artist"),
                q("3:45"),
                1,
                MediaReference::directURL(q("https://media.example.com/a.mp3"))};
}

} // namespace

TEST(MediaIdentity, KeyIsBase64UrlOfEachTextWithoutPadding)
{
    const struct {
        const char* platformID;
        const char* itemID;
        const char* key;
    } cases[] = {
        {"ab", "???", "media:YWI:Pz8_"}, {"x", "~~~", "media:eA:fn5-"},
        {"歌", "1", "media:5q2M:MQ"},    {"", "", "media::"},
        {"a:b", "c", "media:YTpi:Yw"},
    };
    for (const auto& c : cases) {
        const MediaIdentity identity(q(c.platformID), q(c.itemID));
        EXPECT_EQ(identity.key(), q(c.key)) << c.platformID << " / " << c.itemID;
        EXPECT_EQ(identity.persistenceKey(), identity.key());
        // A colon cannot occur in encoded text, so a platform such as a:b cannot shift the border
        // between the parts. There are two colons even when both texts are empty.
        EXPECT_EQ(identity.key().count(QLatin1Char(':')), 2);
    }
    EXPECT_EQ(MediaIdentity().key(), q("media::"));
}

TEST(MediaIdentity, EqualAndHashedByBothTextsCaseSensitively)
{
    const MediaIdentity a(q("p"), q("Item"));
    EXPECT_EQ(a, MediaIdentity(q("p"), q("Item")));
    // Equal identities must hash alike, or Qt's hash containers would miss them.
    EXPECT_EQ(qHash(a), qHash(MediaIdentity(q("p"), q("Item"))));
    EXPECT_NE(a, MediaIdentity(q("p"), q("item")));
    EXPECT_NE(a, MediaIdentity(q("P"), q("Item")));
    // The standard container uses std::hash, a separate route from the qHash call above. Of three
    // entries two are equal, so two remain.
    const std::unordered_set<MediaIdentity> set{a, MediaIdentity(q("p"), q("Item")), MediaIdentity(q("p"), q("x"))};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Song, SecondsReadTwoNumbersBetweenColons)
{
    // The text is split at colons, parts that are not plain decimal numbers are skipped, and
    // exactly two numbers must remain, as minutes and seconds: 3:45 is 3 * 60 + 45 = 225. So
    // x:3:45 still counts, while 1:02:03 has three numbers and gives 0. Spaces, hexadecimal, inf
    // and non-Latin digits do not make a number.
    const struct {
        const char* text;
        // 0 also stands for unreadable text, so it cannot be told from a real zero length. A minus
        // sign is kept: -1:30 is -60 + 30 = -30. 1e400 does not fit a double, and 1e307 fits but
        // overflows when multiplied by 60, so both give 0.
        double seconds;
    } cases[] = {
        {"3:45", 225},  {"03:05", 185}, {"3:4.5", 184.5}, {"3::45", 225},  {"x:3:45", 225},
        {"1:02:03", 0}, {"245", 0},     {":45", 0},       {"3: 45", 0},    {"", 0},
        {"3:45:", 225}, {"-1:30", -30}, {"+1:3e1", 90},   {"1.:.5", 60.5}, {"3:45x", 0},
        {"inf:1", 0},   {"nan:1", 0},   {"0x1:2", 0},     {"1e400:1", 0},  {"1e307:0", 0},
        {"٣:٤٥", 0},    {"3 :45", 0},   {"3:e5", 0},      {"3:1e", 0},     {"3:.", 0},
    };
    for (const auto& c : cases) {
        Song song = validSong();
        song.durationText = q(c.text);
        // Compares with a tolerance of a few rounding steps.
        EXPECT_DOUBLE_EQ(song.seconds(), c.seconds) << c.text;
    }
}

TEST(Song, ValidityRule)
{
    // Titles and identity texts must not be empty, but a blank title passes. A track number may be
    // absent and must otherwise be at least 1. A link needs http or https in either letter case, a
    // host, and no user or password; a port and a query are fine. A provider item only needs an
    // id.
    const struct {
        const char* name;
        std::function<void(Song&)> change;
        bool valid;
    } cases[] = {
        {"as built", [](Song&) {}, true},
        {"empty platform", [](Song& s) { s.identity = MediaIdentity(q(""), q("42")); }, false},
        {"empty item", [](Song& s) { s.identity = MediaIdentity(q("site"), q("")); }, false},
        {"empty title", [](Song& s) { s.title.clear(); }, false},
        {"blank title", [](Song& s) { s.title = q(" "); }, true},
        {"track 0", [](Song& s) { s.trackNumber = 0; }, false},
        {"track -1", [](Song& s) { s.trackNumber = -1; }, false},
        {"no track", [](Song& s) { s.trackNumber.reset(); }, true},
        {"empty artist, odd duration",
         [](Song& s) {
             // Neither field has a rule of its own; an unreadable duration only makes seconds()
             // return 0.
             s.artist.clear();
             s.durationText = q("??");
         },
         true},
        {"scheme HTTPS", [](Song& s) { s.reference = MediaReference::directURL(q("HTTPS://h.example/a")); }, true},
        {"scheme http", [](Song& s) { s.reference = MediaReference::directURL(q("http://h.example/a")); }, true},
        {"scheme ftp", [](Song& s) { s.reference = MediaReference::directURL(q("ftp://h.example/a")); }, false},
        {"user", [](Song& s) { s.reference = MediaReference::directURL(q("https://u@h.example/a")); }, false},
        {"password", [](Song& s) { s.reference = MediaReference::directURL(q("https://:p@h.example/a")); }, false},
        {"empty user info", [](Song& s) { s.reference = MediaReference::directURL(q("https://@h.example/a")); }, false},
        {"port and query", [](Song& s) { s.reference = MediaReference::directURL(q("https://h.example:8443/a?x=1")); },
         true},
        {"no host", [](Song& s) { s.reference = MediaReference::directURL(q("https:///a")); }, false},
        {"relative", [](Song& s) { s.reference = MediaReference::directURL(q("/a.mp3")); }, false},
        {"not a link", [](Song& s) { s.reference = MediaReference::directURL(q("https://a b/")); }, false},
        {"empty link", [](Song& s) { s.reference = MediaReference::directURL(q("")); }, false},
        {"item", [](Song& s) { s.reference = MediaReference::providerItem(q("x")); }, true},
        {"empty item id", [](Song& s) { s.reference = MediaReference::providerItem(q("")); }, false},
    };
    for (const auto& c : cases) {
        Song song = validSong();
        c.change(song);
        EXPECT_EQ(song.isValid(), c.valid) << c.name;
    }
}

TEST(Song, IdIsTheIdentityKeyAndEqualityCoversEveryField)
{
    const Song song = validSong();
    EXPECT_EQ(song.id(), song.identity.key());
    Song other = song;
    EXPECT_EQ(other, song);
    EXPECT_EQ(qHash(other), qHash(song));
    other.trackNumber.reset();
    EXPECT_NE(other, song);
    other = song;
    // The text is the same as in the direct link, but the case differs, and that alone makes the
    // songs unequal.
    other.reference = MediaReference::providerItem(q("https://media.example.com/a.mp3"));
    EXPECT_NE(other, song);
}

TEST(ProviderDescriptor, NamespacesDefaultToTheIdAndDecideAcceptance)
{
    // The fifth argument is absent, so the namespaces become the provider's own id. The match is
    // case-sensitive, as the Prov line shows.
    const ProviderDescriptor plain(q("prov"), q("Name"), BrowseColumns{q("g"), q("c"), q("t")}, std::nullopt,
                                   std::nullopt, {}, {});
    EXPECT_EQ(plain.identityNamespaces, QSet<QString>{q("prov")});
    EXPECT_TRUE(plain.accepts(MediaIdentity(q("prov"), q("anything"))));
    EXPECT_FALSE(plain.accepts(MediaIdentity(q("Prov"), q("anything"))));

    // A set that is given but empty is different from an absent one: no default applies and even
    // the own id is refused.
    const ProviderDescriptor none(q("prov"), q("Name"), {}, std::nullopt, QSet<QString>{}, {}, {});
    EXPECT_FALSE(none.accepts(MediaIdentity(q("prov"), q("x"))));

    const ProviderDescriptor& unconfigured = ProviderDescriptor::unconfigured();
    // Both calls return the same object, so it can be handed out by reference.
    EXPECT_EQ(&unconfigured, &ProviderDescriptor::unconfigured());
    EXPECT_EQ(unconfigured.id, q("unconfigured"));
    EXPECT_EQ(unconfigured.name, q("还没选主厨"));
    EXPECT_EQ(unconfigured.columns, (BrowseColumns{q("分组"), q("歌单"), q("歌曲")}));
    EXPECT_FALSE(unconfigured.preferredGroupID.has_value());
    EXPECT_TRUE(unconfigured.mediaHosts.isEmpty());
    EXPECT_TRUE(unconfigured.artworkHosts.isEmpty());
    EXPECT_TRUE(unconfigured.accepts(MediaIdentity(q("unconfigured"), q(""))));
    // Acceptance looks at the platform text; an item id that happens to match does not count.
    EXPECT_FALSE(unconfigured.accepts(MediaIdentity(q("site"), q("unconfigured"))));
}

TEST(LibrarySelection, IndicesAreNotCheckedWhenBuilt)
{
    // Index 5 points into a page with no items and 9 into a list of one song. Both are kept as
    // given, so code that reads a selection must check the ranges first.
    const LibrarySelection selection{q("prov"), CatalogGroup{q("g"), q("G")}, CatalogPage{}, 5, {validSong()}, 9};
    EXPECT_EQ(selection.songIndex, 9);
    EXPECT_EQ(selection.songs.size(), 1u);
}

TEST(LibraryError, DescriptionsAreTheUserVisibleTexts)
{
    EXPECT_EQ(LibraryError::sourceMismatch().description(), q("这首歌来自别的主厨，请先切换主厨再听"));
    EXPECT_EQ(LibraryError::unsupportedMedia().description(), q("无法播放这首歌曲，请重试"));
    EXPECT_EQ(LibraryError::noProvider().description(), q("请先选位主厨"));
    EXPECT_EQ(LibraryError::invalidData(q("音乐目录无效")).description(), q("音乐目录无效"));
    EXPECT_EQ(LibraryError::invalidData(q("")).description(), q(""));
    // what() has to give the same text as description(), as UTF-8 bytes.
    EXPECT_STREQ(LibraryError::noProvider().what(), "请先选位主厨");
    // Equality includes the message, so two errors of the same kind with different texts are
    // unequal.
    EXPECT_EQ(LibraryError::invalidData(q("a")), LibraryError::invalidData(q("a")));
    EXPECT_FALSE(LibraryError::invalidData(q("a")) == LibraryError::invalidData(q("b")));
}
