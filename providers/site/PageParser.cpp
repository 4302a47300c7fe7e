/*
 * Turns page HTML into catalogue values in two steps: a regular expression picks out candidates,
 * then the code checks them against the limits. Groups and issues are judged together, so one
 * oversized entry fails the whole page, while a song record that breaks a rule is just skipped.
 * Songs take a longer path: the script's string literals are decoded and joined, the joined text
 * is split into lines, and each line is tried as a JSON record. Apart from the compiled patterns,
 * the functions share no state.
 */
#include <providers/site/PageParser.h>

#include <core/texts/CoreTexts.h>
#include <providers/site/IndieSite.h>
#include <providers/site/IndieSourceError.h>

#include <core/urls/RemoteURLPolicy.h>
#include <providers/texts/ProviderTexts.h>
#include <runtime/json/Json.h>

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

namespace ferrotune {

namespace {

using Match = QRegularExpressionMatch;

// The dot option lets (.*?) run over line breaks, so a link whose content spans several lines is
// still found. optimize() compiles the pattern at once instead of during a match.
QRegularExpression compiled(const char* pattern)
{
    QRegularExpression expression(QString::fromUtf8(pattern), QRegularExpression::DotMatchesEverythingOption);
    expression.optimize();
    return expression;
}

// The patterns of the page formats. Compiled once: they never change, and a
// compiled expression may be used from any thread.
const QRegularExpression& groupLinkPattern()
{
    // The closing quote must follow the id directly, so /music/Folk is taken as a group while the
    // numbered page /music/Folk/2 is not.
    static const QRegularExpression pattern = compiled(R"re(<a\b[^>]*href="/music/([^/"?#]+)"[^>]*>(.*?)</a>)re");
    return pattern;
}

const QRegularExpression& numberedListingPattern()
{
    // Takes the numbered links of whatever group; collectionPage() compares the first capture with
    // the group it was asked for.
    static const QRegularExpression pattern = compiled(R"re(href="/music/([^/"?#]+)/(\d+)")re");
    return pattern;
}

const QRegularExpression& issueLinkPattern()
{
    static const QRegularExpression pattern = compiled(R"re(<a\b[^>]*href="/vol/(\d+)"[^>]*>(.*?)</a>)re");
    return pattern;
}

const QRegularExpression& issueTitlePattern()
{
    // Run on the inside of one issue link, not on the page, so a title cannot be taken from a
    // neighbouring issue.
    static const QRegularExpression pattern = compiled(R"re(Journal_title_background[^>]*>\s*<p[^>]*>(.*?)</p>)re");
    return pattern;
}

const QRegularExpression& artworkPattern()
{
    static const QRegularExpression pattern = compiled(R"re(<img\b[^>]*src="([^"]+)")re");
    return pattern;
}

const QRegularExpression& tagPattern()
{
    static const QRegularExpression pattern = compiled(R"re(<[^>]+>)re");
    return pattern;
}

const QRegularExpression& numericReferencePattern()
{
    // The capture keeps the x, by which plain() tells hexadecimal from decimal.
    static const QRegularExpression pattern = compiled(R"re(&#(x[0-9a-fA-F]+|[0-9]+);)re");
    return pattern;
}

// The string literal may be long; its two alternatives never overlap, so the
// repetition is possessive and matches exactly what a backtracking one would.
const QRegularExpression& payloadPattern()
{
    // The capture keeps both quotes, so it can be parsed as a JSON string just as it stands.
    static const QRegularExpression pattern =
        compiled(R"re(self\.__next_f\.push\(\[1,("(?:\\.|[^"\\]++)*+")\]\))re");
    return pattern;
}

// A visitor cannot end the walk: returning early only moves on to the next match.
void forEachMatch(const QRegularExpression& expression, const QString& text,
                  const std::function<void(const Match&)>& visit)
{
    auto iterator = expression.globalMatch(text);
    while (iterator.hasNext()) {
        visit(iterator.next());
    }
}

bool bytesWithin(QStringView text, std::int64_t minimum, std::int64_t maximum)
{
    const std::int64_t length = utf8ByteCount(text);
    return length >= minimum && length <= maximum;
}

[[noreturn]] void invalidPage(const QString& detail)
{
    throw IndieSourceError::invalidPage(detail);
}

// The text of a JSON string literal (quotes included), or absent.
std::optional<QString> decodedStringLiteral(QStringView literal)
{
    try {
        // Parsing undoes the escapes, so a written \n becomes a real line break, which songs()
        // needs to split the joined payload.
        const Json value = parseJson(literal.toUtf8());
        if (value.is_string()) {
            return QString::fromStdString(value.get<std::string>());
        }
    } catch (const JsonDecodeError&) { // NOLINT(bugprone-empty-catch): a literal that does not decode is absent
    }
    return std::nullopt;
}

// The record on one payload line: the JSON object after its first colon.
std::optional<IndieSongRecord> recordOnLine(QStringView line)
{
    // What stands before the colon is not checked. Later colons, such as the one in https:, stay
    // in the value.
    const auto colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        return std::nullopt;
    }
    const QStringView value = line.mid(colon + 1);
    // Only an object can be a record; most lines hold other values.
    const auto start = std::find_if(value.begin(), value.end(), [](QChar c) { return !c.isSpace(); });
    if (start == value.end() || *start != QLatin1Char('{')) {
        return std::nullopt;
    }
    try {
        return decodeJsonBytes<IndieSongRecord>(value.toUtf8());
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

} // namespace

// Counts from the UTF-16 units without building a converted copy: é takes 2 bytes, 青 3 and 🎵 4. A
// surrogate without its partner counts as 3.
std::int64_t utf8ByteCount(QStringView text) noexcept
{
    std::int64_t bytes = 0;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && index + 1 < text.size() &&
                   QChar::isLowSurrogate(text[index + 1].unicode())) {
            bytes += 4;
            // The low half is already part of the 4 bytes; visiting it would add 3 more.
            ++index;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

std::optional<Song> IndieSongRecord::song() const
{
    if (!bytesWithin(id, 1, 256) || !bytesWithin(title, 1, 4096) || utf8ByteCount(artist) > 4096 ||
        utf8ByteCount(src) > 2048 || utf8ByteCount(duration) > 64 || songNo <= 0) {
        return std::nullopt;
    }
    // Strict mode turns down a malformed address that Qt's default mode would try to repair.
    if (!QUrl(src, QUrl::StrictMode).isValid() || !RemoteURLPolicy(IndieSite::metadata().mediaHosts).allows(src)) {
        return std::nullopt;
    }
    return Song{MediaIdentity(IndieSite::identityNamespace(), id), title, artist, duration, songNo,
                MediaReference::directURL(src)};
}

Json JsonCoding<IndieSongRecord>::encode(const IndieSongRecord& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("id", value.id)
        .set("title", value.title)
        .set("artist", value.artist)
        .set("src", value.src)
        .set("songNo", value.songNo)
        .set("duration", value.duration)
        .take();
}

IndieSongRecord JsonCoding<IndieSongRecord>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // The values fill the struct by position and five of the six are texts, so an order unlike
    // that of the fields would compile and mix them up.
    return IndieSongRecord{reader.required<QString>("id"),     reader.required<QString>("title"),
                           reader.required<QString>("artist"), reader.required<QString>("src"),
                           reader.required<std::int64_t>("songNo"), reader.required<QString>("duration")};
}

namespace PageParser {

std::vector<QStringList> matches(const QString& pattern, const QString& text)
{
    const QRegularExpression expression(pattern, QRegularExpression::DotMatchesEverythingOption);
    std::vector<QStringList> found;
    if (!expression.isValid()) {
        return found;
    }
    forEachMatch(expression, text, [&](const Match& match) {
        QStringList captures;
        // Counts the groups of the pattern, not of the match, so each result has the same length
        // even when the last groups took no part.
        for (int group = 0; group <= expression.captureCount(); ++group) {
            captures.append(match.captured(group));
        }
        found.push_back(std::move(captures));
    });
    return found;
}

QString plain(const QString& html)
{
    QString text = html;
    // Tags go first. Were the references decoded earlier, an escaped &lt;i&gt; would turn into a
    // tag and be stripped with the real ones.
    text.remove(tagPattern());
    // With the ampersand decoded first, a doubly escaped text is decoded through: &amp;lt; becomes
    // &lt; here and a plain less-than sign below.
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&nbsp;"), QLatin1String(" "));

    // Collected before anything is replaced, because the replacements change the text that the
    // matches are taken from.
    std::vector<std::pair<QString, QString>> references;
    forEachMatch(numericReferencePattern(), text, [&](const Match& match) {
        references.emplace_back(match.captured(0), match.captured(1));
    });
    for (const auto& [whole, number] : references) {
        bool fits = false;
        const uint value = number.startsWith(QLatin1Char('x')) ? number.mid(1).toUInt(&fits, 16)
                                                                : number.toUInt(&fits, 10);
        // Numbers that overflow, lie above 0x10FFFF or fall among the surrogates are no Unicode
        // scalars; such a reference stays in the text as written.
        if (!fits || value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) {
            continue;
        }
        const char32_t scalar = value;
        // Replaces every occurrence at once; when a reference appears twice, its second round
        // finds nothing left to change.
        text.replace(whole, QString::fromUcs4(&scalar, 1));
    }
    return text.trimmed();
}

std::vector<CatalogGroup> groups(const QString& html)
{
    std::vector<CatalogGroup> found;
    QSet<QString> seen;
    forEachMatch(groupLinkPattern(), html, [&](const Match& match) {
        const QString id = match.captured(1);
        if (seen.contains(id)) {
            return;
        }
        // Marked before the title is looked at, so a first link with no text, such as a picture,
        // uses up the id and a later titled link is ignored.
        seen.insert(id);
        QString title = plain(match.captured(2));
        if (!title.isEmpty()) {
            found.push_back(CatalogGroup{id, std::move(title)});
        }
    });
    const bool acceptable =
        !found.empty() && std::int64_t(found.size()) <= maximumGroups &&
        std::all_of(found.begin(), found.end(), [](const CatalogGroup& group) {
            return utf8ByteCount(group.id) <= maximumGroupIDBytes &&
                   utf8ByteCount(group.title) <= maximumGroupTitleBytes;
        });
    if (!acceptable) {
        invalidPage(texts::providers::groupsNotFound());
    }
    return found;
}

std::vector<CatalogCollection> collections(const QString& html)
{
    std::vector<CatalogCollection> found;
    QSet<QString> seen;
    forEachMatch(issueLinkPattern(), html, [&](const Match& match) {
        const QString id = match.captured(1);
        const QString inner = match.captured(2);
        const Match title = issueTitlePattern().match(inner);
        // An untitled link is passed over without marking its id, so a picture link may come
        // before the titled link of the same issue.
        if (!title.hasMatch() || seen.contains(id)) {
            return;
        }
        seen.insert(id);
        std::optional<QString> artwork;
        if (const Match image = artworkPattern().match(inner); image.hasMatch()) {
            // The address is an attribute value, so its &amp; must be decoded before it can be
            // used.
            artwork = plain(image.captured(1));
        }
        found.push_back(CatalogCollection{id, plain(title.captured(1)), std::move(artwork)});
    });
    const bool acceptable =
        !found.empty() && std::int64_t(found.size()) <= maximumIssuesPerPage &&
        std::all_of(found.begin(), found.end(), [](const CatalogCollection& issue) {
            // A title that is empty once its tags are gone fails the page; it is not skipped as in
            // groups().
            return utf8ByteCount(issue.id) <= maximumIssueIDBytes &&
                   bytesWithin(issue.title, 1, maximumIssueTitleBytes) &&
                   (!issue.artworkURL || utf8ByteCount(*issue.artworkURL) <= maximumArtworkBytes);
        });
    if (!acceptable) {
        invalidPage(texts::core::collectionNotFound());
    }
    return found;
}

CatalogPage collectionPage(const QString& html, const QString& genreID, std::int64_t number)
{
    // Starts at the asked number, so page 3 without any links counts 3 pages, and page 1 with
    // links to 2 and 5 counts 5.
    std::int64_t pageCount = number;
    forEachMatch(numberedListingPattern(), html, [&](const Match& match) {
        if (match.capturedView(1) != genreID) {
            return;
        }
        bool fits = false;
        const qlonglong linked = match.capturedView(2).toLongLong(&fits, 10);
        if (fits) {
            pageCount = std::max<std::int64_t>(pageCount, linked);
        }
    });
    // Checked before the issues are read, so a bad page number is reported even when the page has
    // no issues either.
    if (number < 1 || number > maximumPageNumber || pageCount > maximumPageNumber) {
        invalidPage(texts::providers::pageCountInvalid());
    }
    return CatalogPage{collections(html), number, pageCount};
}

std::vector<Song> songs(const QString& html)
{
    QString payload;
    forEachMatch(payloadPattern(), html, [&](const Match& match) {
        if (const auto chunk = decodedStringLiteral(match.capturedView(1))) {
            // Joined before splitting, because a record may begin in one chunk and end in another.
            payload.append(*chunk);
        }
    });
    std::vector<Song> found;
    QSet<QString> seen;
    // The lines are views into the payload, which therefore must stay unchanged until the loop is
    // done.
    for (const QStringView line : QStringView(payload).split(QLatin1Char('\n'))) {
        const auto record = recordOnLine(line);
        if (!record) {
            continue;
        }
        auto song = record->song();
        // A refused record does not mark its id, so a later acceptable record with the same id
        // still counts.
        if (!song || seen.contains(song->id())) {
            continue;
        }
        seen.insert(song->id());
        found.push_back(std::move(*song));
        // Stops at song 10001, which is enough for the check below to fail the page; the list is
        // never cut to the limit.
        if (std::int64_t(found.size()) > maximumSongs) {
            break;
        }
    }
    if (found.empty() || std::int64_t(found.size()) > maximumSongs) {
        invalidPage(texts::providers::noPlayableSongs());
    }
    // Stable, so songs that share a number keep their payload order.
    std::stable_sort(found.begin(), found.end(), [](const Song& a, const Song& b) {
        return a.trackNumber.value_or(0) < b.trackNumber.value_or(0);
    });
    return found;
}

} // namespace PageParser

} // namespace ferrotune
