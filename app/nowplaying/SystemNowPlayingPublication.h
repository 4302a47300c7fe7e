#pragma once

// Writes the content to the desktop's media controls: the idle publication
// the first time, then each content (or the idle publication again when
// there is none). The first real content in the paused state is written as
// playing first, so the desktop takes this player as the current one while
// it shows it paused.

#include <app/nowplaying/NowPlayingContent.h>

#include <functional>
#include <optional>

namespace ferrotune {

class SystemNowPlayingPublication {
public:
    // None clears the metadata.
    using WriteMetadata = std::function<void(const std::optional<NowPlayingMetadata>&)>;
    using WriteState = std::function<void(MprisPlaybackStatus)>;

    SystemNowPlayingPublication(WriteMetadata writeMetadata, WriteState writeState);

    // The idle metadata; when activate, playing is written before paused.
    void publishIdle(bool activate);
    void update(const std::optional<SystemNowPlayingContent>& content);

    const WriteMetadata writeMetadata;
    const WriteState writeState;
    bool started = false;
    // Real content was published at least once (never reset).
    bool hasContent = false;
};

} // namespace ferrotune
