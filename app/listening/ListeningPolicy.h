#pragma once

// The rules that decide what plays next and how the player looks, and their
// preferences: the listening scope (all songs or the favourites), the random
// strategy and whether excluded rows are hidden. The scope, the strategy and the hidden rows are written to
// the library's store, never in the self-check modes (which only apply them).
//
// Main thread only; holds references to objects that outlive it.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/PlayerLinks.h>

#include <functional>
#include <memory>

namespace ferrotune {

class Playback;
class PlaybackRequestCoordinator;
class PlayerWindowView;
class PreferencesStore;

class ListeningPolicy {
public:
    // The key an older version kept the scope under.
    static constexpr const char* legacyScopeKey = "listeningMode";
    static constexpr const char* hidesExcludedKey = "hidesExcludedContent";

    struct Sources {
        BrowsingState& state;
        Playback& playback;
        PlaybackRequestCoordinator& requests;
        PlayerWindowView& view;
        const PlayerLinks& links;
        // The library's store (a new object per call).
        std::function<std::unique_ptr<PreferencesStore>()> defaults;
        // Whether the active provider has favourites (songs or ranges).
        std::function<bool()> hasFavorites;
        // Makes the collection pager's next hidden-page scan start over.
        std::function<void()> restartHiddenPageScan;
        bool selfCheckMode = false;
    };

    explicit ListeningPolicy(Sources sources) : s_(std::move(sources)) {}

    // Switches between all songs and the favourites.
    void toggleScope();
    // The stored scope, favourites only while there are some; the legacy key
    // is removed and the result written back. Refreshes nothing.
    void restoreListeningPolicy(PreferencesStore& defaults);

    // Hidden excluded rows and the random strategy, applied to the reels.
    void restoreExperiencePreferences(const PreferencesStore& defaults);
    void setRandomStrategy(RandomStrategy strategy);
    void setHidesExcludedContent(bool hides);

private:
    void applyHidesExcluded();

    Sources s_;
};

} // namespace ferrotune
