#pragma once

// Reads the site's three kinds of page into catalogue values: the root page
// (the groups), a group's listing pages (its issues, one page at a time) and
// an issue page (its songs, carried in the page's script payload). Pure: no
// state, no input or output, no clock. Regular expressions over the text, tags
// stripped and character references decoded by fixed rules, everything
// checked against fixed limits; nothing is ever treated as markup afterwards.
// A page that does not give what is needed fails with IndieSourceError.

#include <core/catalog/CatalogValues.h>
#include <runtime/json/JsonCoding.h>

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>
#include <vector>

namespace ferrotune {

// One song as an issue page's payload carries it; every key is required.
struct IndieSongRecord {
    QString id;
    QString title;
    QString artist;
    QString src;
    std::int64_t songNo = 0;
    QString duration;

    // The song, when the record is acceptable: an id of 1 to 256 bytes, a
    // title of 1 to 4096, an artist of at most 4096, a duration of at most 64,
    // a number above 0 and an audio address of at most 2048 bytes that the
    // site's media host policy allows (https, that host, port 443).
    std::optional<Song> song() const;

    bool operator==(const IndieSongRecord&) const = default;
};

FERROTUNE_DECLARE_JSON_CODING(IndieSongRecord)

namespace PageParser {

// Limits, in UTF-8 bytes and counts.
inline constexpr std::int64_t maximumGroups = 128;
inline constexpr std::int64_t maximumGroupIDBytes = 64;
inline constexpr std::int64_t maximumGroupTitleBytes = 512;
inline constexpr std::int64_t maximumIssuesPerPage = 100;
inline constexpr std::int64_t maximumIssueIDBytes = 20;
inline constexpr std::int64_t maximumIssueTitleBytes = 1024;
inline constexpr std::int64_t maximumArtworkBytes = 2048;
inline constexpr std::int64_t maximumPageNumber = 1000;
inline constexpr std::int64_t maximumSongs = 10000;

// Every match of the pattern in the text, each as its capture texts (index 0
// the whole match; a group that took no part gives an empty text). The dot
// matches line breaks too; no case folding. A pattern that does not compile
// gives no matches.
std::vector<QStringList> matches(const QString& pattern, const QString& text);

// Plain text of an HTML fragment: tags removed, then "&amp;", "&quot;",
// "&#39;", "&lt;", "&gt;" and "&nbsp;" replaced in that order, then decimal
// and lower-case-x hexadecimal references to Unicode scalars decoded, then
// white space trimmed.
QString plain(const QString& html);

// The groups the root page links to, first link per id, in page order.
// Fails with texts::providers::groupsNotFound().
std::vector<CatalogGroup> groups(const QString& html);

// The issues a listing page links to, first titled link per id, in page
// order. Fails with texts::core::collectionNotFound().
std::vector<CatalogCollection> collections(const QString& html);

// Page number of a group's listing: its issues, and as page count the largest
// of the asked number and the numbers of the group's own numbered-page links.
// Fails with texts::providers::pageCountInvalid() or the errors of collections().
CatalogPage collectionPage(const QString& html, const QString& genreID, std::int64_t number);

// The songs of an issue page, first occurrence per song id, sorted stably by
// track number. Fails with texts::providers::noPlayableSongs().
std::vector<Song> songs(const QString& html);

} // namespace PageParser

// UTF-8 length of a text.
std::int64_t utf8ByteCount(QStringView text) noexcept;

} // namespace ferrotune
