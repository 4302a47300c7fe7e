#pragma once

// Turns a chosen song into sound: commits a row of the song reel, plays what
// the header or the reels show when the user presses play, and the common
// road of both: resume the song the engine already holds, or ask for the
// song's media and have the engine play it with the audio the preloader
// prepared. Every request that passes the exclusion check leaves a retry
// action that requests the same song again.
//
// Once the song the engine holds has played to its end, the engine goes on
// wanting playback only while something is on its way to it: a navigation,
// a media request or a grace. When the last of these ends without a load
// (its ready action dropped, the request failed or cancelled, browsing took
// over), the ended song stops, so that the control offers play again and the
// progress bar no longer waits. A failed request keeps its failure and its
// retry, which play then runs. No other move starts on its own.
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
    // Called where a navigation, a request or a grace ended without a load:
    // stops a song that ended when nothing else is on its way to the engine.
    // Cancels made in passing (a newer request or navigation, the selection
    // that ends a grace) do not call it.
    void stopEndedPlaybackIfNothingComes();

private:
    struct Request;
    static void ready(const std::weak_ptr<Sources>& weak, const Request& request, const ResolvedMedia& media);
    static PlaybackCommandResult retry(const std::weak_ptr<Sources>& weak, const Request& request);
    static void request(const std::shared_ptr<Sources>& s, const Request& request, bool allowResume);
    static void stopEndedPlaybackIfNothingComes(Sources& s);

    std::shared_ptr<Sources> s_;
};

} // namespace ferrotune
