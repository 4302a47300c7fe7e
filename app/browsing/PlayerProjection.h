#pragma once

// Projects the application's state onto the player view: the header (cover,
// titles, status with its error flag and retry), the controls state of the
// buttons, the seek bar, and the reaction to every change of the engine
// (the tray icon's tooltip, the song reel following the playing song). Each
// routine writes only what differs from what the view holds, so callers may
// call them freely.
//
// Main thread only.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <app/views/window/PlayerControls.h>

#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace ferrotune {

class LibraryService;
class Playback;
class PlaybackRequestCoordinator;
class PlayerWindowView;

class PlayerProjection {
public:
    struct Sources {
        BrowsingState& state;
        const LibraryService& catalog;
        const Playback& playback;
        const PlaybackRequestCoordinator& requests;
        PlayerWindowView& view;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        // The state playback commands are judged against now.
        std::function<PlaybackCommandState()> commandState;
        // Sets the tray icon's tooltip (none without a tray icon).
        std::function<void(const QString& text)> setStatusItemToolTip;
        // The self-check modes publish nothing to the desktop.
        bool selfCheckMode = false;
    };

    explicit PlayerProjection(Sources sources) : s_(std::move(sources)) {}

    void updateHeader();
    void updateControls();
    void updatePlaybackProgress();
    // The engine reported a change.
    void updatePlaybackState();

    // The status of the player: tooltip and error flag, then the play
    // control redrawn. The retry action is left as it is.
    void showStatus(const std::optional<QString>& text, bool error);
    // A failure as the player's error status: its description in the
    // view's current wording (userFacingDescription).
    void showFailure(const std::exception_ptr& error);
    // Loading and connection texts: with no header song also the song title
    // (the collection title emptied).
    void showSourceConnectionStatus(const QString& text, bool error);
    // Installs the retry action the play control offers and redraws it.
    void setRetry(std::function<void()> retry);

private:
    void updateHeaderStatus(const SongBookmark& header);
    void renderScopeButton(ListeningScope scope);
    void renderFavoriteButton(const ControlsState& controls);
    QString favoriteTargetDescription(const FavoriteTarget& target) const;
    void followPlayingSong(const Song& playing);

    Sources s_;
};

} // namespace ferrotune
