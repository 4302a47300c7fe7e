/*
 * Decides where a restored song resumes and when a changed queue snapshot is handed out for
 * storage. restore and recordStarted set the snapshot, updatePosition moves its position, and
 * takeWrite compares it with lastWritten to hold back unchanged ones. The caller supplies the
 * clock as now.
 */
#include <core/playback/PlaybackCheckpoint.h>

#include <algorithm>
#include <cmath>

namespace ferrotune {

namespace {

// A resume never lands closer to the item's end than this.
constexpr double endMargin = 0.1;

} // namespace

std::optional<double> resumeTarget(const PlaybackPosition& position, const PlaybackTimeline& timeline)
{
    if (!position.isValid() || !timeline.duration()) {
        return std::nullopt;
    }
    // With a duration of 200, a saved 199.95 becomes 199.9. The inner max keeps items shorter than
    // the margin at 0 instead of below it.
    const double target = std::min(position.elapsed, std::max(*timeline.duration() - endMargin, 0.0));
    for (const PlaybackTimeline::Range& range : timeline.ranges()) {
        if (range.start <= target && target <= range.end) {
            return target;
        }
    }
    return std::nullopt;
}

void PlaybackCheckpoint::restore(PlaybackSnapshot restored, QString provider)
{
    snapshot = restored;
    providerID = std::move(provider);
    lastWritten = std::move(restored);
    lastWriteTime.reset();
}

void PlaybackCheckpoint::recordStarted(PlaybackSnapshot started, QString provider)
{
    snapshot = std::move(started);
    providerID = std::move(provider);
}

void PlaybackCheckpoint::updatePosition(const PlaybackPosition& position, const MediaIdentity& identity)
{
    if (!position.isValid() || !snapshot) {
        return;
    }
    const std::int64_t index = snapshot->index;
    if (index < 0 || static_cast<std::uint64_t>(index) >= snapshot->songs.size() ||
        snapshot->songs[static_cast<std::size_t>(index)].identity != identity) {
        return;
    }
    snapshot->position = position;
}

bool PlaybackCheckpoint::isDue(double now) const
{
    return std::isfinite(now) && (!lastWriteTime || now - *lastWriteTime >= writeInterval);
}

std::optional<PlaybackSnapshot> PlaybackCheckpoint::takeWrite(double now, bool force)
{
    if (!std::isfinite(now) || !(force || isDue(now))) {
        return std::nullopt;
    }
    if (!snapshot) {
        return std::nullopt;
    }
    // Set before the comparison, so an unchanged check at 10 puts the next unforced one at 15.
    // Without a snapshot the time stays as it was.
    lastWriteTime = now;
    if (snapshot == lastWritten) {
        return std::nullopt;
    }
    lastWritten = snapshot;
    return snapshot;
}

} // namespace ferrotune
