#pragma once

// While a song plays steadily, the next song is planned in the background
// (the same random pick next would make) and its audio prefetched through
// the preloader, so that next, or the end of the song, finds it resolved and
// prerolled. Planning starts once per song, only when the song has been
// advancing for a second, is likely to keep up and has 8 seconds (or the
// rest of the song) buffered ahead, and never while the user browses,
// something loads, a grace counts down or a request is pending. It runs
// after pending user work on the main loop and never shows an error.
//
// Main thread only. The planning task holds the feature's state weakly; its
// result counts only while the preparation's epoch is unchanged.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <core/catalog/CatalogValues.h>
#include <core/playback/PlaybackNavigation.h>
#include <runtime/async/Async.h>
#include <runtime/support/Clock.h>

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ferrotune {

class LibraryService;
class Playback;
class PlaybackNavigator;
class PlaybackPreloader;
class PlaybackRequestCoordinator;
class RandomSource;

class NextTrackPreparation {
public:
    static constexpr double steadyPlay = 1.0;
    static constexpr double bufferedAhead = 8.0;

    struct Sources {
        BrowsingState& state;
        const LibraryService& catalog;
        const Playback& playback;
        PlaybackPreloader& preloader;
        const PlaybackRequestCoordinator& requests;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        PlaybackNavigator& navigator;
        Clock& clock;
        // The date the prepared random selections are judged at.
        std::function<QDateTime()> now;
        RandomSource* random = nullptr;
    };

    explicit NextTrackPreparation(Sources sources);
    ~NextTrackPreparation();

    // The progress tick.
    void prepareNextAudioIfNeeded();
    // Drops the plan, the planning task and the preloaded next song.
    void invalidateAudioPreparation();
    // Starts resolving and prerolling the song a selection points at.
    void prepareAudio(const LibrarySelection& selection);
    // The plan for this navigation, consumed in every case; none for
    // previous, for a plan under other rules or for another song or
    // collection than the engine holds now.
    std::optional<PlaybackNavigationPlan> takeNextAudioPlan(const PlaybackNavigation& navigation);

    bool hasPlan() const;
    bool isPlanning() const;

private:
    struct Context;
    static QCoro::Task<void> plan(std::weak_ptr<Context> weak, std::uint64_t epoch, PlaybackNavigationContext context,
                                  std::optional<LibrarySelection> prepared, MediaIdentity song, std::stop_token stop);
    static bool playsSteadily(const Context& context);
    static void prepareSelection(Context& context, const LibrarySelection& selection);
    bool mayPlan() const;
    void startPlanning(const MediaIdentity& song);

    std::shared_ptr<Context> context_;
};

} // namespace ferrotune
