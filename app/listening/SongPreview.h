#pragma once

// A song that comes to rest on the song reel is previewed first: the header
// shows it and a 2-second grace counts down on the ring around the play
// button; when the ring is full the song is sent as a select command, the
// way every input sends one. Browsing, loading, a random move, an exclusion
// or another song on the reel ends the grace (at once or at the next tick);
// pausing ends it with every other automatic selection. While the grace runs
// the preloader already resolves and prerolls the song.
//
// The tick (1/30 s) runs only while a grace is armed. Main thread only.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <app/engine/EngineTimer.h>

#include <runtime/support/Clock.h>

#include <cstdint>
#include <functional>

namespace ferrotune {

class LibraryService;
class Playback;
class PlaybackPreloader;
class PlaybackRequestCoordinator;
class PlayerWindowView;

class SongPreview {
public:
    static constexpr double tickInterval = 1.0 / 30.0;

    struct Sources {
        BrowsingState& state;
        const LibraryService& catalog;
        Playback& playback;
        PlaybackPreloader& preloader;
        PlaybackRequestCoordinator& requests;
        PlayerWindowView& view;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        Clock& clock;
        Scheduler& scheduler;
        // Stops the loads that run (counters moved, reels unlocked).
        std::function<void()> stopLoads;
        bool smokeMode = false;
    };

    explicit SongPreview(Sources sources);

    // The song reel came to rest on a row.
    void previewSong(std::int64_t index);
    // The user touched a reel: stop everything automatic.
    void beginBrowsing();
    // (Re)starts the grace for the selected song, or refuses quietly.
    void armPendingPlayback();
    void pendingPlaybackTick();
    void cancelPendingPlayback(bool preservingPreparedAudio);
    // Pause: cancel the grace, the pending request and the navigation.
    void cancelAutomaticSelection();

    bool isTicking() const { return timer_.isActive(); }
    // The uptime read just before the last grace was armed; what the grace's
    // deadline and its selection are measured from.
    double graceStartedForTest() const { return graceStartedForTest_; }

private:
    void drawRing(bool hidden, double strokeEnd);

    Sources s_;
    EngineTimer timer_;
    double graceStartedForTest_ = 0;
};

} // namespace ferrotune
