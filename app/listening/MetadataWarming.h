#pragma once

// Speculative catalogue work while the player is idle or a song plays
// steadily: filling the prepared random pool (random picks of the whole
// catalogue that next takes without asking the catalogue), and warming the
// caches of the collections beside the current one and of the last two
// favourite songs' pages. Work runs one request at a time after short
// delays, never shows an error, re-checks that it may run before every
// request, and is cancelled (with its outstanding request) as soon as the
// user browses, a load or request starts, or a song starts.
//
// Main thread only. The tasks hold the feature's state weakly.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <runtime/async/Async.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ferrotune {

class Clock;
class LibraryService;
class Playback;
class PlaybackRequestCoordinator;
class Scheduler;

class MetadataWarming {
public:
    // Delays that let a burst of triggers collapse into one run.
    static constexpr double poolDelay = 0.25;
    static constexpr double nearbyDelay = 0.3;
    // A wanted song must have advanced this long and be buffered this far
    // ahead of the playhead.
    static constexpr double steadySeconds = 5.0;
    static constexpr double bufferedAheadSeconds = 8.0;

    struct Sources {
        BrowsingState& state;
        LibraryService& catalog;
        const Playback& playback;
        const PlaybackRequestCoordinator& requests;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        Clock& clock;
        Scheduler& scheduler;
        // The favourite songs of the active provider, in stored order.
        std::function<std::vector<SongBookmark>()> activeFavorites;
        bool smokeMode = false;
    };

    explicit MetadataWarming(Sources sources);
    ~MetadataWarming();
    MetadataWarming(const MetadataWarming&) = delete;
    MetadataWarming& operator=(const MetadataWarming&) = delete;

    // Nothing pending, loading, counting down or moving, and either no song
    // wanted (or a failed one) or a song playing steadily and well buffered.
    bool canWarmMetadata() const;
    // Fills the prepared random pool up to its capacity.
    void prepareMetadata();
    // Warms the neighbouring collections and the last two favourites.
    void prepareNearbyMetadata();
    // Stops both tasks; a pick that arrives later is dropped.
    void suspendSpeculativeMetadata();
    // As suspending, and what was prepared is dropped too.
    void invalidatePreparedMetadata();
    // The progress tick: quiets the work while a wanted song is not heard,
    // and starts it once for each song that plays steadily.
    void warmForPlayingSong();

    bool isFillingPool() const;
    bool isWarmingNearby() const;
    std::uint64_t epoch() const;

private:
    struct Context;
    struct Nearby;
    static QCoro::Task<void> fillPool(std::weak_ptr<Context> weak, std::uint64_t epoch,
                                      std::vector<CatalogGroup> groups, PlaybackLock lock,
                                      PlaybackExclusions exclusions, std::stop_token stop);
    static QCoro::Task<void> warmNearby(std::weak_ptr<Context> weak, Nearby nearby, std::stop_token stop);
    // The catalogue once the delay has passed; null when the feature is gone.
    static QCoro::Task<LibraryService*> afterDelay(std::weak_ptr<Context> weak, double delay, std::stop_token stop);
    static bool mayGoOn(const std::weak_ptr<Context>& weak, const std::stop_token& stop);

    std::shared_ptr<Context> context_;
};

} // namespace ferrotune
