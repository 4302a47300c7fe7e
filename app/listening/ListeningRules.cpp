/*
 * Applies locks and exclusions to what may play and shows them on the reels. A toggle is checked
 * against the state of the player, applied to the lock or exclusion set, and followed by dropping
 * prepared work, redrawing marks and preparing anew. Both sets live in the shared browsing state,
 * and the lock is reconciled whenever the exclusions change here.
 */
#include <app/listening/ListeningRules.h>

#include <app/browsing/CatalogLoader.h>
#include <app/engine/Playback.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/service/LibraryService.h>

namespace ferrotune {
namespace {

// Orders the columns from widest to narrowest so that locks can be compared by depth. The final
// return covers values outside the enumeration.
int depthOf(CatalogColumn column)
{
    switch (column) {
    case CatalogColumn::group:
        return 0;
    case CatalogColumn::collection:
        return 1;
    case CatalogColumn::track:
        return 2;
    }
    return 0;
}

} // namespace

// Toggles act on the selected row, so they are refused while that row may still change: during
// loading, a random move or reel motion.
bool ListeningRules::acceptsToggle() const
{
    const auto& state = s_.state;
    return !state.isLoading && !state.isRandomizing && !s_.facts.anyWheelInMotion() &&
           s_.facts.selectedBookmark().has_value();
}

void ListeningRules::togglePlaybackLock(CatalogColumn column)
{
    if (!acceptsToggle()) {
        return;
    }
    links::call(s_.links.cancelPendingPlayback, false);
    // Read after the cancellation, which runs code of other features.
    const std::optional<SongBookmark> bookmark = s_.facts.selectedBookmark();
    if (!bookmark) {
        return;
    }
    auto& state = s_.state;
    // A copy is kept because a toggle can report success and still leave the lock as it was.
    // Without the comparison, such a toggle would cancel navigation and discard prepared metadata
    // for nothing.
    const PlaybackLock before = state.playbackLock;
    if (!state.playbackLock.toggle(column, *bookmark, state.playbackExclusions) ||
        state.playbackLock == before) {
        return;
    }
    lockChanged();
}

// Has no acceptsToggle check, so a lock can be released even while the reels move or nothing is
// selected.
void ListeningRules::unlockPlayback(CatalogColumn column)
{
    auto& state = s_.state;
    const PlaybackLock before = state.playbackLock;
    state.playbackLock.unlock(column);
    if (state.playbackLock == before) {
        return;
    }
    lockChanged();
}

// Old work is cancelled and discarded before new metadata is prepared; in the reverse order the
// fresh preparation would be thrown away.
void ListeningRules::lockChanged()
{
    links::call(s_.links.cancelNavigation, false);
    links::call(s_.links.invalidatePreparedMetadata);
    markRangeLock();
    links::call(s_.links.updateControls);
    links::call(s_.links.prepareMetadata);
    links::call(s_.links.prepareNearbyMetadata);
}

void ListeningRules::markRangeLock()
{
    const auto& depth = s_.state.playbackLock.column();
    const std::array<std::pair<WheelPicker*, CatalogColumn>, 3> wheels = {{{s_.view.groupWheel(), CatalogColumn::group},
                                                                           {s_.view.collectionWheel(), CatalogColumn::collection},
                                                                           {s_.view.songWheel(), CatalogColumn::track}}};
    for (const auto& [wheel, column] : wheels) {
        // A lock covers its own column and the wider ones. A collection lock has depth 1, so the
        // group (0) and collection (1) reels are marked and the song reel (2) is not. Without a
        // lock all three are cleared.
        wheel->setRangeLocked(depth.has_value() && depthOf(*depth) >= depthOf(column));
    }
}

void ListeningRules::togglePlaybackExclusion(CatalogColumn column)
{
    const std::optional<SongBookmark> bookmark = s_.facts.selectedBookmark();
    if (!acceptsToggle() || !bookmark) {
        return;
    }
    auto& state = s_.state;
    auto& view = s_.view;
    // A refused toggle changes no rule: the status is reset, the play control is redrawn and the
    // rest is skipped.
    if (!state.playbackExclusions.toggle(column, *bookmark)) {
        view.setStatusToolTip(std::nullopt);
        view.setStatusIsError(false);
        view.renderPlayControl();
        return;
    }
    if (s_.restartHiddenPageScan) {
        s_.restartHiddenPageScan();
    }
    // The catalogue resolves the exclusions first, so the lock is reconciled with the resolved set
    // and not with the raw toggle.
    state.playbackExclusions = s_.catalog.resolvedExclusions(state.playbackExclusions);
    state.playbackLock.reconcile(state.playbackExclusions);
    // While this is set, startNavigation answers an automatic move by pausing instead of choosing
    // a next song.
    state.previewing = true;
    state.userSelectionRequested = false;
    links::call(s_.links.cancelAutomaticSelection);
    state.retryPlaybackRequest = nullptr;
    s_.playback.cancelRestoredPreparation();
    links::call(s_.links.invalidatePreparedMetadata);
    markRangeLock();

    // Excluding what plays, what is queued or what is selected pauses.
    const auto& exclusions = state.playbackExclusions;
    const auto playing = s_.facts.playingBookmark();
    const auto& requested = s_.playback.context();
    const auto selected = s_.facts.selectedBookmark();
    // Each bookmark is optional, and a missing one gives no reason to pause. One excluded bookmark
    // among the three is enough.
    if ((playing && !exclusions.allows(*playing)) || (requested && !exclusions.allows(*requested)) ||
        (selected && !exclusions.allows(*selected))) {
        s_.playback.pauseTransport();
    }
    links::call(s_.links.updateHeader);
    links::call(s_.links.prepareMetadata);
    links::call(s_.links.prepareNearbyMetadata);
    if (!s_.selfCheckMode) {
        links::call(s_.links.updateNowPlaying);
    }
}

void ListeningRules::updateExclusionStyles()
{
    const auto& state = s_.state;
    // The reels may not match the state during a random move, so neither the marks nor the visible
    // selection are touched until a later call.
    if (state.isRandomizing) {
        return;
    }
    s_.view.groupWheel()->setExcludedIndices(CatalogLoader::excludedGroupIndices(state));
    s_.view.collectionWheel()->setExcludedIndices(CatalogLoader::excludedCollectionIndices(state));
    s_.view.songWheel()->setExcludedIndices(CatalogLoader::excludedSongIndices(state));
    // Runs after the three reels have received their excluded rows, so the selection is reconciled
    // against current marks.
    links::call(s_.links.reconcileVisibleCatalogSelection);
}

} // namespace ferrotune
