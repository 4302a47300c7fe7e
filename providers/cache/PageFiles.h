#pragma once

// The site's pages kept as files in the provider's cache folder, one JSON
// file per page path: {"date": seconds since 2001, "html": the page text}. A
// file answers for a day; at most 64 are kept, the oldest removed first.

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace ferrotune::PageFiles {

inline constexpr std::int64_t maximumFileBytes = 8'388'608;
inline constexpr std::int64_t maximumTextBytes = 4'194'304;
inline constexpr std::int64_t capacity = 64;

// The file name of a page path: "%" and "_" escaped as "%25" and "%5F", then
// every "/" written as "_", then ".json". Two paths never share a name ("/"
// gives "_.json", "/music/Folk/2" gives "_music_Folk_2.json").
QString fileName(QStringView path);

// The text of the page's file when there is one that is readable, at most
// 8 MiB, dated no later than now and less than a day before it, and whose
// text is at most 4 MiB. Never fails.
std::optional<QString> freshText(const QString& directory, QStringView path, const QDateTime& now);

// Writes the page's file atomically (creating the folder), then keeps the
// newest 64 files. False, with nothing changed but the folder, when the
// folder, the encoding (over 8 MiB) or the write fails.
bool store(const QString& directory, QStringView path, const QString& html, const QDateTime& now);

} // namespace ferrotune::PageFiles
