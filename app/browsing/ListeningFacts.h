#pragma once

// The facts about browsing and listening that several features read, derived
// afresh on every call: the song the reels select, the song the header shows
// (the selection, or the song the engine plays while the selection is
// excluded or a visibility preview runs), whether a song may be played in a
// context, whether a reel moves, whether the user may seek, and the state
// every playback command is judged against.
//
// Main thread only; holds references to objects that outlive it.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/PlayerLinks.h>
#include <core/library/SongBookmark.h>
#include <core/playback/PlaybackCommand.h>
#include <core/playback/PlaybackNavigation.h>

#include <optional>

namespace ferrotune {

class LibraryService;
class Playback;
class PlaybackNavigator;
class PlaybackRequestCoordinator;
class PlayerWindowView;
class WheelPicker;

class ListeningFacts {
public:
    struct Sources {
        const BrowsingState& state;
        const LibraryService& catalog;
        const Playback& playback;
        const PlaybackRequestCoordinator& requests;
        const PlayerWindowView& view;
        const PlayerLinks& links;
    };

    explicit ListeningFacts(Sources sources) : s_(sources) {}

    // The selected group, collection and song; absent unless all three rows
    // lie inside their lists.
    std::optional<SongBookmark> selectedBookmark() const;
    // The selection's place with the song at index instead.
    std::optional<SongBookmark> bookmarkForSong(std::int64_t index) const;
    // The engine's installed context, else its requested one.
    std::optional<SongBookmark> playingBookmark() const;
    bool headerFollowsPlayback() const;
    std::optional<SongBookmark> headerBookmark() const;
    // Without a context any exclusion excludes; with one, a context of
    // another song or provider, or one the exclusions refuse, excludes.
    bool isPlaybackExcluded(const Song& song, const std::optional<SongBookmark>& context) const;
    // The engine's requested song, if its index lies in its queue.
    const Song* requestedSong() const;

    // Equal in platform, item and key.
    static bool sameIdentity(const MediaIdentity& a, const MediaIdentity& b);
    static bool isInMotion(const WheelPicker& wheel);
    // Group, collection or song reel in motion.
    bool anyWheelInMotion() const;

    // The user wants sound, or something is on its way to sound.
    bool hasPlaybackIntent() const;
    bool hasNavigationTask() const;
    // Nothing loads, counts down or moves, and the header shows the
    // installed song.
    bool canScrubPlayback() const;
    // The rules a navigation would decide under now.
    PlaybackNavigationContext navigationContext() const;
    // The facts a command is judged against (navigator: for the history).
    PlaybackCommandState playbackCommandState(const PlaybackNavigator& navigator) const;

private:
    Sources s_;
};

} // namespace ferrotune
