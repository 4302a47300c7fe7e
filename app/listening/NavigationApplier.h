#pragma once

// Puts the result of next or previous on the three reels and plays it. A
// result that is not animated (previous) is installed at once; an animated
// one (next) spins the reels like a slot machine, group, collection and song
// one after the other, or all three together when finding the song already
// took long. Either way the song then plays at once, without the grace.
//
// Also the one way a located selection becomes the current selection
// (installCatalogSelection), the way the reels are put back onto the model
// when a random move is undone, and the failure of a random move.
//
// Main thread only. The spin steps hold the feature's state weakly; they act
// only while the random move they belong to (randomSerial) still runs.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <core/playback/PlaybackNavigation.h>
#include <core/playback/PlaybackTiming.h>

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace ferrotune {

class LibraryService;
class Playback;
class PlayerWindowView;
class PreferencesStore;
class SelectionPlayback;

class NavigationApplier {
public:
    struct Sources {
        BrowsingState& state;
        const LibraryService& catalog;
        Playback& playback;
        PlayerWindowView& view;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        SelectionPlayback& selection;
        // Cancels the group, collection and page loads (and takes a failed
        // page's note off the collection reel: the group changes).
        std::function<void()> cancelLoads;
        // Starts resolving and prerolling the song a selection points at.
        std::function<void(const LibrarySelection&)> prepareAudio;
        // The store of the library (browse groups are kept there).
        std::function<std::unique_ptr<PreferencesStore>()> defaults;
        // Stops the watchdog of the random move.
        std::function<void()> stopWatchdog;
        bool selfCheckMode = false;
        // Called after each finished move (the self-checks wait on it).
        std::function<void()> randomFinished;
    };

    explicit NavigationApplier(Sources sources);
    ~NavigationApplier();

    void applySelection(const LibrarySelection& selection, bool animated, std::optional<QUuid> historyEntryID,
                        std::optional<PlaybackNavigationContext> navigationContext,
                        const PlaybackTransitionTiming& timing);
    // Undoes the move and shows texts::listening::cannotSwitchSong() with next as retry.
    void failRandom();
    // Makes the selection the current one; false, changing nothing, for
    // another provider, an unknown group or rows outside its lists.
    bool installCatalogSelection(const LibrarySelection& selection);
    // Puts the three reels onto the model: configured (a jump, the spin
    // dropped) or synchronized (kept where they already match).
    void showModelOnWheels(bool synchronize);
    void setRandomFinished(std::function<void()> finished) { s_->randomFinished = std::move(finished); }

private:
    struct Move;
    static void songStep(const std::weak_ptr<Sources>& weak, const std::shared_ptr<const Move>& move);
    static void collectionStep(const std::weak_ptr<Sources>& weak, const std::shared_ptr<const Move>& move);
    static void prepareCollectionWheel(Sources& s, const Move& move);
    static void finish(const std::weak_ptr<Sources>& weak, const std::shared_ptr<const Move>& move);
    static bool moveIsCurrent(const Sources& s, const Move& move);
    static void fail(const std::shared_ptr<Sources>& sources);
    static bool install(Sources& s, const LibrarySelection& selection);
    static void showModel(Sources& s, bool synchronize);
    std::shared_ptr<const Move> describe(const LibrarySelection& selection, std::int64_t groupIndex, bool animated,
                                         std::optional<QUuid> historyEntryID,
                                         std::optional<PlaybackNavigationContext> navigationContext,
                                         const PlaybackTransitionTiming& timing) const;

    std::shared_ptr<Sources> s_;
};

} // namespace ferrotune
