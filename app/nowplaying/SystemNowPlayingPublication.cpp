/*
 * Turns each content into calls of the two writers, metadata before state. The flags started and
 * hasContent are only ever set here, which limits each extra playing write to one.
 */
#include <app/nowplaying/SystemNowPlayingPublication.h>

namespace ferrotune {

SystemNowPlayingPublication::SystemNowPlayingPublication(WriteMetadata writeMetadata, WriteState writeState)
    : writeMetadata(std::move(writeMetadata)), writeState(std::move(writeState))
{
}

void SystemNowPlayingPublication::publishIdle(bool activate)
{
    writeMetadata(NowPlayingMetadata::idle());
    if (activate) {
        writeState(MprisPlaybackStatus::playing);
    }
    writeState(MprisPlaybackStatus::paused);
}

void SystemNowPlayingPublication::update(const std::optional<SystemNowPlayingContent>& content)
{
    if (!started) {
        started = true;
        publishIdle(true);
    }
    if (!content) {
        publishIdle(false);
        return;
    }
    // Read before the flag is set, or the first paused content would miss its playing write.
    const bool first = !hasContent;
    hasContent = true;
    writeMetadata(content->metadata);
    if (first && content->state == MprisPlaybackStatus::paused) {
        writeState(MprisPlaybackStatus::playing);
    }
    writeState(content->state);
}

} // namespace ferrotune
