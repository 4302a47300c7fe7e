/*
 * Plans next and previous moves as a coroutine over state shared with the navigator. A plan
 * resolves the exclusions, takes one snapshot of history and recent plays, and then follows one of
 * three paths: back through the history, a pick among single favourite songs, or a random
 * selection that may come ready prepared. Each path ends in accept(), which tests the result once
 * more. Because the navigator can disappear during an await, the coroutine holds the state weakly
 * and checks it after each resumption. Recording a start is a separate call, so planning alone
 * leaves the history as it was.
 */
#include <core/playback/PlaybackNavigator.h>

#include <core/policy/SelectedPlace.h>

#include <core/playback/PlaybackCommand.h>
#include <core/service/LibraryService.h>
#include <runtime/async/Cancellation.h>

#include <QHashFunctions>
#include <QSet>

#include <algorithm>
#include <utility>

namespace ferrotune {

namespace playback_detail {

// Held by the navigator alone; a plan in flight holds it weakly.
struct NavigatorState {
    LibraryService* library;
    RandomSource* random;
    PlaybackHistory history{PlaybackNavigator::historyCapacity};
    RecentPlayback recent{PlaybackNavigator::recentCapacity};
};

} // namespace playback_detail

namespace {

using State = playback_detail::NavigatorState;
using Entry = PlaybackHistory::Entry;
using playback_detail::selectedCollection;
using playback_detail::selectedSong;

// The same song in the same place; group and page do not count, so a
// bookmark refreshed from the directory still matches the stored one.
struct LocationKey {
    QString provider;
    QString collection;
    MediaIdentity identity;

    bool operator==(const LocationKey&) const = default;
};

// Hashes the same three fields that the equality compares. A field added to the key belongs here
// too, or keys that differ only in it will collide.
size_t qHash(const LocationKey& key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.provider, key.collection, key.identity);
}

LocationKey locationKey(const SongBookmark& bookmark)
{
    return LocationKey{bookmark.providerID, bookmark.collection.id, bookmark.song.identity};
}

QSet<LocationKey> locationKeys(const std::vector<SongBookmark>& bookmarks)
{
    QSet<LocationKey> keys;
    for (const auto& bookmark : bookmarks) {
        keys.insert(locationKey(bookmark));
    }
    return keys;
}

// Keeps the order and the duplicates, so the result runs parallel to the entries.
std::vector<SongBookmark> bookmarksOf(const std::vector<Entry>& entries)
{
    std::vector<SongBookmark> bookmarks;
    bookmarks.reserve(entries.size());
    for (const auto& entry : entries) {
        bookmarks.push_back(entry.bookmark);
    }
    return bookmarks;
}

// Compares the song alone and not its collection, so the current song found in another collection
// still counts as current. Without a current song the answer is false.
bool isCurrentSong(const PlaybackNavigationContext& context, const MediaIdentity& identity)
{
    return context.current && context.current->song.identity == identity;
}

// The id of the song a random move should avoid.
std::optional<QString> currentSongID(const PlaybackNavigationContext& context)
{
    if (!context.current) {
        return std::nullopt;
    }
    return context.current->song.id();
}

[[noreturn]] void throwRejection(PlaybackCommandRejection::Kind kind)
{
    throw PlaybackCommandRejection(kind);
}

// Ends the planning when its task was cancelled or its navigator is gone.
void ensureCurrent(const std::weak_ptr<State>& weak, const std::stop_token& stop)
{
    // Both tests are needed: destroying the navigator does not request stop on the token, and a
    // stopped task may still have its navigator.
    throwIfCancelled(stop);
    if (weak.expired()) {
        throw CancellationError{};
    }
}

// A false answer is no error here; the caller goes on to a fresh random selection. The song
// pointer is tested before it is dereferenced, so the order of the conditions matters.
bool usablePrepared(const LibrarySelection& selection, const PlaybackNavigationContext& context,
                    const PlaybackExclusions& exclusions)
{
    const Song* song = selectedSong(selection);
    return selection.providerID == context.providerID && song && !isCurrentSong(context, song->identity) &&
           context.boundary.allows(selection) && exclusions.allows(selection);
}

// The last step of every path: a selection that left the provider, its
// lists, the lock or the exclusions meanwhile is refused as empty scope.
PlaybackNavigationPlan accept(LibrarySelection selection, std::optional<QUuid> historyEntryID,
                              const PlaybackNavigation& navigation, const PlaybackNavigationContext& context,
                              const PlaybackExclusions& exclusions, const std::stop_token& stop)
{
    throwIfCancelled(stop);
    const bool acceptable = selection.providerID == context.providerID && selectedCollection(selection) &&
                            selectedSong(selection) && context.boundary.allows(selection) &&
                            exclusions.allows(selection);
    if (!acceptable) {
        throwRejection(PlaybackCommandRejection::emptyScope);
    }
    return PlaybackNavigationPlan{std::move(selection), historyEntryID, !navigation.isPrevious()};
}

// The strategy is decided here once, so under classic the caller gets an empty value and needs no
// case of its own.
RandomFreshness freshnessOf(const State& state, const PlaybackNavigationContext& context)
{
    if (context.randomStrategy != RandomStrategy::lessRepetition) {
        return RandomFreshness{};
    }
    return state.recent.freshness(context.providerID);
}

// Answers without waiting, from what the library already holds. The public query uses the result
// as it stands, while a plan passes it through an awaited eligibility check afterwards.
std::vector<Entry> previousEntriesOf(const State& state, const PlaybackNavigationContext& context)
{
    const LibraryService& library = *state.library;
    const PlaybackExclusions exclusions = library.resolvedExclusions(context.exclusions);
    const auto isFavorite = library.favoritePredicate(context.favorites);

    std::vector<Entry> candidates;
    if (const auto cursor = state.history.cursor()) {
        // While another song is shown, the first step back returns to the
        // song the history recorded last.
        const Entry& atCursor = state.history.entries().at(*cursor);
        // With history A, B, C and the cursor on B, showing B gives only A, while showing another
        // song D gives B and then A.
        if (!isCurrentSong(context, atCursor.bookmark.song.identity)) {
            candidates.push_back(atCursor);
        }
    }
    // previousEntries() returns a new vector, so moving its elements out leaves the history
    // intact.
    for (auto& entry : state.history.previousEntries()) {
        candidates.push_back(std::move(entry));
    }

    std::erase_if(candidates, [&](const Entry& entry) {
        const SongBookmark& bookmark = entry.bookmark;
        return !exclusions.allows(bookmark) || bookmark.providerID != context.providerID ||
               (context.scope == ListeningScope::favorites && !isFavorite(bookmark));
    });

    const auto eligible = library.eligibleBookmarksIfCached(bookmarksOf(candidates), context.boundary, exclusions);
    // No value means that the lock could not be judged, so the candidates stay. An empty list is a
    // real answer and removes them all in the step below.
    if (!eligible) {
        return candidates;
    }
    // The library answers with bookmarks that carry no entry ids, so entries are matched by
    // location. Two entries of one song in the same collection therefore stay or go together.
    const QSet<LocationKey> keys = locationKeys(*eligible);
    std::erase_if(candidates, [&](const Entry& entry) { return !keys.contains(locationKey(entry.bookmark)); });
    return candidates;
}

} // namespace

// The state sits in its own shared allocation so that a plan can tell from an expired weak pointer
// that the navigator is gone.
PlaybackNavigator::PlaybackNavigator(LibraryService& library, RandomSource& random)
    : state_(std::make_shared<State>(
          State{&library, &random, PlaybackHistory(historyCapacity), RecentPlayback(recentCapacity)}))
{
}

PlaybackNavigator::~PlaybackNavigator() = default;

const PlaybackHistory& PlaybackNavigator::history() const
{
    thread_.check("PlaybackNavigator");
    return state_->history;
}

const RecentPlayback& PlaybackNavigator::recent() const
{
    thread_.check("PlaybackNavigator");
    return state_->recent;
}

void PlaybackNavigator::reset()
{
    thread_.check("PlaybackNavigator");
    // Cleared in place, so the weak pointer of a plan in flight stays valid. Such a plan goes on
    // with the entries it has already copied unless its own token is stopped.
    state_->history.clear();
    state_->recent.clear();
}

void PlaybackNavigator::recordStarted(const SongBookmark& bookmark, const std::optional<QUuid>& traversalID)
{
    thread_.check("PlaybackNavigator");
    // The history may only move its cursor or ignore a repeated song, but the start is passed on
    // to the recent plays in each of these cases.
    state_->history.recordStarted(bookmark, traversalID);
    state_->recent.recordStarted(bookmark);
}

RandomFreshness PlaybackNavigator::freshness(const PlaybackNavigationContext& context) const
{
    thread_.check("PlaybackNavigator");
    return freshnessOf(*state_, context);
}

std::vector<PlaybackHistory::Entry> PlaybackNavigator::previousEntries(const PlaybackNavigationContext& context) const
{
    thread_.check("PlaybackNavigator");
    return previousEntriesOf(*state_, context);
}

namespace {

// The parameters are taken by value because the coroutine frame must own them across awaits, when
// the caller's objects may be gone.
QCoro::Task<PlaybackNavigationPlan> planning(std::weak_ptr<State> weak, PlaybackNavigation navigation,
                                             PlaybackNavigationContext context,
                                             std::optional<LibrarySelection> preparedRandom, std::stop_token stop)
{
    // Must precede the two lock() calls below, which dereference the result without testing it.
    ensureCurrent(weak, stop);
    // Both outlive the navigator; after every await the navigator itself is
    // checked again.
    LibraryService& library = *weak.lock()->library;
    RandomSource& random = *weak.lock()->random;

    const PlaybackExclusions exclusions = co_await library.resolveExclusions(context.exclusions, stop);
    ensureCurrent(weak, stop);

    // The history and recent plays are read here, once.
    std::vector<Entry> entries;
    RandomFreshness freshness;
    {
        // The strong reference ends with this block. Held across an await, it would keep the state
        // alive, and the expiry check could no longer notice a destroyed navigator.
        const auto state = weak.lock();
        freshness = freshnessOf(*state, context);
        if (navigation.isPrevious()) {
            entries = previousEntriesOf(*state, context);
        }
    }

    if (context.scope == ListeningScope::favorites && context.favorites.isEmpty()) {
        throwRejection(PlaybackCommandRejection::emptyScope);
    }

    if (navigation.isPrevious()) {
        // Asked again with an await, since the cached check may have had no directory to judge the
        // lock by.
        const std::vector<SongBookmark> eligible =
            co_await library.eligibleBookmarks(bookmarksOf(entries), context.boundary, exclusions, stop);
        ensureCurrent(weak, stop);
        // The first entry still eligible, located through its refreshed
        // bookmark.
        for (const Entry& entry : entries) {
            // The outer loop follows the history order, so the most recent eligible entry wins
            // whatever order the library answers in.
            const LocationKey key = locationKey(entry.bookmark);
            const auto target = std::find_if(eligible.begin(), eligible.end(), [&](const SongBookmark& bookmark) {
                return locationKey(bookmark) == key;
            });
            if (target == eligible.end()) {
                continue;
            }
            // Only the first match is located. An error here, or a refusal by accept(), ends the
            // plan and does not move on to an older entry.
            LibrarySelection selection = co_await library.locate(*target, stop);
            ensureCurrent(weak, stop);
            // The entry's id travels with the plan, so that recordStarted() can later move the
            // cursor to it and keep the entries ahead.
            co_return accept(std::move(selection), entry.id, navigation, context, exclusions, stop);
        }
        throwRejection(PlaybackCommandRejection::noHistory);
    }

    // Favourites made up of single songs are picked from here. As soon as ranges are present, the
    // library makes the random selection from the whole snapshot.
    if (context.scope == ListeningScope::favorites && context.favorites.ranges.isEmpty()) {
        const std::vector<SongBookmark> eligible =
            co_await library.eligibleBookmarks(context.favorites.tracks, context.boundary, exclusions, stop);
        ensureCurrent(weak, stop);
        if (eligible.empty()) {
            throwRejection(PlaybackCommandRejection::emptyScope);
        }
        std::vector<SongBookmark> candidates;
        // Eligible songs A, B and C with B playing leave A and C to choose from.
        std::copy_if(eligible.begin(), eligible.end(), std::back_inserter(candidates),
                     [&](const SongBookmark& bookmark) { return !isCurrentSong(context, bookmark.song.identity); });
        if (candidates.empty()) {
            // The only eligible favourite is playing: it is planned again.
            candidates = eligible;
        }
        // The returned index refers to candidates and not to eligible, which may be longer. The
        // two lambdas tell the chooser how to read the song and the collection from a bookmark.
        const std::optional<std::size_t> chosen = freshness.chooseIndex(
            candidates, context.randomStrategy, [](const SongBookmark& bookmark) { return bookmark.song.identity; },
            [](const SongBookmark& bookmark) { return bookmark.collection.id; }, random);
        if (!chosen) {
            throwRejection(PlaybackCommandRejection::emptyScope);
        }
        LibrarySelection selection = co_await library.locate(candidates.at(*chosen), stop);
        ensureCurrent(weak, stop);
        co_return accept(std::move(selection), std::nullopt, navigation, context, exclusions, stop);
    }

    std::optional<FavoriteSnapshot> favorites;
    if (context.scope == ListeningScope::favorites) {
        // A prepared selection is passed over in this scope, because usablePrepared() does not
        // test for favourites.
        favorites = context.favorites;
    } else if (preparedRandom && usablePrepared(*preparedRandom, context, exclusions)) {
        co_return accept(std::move(*preparedRandom), std::nullopt, navigation, context, exclusions, stop);
    }
    // The current song is handed over only as a wish to avoid it: accept() does not refuse it, so
    // a plan may lead to the same song again.
    LibrarySelection selection =
        co_await library.randomSelection(context.groups, currentSongID(context), context.boundary, exclusions,
                                         context.randomStrategy, freshness, favorites, stop);
    ensureCurrent(weak, stop);
    co_return accept(std::move(selection), std::nullopt, navigation, context, exclusions, stop);
}

} // namespace

QCoro::Task<PlaybackNavigationPlan> PlaybackNavigator::plan(PlaybackNavigation navigation,
                                                            PlaybackNavigationContext context,
                                                            std::optional<LibrarySelection> preparedRandom,
                                                            std::stop_token stop)
{
    thread_.check("PlaybackNavigator");
    // The coroutine is a free function that receives the state and never touches this, so the
    // navigator may be destroyed while it is suspended. The shared pointer turns into a weak one
    // at this call.
    return planning(state_, navigation, std::move(context), std::move(preparedRandom), std::move(stop));
}

} // namespace ferrotune
