#pragma once

// Brings the player back to the song of the last run. When a provider
// becomes active the engine restores its stored queue; this shows that song
// in the header at once, and once the group list has loaded finds the song's
// place in the catalogue, puts the three reels on it and hands the place to
// the engine, so that play resumes where the song stopped.
//
// Main thread only. The search is a task that holds the feature's state
// weakly and counts only while the group load that started it is current.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <runtime/async/Async.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace ferrotune {

class LibraryService;
class Playback;
class PlayerProjection;
class PlayerWindowView;

class PlaybackRestoration {
public:
    struct Sources {
        BrowsingState& state;
        LibraryService& catalog;
        Playback& playback;
        PlayerWindowView& view;
        PlayerProjection& projection;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        bool selfCheckMode = false;
    };

    explicit PlaybackRestoration(Sources sources);
    ~PlaybackRestoration();

    // After the engine restored a queue: shows its song and marks the
    // restore as due for the next group load.
    void showRestoredPlaybackMetadata();
    // Called by the group load (with its serial) instead of choosing a group.
    void restorePlaybackSelection(std::uint64_t serial);
    void cancel();

private:
    struct Context;
    static QCoro::Task<void> locate(std::weak_ptr<Context> weak, SongBookmark bookmark, std::uint64_t serial,
                                    std::stop_token stop);
    static void installLocated(Context& context, const LibrarySelection& selection);
    static void fail(Context& context, const std::exception_ptr& error);

    std::shared_ptr<Context> context_;
};

} // namespace ferrotune
