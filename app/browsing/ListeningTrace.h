#pragma once

// What the listening operations tell the smoke run's trace: browsing began,
// a song was previewed or selected, the grace was armed, a pause cancelled an
// automatic selection, a random pick made ahead joined the pool. The
// self-check runner sets these in smoke mode and writes its trace lines from
// them; outside it they stay unset and nothing is reported.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace ferrotune {

struct ListeningTrace {
    std::function<void(std::optional<std::int64_t> groupIndex, const std::optional<QString>& collectionID,
                       std::optional<std::int64_t> songIndex)>
        browsed;
    std::function<void(std::int64_t row, const QString& songID)> previewed;
    std::function<void(const QString& songID, const std::optional<QString>& currentSongID)> selected;
    // The deadline in uptime seconds.
    std::function<void(const QString& songID, double deadline)> armed;
    std::function<void(const std::optional<QString>& graceTrackID, bool randomRunning)> pauseCancelled;
    std::function<void(std::int64_t poolCount)> randomPrepared;
};

} // namespace ferrotune
