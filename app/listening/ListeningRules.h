#pragma once

// The playback lock and the exclusions as the user changes them on the
// reels: a click on a reel's selected row toggles the lock at that column, a
// long press toggles the exclusion, and touching a reel releases the lock
// from that reel's column on. Keeps the reels' marks (range-locked columns,
// excluded rows) in step and decides what happens to the music: a changed
// lock leaves it alone; an exclusion that hits the playing, queued or
// selected song pauses it.
//
// Main thread only.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <core/catalog/CatalogColumn.h>

#include <functional>

namespace ferrotune {

class LibraryService;
class Playback;
class PlayerWindowView;

class ListeningRules {
public:
    struct Sources {
        BrowsingState& state;
        const LibraryService& catalog;
        Playback& playback;
        PlayerWindowView& view;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        // The next hidden-page scan starts with nothing visited.
        std::function<void()> restartHiddenPageScan;
        // The self-check modes publish nothing to the desktop.
        bool selfCheckMode = false;
    };

    explicit ListeningRules(Sources sources) : s_(std::move(sources)) {}

    void togglePlaybackLock(CatalogColumn column);
    void togglePlaybackExclusion(CatalogColumn column);
    void unlockPlayback(CatalogColumn column);
    // Sets the excluded rows of the three reels (not during a random move).
    void updateExclusionStyles();
    // Marks the reels whose column lies inside the lock's depth.
    void markRangeLock();

private:
    // Nothing loads, spins or moves, and a complete selection exists.
    bool acceptsToggle() const;
    void lockChanged();

    Sources s_;
};

} // namespace ferrotune
