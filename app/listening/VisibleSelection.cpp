/*
 * Checks the committed group, collection and song from the outside in and corrects at most one of
 * them per call. A new group or collection goes out through a link and ends the pass, because the
 * rows below still belong to the old choice; those are checked on a later call. A new song needs
 * no load and is written to the state and the reel directly.
 */
#include <app/listening/VisibleSelection.h>

#include <app/browsing/CatalogLoader.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>

namespace ferrotune {

std::optional<std::int64_t> VisibleSelection::replacement(std::int64_t count, std::int64_t current,
                                                          const WheelIndexSet& excluded)
{
    if (count < 1) {
        return std::nullopt;
    }
    if (current >= 0 && current < count && !excluded.contains(current)) {
        return current;
    }
    // With 5 rows, current 3 and rows 3 and 4 excluded, the walk tries 3, 4 and then 5 % 5 = 0,
    // and returns 0. A current of -1 starts at 0.
    const std::int64_t start = std::max<std::int64_t>(current, 0);
    for (std::int64_t k = 0; k < count; ++k) {
        const std::int64_t index = (start + k) % count;
        if (!excluded.contains(index)) {
            return index;
        }
    }
    return std::nullopt;
}

void VisibleSelection::reconcileVisibleCatalogSelection()
{
    auto& state = s_.state;
    if (!state.hidesExcludedContent || state.isLoading || state.isRandomizing || s_.facts.anyWheelInMotion() ||
        !state.hasGroup()) {
        return;
    }
    const auto group =
        replacement(std::ssize(state.groups), state.groupIndex, CatalogLoader::excludedGroupIndices(state));
    if (group && *group != state.groupIndex) {
        move(Change::group);
        links::call(s_.links.chooseGroup, *group);
        return;
    }
    // Reached with an excluded group when no group is visible, as replacement then returned none;
    // the reels below are emptied.
    if (state.playbackExclusions.excludesGroup(state.groups[static_cast<std::size_t>(state.groupIndex)].id)) {
        empty(*s_.view.collectionWheel());
        empty(*s_.view.songWheel());
        return;
    }
    const auto collection = replacement(std::ssize(state.collections), state.collectionIndex,
                                        CatalogLoader::excludedCollectionIndices(state));
    // No loaded collection is visible, so more are asked for; a page with a visible one gives a
    // later call something to choose.
    if (!collection) {
        empty(*s_.view.songWheel());
        links::call(s_.links.requestMoreCollections, state.collectionIndex);
        return;
    }
    if (*collection != state.collectionIndex) {
        move(Change::collection);
        links::call(s_.links.chooseCollection, *collection);
        return;
    }
    const auto song =
        replacement(std::ssize(state.songs), state.songIndex, CatalogLoader::excludedSongIndices(state));
    if (song && *song != state.songIndex) {
        move(Change::song);
        state.songIndex = *song;
        s_.view.songWheel()->select(*song);
    }
}

void VisibleSelection::move(Change change)
{
    auto& state = s_.state;
    links::call(s_.links.cancelPendingPlayback, false);
    // A choice the user made keeps its flags, so the replacement row counts as the user's too.
    if (!state.userSelectionRequested) {
        // The header keeps following the playing song and nothing is armed
        // when the load lands.
        state.isVisibilityPreview = true;
        state.previewing = true;
    }
    if (change == Change::group) {
        empty(*s_.view.collectionWheel());
    }
    if (change != Change::song) {
        empty(*s_.view.songWheel());
    }
}

void VisibleSelection::empty(WheelPicker& wheel)
{
    wheel.configure({}, -1, {}, {});
}

} // namespace ferrotune
