#pragma once

// Where next and previous lead. Next is a random move inside the listening
// scope, the lock and the exclusions (weighted against recent plays under
// less repetition), taken from a prepared selection when a valid one is at
// hand; previous walks back through the songs that really started, skipping
// entries that are no longer allowed. Every catalogue question goes to the
// library service, whose errors pass through unchanged.
//
// Runs on the main thread and takes no locks (a public function called from
// another thread stops the program). Planning reads the history and
// the recent plays once and changes nothing, so a plan may be used later or
// dropped; only recordStarted() and reset() change the navigator.

#include <core/catalog/CatalogValues.h>
#include <core/library/SongBookmark.h>
#include <core/playback/PlaybackHistory.h>
#include <core/playback/PlaybackNavigation.h>
#include <core/playback/RecentPlayback.h>
#include <core/policy/RandomFreshness.h>
#include <runtime/support/RandomSource.h>
#include <runtime/support/ThreadAffinity.h>

#include <QCoro/QCoroTask>

#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace ferrotune {

class LibraryService;

namespace playback_detail {
struct NavigatorState;
}

class PlaybackNavigator final {
public:
    static constexpr std::int64_t historyCapacity = 128;
    static constexpr std::int64_t recentCapacity = 20;

    // An empty history and no recent plays. The library must outlive the
    // navigator; random draws every pick among favourite songs.
    explicit PlaybackNavigator(LibraryService& library, RandomSource& random = RandomSource::system());
    ~PlaybackNavigator();
    PlaybackNavigator(const PlaybackNavigator&) = delete;
    PlaybackNavigator& operator=(const PlaybackNavigator&) = delete;

    const PlaybackHistory& history() const;
    const RecentPlayback& recent() const;

    // Forgets the history and the recent plays (another provider was chosen,
    // or the source connection was reset).
    void reset();

    // A song became audible for the first time since it was installed;
    // traversalID is the plan's historyEntryID when it came from a previous
    // move.
    void recordStarted(const SongBookmark& bookmark, const std::optional<QUuid>& traversalID = std::nullopt);

    // The recent plays of the context's provider under less repetition;
    // empty under classic.
    RandomFreshness freshness(const PlaybackNavigationContext& context) const;

    // The history entries a previous move may still return to, best first:
    // while another song than the last recorded one is shown, that one first,
    // then the earlier entries newest first; only those of the context's
    // provider that the exclusions, the scope and (when the directory is
    // held) the lock still allow.
    std::vector<PlaybackHistory::Entry> previousEntries(const PlaybackNavigationContext& context) const;

    // Decides where the navigation leads. preparedRandom is a selection the
    // application took from its prepared pool for this move; it is used for
    // next in all songs when it belongs to the provider, points at a song
    // other than the current one, and the lock and exclusions allow it.
    // Throws PlaybackCommandRejection::noHistory when previous finds no
    // entry, emptyScope when nothing in scope can be planned, the library's
    // errors unchanged, and CancellationError when stop is requested or the
    // navigator is destroyed meanwhile.
    QCoro::Task<PlaybackNavigationPlan> plan(PlaybackNavigation navigation, PlaybackNavigationContext context,
                                             std::optional<LibrarySelection> preparedRandom, std::stop_token stop);

private:
    ThreadAffinity thread_;
    std::shared_ptr<playback_detail::NavigatorState> state_;
};

} // namespace ferrotune
