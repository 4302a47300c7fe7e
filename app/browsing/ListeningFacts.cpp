/*
 * Answers what is selected, what is playing and which of the two the header shows by reading the
 * browsing state, the engine and the request coordinator, changing none of them. Three bookmarks
 * carry the logic: the selection's, the engine's, and the header's, which picks between them.
 * Seeking is then judged against the header's bookmark. navigationContext gathers the listening
 * rules, and playbackCommandState combines them with all the rest into one value.
 */
#include <app/browsing/ListeningFacts.h>

#include <app/engine/Playback.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackNavigator.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>

namespace ferrotune {

bool ListeningFacts::sameIdentity(const MediaIdentity& a, const MediaIdentity& b)
{
    return a.platformID() == b.platformID() && a.itemID() == b.itemID() && a.key() == b.key();
}

// Searches the loaded pages by collection ID. A collection on none of them yields 1, so an answer
// of 1 does not prove that page 1 holds it.
std::int64_t BrowsingState::pageOf(const QString& collectionID) const
{
    for (const auto& [number, page] : pages) {
        for (const auto& item : page.items) {
            if (item.id == collectionID) {
                return number;
            }
        }
    }
    return 1;
}

std::optional<SongBookmark> ListeningFacts::selectedBookmark() const
{
    return bookmarkForSong(s_.state.songIndex);
}

std::optional<SongBookmark> ListeningFacts::bookmarkForSong(std::int64_t index) const
{
    const auto& state = s_.state;
    // These checks must come before the casts below: an index of -1 turned into std::size_t would
    // read far outside the vector.
    if (!state.hasGroup() || !state.hasCollection() || !state.isSongRow(index)) {
        return std::nullopt;
    }
    const auto& collection = state.collections[static_cast<std::size_t>(state.collectionIndex)];
    return SongBookmark(state.songs[static_cast<std::size_t>(index)],
                        state.groups[static_cast<std::size_t>(state.groupIndex)], collection,
                        state.pageOf(collection.id), s_.catalog.descriptor().id);
}

std::optional<SongBookmark> ListeningFacts::playingBookmark() const
{
    // The installed context wins even when the requested one names another song.
    return s_.playback.installedContext() ? s_.playback.installedContext() : s_.playback.context();
}

bool ListeningFacts::headerFollowsPlayback() const
{
    const auto playing = playingBookmark();
    // A song of another provider cannot take over the header while this catalogue has a selection
    // to show.
    if (!playing || playing->providerID != s_.catalog.descriptor().id) {
        return false;
    }
    if (s_.state.isVisibilityPreview) {
        return true;
    }
    const auto selected = selectedBookmark();
    // Without a selection this answers false, yet headerBookmark still ends at the playing song
    // through its last fallback.
    return selected && !s_.state.playbackExclusions.allows(*selected);
}

std::optional<SongBookmark> ListeningFacts::headerBookmark() const
{
    if (headerFollowsPlayback()) {
        return playingBookmark();
    }
    if (auto selected = selectedBookmark()) {
        return selected;
    }
    return playingBookmark();
}

bool ListeningFacts::isPlaybackExcluded(const Song& song, const std::optional<SongBookmark>& context) const
{
    if (!context) {
        return !s_.state.playbackExclusions.isEmpty();
    }
    // A context for a different song says nothing about this one, so the exclusions are not even
    // asked.
    if (!sameIdentity(context->song.identity, song.identity)) {
        return true;
    }
    return context->providerID != s_.catalog.descriptor().id || !s_.state.playbackExclusions.allows(*context);
}

const Song* ListeningFacts::requestedSong() const
{
    return s_.playback.track();
}

bool ListeningFacts::isInMotion(const WheelPicker& wheel)
{
    // A pending settle timer counts as motion, so a reel that has stopped spinning may still be
    // moving here.
    return wheel.hasSettleTimer() || wheel.hasMotionTimer() || wheel.gestureActive() || wheel.isSpinning();
}

bool ListeningFacts::anyWheelInMotion() const
{
    return isInMotion(*s_.view.groupWheel()) || isInMotion(*s_.view.collectionWheel()) ||
           isInMotion(*s_.view.songWheel());
}

bool ListeningFacts::hasNavigationTask() const
{
    return s_.links.hasNavigationTask && s_.links.hasNavigationTask();
}

bool ListeningFacts::hasPlaybackIntent() const
{
    const auto& playback = s_.playback;
    // An engine failure cancels only the engine's own wish to play: with a failure and a pending
    // request the answer is still true.
    return (playback.wantsPlayback() && !playback.failure()) || s_.requests.isPending() || s_.state.isRandomizing ||
           hasNavigationTask();
}

bool ListeningFacts::canScrubPlayback() const
{
    if (s_.state.isLoading || s_.state.isRandomizing || s_.requests.isPending() || s_.state.grace.trackID ||
        anyWheelInMotion()) {
        return false;
    }
    const auto header = headerBookmark();
    const auto& installed = s_.playback.installedTrackID();
    if (!header || !installed) {
        // Reached when at least one side is missing. Both missing counts as agreement and gives
        // true; a header without an installed song, or the reverse, gives false.
        return !header && !installed;
    }
    return header->song.identity.key() == *installed;
}

PlaybackNavigationContext ListeningFacts::navigationContext() const
{
    PlaybackNavigationContext context;
    context.providerID = s_.catalog.descriptor().id;
    context.groups = s_.state.groups;
    context.current = playingBookmark();
    context.scope = s_.state.scope;
    context.boundary = s_.state.playbackLock;
    context.exclusions = s_.state.playbackExclusions;
    if (s_.links.activeFavoriteSnapshot) {
        context.favorites = s_.links.activeFavoriteSnapshot();
    }
    context.randomStrategy = s_.state.randomStrategy;
    return context;
}

PlaybackCommandState ListeningFacts::playbackCommandState(const PlaybackNavigator& navigator) const
{
    const auto& state = s_.state;
    const auto& playback = s_.playback;
    const bool configured = s_.catalog.isConfigured();
    const auto context = navigationContext();

    PlaybackCommandState result;
    result.hasSelection = configured && state.hasSong();
    result.hasTrack = configured && playback.track() != nullptr && !state.needsPlaybackRestoration;
    result.isPlaying = hasPlaybackIntent();
    if (state.isLoading || state.isRandomizing || hasNavigationTask() || s_.requests.isPending() ||
        playback.hasPendingItem()) {
        result.isBusy = true;
    } else {
        // A waiting resume seek keeps the player busy only until a failure; after one it no longer
        // does.
        result.isBusy = !playback.failure() && playback.needsResumeSeek();
    }
    if (state.scope == ListeningScope::favorites) {
        // The cached answer may be unknown. Then the favourites decide: with three favourites and
        // no cached answer, the scope is not reported empty.
        const auto candidates =
            s_.catalog.hasFavoriteCandidatesIfCached(context.favorites, context.boundary, context.exclusions);
        result.emptyScope = candidates ? !*candidates : context.favorites.isEmpty();
    }
    // During a preview the header follows playback, so the selection is judged directly. Otherwise
    // the header's song is: if selected song A is excluded while allowed song B plays, B is judged
    // and selectionExcluded stays false.
    std::optional<SongBookmark> judged = state.isVisibilityPreview ? selectedBookmark() : headerBookmark();
    if (!judged) {
        judged = playback.context();
    }
    result.selectionExcluded = judged && !state.playbackExclusions.allows(*judged);
    result.hasHistory = !navigator.previousEntries(context).empty();
    result.canRetry = state.retryPlaybackRequest && (s_.requests.failure() || playback.failure());
    // The header must show the installed song and the engine must be ready as well;
    // canScrubPlayback alone does not look at the engine's failure or pending item.
    result.canSeek = canScrubPlayback() && !playback.failure() && !playback.hasPendingItem() &&
                     !playback.needsResumeSeek() && playback.isCurrentItemReady() && playback.timeline().canSeek();
    if (playback.installedSong()) {
        result.identity = playback.installedSong()->identity;
    }
    return result;
}

} // namespace ferrotune
