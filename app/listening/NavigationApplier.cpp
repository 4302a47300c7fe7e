/*
 * Turns a located selection into the current one, either directly or at the end of a chain of reel
 * rolls. applySelection checks the selection, stops competing work and captures a Move; the steps
 * pass that same Move along until finish calls install and starts the song. The browsing state
 * keeps its old group, lists and rows until install, so the steps before it compare with and roll
 * from the old position. For an animated move the caller must already have set isRandomizing and
 * randomSerial, because the steps stop as soon as either no longer matches.
 */
#include <app/listening/NavigationApplier.h>

#include <app/browsing/CatalogLoader.h>
#include <app/engine/Playback.h>
#include <app/listening/SelectionPlayback.h>
#include <app/texts/ListeningTexts.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/library/LibraryStorage.h>
#include <core/service/LibraryService.h>
#include <platform/preferences/PreferencesStore.h>

namespace ferrotune {

// What one call of applySelection captured for its spin steps.
struct NavigationApplier::Move {
    // Its rows must have passed rowsFit before collection() is used, which indexes without a check
    // of its own.
    LibrarySelection selection;
    std::optional<QUuid> historyEntryID;
    std::optional<PlaybackNavigationContext> navigationContext;
    PlaybackTransitionTiming timing{0};
    bool animated = false;
    std::int64_t groupIndex = 0;
    // The randomSerial at capture time; moveIsCurrent compares it to tell this move from a later
    // one.
    std::uint64_t serial = 0;
    // True when group and collection both stay, so that only the song reel has to turn.
    bool sameCollection = false;
    // Titles and marks are computed once at capture, so the later steps need not work them out
    // again while the reels turn.
    QStringList collectionTitles;
    QStringList songTitles;
    WheelIndexSet groupFavorites;
    WheelIndexSet groupExcluded;
    WheelIndexSet collectionFavorites;
    WheelIndexSet collectionExcluded;
    WheelIndexSet songFavorites;
    WheelIndexSet songExcluded;

    const CatalogCollection& collection() const
    {
        return selection.page.items[static_cast<std::size_t>(selection.collectionIndex)];
    }
};

namespace {

// Gives the position of the first group with this id, or nothing when the current group list does
// not hold it, as can happen when the list changed after the selection was made.
std::optional<std::int64_t> groupIndexOf(const BrowsingState& state, const QString& groupID)
{
    for (std::size_t i = 0; i < state.groups.size(); ++i) {
        if (state.groups[i].id == groupID) {
            return static_cast<std::int64_t>(i);
        }
    }
    return std::nullopt;
}

// Guards the later unchecked indexing. An empty list fails too, since row 0 is not below size 0;
// std::ssize keeps the comparison signed, so a negative row is not turned into a huge one.
bool rowsFit(const LibrarySelection& selection)
{
    return selection.collectionIndex >= 0 && selection.collectionIndex < std::ssize(selection.page.items) &&
           selection.songIndex >= 0 && selection.songIndex < std::ssize(selection.songs);
}

// The index links are optional: an unset function yields an empty set, so the reel simply shows no
// marks.
template <typename Function, typename... Arguments>
WheelIndexSet indicesOrNone(const Function& function, Arguments&&... arguments)
{
    return function ? function(std::forward<Arguments>(arguments)...) : WheelIndexSet{};
}

// Keeps the order of the items, so that row i on a reel is item i of the list and the index sets
// fit both.
QStringList titlesOf(const auto& items)
{
    QStringList titles;
    for (const auto& item : items) {
        titles.append(item.title);
    }
    return titles;
}

} // namespace

// The sources are shared so that reel callbacks can hold them weakly. What they refer to must
// outlive this object.
NavigationApplier::NavigationApplier(Sources sources) : s_(std::make_shared<Sources>(std::move(sources))) {}

// Releases the lasting owner of the sources; callbacks still waiting in the reels or in the retry
// handler then fail to lock and do nothing.
NavigationApplier::~NavigationApplier() = default;

void NavigationApplier::applySelection(const LibrarySelection& selection, bool animated,
                                       std::optional<QUuid> historyEntryID,
                                       std::optional<PlaybackNavigationContext> navigationContext,
                                       const PlaybackTransitionTiming& timing)
{
    auto& s = *s_;
    auto& state = s.state;
    // Looked up by id rather than taken from the selection, because the row depends on the group
    // list as it is now.
    const auto groupIndex = groupIndexOf(state, selection.group.id);
    // All checks come before the first change, so a refused selection leaves the running loads and
    // epochs to the failure path alone. The lock and the exclusions are asked again here, as they
    // may have changed since the selection was found.
    if (!s.catalog.isConfigured() || selection.providerID != s.catalog.descriptor().id ||
        !state.playbackLock.allows(selection) || !state.playbackExclusions.allows(selection) || !groupIndex ||
        !rowsFit(selection)) {
        fail(s_);
        return;
    }
    links::call(s.links.cancelPendingPlayback, true);
    if (s.cancelLoads) {
        s.cancelLoads();
    }
    // Only when nothing is wanted and no item is loaded; an output already in use is left alone.
    if (!s.playback.wantsPlayback() && !s.playback.player().currentItem()) {
        s.playback.prepareOutputForCommittedSelection();
    }
    // Started before the reels turn, so that the time of the spin also serves to get the audio
    // ready.
    if (s.prepareAudio) {
        s.prepareAudio(selection);
    }
    // A load that noted either epoch before this point no longer holds the current number. The
    // flags are cleared here as well, since the cancelled loads are not waited for.
    ++state.groupEpoch;
    ++state.collectionEpoch;
    state.isLoading = false;
    state.isPaging = false;

    // Must come before any change to the group or collection rows, because describe compares the
    // selection with the old ones to set sameCollection.
    const std::shared_ptr<const Move> captured =
        describe(selection, *groupIndex, animated, historyEntryID, std::move(navigationContext), timing);
    const Move* move = captured.get();
    const std::weak_ptr<Sources> weak = s_;
    auto& view = s.view;
    // Without animation the reels jump to the target rows and finish runs within this call, so the
    // model is installed, or the failure shown, before applySelection returns.
    if (!animated) {
        view.groupWheel()->configure(titlesOf(state.groups), *groupIndex, move->groupFavorites, move->groupExcluded);
        view.collectionWheel()->configure(move->collectionTitles, selection.collectionIndex,
                                          move->collectionFavorites, move->collectionExcluded);
        view.songWheel()->configure(move->songTitles, selection.songIndex, move->songFavorites, move->songExcluded);
        finish(weak, captured);
        return;
    }
    // Compares with the group still current; install has not run yet.
    const bool groupMoves = *groupIndex != state.groupIndex;
    // One reel after the other, each roll starting the next step from its callback. Going from
    // group 2 to group 5 rolls group, collection and song in turn; staying in the same collection
    // goes straight through collectionStep to the song reel.
    if (!timing.overlapColumns) {
        if (groupMoves) {
            view.groupWheel()->rollSelection(*groupIndex, timing.group, 0,
                                             [weak, captured] { collectionStep(weak, captured); });
        } else {
            collectionStep(weak, captured);
        }
        return;
    }
    // With overlapping columns the group and collection rolls get no callback: the song step alone
    // leads to finish, so the move is not finished twice.
    if (groupMoves) {
        view.groupWheel()->rollSelection(*groupIndex, timing.group, 0, nullptr);
    }
    if (!captured->sameCollection) {
        prepareCollectionWheel(s, *captured);
        view.collectionWheel()->rollSelection(selection.collectionIndex, timing.collection, 0, nullptr);
    }
    songStep(weak, captured);
}

std::shared_ptr<const NavigationApplier::Move>
NavigationApplier::describe(const LibrarySelection& selection, std::int64_t groupIndex, bool animated,
                            std::optional<QUuid> historyEntryID,
                            std::optional<PlaybackNavigationContext> navigationContext,
                            const PlaybackTransitionTiming& timing) const
{
    const auto& s = *s_;
    const auto& state = s.state;
    const auto& exclusions = state.playbackExclusions;
    auto move = std::make_shared<Move>();
    move->selection = selection;
    move->historyEntryID = historyEntryID;
    move->navigationContext = std::move(navigationContext);
    move->animated = animated;
    move->timing = timing;
    move->groupIndex = groupIndex;
    move->serial = state.randomSerial;
    // The group has to match as well as the collection id: the same collection reached through
    // another group counts as a change. hasCollection is asked before the current row is used as
    // an index.
    move->sameCollection = groupIndex == state.groupIndex && state.hasCollection() &&
                           state.collections[static_cast<std::size_t>(state.collectionIndex)].id ==
                               move->collection().id;
    move->collectionTitles = titlesOf(selection.page.items);
    move->songTitles = titlesOf(selection.songs);
    move->groupFavorites = indicesOrNone(s.links.favoriteGroupIndices);
    move->groupExcluded = CatalogLoader::excludedGroupIndices(state);
    move->collectionFavorites = indicesOrNone(s.links.favoriteCollectionIndices, selection.page.items);
    // Exclusions are tested against the items of the selection, not the state's lists, which still
    // belong to the old collection page.
    for (std::size_t i = 0; i < selection.page.items.size(); ++i) {
        if (exclusions.excludesCollection(selection.page.items[i].id)) {
            move->collectionExcluded.insert(static_cast<std::int64_t>(i));
        }
    }
    move->songFavorites = indicesOrNone(s.links.favoriteSongIndices, selection.songs);
    for (std::size_t i = 0; i < selection.songs.size(); ++i) {
        // A song is tested together with its collection, so the target collection's id is passed,
        // not that of the current one.
        if (exclusions.excludesTrack(selection.songs[i].identity, move->collection().id)) {
            move->songExcluded.insert(static_cast<std::int64_t>(i));
        }
    }
    return move;
}

// Both parts are needed. A move captured at serial 7 stops once the state holds 8, and install
// clears isRandomizing, which stops late callbacks of a move that has already finished under the
// same serial.
bool NavigationApplier::moveIsCurrent(const Sources& s, const Move& move)
{
    return s.state.isRandomizing && s.state.randomSerial == move.serial;
}

void NavigationApplier::songStep(const std::weak_ptr<Sources>& weak, const std::shared_ptr<const Move>& move)
{
    const auto s = weak.lock();
    if (!s || !moveIsCurrent(*s, *move)) {
        return;
    }
    // With the song column locked its reel is not rolled; finish runs at once and install puts the
    // reel onto the model.
    if (s->state.playbackLock.column() == CatalogColumn::track) {
        finish(weak, move);
        return;
    }
    WheelPicker& wheel = *s->view.songWheel();
    // In the same collection with as many rows, labels and marks are replaced in place and the
    // reel rolls on from where it stands. Otherwise the rows are new, and the reel is set up again
    // at the old song row before rolling.
    if (move->sameCollection && wheel.values().size() == move->songTitles.size()) {
        wheel.refreshLabels(move->songTitles);
        wheel.setFavoriteIndices(move->songFavorites);
        wheel.setExcludedIndices(move->songExcluded);
    } else {
        wheel.configure(move->songTitles, s->state.songIndex, move->songFavorites, move->songExcluded);
    }
    wheel.rollSelection(move->selection.songIndex, move->timing.track, 0, [weak, move] { finish(weak, move); });
}

// Sets the reel to the new titles at the old collection row, so the roll has a place to start
// from. A reel that already shows these titles is left as it is.
void NavigationApplier::prepareCollectionWheel(Sources& s, const Move& move)
{
    WheelPicker& wheel = *s.view.collectionWheel();
    if (wheel.values() != move.collectionTitles) {
        wheel.configure(move.collectionTitles, s.state.collectionIndex, move.collectionFavorites,
                        move.collectionExcluded);
    }
}

void NavigationApplier::collectionStep(const std::weak_ptr<Sources>& weak, const std::shared_ptr<const Move>& move)
{
    const auto s = weak.lock();
    if (!s || !moveIsCurrent(*s, *move)) {
        return;
    }
    // Nothing to roll here, but the chain has to go on, or finish would never be reached.
    if (move->sameCollection) {
        songStep(weak, move);
        return;
    }
    prepareCollectionWheel(*s, *move);
    s->view.collectionWheel()->rollSelection(move->selection.collectionIndex, move->timing.collection, 0,
                                             [weak, move] { songStep(weak, move); });
}

void NavigationApplier::finish(const std::weak_ptr<Sources>& weak, const std::shared_ptr<const Move>& move)
{
    const auto s = weak.lock();
    // Only animated moves are checked against the serial: an immediate one finishes inside
    // applySelection, with no wait in which it could be overtaken.
    if (!s || (move->animated && !moveIsCurrent(*s, *move))) {
        return;
    }
    // The rules under which the song was chosen may have changed during the spin. Then the move is
    // called off quietly, without the error text that fail shows. A move without a context skips
    // this check.
    if (move->navigationContext && s->links.navigationPolicyMatches &&
        !s->links.navigationPolicyMatches(*move->navigationContext)) {
        links::call(s->links.cancelNavigation, false);
        return;
    }
    if (s->stopWatchdog) {
        s->stopWatchdog();
    }
    // install looks everything up again, since provider or group list may have changed while the
    // reels turned.
    if (!install(*s, move->selection)) {
        fail(s);
        return;
    }
    auto& state = s->state;
    // Comes after install, because it uses the row install has just made current; the links below
    // likewise work on the new state.
    s->selection.performSongSelection(state.songIndex, false, move->historyEntryID, move->navigationContext);
    links::call(s->links.requestMoreCollections, state.collectionIndex);
    links::call(s->links.prepareMetadata);
    links::call(s->links.prepareNearbyMetadata);
    if (s->randomFinished) {
        // Called through a copy, so that the callback may itself set another randomFinished
        // without destroying the function that is running.
        const auto finished = s->randomFinished;
        finished();
    }
}

void NavigationApplier::failRandom()
{
    fail(s_);
}

// The message is set after both links have run, so a status text either of them sets does not
// replace it.
void NavigationApplier::fail(const std::shared_ptr<Sources>& sources)
{
    auto& s = *sources;
    links::call(s.links.cancelNavigation, false);
    links::call(s.links.updateHeader);
    s.view.setStatusToolTip(texts::listening::cannotSwitchSong());
    s.view.setStatusIsError(true);
    s.view.renderPlayControl();
    const std::weak_ptr<Sources> weak = sources;
    // Held weakly, because the view keeps this handler and would otherwise keep the sources alive
    // after the applier is gone.
    s.view.onRetry = [weak] {
        if (const auto s = weak.lock()) {
            links::call(s->links.sendPlaybackCommand, PlaybackCommand::next());
        }
    };
    s.view.renderPlayControl();
}

bool NavigationApplier::installCatalogSelection(const LibrarySelection& selection)
{
    return install(*s_, selection);
}

// Every check precedes the first assignment, so false means the state is untouched. After that,
// state, reels and stored group change in this order: the reels read the state, so it has to be
// complete first.
bool NavigationApplier::install(Sources& s, const LibrarySelection& selection)
{
    auto& state = s.state;
    if (!s.catalog.isConfigured() || selection.providerID != s.catalog.descriptor().id) {
        return false;
    }
    const auto groupIndex = groupIndexOf(state, selection.group.id);
    if (!groupIndex || !rowsFit(selection)) {
        return false;
    }
    state.groupIndex = *groupIndex;
    // Only the selection's own page is kept, and collections becomes that page's items, so
    // collectionIndex counts within this page and not within the whole group.
    state.pages.clear();
    state.pages.emplace(selection.page.number, selection.page);
    state.pageCount = selection.page.pageCount;
    state.collections = selection.page.items;
    state.collectionIndex = selection.collectionIndex;
    state.songs = selection.songs;
    state.songIndex = selection.songIndex;
    state.isVisibilityPreview = false;
    state.userSelectionRequested = false;
    state.previewing = false;
    // Ends the random move; from here moveIsCurrent is false for any step still waiting.
    state.isRandomizing = false;
    state.isLoading = false;
    state.isPaging = false;
    state.needsPlaybackRestoration = false;
    showModel(s, true);
    // Input is released only after the reels show the new model, and not at all when install
    // refuses.
    for (WheelPicker* wheel : {s.view.groupWheel(), s.view.collectionWheel(), s.view.songWheel()}) {
        wheel->setInputLocked(false);
    }
    // Stored per provider, so each keeps its own last group; a self-check run leaves the stored
    // value alone.
    if (!s.selfCheckMode && s.defaults) {
        s.defaults()->set(LibraryStorage::browseGroupKey(s.catalog.descriptor().id), selection.group.id);
    }
    return true;
}

void NavigationApplier::showModelOnWheels(bool synchronize)
{
    showModel(*s_, synchronize);
}

// Reads everything from the state and takes collection and song labels from CatalogLoader, so
// these replace the plain titles the reels showed during a move.
void NavigationApplier::showModel(Sources& s, bool synchronize)
{
    const auto& state = s.state;
    const auto show = [synchronize](WheelPicker& wheel, const QStringList& titles, std::int64_t selected,
                                    const WheelIndexSet& favorites, const WheelIndexSet& excluded) {
        if (synchronize) {
            wheel.synchronize(titles, selected, favorites, excluded);
        } else {
            wheel.configure(titles, selected, favorites, excluded);
        }
    };
    show(*s.view.groupWheel(), titlesOf(state.groups), state.groupIndex, indicesOrNone(s.links.favoriteGroupIndices),
         CatalogLoader::excludedGroupIndices(state));
    show(*s.view.collectionWheel(), CatalogLoader::collectionLabels(state), state.collectionIndex,
         indicesOrNone(s.links.favoriteCollectionIndices, state.collections),
         CatalogLoader::excludedCollectionIndices(state));
    show(*s.view.songWheel(), CatalogLoader::songLabels(state), state.songIndex,
         indicesOrNone(s.links.favoriteSongIndices, state.songs), CatalogLoader::excludedSongIndices(state));
}

} // namespace ferrotune
