// The listening session's side of a source or provider change.

#include <app/listening/ListeningSession.h>

#include <app/browsing/CatalogLoader.h>
#include <app/browsing/CatalogRefresh.h>
#include <app/browsing/CollectionPager.h>
#include <app/browsing/PlayerProjection.h>
#include <app/engine/Playback.h>
#include <app/listening/PlaybackCommandHandler.h>
#include <app/listening/SongPreview.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackRequestCoordinator.h>

namespace ferrotune {

void ListeningSession::resetForSourceChange()
{
    // Catalogue work: every running load is cancelled and every counter moves,
    // so an answer still on its way finds itself stale.
    loader_->cancelTasks();
    pager_->cancel();
    CollectionPager::clearFailureNote(env_.view);
    refresh_->cancel();
    links::call(links_.cancelNavigation, false);
    ++state_.rootSerial;
    ++state_.groupEpoch;
    ++state_.collectionEpoch;
    state_.isRandomizing = false;
    state_.isLoading = false;
    state_.isPaging = false;

    // Playback of the old catalogue.
    links::call(links_.invalidatePreparedMetadata);
    preview_->cancelPendingPlayback(false);
    requests_->cancel();
    state_.retryPlaybackRequest = nullptr;
    // The favourite button goes back to the song; the keyboard reads the
    // column from here, so it follows.
    state_.favoriteColumn = CatalogColumn::track;
    state_.playbackLock.clear();
    state_.playbackExclusions.clear();
    commands_->controller().navigator().reset();
    env_.playback.resetSource();
    state_.needsPlaybackRestoration = false;

    // The lists and the browsing flags.
    state_.groups.clear();
    state_.collections.clear();
    state_.songs.clear();
    state_.pages.clear();
    state_.pageCount = 1;
    state_.groupIndex = 0;
    state_.collectionIndex = 0;
    state_.songIndex = 0;
    state_.isVisibilityPreview = false;
    state_.previewing = false;
    state_.userSelectionRequested = false;

    // The reels and the header.
    PlayerWindowView& view = env_.view;
    view.cancelNamePresses();
    view.wheelScrollRouter().awaitNewBurst();
    for (WheelPicker* wheel : {view.groupWheel(), view.collectionWheel(), view.songWheel()}) {
        wheel->configure({}, -1, {}, {});
        wheel->setInputLocked(false);
        wheel->setRangeLocked(false);
    }
    view.setCollectionTitle(QString());
    view.setSongTitle(QString());
    view.showArtwork(std::nullopt);
    projection_->setRetry(nullptr);
    links::call(links_.updateExclusionStyles);
    projection_->updateControls();
}

bool ListeningSession::isBusy() const
{
    if (state_.isLoading || state_.isPaging || state_.isRandomizing || requests_->isPending() ||
        state_.grace.trackID) {
        return true;
    }
    const PlayerWindowView& view = env_.view;
    for (const WheelPicker* wheel : {view.groupWheel(), view.collectionWheel(), view.songWheel()}) {
        if (!wheel->isAtRest()) {
            return true;
        }
    }
    return false;
}

} // namespace ferrotune
