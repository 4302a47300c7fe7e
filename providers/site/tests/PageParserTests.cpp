/*
 * Checks the page parser and the site's settings on small texts built in memory. The helpers write
 * links and script payloads in the shape that the parser's patterns look for, so a change to those
 * patterns has to be followed here. Many tests walk a table of inputs and expected results, with
 * rows at a limit and just past it. Parser failures are compared by the detail that failureOf()
 * takes from the exception, since the text shown to the user is the same for each of them.
 */
#include <providers/site/IndieSite.h>
#include <providers/site/IndieSourceError.h>
#include <providers/site/PageParser.h>
#include <runtime/errors/ErrorDescription.h>
#include <runtime/json/Json.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace ferrotune;

namespace {

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// The detail of the IndieSourceError the call throws; absent when it throws
// nothing.
std::optional<QString> failureOf(const std::function<void()>& call)
{
    // Catches the parser's own error only; an exception of another type goes on to the test
    // framework and fails the test.
    try {
        call();
    } catch (const IndieSourceError& error) {
        return error.detail();
    }
    return std::nullopt;
}

QString groupLink(const QString& id, const QString& inner)
{
    // The inner part goes in as raw HTML, so a test can pass tags and references and see what the
    // parser makes of them.
    return QStringLiteral("<a class=\"genre\" href=\"/music/%1\">%2</a>\n").arg(id, inner);
}

QString issueLink(const QString& id, const QString& title, const QString& image = {})
{
    // Without an image no picture tag is written, which is how a test gets an issue whose artwork
    // is absent.
    const QString picture = image.isEmpty() ? QString() : QStringLiteral("<img alt=\"\" src=\"%1\"/>").arg(image);
    // The extra class name, the line break and the attribute on the paragraph exercise the loose
    // parts of the title pattern. Passing all values in one arg() call keeps a percent sign inside
    // one of them from being taken as a placeholder.
    return QStringLiteral("<a href=\"/vol/%1\">%2<div class=\"Journal_title_background x\">\n  <p class=\"t\">%3</p></div></a>\n")
        .arg(id, picture, title);
}

QString record(const char* id, const char* songNo, const char* src = "https://media.queyue.net/a.mp3",
               const char* extra = R"("duration":"03:10")")
{
    // The number is written without quotes, so a test can pass 1.0 or a quoted "1" and choose the
    // JSON type. The last part carries the duration, which lets a test leave that key out or add
    // others.
    return QStringLiteral(R"({"id":"%1","title":"Song %1","artist":"A","src":"%2","songNo":%3,%4})")
        .arg(q(id), q(src), q(songNo), q(extra));
}

// An issue page whose payload is the lines, cut into pushes of at most
// chunkSize characters each.
QString issuePage(const QStringList& lines, int chunkSize = 40)
{
    QString payload;
    for (int index = 0; index < lines.size(); ++index) {
        // Each line gets a hexadecimal prefix that counts from 10, so the first lines start with
        // a:, b: and c:. The parser skips it up to the colon.
        payload += QStringLiteral("%1:%2\n").arg(index + 10, 0, 16).arg(lines[index]);
    }
    QString html = QStringLiteral("<html><body>");
    // A record is longer than the default 40 characters, so it is spread over several pushes and
    // can only be read if the parser joins them.
    for (qsizetype start = 0; start < payload.size(); start += chunkSize) {
        // Dumping the piece as a JSON string adds the quotes and escapes that the payload pattern
        // and the literal decoder expect.
        const std::string literal = Json(payload.mid(start, chunkSize).toStdString()).dump();
        html += QStringLiteral("<script>self.__next_f.push([1,%1])</script>").arg(QString::fromStdString(literal));
    }
    return html + QStringLiteral("</body></html>");
}

// Reduces songs to their ids, so a test can compare choice and order in one step.
std::vector<QString> itemIDs(const std::vector<Song>& songs)
{
    std::vector<QString> ids;
    for (const Song& song : songs) {
        ids.push_back(song.identity.itemID());
    }
    return ids;
}

} // namespace

TEST(PageParser, PlainTextStripsTagsAndDecodesReferencesByFixedRules)
{
    // The numeric rows sit on the edges: D7FF and E000 are the neighbours of the surrogate range,
    // 57343 is DFFF in decimal, 10FFFF is the last scalar, and 4294967296 is 2 to the power of 32,
    // one more than a 32-bit number holds. A capital X or a missing semicolon leaves the text as
    // it was.
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"  <b>Hi</b> <i class=\"x\">there</i>\n", "Hi there"},
        {"&amp;lt;b&amp;gt;", "<b>"},
        {"&lt;i&gt;x&lt;/i&gt;", "<i>x</i>"},
        {"&amp;amp;", "&amp;"},
        {"&amp;#65;", "A"},
        {"&#39;&quot;", "'\""},
        {"&nbsp;a&nbsp;", "a"},
        {"&#x41;&#65;&#x6B4C;", "AA歌"},
        {"&#X41;", "&#X41;"},
        {"&#xD7FF;", "\uD7FF"},
        {"&#xD800;", "&#xD800;"},
        {"&#57343;", "&#57343;"},
        {"&#xDFFF;", "&#xDFFF;"},
        {"&#xE000;", "\uE000"},
        {"&#x10FFFF;", "\U0010FFFF"},
        {"&#x110000;", "&#x110000;"},
        {"&#4294967296;", "&#4294967296;"},
        {"&#x1F3B5;", "🎵"},
        {"a &#65 b", "a &#65 b"},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(PageParser::plain(q(entry.html)), q(entry.text)) << entry.html;
    }
}

TEST(PageParser, MatchesGiveEveryCaptureAndNothingForABadPattern)
{
    const auto found = PageParser::matches(q("a(x)?(b)"), q("ab\naxb"));
    ASSERT_EQ(found.size(), 2u);
    // The optional group takes no part in ab, yet it keeps its place as an empty text, so b is at
    // index 2 in both results.
    EXPECT_EQ(found[0], (QStringList{q("ab"), QString(), q("b")}));
    EXPECT_EQ(found[1], (QStringList{q("axb"), q("x"), q("b")}));
    // One match here shows that the dot also takes a line break.
    EXPECT_EQ(PageParser::matches(q("a.b"), q("a\nb")).size(), 1u);
    EXPECT_TRUE(PageParser::matches(q("(unclosed"), q("(unclosed")).empty());
}

TEST(PageParser, GroupsKeepTheFirstLinkOfEachIDInPageOrder)
{
    // The first Folk link holds only a picture, so Folk is missing from the result although a
    // titled link follows. The numbered Jazz link and the issue link are no group links at all.
    const QString html = groupLink(q("Folk"), q("<img src=\"f.png\">")) + groupLink(q("Rock"), q("摇滚 &amp; 朋克")) +
                         groupLink(q("Folk"), q("民谣")) + groupLink(q("Rock"), q("Other title")) +
                         groupLink(q("all"), q("<span>全部</span>")) +
                         q("<a href=\"/music/Jazz/2\">2</a><a href=\"/vol/12\">x</a>");
    const auto groups = PageParser::groups(html);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0], (CatalogGroup{q("Rock"), q("摇滚 & 朋克")}));
    EXPECT_EQ(groups[1], (CatalogGroup{q("all"), q("全部")}));
}

TEST(PageParser, GroupsFailOutsideTheirLimits)
{
    // One group more than the 128 allowed; the last link is cut off further down to test the limit
    // itself.
    QString many;
    for (int index = 0; index < 129; ++index) {
        many += groupLink(QStringLiteral("g%1").arg(index), q("G"));
    }
    const QString cases[] = {
        q("<p>no links</p>"),
        many,
        groupLink(QString(65, QLatin1Char('a')), q("Long id")),
        groupLink(q("Big"), QString(513, QLatin1Char('t'))),
        // Titles are measured in UTF-8 bytes: 171 characters of three bytes
        // and 129 of four (each a surrogate pair) pass the 512 bytes.
        groupLink(q("Han"), q("青").repeated(171)),
        groupLink(q("Notes"), q("🎵").repeated(129)),
    };
    for (const QString& html : cases) {
        EXPECT_EQ(failureOf([&] { PageParser::groups(html); }), q("没有找到类型")) << html.left(60).toStdString();
    }
    // Cutting at the start of the last link leaves 128 complete ones.
    many.truncate(many.lastIndexOf(q("<a ")));
    EXPECT_EQ(PageParser::groups(many).size(), 128u);

    // 512 bytes exactly, of every width.
    const QString widest[] = {
        q("青").repeated(170) + q("ab"),
        q("🎵").repeated(128),
        q("é").repeated(254) + q("青") + q("a"),
    };
    for (const QString& title : widest) {
        // Declared outside the call, because failureOf() hands back only the failure and the title
        // is still to be compared.
        std::vector<CatalogGroup> groups;
        EXPECT_EQ(failureOf([&] { groups = PageParser::groups(groupLink(q("Wide"), title)); }), std::nullopt)
            << title.toStdString();
        ASSERT_EQ(groups.size(), 1u) << title.toStdString();
        EXPECT_EQ(groups[0].title, title);
    }
}

TEST(PageParser, CollectionsTakeTitledLinksWithTheirArtwork)
{
    // The first link to issue 7 has a picture but no title and must not use up the id. The second
    // one supplies the issue, and the third, titled Again, comes too late.
    const QString html = q("<a href=\"/vol/7\"><img src=\"https://media.queyue.net/x.jpg\"></a>") +
                         issueLink(q("7"), q("Vol. 7 &amp; <b>more</b>"),
                                   q("https://media.queyue.net/7.jpg?a=1&amp;b=2")) +
                         issueLink(q("8"), q("Eight")) + issueLink(q("7"), q("Again"));
    const auto issues = PageParser::collections(html);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0], (CatalogCollection{q("7"), q("Vol. 7 & more"), q("https://media.queyue.net/7.jpg?a=1&b=2")}));
    EXPECT_EQ(issues[1], (CatalogCollection{q("8"), q("Eight"), std::nullopt}));
}

TEST(PageParser, CollectionsFailOutsideTheirLimits)
{
    // 101 issues, one above the limit.
    QString many;
    for (int index = 1; index <= 101; ++index) {
        many += issueLink(QString::number(index), q("T"));
    }
    // In the second row a title of empty tags fails the page although issue 2 is fine. The last
    // address has 25 characters of host and 2030 more, 2055 in all against a limit of 2048.
    const QString cases[] = {
        q("<p>nothing</p>"),
        issueLink(q("1"), q("<b></b>")) + issueLink(q("2"), q("Fine")),
        many,
        issueLink(QString(21, QLatin1Char('1')), q("Long id")),
        issueLink(q("3"), QString(1025, QLatin1Char('t'))),
        issueLink(q("4"), q("Art"), q("https://media.queyue.net/") + QString(2030, QLatin1Char('a'))),
    };
    for (const QString& html : cases) {
        EXPECT_EQ(failureOf([&] { PageParser::collections(html); }), q("没有找到期刊")) << html.left(80).toStdString();
    }
    // Each limit itself is accepted: 100 issues titled with one byte, an id
    // of 20 bytes, a title of 1024 and an artwork address of 2048.
    many.truncate(many.lastIndexOf(q("<a ")));
    const auto hundred = PageParser::collections(many);
    ASSERT_EQ(hundred.size(), 100u);
    EXPECT_EQ(hundred.back(), (CatalogCollection{q("100"), q("T"), std::nullopt}));
    // 25 characters up to the slash and 2023 after it make exactly 2048.
    const QString longestArtwork = q("https://media.queyue.net/") + QString(2023, QLatin1Char('a'));
    const auto edges = PageParser::collections(issueLink(QString(20, QLatin1Char('1')), q("Long id")) +
                                               issueLink(q("3"), QString(1024, QLatin1Char('t'))) +
                                               issueLink(q("4"), q("Art"), longestArtwork));
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_EQ(edges[0].id, QString(20, QLatin1Char('1')));
    EXPECT_EQ(edges[1].title, QString(1024, QLatin1Char('t')));
    EXPECT_EQ(edges[2].artworkURL, std::optional<QString>(longestArtwork));
}

TEST(PageParser, CollectionPageCountsTheGroupsOwnNumberedLinks)
{
    const QString issues = issueLink(q("1"), q("One"));
    // Folk is asked for each time, so links of Rock and of Folkish, which merely starts the same,
    // must not count. The number of twenty nines does not fit 64 bits and is ignored, whereas 1001
    // fits and fails the page although the asked 1000 is allowed.
    const struct {
        QString html;
        std::int64_t asked;
        std::optional<std::int64_t> pageCount; // absent: fails
    } cases[] = {
        {issues, 3, 3},
        {issues + q("<a href=\"/music/Folk/2\">2</a><a href=\"/music/Folk/5\">5</a>"), 1, 5},
        {issues + q("<a href=\"/music/Rock/7\">7</a><a href=\"/music/Folkish/9\">9</a>"), 1, 1},
        {issues + q("<a href=\"/music/Folk/99999999999999999999\">x</a>"), 2, 2},
        {issues + q("<a href=\"/music/Folk/1000\">x</a>"), 1000, 1000},
        {issues + q("<a href=\"/music/Folk/1001\">x</a>"), 1000, std::nullopt},
        {issues, 0, std::nullopt},
        {issues, 1001, std::nullopt},
    };
    for (const auto& entry : cases) {
        if (entry.pageCount) {
            const CatalogPage page = PageParser::collectionPage(entry.html, q("Folk"), entry.asked);
            EXPECT_EQ(page.number, entry.asked);
            EXPECT_EQ(page.pageCount, *entry.pageCount);
            EXPECT_EQ(page.items.size(), 1u);
        } else {
            EXPECT_EQ(failureOf([&] { PageParser::collectionPage(entry.html, q("Folk"), entry.asked); }),
                      q("目录页数异常"));
        }
    }
    // The page number is fine here, so the failure of collections() comes through unchanged.
    EXPECT_EQ(failureOf([] { PageParser::collectionPage(q("<p></p>"), q("Folk"), 1); }), q("没有找到期刊"));
}

TEST(PageParser, SongsComeFromThePayloadSortedStablyByNumber)
{
    // Song b appears twice, with numbers 1 and 9; the first one wins, otherwise b would come last.
    // The array, the plain words and the object without its other keys give no song, while the
    // unknown key in d does no harm.
    const QString html = issuePage({
        q(R"(["$","div",null,{"children":"x"}])"),
        record("a", "3"),
        record("b", "1"),
        record("c", "2"),
        record("d", "2", "https://media.queyue.net/d.mp3", R"("duration":"4:00","extra":true)"),
        record("b", "9"),
        q("not json at all"),
        q("{\"id\":\"e\"}"),
    });
    const auto songs = PageParser::songs(html);
    // c and d share number 2 and stay in payload order, which only a stable sort guarantees.
    EXPECT_EQ(itemIDs(songs), (std::vector<QString>{q("b"), q("c"), q("d"), q("a")}));
    EXPECT_EQ(songs[0], (Song{MediaIdentity(q("indie"), q("b")), q("Song b"), q("A"), q("03:10"), 1,
                              MediaReference::directURL(q("https://media.queyue.net/a.mp3"))}));
}

TEST(PageParser, SongRecordsOutsideTheRulesGiveNoSong)
{
    // Artist and duration may be empty, id and title may not. The number may be written 1.0 but
    // not as a text, and the address must use https on the media host, with no user and no other
    // port.
    const struct {
        QString line;
        bool gives;
    } cases[] = {
        {record("ok", "1"), true},
        {q(R"({"id":"e","title":"T","artist":"","src":"https://media.queyue.net/e.mp3","songNo":1,"duration":""})"), true},
        {record("n", "1.0"), true},
        {record("z", "0"), false},
        {record("h", "1", "https://elsewhere.example/a.mp3"), false},
        {record("p", "1", "https://media.queyue.net:8443/a.mp3"), false},
        {record("s", "1", "http://media.queyue.net/a.mp3"), false},
        {record("u", "1", "https://user@media.queyue.net/a.mp3"), false},
        {record("m", "1", "https://media.queyue.net/a.mp3", R"("other":"x")"), false},
        {record("t", "\"1\""), false},
        {q(R"({"id":"","title":"T","artist":"","src":"https://media.queyue.net/e.mp3","songNo":1,"duration":""})"), false},
        {q(R"({"id":"x","title":"","artist":"","src":"https://media.queyue.net/e.mp3","songNo":1,"duration":""})"), false},
    };
    for (const auto& entry : cases) {
        // The second record is acceptable in each row, so songs() does not fail when the first is
        // refused: two songs mean it was taken, one that it was not.
        const QString html = issuePage({entry.line, record("keep", "5")});
        const auto songs = PageParser::songs(html);
        EXPECT_EQ(songs.size(), entry.gives ? 2u : 1u) << entry.line.toStdString();
    }
}

TEST(PageParser, SongRecordsKeepEachFieldWithinItsBytes)
{
    // Acceptable as it stands; each row changes a single field, so a refusal can only come from
    // that field.
    const IndieSongRecord base{q("id"),  q("Title"), q("Artist"), q("https://media.queyue.net/a.mp3"),
                               7,        q("03:10")};
    const QString host = q("https://media.queyue.net/");
    // Each field at its limit and one byte past it, measured in UTF-8 bytes
    // with characters of one, two, three and four bytes.
    const struct {
        QString IndieSongRecord::*field;
        QString value;
        bool gives;
    } cases[] = {
        {&IndieSongRecord::id, QString(256, QLatin1Char('i')), true},
        {&IndieSongRecord::id, QString(257, QLatin1Char('i')), false},
        {&IndieSongRecord::id, q("é").repeated(128), true},
        {&IndieSongRecord::id, q("é").repeated(128) + q("i"), false},
        {&IndieSongRecord::title, q("青").repeated(1365) + q("t"), true},
        {&IndieSongRecord::title, q("青").repeated(1365) + q("tt"), false},
        {&IndieSongRecord::artist, q("🎵").repeated(1024), true},
        {&IndieSongRecord::artist, q("🎵").repeated(1024) + q("a"), false},
        {&IndieSongRecord::artist, QString(4096, QLatin1Char('a')), true},
        {&IndieSongRecord::artist, QString(4097, QLatin1Char('a')), false},
        {&IndieSongRecord::duration, QString(64, QLatin1Char('9')), true},
        {&IndieSongRecord::duration, QString(65, QLatin1Char('9')), false},
        {&IndieSongRecord::src, host + QString(2048 - 25, QLatin1Char('s')), true},
        {&IndieSongRecord::src, host + QString(2049 - 25, QLatin1Char('s')), false},
    };
    for (const auto& entry : cases) {
        IndieSongRecord record = base;
        record.*entry.field = entry.value;
        const std::optional<Song> song = record.song();
        // The message gives the size in bytes, because the first 12 characters look alike in rows
        // that differ only in length.
        ASSERT_EQ(song.has_value(), entry.gives) << entry.value.left(12).toStdString() << " of "
                                                 << entry.value.toUtf8().size() << " bytes";
        if (song) {
            EXPECT_EQ(*song, (Song{MediaIdentity(q("indie"), record.id), record.title, record.artist, record.duration,
                                   7, MediaReference::directURL(record.src)}));
        }
    }
}

TEST(PageParser, SongsSkipBrokenChunksAndFailWithoutAnySong)
{
    // The payload pattern accepts a backslash before any character, so this chunk is matched; it
    // is the JSON decoder that refuses the escape, and the chunk is left out.
    const QString broken = q(R"(<script>self.__next_f.push([1,"\uZZZZ broken"])</script>)");
    // Pieces of 7 characters cut through keys and values alike, and the song must still come out
    // whole.
    EXPECT_EQ(PageParser::songs(broken + issuePage({record("a", "1")}, 7)).size(), 1u);
    // No payload at all, lines that give no song and a lone chunk that does not decode must end in
    // the same failure.
    const QString cases[] = {
        q("<html>no payload</html>"),
        issuePage({record("z", "0"), q("7:{\"broken\":")}),
        broken,
    };
    for (const QString& html : cases) {
        EXPECT_EQ(failureOf([&] { PageParser::songs(html); }), q("没有找到可播放歌曲"));
    }
}

TEST(PageParser, EveryPageFailureShowsTheSameText)
{
    try {
        // One kind of failure is enough here, because description() does not look at the detail.
        PageParser::songs(q("<html></html>"));
        FAIL() << "no failure";
    } catch (...) {
        // errorDescription() takes an exception pointer, which has to be fetched while the
        // exception is being handled.
        EXPECT_EQ(errorDescription(std::current_exception()), q("歌单暂时加载不了，请稍后重试"));
    }
}

TEST(IndieSite, DescriptorAndSiteAddress)
{
    const ProviderDescriptor& descriptor = IndieSite::metadata();
    EXPECT_EQ(descriptor.id, q("indie"));
    EXPECT_EQ(descriptor.name, q("雀乐"));
    EXPECT_EQ(descriptor.columns, (BrowseColumns{q("类型"), q("期刊"), q("歌曲")}));
    EXPECT_EQ(descriptor.preferredGroupID, q("Folk"));
    EXPECT_EQ(descriptor.identityNamespaces, QSet<QString>{q("indie")});
    EXPECT_EQ(descriptor.mediaHosts, QSet<QString>{q("media.queyue.net")});
    EXPECT_EQ(descriptor.artworkHosts, descriptor.mediaHosts);

    // A null address marks a setting that must be refused. In the accepted rows the host comes out
    // in lower case, without the lone slash and without the default port 443.
    const struct {
        const char* setting;
        const char* url;
    } cases[] = {
        {"https://Site.Example", "https://site.example"},
        {"https://site.example/", "https://site.example"},
        {"https://site.example:443", "https://site.example"},
        {"http://site.example", nullptr},
        {"https://site.example:8443", nullptr},
        {"https://user@site.example", nullptr},
        {"https://site.example/music", nullptr},
        {"https://site.example?x=1", nullptr},
        {"not a url", nullptr},
    };
    for (const auto& entry : cases) {
        const auto url = IndieSite::siteBaseURL(q(entry.setting));
        EXPECT_EQ(url.has_value(), entry.url != nullptr) << entry.setting;
        // A failed EXPECT does not end the test, so both sides are checked before the addresses
        // are compared.
        if (url && entry.url) {
            EXPECT_EQ(url->toString(), q(entry.url));
        }
        // The same row also tests the fallback: a refused setting must lead to the default site,
        // not to an empty address.
        const QUrl chosen = IndieSite::baseURLFromSetting(q(entry.setting));
        EXPECT_EQ(chosen.toString(), q(entry.url ? entry.url : IndieSite::defaultBaseURL));
    }
    EXPECT_EQ(IndieSite::baseURLFromSetting(std::nullopt).toString(), q(IndieSite::defaultBaseURL));

    const QNetworkRequest request = IndieSite::pageRequest(QUrl(q("https://site.example/vol/1")));
    EXPECT_EQ(request.rawHeader("User-Agent"), QByteArray("Ferrotune (Linux)"));
    // Qt counts the time-out in milliseconds, so 60 seconds appear as 60000.
    EXPECT_EQ(request.transferTimeout(), 60000);
}
