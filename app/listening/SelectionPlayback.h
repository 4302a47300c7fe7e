#pragma once

// Turns a chosen song into sound: commits a row of the song reel, plays what
// the header or the reels show when the user presses play, and the common
// road of both: resume the song the engine already holds, or ask for the
// song's media and have the engine play it with the audio the preloader
// prepared. Every request that passes the exclusion check leaves a retry
// action that requests the same song again.
//
// A navigation's request that will not play (its ready action dropped
// because the listening rules changed, or the request cancelled) while the
// song before it has played to its end stops that ended song: nothing else
// would move, and the player would wait for ever for a song that is not
// coming. No other move starts on its own.
//
// Main thread only. The ready and retry actions hold the feature's state
// weakly and do nothing once it is gone.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <core/playback/PlaybackCommand.h>
#include <core/playback/PlaybackNavigation.h>

#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune {

class LibraryService;
class Playback;
class PlaybackPreloader;
class PlaybackRequestCoordinator;
class PlayerWindowView;

class SelectionPlayback {
public:
    struct Sources {
        BrowsingState& state;
        const LibraryService& catalog;
        Playback& playback;
        PlaybackPreloader& preloader;
        PlaybackRequestCoordinator& requests;
        PlayerWindowView& view;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        // Refuses a command the way every sender reports it.
        std::function<void(PlaybackCommandRejection rejection)> reportUnavailable;
        // Whether the rules a navigation chose under still hold.
        std::function<bool(const PlaybackNavigationContext&)> navigationPolicyMatches;
        bool smokeMode = false;
    };

    explicit SelectionPlayback(Sources sources);
    ~SelectionPlayback();

    void performSongSelection(std::int64_t index, bool allowResume, std::optional<QUuid> historyEntryID,
                              std::optional<PlaybackNavigationContext> navigationContext);
    PlaybackCommandResult performPlayCurrentSelection();
    void requestPlayback(std::vector<Song> queue, std::int64_t index, std::optional<SongBookmark> context,
                         bool allowResume, std::optional<QUuid> historyEntryID,
                         std::optional<PlaybackNavigationContext> navigationContext);
    // Drops the pending media request (its ready action never runs).
    void cancelRequest();

private:
    struct Request;
    struct State;
    static void ready(const std::weak_ptr<State>& weak, const Request& request, const ResolvedMedia& media);
    static PlaybackCommandResult retry(const std::weak_ptr<State>& weak, const Request& request);
    static void request(const std::shared_ptr<State>& s, const Request& request, bool allowResume);
    static void stopEndedPlayback(State& s);

    std::shared_ptr<State> s_;
};

} // namespace ferrotune
