#pragma once

// The one road of every playback command: the controller judges the command
// against the application's state and hands an accepted one to perform();
// the welcome flow is settled; a refusal is reported (an automatic one, the
// natural end, pauses first). Rejections with a text become the player's
// error status without a retry; seek refusals only put the seek bar back;
// a busy refusal shows nothing.
//
// Main thread only.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <core/playback/PlaybackCommandController.h>

#include <memory>

namespace ferrotune {

class LibraryService;
class Playback;
class PlaybackRequestCoordinator;
class PlayerWindowView;
class SelectionPlayback;

class PlaybackCommandHandler {
public:
    struct Sources {
        BrowsingState& state;
        LibraryService& catalog;
        Playback& playback;
        const PlaybackRequestCoordinator& requests;
        PlayerWindowView& view;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        SelectionPlayback& selection;
        // Draws the random picks of the navigator (the system's when unset).
        RandomSource* random = nullptr;
    };

    explicit PlaybackCommandHandler(Sources sources);
    ~PlaybackCommandHandler();

    // Send, settle the welcome flow, report a refusal; answers the result.
    PlaybackCommandResult sendPlaybackCommand(const PlaybackCommand& command);
    PlaybackCommandState playbackCommandState() const;
    void reportUnavailable(const PlaybackCommandRejection& rejection, bool automatic);

    PlaybackCommandController& controller() { return *controller_; }
    const PlaybackCommandController& controller() const { return *controller_; }

private:
    PlaybackCommandResult performPlaybackCommand(const PlaybackCommand& command);
    PlaybackCommandResult performSelect(const PlaybackCommand::Select& select);
    PlaybackCommandResult performSeek(const PlaybackCommand::Seek& seek);
    PlaybackCommandResult pause();
    QString rejectionText(PlaybackCommandRejection::Kind kind) const;

    Sources s_;
    std::unique_ptr<PlaybackCommandController> controller_;
};

} // namespace ferrotune
