/*
 * Writes the state of the engine, the requests and the browsing onto the player window.
 * updatePlaybackState is the widest pass: it refreshes progress, lets the song reel follow the
 * engine, then redraws the header, or just the controls while something loads. updateHeader in
 * turn ends in updateControls and updatePlaybackProgress. Controls are compared with the state the
 * view last kept, so unchanged ones are not rendered again.
 */
#include <app/browsing/PlayerProjection.h>

#include <app/engine/Playback.h>
#include <app/texts/BrowsingTexts.h>
#include <app/texts/ShellTexts.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/library/Vocabulary.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>

namespace ferrotune {

void PlayerProjection::showStatus(const std::optional<QString>& text, bool error)
{
    s_.view.setStatusToolTip(text);
    s_.view.setStatusIsError(error);
    s_.view.renderPlayControl();
}

void PlayerProjection::showFailure(const std::exception_ptr& error)
{
    showStatus(userFacingDescription(error, s_.view.vocabulary()), true);
}

void PlayerProjection::showSourceConnectionStatus(const QString& text, bool error)
{
    // A header song keeps its titles; the connection text replaces them only when there is none.
    if (!s_.facts.headerBookmark()) {
        s_.view.setCollectionTitle(QString());
        s_.view.setSongTitle(text);
    }
    // Text without the error flag never reaches the tooltip: it clears the status left there
    // before.
    showStatus(error ? std::optional<QString>(text) : std::nullopt, error);
}

void PlayerProjection::setRetry(std::function<void()> retry)
{
    s_.view.onRetry = std::move(retry);
    s_.view.renderPlayControl();
}

void PlayerProjection::updateHeader()
{
    links::call(s_.links.updateExclusionStyles);
    const auto header = s_.facts.headerBookmark();
    // Returns before touching titles or cover, so a text placed by showSourceConnectionStatus
    // stays visible.
    if (!header) {
        updateControls();
        return;
    }
    s_.view.showArtwork(header->collection.artworkURL);
    s_.view.setCollectionTitle(header->collection.title);
    s_.view.setSongTitle(header->song.title);
    updateHeaderStatus(*header);
    updateControls();
    updatePlaybackProgress();
}

void PlayerProjection::updateHeaderStatus(const SongBookmark& header)
{
    const auto selected = s_.facts.selectedBookmark();
    // Checked before any failure: while the selection is excluded, neither an error nor a retry is
    // shown, even if the header's playing song has failed.
    if (selected && !s_.state.playbackExclusions.allows(*selected)) {
        s_.view.setStatusToolTip(std::nullopt);
        s_.view.setStatusIsError(false);
        s_.view.onRetry = nullptr;
        s_.view.renderPlayControl();
        return;
    }
    const PlayerLinks& links = s_.links;
    // The retry outlives this call inside the view. It captures the shared PlayerLinks object
    // rather than a local or this projection, so that object must live as long as the view can
    // call it.
    auto sendRetry = [&links] {
        if (links.sendPlaybackCommand) {
            links.sendPlaybackCommand(PlaybackCommand::retry());
        }
    };
    const auto requested = s_.requests.requestedIdentity();
    const Song* engineSong = s_.playback.track();
    // The request's failure goes before the engine's, and each counts only if it concerns the
    // header's song. A failure of some other song leaves the status empty.
    if (requested && *requested == header.song.identity && s_.requests.failure()) {
        s_.view.setStatusToolTip(texts::browsing::requestFailed());
        s_.view.setStatusIsError(true);
        s_.view.onRetry = sendRetry;
    } else if (engineSong && engineSong->identity.key() == header.song.identity.key() && s_.playback.failure()) {
        s_.view.setStatusToolTip(texts::browsing::engineFailed());
        s_.view.setStatusIsError(true);
        s_.view.onRetry = sendRetry;
    } else {
        s_.view.setStatusToolTip(std::nullopt);
        s_.view.setStatusIsError(false);
    }
    s_.view.renderPlayControl();
}

void PlayerProjection::updateControls()
{
    links::call(s_.links.reconcileWelcomeCatalog);
    if (!s_.selfCheckMode) {
        links::call(s_.links.updateNowPlaying);
    }
    const PlaybackCommandState commandState = s_.commandState();
    ControlsState next;
    next.playing = commandState.isPlaying;
    // Buffering needs the intent to play plus something still missing. If the engine wants
    // playback, has not failed and is not yet sounding, this is true; once it sounds and no
    // request, random pick or navigation runs, it is false.
    next.buffering = next.playing &&
                     ((s_.playback.wantsPlayback() && !s_.playback.failure() && !s_.playback.isActuallyPlaying()) ||
                      s_.requests.isPending() || s_.state.isRandomizing || s_.facts.hasNavigationTask());
    next.hasTracks = s_.facts.headerBookmark().has_value();
    next.canPlay =
        PlaybackCommandAvailability(commandState).result(PlaybackCommand::togglePlayPause()).isAccepted();
    // Says only that nothing loads or is busy, not that something has failed.
    next.canRetry = !s_.state.isLoading && !commandState.isBusy;
    next.scope = s_.state.scope;
    const std::optional<FavoriteTarget> target =
        s_.links.favoriteTarget ? s_.links.favoriteTarget() : std::optional<FavoriteTarget>();
    next.favorite = target && target->isFavorite;

    const auto& previous = s_.view.controlsState();
    // The first pass has nothing to compare with and renders every control. Later passes store the
    // new state before rendering and redraw the favourite and scope buttons only if their own
    // inputs changed.
    if (!previous) {
        s_.view.setControlsState(next);
        s_.view.renderPlayControl();
        renderFavoriteButton(next);
        renderScopeButton(next.scope);
        s_.view.applyControlTints();
    } else if (*previous != next) {
        const bool scopeChanged = previous->scope != next.scope;
        // hasTracks belongs here because renderFavoriteButton also sets the enabled state from it.
        const bool favoriteChanged = previous->favorite != next.favorite || previous->hasTracks != next.hasTracks;
        s_.view.setControlsState(next);
        s_.view.renderPlayControl();
        if (favoriteChanged) {
            renderFavoriteButton(next);
        }
        if (scopeChanged) {
            renderScopeButton(next.scope);
        }
        s_.view.applyControlTints();
    }
    const QString description = target ? favoriteTargetDescription(*target) : QString();
    // Compared apart from ControlsState, which holds no target name: going from one favourite song
    // to another changes the label while every flag stays equal.
    if (description != s_.view.favoriteTargetDescription()) {
        s_.view.setFavoriteTargetDescription(description);
        s_.view.refreshFavoriteLabel();
    }
    // Must follow renderFavoriteButton, which enables by hasTracks; the presence of a target has
    // the last word.
    s_.view.favoriteButton()->setEnabled(target.has_value());
}

void PlayerProjection::renderFavoriteButton(const ControlsState& controls)
{
    auto& view = s_.view;
    SymbolButton* button = view.favoriteButton();
    button->setEnabled(controls.hasTracks);
    button->setSymbol(view.symbol(controls.favorite ? QStringLiteral("heart.fill") : QStringLiteral("heart"), 11));
    view.refreshFavoriteLabel();
}

// Groups and collections are prefixed with the active provider's own column names, songs with a
// fixed text. The track case leaves the switch for the final return, which also covers a value
// outside the enum.
QString PlayerProjection::favoriteTargetDescription(const FavoriteTarget& target) const
{
    const BrowseColumns columns = s_.catalog.descriptor().columns;
    switch (target.column) {
    case CatalogColumn::group:
        return columns.group + texts::browsing::targetSeparator() + target.bookmark.group.title;
    case CatalogColumn::collection:
        return columns.collection + texts::browsing::targetSeparator() + target.bookmark.collection.title;
    case CatalogColumn::track:
        break;
    }
    return texts::browsing::songTargetPrefix() + target.bookmark.song.title;
}

void PlayerProjection::renderScopeButton(ListeningScope scope)
{
    auto& view = s_.view;
    view.setScopeRenderCount(view.scopeRenderCount() + 1);
    SymbolButton* button = view.scopeButton();
    button->setSymbol(
        view.symbol(scope == ListeningScope::favorites ? QStringLiteral("heart.text.square") : QStringLiteral("list.bullet"),
                    11));
    const QString label = texts::browsing::scopePrefix() + title(scope, view.vocabulary());
    button->setLabel(label);
    button->setEnabled(true);
}

void PlayerProjection::updatePlaybackProgress()
{
    const auto& playback = s_.playback;
    // One copy serves both the seek check and the view, so the two agree on the same moment.
    const PlaybackTimeline timeline = playback.timeline();
    std::optional<QString> trackID;
    // The installed song names the progress; the requested one stands in only while nothing is
    // installed.
    if (playback.installedSong()) {
        trackID = playback.installedSong()->identity.key();
    } else if (const Song* song = playback.track()) {
        trackID = song->identity.key();
    }
    bool seekable = false;
    // Mirrors the canSeek conditions in ListeningFacts::playbackCommandState; change both
    // together, or the progress bar and the seek command will disagree.
    if (s_.facts.canScrubPlayback() && !playback.failure() && !playback.hasPendingItem() &&
        !playback.needsResumeSeek()) {
        seekable = playback.isCurrentItemReady() && timeline.canSeek();
    }
    s_.view.progressView()->update(timeline, trackID, seekable && trackID.has_value(), playback.isSeeking());
    links::call(s_.links.prepareNextAudioIfNeeded);
}

void PlayerProjection::updatePlaybackState()
{
    if (!s_.selfCheckMode) {
        links::call(s_.links.updateNowPlaying);
    }
    updatePlaybackProgress();
    if (const Song* playing = s_.playback.track()) {
        if (s_.setStatusItemToolTip) {
            s_.setStatusItemToolTip(s_.playback.failure() ? texts::browsing::statusItemFailure()
                                                          : texts::shell::productName());
        }
        // Runs before updateHeader below, so the header already reads the row chosen here.
        followPlayingSong(*playing);
    }
    // While a load or random pick runs, the titles, cover and status stay as they are and only the
    // controls change.
    if (s_.state.isLoading || s_.state.isRandomizing) {
        updateControls();
    } else {
        updateHeader();
    }
}

void PlayerProjection::followPlayingSong(const Song& playing)
{
    auto& state = s_.state;
    // A failed request keeps its song on the reels, and so in the header
    // with its failure and retry, whatever the engine then does.
    if (state.previewing || state.isLoading || state.isRandomizing || s_.requests.isPending() ||
        s_.requests.failure()) {
        return;
    }
    const auto& context = s_.playback.installedContext() ? s_.playback.installedContext() : s_.playback.context();
    // Follows only inside the collection the song was started from. With no collection selected,
    // that means the engine must have no context either.
    const bool sameCollection = state.hasCollection()
                                    ? context && context->collection.id ==
                                                     state.collections[static_cast<std::size_t>(state.collectionIndex)].id
                                    : !context.has_value();
    // A reel in motion is left alone, so following never pulls it from under the user.
    if (!sameCollection || ListeningFacts::isInMotion(*s_.view.songWheel())) {
        return;
    }
    // Takes the first row with the playing key: among keys a, b, c with c playing, songIndex
    // becomes 2 and the reel selects row 2. A song not in the list moves nothing.
    for (std::size_t i = 0; i < state.songs.size(); ++i) {
        if (state.songs[i].identity.key() == playing.identity.key()) {
            state.songIndex = static_cast<std::int64_t>(i);
            s_.view.songWheel()->select(state.songIndex);
            return;
        }
    }
}

} // namespace ferrotune
