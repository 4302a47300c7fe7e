/*
 * Takes a chosen song or queue to the engine, either by resuming audio that is already installed
 * or through a request that resolves the media first. The public entries end in the static
 * request(), which stores a retry action and hands ready() to the coordinator. The rules are
 * checked when a request is made and again when its media arrives, since they may change in
 * between. The callbacks hold the shared sources weakly and do nothing, or refuse, once this
 * object is gone.
 */
#include <app/listening/SelectionPlayback.h>

#include <app/engine/Playback.h>
#include <app/engine/PlaybackPreloader.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>

namespace ferrotune {

// What one request carries into its ready and retry actions.
struct SelectionPlayback::Request {
    // The provider at the time of the request. ready() and retry() compare it with the current
    // one, so that a song of one provider is never played under another.
    QString providerID;
    std::vector<Song> queue;
    std::int64_t index = 0;
    std::optional<SongBookmark> context;
    std::optional<QUuid> historyEntryID;
    std::optional<PlaybackNavigationContext> navigationContext;

    // Does no range check: requestPlayback tests the index before it builds a Request.
    const Song& song() const { return queue[static_cast<std::size_t>(index)]; }
};

namespace {

PlaybackCommandResult refused(PlaybackCommandRejection::Kind kind)
{
    return PlaybackCommandResult::unavailable(PlaybackCommandRejection(kind));
}

} // namespace

SelectionPlayback::SelectionPlayback(Sources sources) : s_(std::make_shared<Sources>(std::move(sources))) {}

SelectionPlayback::~SelectionPlayback() = default;

void SelectionPlayback::performSongSelection(std::int64_t index, bool allowResume,
                                             std::optional<QUuid> historyEntryID,
                                             std::optional<PlaybackNavigationContext> navigationContext)
{
    auto& state = s_->state;
    // Leaves before anything is changed, so a random pick in progress keeps its state and a row
    // that is not a song cannot become the index below.
    if (state.isRandomizing || !state.isSongRow(index)) {
        return;
    }
    if (s_->smokeMode) {
        const Song* old = s_->playback.track();
        links::call(s_->links.trace.selected, state.songs[static_cast<std::size_t>(index)].id(),
                    old ? std::optional<QString>(old->id()) : std::nullopt);
    }
    state.isVisibilityPreview = false;
    // Has to come before requestPlayback, so that it cancels the earlier request and not the one
    // made here.
    links::call(s_->links.cancelPendingPlayback, true);
    state.previewing = false;
    state.userSelectionRequested = false;
    state.songIndex = index;
    s_->view.songWheel()->select(index);
    requestPlayback(state.songs, index, s_->facts.bookmarkForSong(index), allowResume, historyEntryID,
                    std::move(navigationContext));
    links::call(s_->links.updateHeader);
}

void SelectionPlayback::requestPlayback(std::vector<Song> queue, std::int64_t index,
                                        std::optional<SongBookmark> context, bool allowResume,
                                        std::optional<QUuid> historyEntryID,
                                        std::optional<PlaybackNavigationContext> navigationContext)
{
    // Makes index safe for Request::song(). A queue of three accepts 0 to 2 and an empty queue
    // accepts nothing; the signed size lets a negative index compare correctly.
    if (!s_->catalog.isConfigured() || index < 0 || index >= std::ssize(queue)) {
        return;
    }
    request(s_, Request{s_->catalog.descriptor().id, std::move(queue), index, std::move(context), historyEntryID,
                        std::move(navigationContext)},
            allowResume);
}

void SelectionPlayback::request(const std::shared_ptr<Sources>& s, const Request& request, bool allowResume)
{
    // Comes before the retry action is stored, so an excluded song leaves the earlier action in
    // place.
    if (s->facts.isPlaybackExcluded(request.song(), request.context)) {
        if (s->reportUnavailable) {
            s->reportUnavailable(PlaybackCommandRejection(PlaybackCommandRejection::Kind::emptyScope));
        }
        return;
    }
    const std::weak_ptr<Sources> weak = s;
    // Stored for a resume as well as for a new request. The lambda copies the request, because the
    // caller's object may be a temporary.
    s->state.retryPlaybackRequest = [weak, request] { return retry(weak, request); };
    // A resume needs no media to be resolved. It is tried only when the caller allows it; retry()
    // does not, and so always makes a new request.
    if (allowResume && s->playback.canResumeInstalled(request.song().id())) {
        s->requests.cancel();
        // Cancelling the request may have changed what the engine holds.
        if (s->playback.canResumeInstalled(request.song().id())) {
            // The installed audio stays, but the queue, index and context around it become those
            // of this request, so a later next follows the new queue.
            s->playback.adoptResumedQueue(request.queue, request.index, request.context, request.historyEntryID);
            s->playback.resume();
        }
        return;
    }
    links::call(s->links.suspendSpeculativeMetadata);
    s->requests.request(
        request.queue, request.index,
        [weak, request](const std::vector<Song>&, std::int64_t, const ResolvedMedia& media) {
            ready(weak, request, media);
        },
        [weak] {
            // The failure stays shown with its retry; a song that ended
            // waiting for this one stops, so that play retries.
            if (const auto s = weak.lock()) {
                stopEndedPlaybackIfNothingComes(*s);
            }
        });
}

// Runs when the media is resolved, which can be long after the request. Under another provider the
// result is dropped without touching playback; under changed rules it is dropped too, but an ended
// song is then brought to a stop.
void SelectionPlayback::ready(const std::weak_ptr<Sources>& weak, const Request& request, const ResolvedMedia& media)
{
    const auto s = weak.lock();
    if (!s || !s->catalog.isConfigured() || s->catalog.descriptor().id != request.providerID) {
        return;
    }
    if ((request.navigationContext && s->navigationPolicyMatches &&
         !s->navigationPolicyMatches(*request.navigationContext)) ||
        s->facts.isPlaybackExcluded(request.song(), request.context)) {
        // Dropped without a word; a song that ended waiting for this one
        // stops.
        stopEndedPlaybackIfNothingComes(*s);
        return;
    }
    // Taken only after the checks above, so a dropped request does not use up the preloaded audio.
    auto prepared = s->preloader.take(request.song(), request.providerID, media);
    s->playback.play(request.queue, request.index, media, request.providerID, request.context,
                     request.historyEntryID, std::move(prepared));
    links::call(s->links.updateHeader);
}

void SelectionPlayback::stopEndedPlaybackIfNothingComes()
{
    stopEndedPlaybackIfNothingComes(*s_);
}

void SelectionPlayback::stopEndedPlaybackIfNothingComes(Sources& s)
{
    // Concerns only a song that has run out while playback is still wanted; one that is playing or
    // already paused is left alone.
    if (!s.playback.isEnded() || !s.playback.wantsPlayback()) {
        return;
    }
    // Each of these can still bring the next song, and pausing now would stop playback just before
    // it arrives. If a request fails while a navigation task is running, for example, the
    // transport is not paused yet.
    if (s.state.isRandomizing || s.facts.hasNavigationTask() || s.requests.isPending() || s.state.grace.trackID) {
        return;
    }
    s.playback.pauseTransport();
    links::call(s.links.updateControls);
}

// The request lives inside the stored action, and SelectionPlayback::request replaces that action.
// Callers therefore have to run a copy of it, or this reference would dangle halfway through.
PlaybackCommandResult SelectionPlayback::retry(const std::weak_ptr<Sources>& weak, const Request& request)
{
    const auto s = weak.lock();
    if (!s || !s->catalog.isConfigured() || s->catalog.descriptor().id != request.providerID) {
        return refused(PlaybackCommandRejection::Kind::noContent);
    }
    std::optional<Song> shown;
    if (const auto header = s->facts.headerBookmark()) {
        shown = header->song;
    } else if (const Song* requested = s->playback.track()) {
        shown = *requested;
    }
    // Retries only the song the user still sees, taken from the header or else from the engine. If
    // the request was for song A and the header now shows B, the retry is stale.
    if (!shown || !ListeningFacts::sameIdentity(shown->identity, request.song().identity)) {
        return refused(PlaybackCommandRejection::Kind::staleTrack);
    }
    // A request without a navigation context skips the policy test, and an unset
    // navigationPolicyMatches counts as a match.
    if ((request.navigationContext && s->navigationPolicyMatches &&
         !s->navigationPolicyMatches(*request.navigationContext)) ||
        s->facts.isPlaybackExcluded(request.song(), request.context)) {
        return refused(PlaybackCommandRejection::Kind::emptyScope);
    }
    // The request made here stores a fresh retry action of its own.
    SelectionPlayback::request(s, request, false);
    return PlaybackCommandResult::accepted();
}

// Decides what play means, from the most specific case to the least: the song the header follows,
// a failed request, the selected row, then whatever the engine holds. The order matters, because
// the first case that applies returns.
PlaybackCommandResult SelectionPlayback::performPlayCurrentSelection()
{
    auto& state = s_->state;
    auto& playback = s_->playback;
    links::call(s_->links.cancelNavigation, false);
    if (state.needsPlaybackRestoration) {
        // While loading, the restoration may still finish, so the refusal is busy, which shows no
        // error. Afterwards there is nothing to play.
        return refused(state.isLoading ? PlaybackCommandRejection::Kind::busy : PlaybackCommandRejection::Kind::noContent);
    }
    // Ends the preview and passes over the header case, so that play goes on to the selected row
    // instead of the song in the header.
    if (state.isVisibilityPreview) {
        state.isVisibilityPreview = false;
    } else if (const auto header = s_->facts.headerBookmark(); header && s_->facts.headerFollowsPlayback()) {
        if (!state.playbackExclusions.allows(*header)) {
            return refused(PlaybackCommandRejection::Kind::emptyScope);
        }
        // Uses the presented queue, not the one on the reels, so browsing elsewhere does not
        // change what play continues. Resuming is allowed, so installed audio need not be resolved
        // again.
        requestPlayback(playback.presentedQueue(), playback.presentedIndex(), header, true, std::nullopt,
                        std::nullopt);
        return PlaybackCommandResult::accepted();
    }
    if (const auto selected = s_->facts.selectedBookmark(); selected && !state.playbackExclusions.allows(*selected)) {
        return refused(PlaybackCommandRejection::Kind::emptyScope);
    }
    const Song* requested = playback.track();
    // Without a song row the engine's song would be the one to play, so its exclusion is tested
    // before a retry or a new request is tried.
    if (!state.hasSong() && requested && s_->facts.isPlaybackExcluded(*requested, playback.context())) {
        return refused(PlaybackCommandRejection::Kind::emptyScope);
    }
    if ((s_->requests.failure() || playback.failure()) && state.retryPlaybackRequest) {
        // Copied first: the retry replaces the stored action.
        const auto retryAction = state.retryPlaybackRequest;
        return retryAction();
    }
    if (state.hasSong()) {
        performSongSelection(state.songIndex, true, std::nullopt, std::nullopt);
        return PlaybackCommandResult::accepted();
    }
    // The last resort when no row is selected: the engine's own queue, index and context are
    // requested again.
    if (requested) {
        requestPlayback(playback.queue(), playback.index(), playback.context(), true, std::nullopt, std::nullopt);
        return PlaybackCommandResult::accepted();
    }
    return refused(PlaybackCommandRejection::Kind::noContent);
}

} // namespace ferrotune
