#pragma once

// The trace lines that the application's own operations write in smoke mode
// (through smokeLog), so a smoke run's output shows what the program did
// between the checks. Numbers are decimal; a missing value reads "nil".

#include <app/browsing/ListeningTrace.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace ferrotune::smoketrace {

// Browsing began: "BROWSE group=<index> issue=<collection id> song=<index>".
QString browse(std::optional<std::int64_t> groupIndex, const std::optional<QString>& collectionID,
               std::optional<std::int64_t> songIndex);
// A song was previewed: "PREVIEW index=<row> id=<song id>".
QString preview(std::int64_t row, const QString& songID);
// A song selection was performed: "SELECT id=<song id> old=<current song id>".
QString select(const QString& songID, const std::optional<QString>& currentSongID);
// The grace was armed: "ARM id=<song id> deadline=<uptime seconds>", the
// deadline in the shortest decimal form that reads back to the same number.
QString arm(const QString& songID, double deadline);
// An automatic selection was cancelled:
// "PAUSE cancels grace=<track id> random=<true|false>".
QString pauseCancels(const std::optional<QString>& graceTrackID, bool randomRunning);
// A prepared random selection joined the pool:
// "METADATA prepared global issues=<pool count>".
QString metadataPrepared(std::int64_t poolCount);

// The shortest decimal text of a finite number that reads back to it.
QString shortestDecimal(double value);

// The listening operations' reports, each written as its line above through
// `write`.
ListeningTrace listeningTrace(std::function<void(const QString& line)> write);

} // namespace ferrotune::smoketrace
