/*
 * Carries a resting song row from the reel to a select command. The row is first written to the
 * shared browsing state and the header, then a grace is armed for its song; a repeating tick
 * checks the state afresh, draws the ring and sends the command once the grace is ready. Arming
 * starts by cancelling, and the tick cancels through the same method, so the timer, grace and ring
 * change together. Touching a reel or pausing also withdraws the pending request and navigation
 * before asking whether an ended song should stop.
 */
#include <app/listening/SongPreview.h>

#include <app/engine/Playback.h>
#include <app/engine/PlaybackPreloader.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>

namespace ferrotune {

SongPreview::SongPreview(Sources sources) : s_(std::move(sources)), timer_(s_.scheduler) {}

void SongPreview::previewSong(std::int64_t index)
{
    auto& state = s_.state;
    if (state.isRandomizing || !state.isSongRow(index)) {
        return;
    }
    if (s_.smokeMode) {
        links::call(s_.links.trace.previewed, index, state.songs[static_cast<std::size_t>(index)].id());
    }
    state.isVisibilityPreview = false;
    state.songIndex = index;
    s_.view.songWheel()->select(index);
    state.previewing = true;
    // Must be set before the grace is armed below: armPendingPlayback refuses a song the user did
    // not ask for.
    state.userSelectionRequested = true;
    links::call(s_.links.updateHeader);
    armPendingPlayback();
}

void SongPreview::beginBrowsing()
{
    auto& state = s_.state;
    links::call(s_.links.suspendSpeculativeMetadata);
    state.isVisibilityPreview = false;
    state.needsPlaybackRestoration = false;
    if (s_.smokeMode) {
        const std::optional<QString> collection =
            state.hasCollection() ? std::optional<QString>(state.collections[static_cast<std::size_t>(state.collectionIndex)].id)
                                  : std::nullopt;
        links::call(s_.links.trace.browsed, state.groupIndex, collection, state.songIndex);
    }
    // Everything on its way to the engine is withdrawn before stopEndedPlaybackIfNothingComes is
    // called further down; a request still pending then could keep the ended song waiting.
    cancelPendingPlayback(false);
    s_.requests.cancel();
    state.retryPlaybackRequest = nullptr;
    links::call(s_.links.cancelNavigation, false);
    if (s_.stopLoads) {
        s_.stopLoads();
    }
    state.previewing = true;
    state.userSelectionRequested = true;
    // Whatever the reels come to rest on is the user's choice: a song that
    // ended waiting for the request cancelled here stops now (the reels,
    // previewing, stay where the user moves them), and plays again only
    // through a grace of its own.
    links::call(s_.links.stopEndedPlaybackIfNothingComes);
    s_.playback.cancelRestoredPreparation();
    links::call(s_.links.updatePlaybackProgress);
}

void SongPreview::armPendingPlayback()
{
    auto& state = s_.state;
    // Cancels before the checks, so a refused call also ends an earlier grace instead of leaving
    // it counting.
    cancelPendingPlayback(false);
    if (!state.userSelectionRequested || state.isLoading || state.isRandomizing || s_.facts.anyWheelInMotion() ||
        !state.hasSong()) {
        return;
    }
    const Song song = state.songs[static_cast<std::size_t>(state.songIndex)];
    if (const auto selected = s_.facts.selectedBookmark(); selected && !state.playbackExclusions.allows(*selected)) {
        return;
    }
    const Song* requested = s_.playback.track();
    // The engine already holds this song, wants to play and has not failed, so there is nothing to
    // select and the preview ends. A song that failed goes on to a new grace.
    if (requested && requested->id() == song.id() && s_.playback.wantsPlayback() && !s_.playback.failure()) {
        state.previewing = false;
        state.userSelectionRequested = false;
        return;
    }
    // The self-checks measure the grace from a clock read of their own,
    // taken just before arming, so that a grace armed short shows.
    graceStartedForTest_ = s_.clock.uptime();
    const double deadline = state.grace.arm(song.id(), s_.clock.uptime());
    if (!s_.playback.restoredIdentity() && !s_.playback.canResumeInstalled(song.id())) {
        s_.preloader.prepare(song, s_.catalog.descriptor().id);
    }
    if (s_.smokeMode) {
        links::call(s_.links.trace.armed, song.id(), deadline);
    }
    drawRing(false, 0);
    // At 30 ticks a second the 2-second grace lasts about 60 ticks. Sending the command does not
    // stop the timer here; cancelPendingPlayback does.
    timer_.startRepeating(tickInterval, [this] { pendingPlaybackTick(); });
}

void SongPreview::pendingPlaybackTick()
{
    auto& state = s_.state;
    const double now = s_.clock.uptime();
    // Compares song ids rather than rows, so a reel filled with other songs ends the grace even if
    // the row number is unchanged.
    const bool sameSong = state.hasSong() && state.grace.trackID &&
                          *state.grace.trackID == state.songs[static_cast<std::size_t>(state.songIndex)].id();
    if (!sameSong || state.isLoading || state.isRandomizing) {
        cancelPendingPlayback(false);
        return;
    }
    if (const auto selected = s_.facts.selectedBookmark(); selected && !state.playbackExclusions.allows(*selected)) {
        cancelPendingPlayback(false);
        return;
    }
    if (s_.facts.anyWheelInMotion()) {
        cancelPendingPlayback(false);
        return;
    }
    drawRing(!state.grace.deadline.has_value(), state.grace.progress(now).value_or(0));
    const QString songID = state.songs[static_cast<std::size_t>(state.songIndex)].id();
    if (!state.grace.isReady(songID, now)) {
        return;
    }
    // A refused select leaves the grace armed: the next tick sends it again.
    if (s_.links.sendPlaybackCommand) {
        // The row was matched to the armed song earlier in this same tick, so the index still
        // names that song.
        s_.links.sendPlaybackCommand(PlaybackCommand::select(state.songIndex, true));
    }
}

void SongPreview::cancelPendingPlayback(bool preservingPreparedAudio)
{
    if (!preservingPreparedAudio) {
        if (s_.links.invalidateAudioPreparation) {
            s_.links.invalidateAudioPreparation();
        } else {
            s_.preloader.cancel();
        }
    }
    // Either sign of a grace is enough to clear up; with neither, the ring is left as it is, so a
    // second call does not redraw it.
    if (timer_.isActive() || s_.state.grace.trackID) {
        timer_.stop();
        s_.state.grace.cancel();
        drawRing(true, 0);
    }
}

void SongPreview::cancelAutomaticSelection()
{
    auto& state = s_.state;
    if (s_.smokeMode) {
        links::call(s_.links.trace.pauseCancelled, state.grace.trackID, state.isRandomizing);
    }
    cancelPendingPlayback(false);
    s_.requests.cancel();
    // Keeps a later armPendingPlayback from starting a grace until a choice of the user is flagged
    // again.
    state.userSelectionRequested = false;
    links::call(s_.links.cancelNavigation, false);
    links::call(s_.links.stopEndedPlaybackIfNothingComes);
}

void SongPreview::drawRing(bool hidden, double strokeEnd)
{
    SymbolButton* ring = s_.view.countdownRing();
    ring->setRingHidden(hidden);
    ring->setRingStrokeEnd(strokeEnd);
}

} // namespace ferrotune
