#pragma once

#include <core/catalog/CatalogValues.h>
#include <core/catalog/PlaybackPosition.h>
#include <core/playback/PlaybackTimeline.h>
#include <core/library/SongBookmark.h>

#include <QString>

#include <optional>

namespace ferrotune {

// Where a restored song should resume in its freshly installed item: the
// saved place, at most 0.1 s before the item's end, when a seekable range
// holds it. Absent for an invalid position or a timeline without duration.
std::optional<double> resumeTarget(const PlaybackPosition& position, const PlaybackTimeline& timeline);

// The playback engine's bookkeeping for storing the queue: the snapshot that
// should be stored, the one last handed out and when. A changed snapshot is
// handed out at most every 5 s unless forced. Does no input or output; time is
// uptime in seconds.
struct PlaybackCheckpoint {
    static constexpr double writeInterval = 5;

    std::optional<PlaybackSnapshot> snapshot;
    // The provider the snapshot is stored under.
    std::optional<QString> providerID;
    std::optional<PlaybackSnapshot> lastWritten;
    std::optional<double> lastWriteTime;

    // A snapshot read back from storage counts as written; the next check is
    // due at once.
    void restore(PlaybackSnapshot restored, QString provider);

    // A song started audibly.
    void recordStarted(PlaybackSnapshot started, QString provider);

    // Takes the position only when it is valid and belongs to the snapshot's
    // current song.
    void updatePosition(const PlaybackPosition& position, const MediaIdentity& identity);

    bool isDue(double now) const;

    // The snapshot to write now, when it is due (or forced) and changed since
    // the last one handed out. A due check without change still restarts the
    // interval. Nothing for a non-finite now, even when forced.
    std::optional<PlaybackSnapshot> takeWrite(double now, bool force);
};

} // namespace ferrotune
