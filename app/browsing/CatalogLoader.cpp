/*
 * Loads groups, collections and songs in three asynchronous stages and writes each result into the
 * shared browsing state and onto the reels. A landed group list leads into the group choice, whose
 * answer brings a first page and songs together; a collection choice replaces only the songs. Each
 * public load advances a counter, starts a task with the new value and returns. When the answer
 * comes, the task locks the context again, compares the counter and either applies the result or
 * reports the failure. State indices change only when an answer is applied, so until then they
 * still name the last selection shown.
 */
#include <app/browsing/CatalogLoader.h>

#include <app/browsing/CollectionPager.h>
#include <app/browsing/Logging.h>
#include <app/browsing/PlayerProjection.h>
#include <app/engine/Playback.h>
#include <app/texts/BrowsingTexts.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/library/LibraryStorage.h>
#include <core/library/Vocabulary.h>
#include <core/service/LibraryService.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>

namespace ferrotune {

struct CatalogLoader::Context {
    explicit Context(Sources sources) : s(std::move(sources)) {}
    Sources s;
    TaskHandle rootTask;
    TaskHandle groupTask;
    TaskHandle collectionTask;
};

namespace {

// Walks the items once and collects the positions the predicate accepts, as the reels address rows
// by position and not by id. If the first and third of four items match, the result is {0, 2}; an
// empty list gives an empty set.
template <typename Items, typename Predicate> WheelIndexSet indicesWhere(const Items& items, Predicate predicate)
{
    WheelIndexSet result;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (predicate(items[i])) {
            result.insert(static_cast<std::int64_t>(i));
        }
    }
    return result;
}

// A library answer or the error it ended with.
template <typename T> struct Answer {
    T value{};
    std::exception_ptr failure;
};

// Turns an exception from the awaited task into a value, so the loaders can run their stale and
// cancelled checks once, ahead of both success and failure. On failure the value stays T{}, which
// means T must be default-constructible and callers must test failure before using it.
template <typename T> QCoro::Task<Answer<T>> answerOf(QCoro::Task<T> task)
{
    Answer<T> answer;
    try {
        answer.value = co_await std::move(task);
    } catch (...) {
        answer.failure = std::current_exception();
    }
    co_return answer;
}

// Calling an empty std::function throws, so an absent favourites callback is turned into an empty
// set here.
template <typename Function, typename... Arguments>
WheelIndexSet indicesOrNone(const Function& function, Arguments&&... arguments)
{
    return function ? function(std::forward<Arguments>(arguments)...) : WheelIndexSet{};
}

} // namespace

// Gives null once the loader's context is gone, and the tasks then end without asking anything.
// The lock is released on return, so the caller keeps only the library pointer while it waits.
LibraryService* CatalogLoader::libraryOf(const std::weak_ptr<Context>& weak)
{
    // The library outlives the loader: a task waits on it without holding
    // the loader's state.
    const auto context = weak.lock();
    return context ? &context->s.catalog : nullptr;
}

CatalogLoader::CatalogLoader(Sources sources) : context_(std::make_shared<Context>(std::move(sources)))
{
}

CatalogLoader::~CatalogLoader() = default;

QStringList CatalogLoader::collectionLabels(const BrowsingState& state)
{
    QStringList labels;
    for (const auto& collection : state.collections) {
        labels.append(collection.title);
    }
    return labels;
}

QStringList CatalogLoader::songLabels(const BrowsingState& state)
{
    QStringList labels;
    for (const auto& song : state.songs) {
        labels.append(song.title);
    }
    return labels;
}

WheelIndexSet CatalogLoader::excludedGroupIndices(const BrowsingState& state)
{
    return indicesWhere(state.groups,
                        [&](const CatalogGroup& group) { return state.playbackExclusions.excludesGroup(group.id); });
}

WheelIndexSet CatalogLoader::excludedCollectionIndices(const BrowsingState& state)
{
    return indicesWhere(state.collections, [&](const CatalogCollection& collection) {
        return state.playbackExclusions.excludesCollection(collection.id);
    });
}

// Track exclusion is asked together with the collection the songs are listed under, so the result
// depends on collectionIndex as well as songs. Both must already belong together when this runs;
// without a valid collection no row is marked.
WheelIndexSet CatalogLoader::excludedSongIndices(const BrowsingState& state)
{
    if (!state.hasCollection()) {
        return {};
    }
    const QString& collectionID = state.collections[static_cast<std::size_t>(state.collectionIndex)].id;
    return indicesWhere(state.songs, [&](const Song& song) {
        return state.playbackExclusions.excludesTrack(song.identity, collectionID);
    });
}

bool CatalogLoader::isRootLoading() const
{
    return context_->rootTask.isRunning();
}

void CatalogLoader::showError(Context& context, const QString& text)
{
    context.s.projection.showStatus(text, true);
    links::call(context.s.links.updateControls);
}

// Leaves isLoading, the counters and the reel locks as they are, unlike stopLoads.
void CatalogLoader::cancelTasks()
{
    context_->rootTask.cancel();
    context_->groupTask.cancel();
    context_->collectionTask.cancel();
}

void CatalogLoader::cancelSelectionLoads()
{
    context_->groupTask.cancel();
    context_->collectionTask.cancel();
}

void CatalogLoader::stopLoads()
{
    auto& context = *context_;
    auto& state = context.s.state;
    // When no load is running the counters stay put, so an idle call does not invalidate a
    // collection page that the pager is still fetching under the current group epoch.
    if (!state.isLoading) {
        return;
    }
    context.rootTask.cancel();
    // Cancelling is a request, and an answer may already be on its way back. Moving the counters
    // makes the comparison after the await fail for such an answer too.
    ++state.rootSerial;
    context.groupTask.cancel();
    context.collectionTask.cancel();
    ++state.groupEpoch;
    ++state.collectionEpoch;
    state.isLoading = false;
    // The choosers lock these reels and rely on the landing or failing load to unlock them. A
    // stopped load returns early and does neither, so the unlocking has to happen here.
    context.s.view.collectionWheel()->setInputLocked(false);
    context.s.view.songWheel()->setInputLocked(false);
}

// Group list.

void CatalogLoader::loadGroups()
{
    auto& context = *context_;
    auto& state = context.s.state;
    context.rootTask.cancel();
    // The new serial is both stored and handed to the task. If a second call raises it from 4 to
    // 5, the task carrying 4 finds a mismatch and drops its answer.
    const std::uint64_t serial = ++state.rootSerial;
    state.isLoading = true;
    links::call(context.s.links.beginWelcomeCatalogLoad);
    links::call(context.s.links.updateControls);
    const std::weak_ptr<Context> weak = context_;
    // The retry holds the context weakly because it is stored outside the loader and may be
    // invoked after the loader is gone. It goes through the links, as the first request does for
    // the later stages, and not straight to a captured loader.
    context.s.projection.setRetry([weak] {
        if (const auto context = weak.lock()) {
            links::call(context->s.links.loadGroups);
        }
    });
    context.s.projection.showSourceConnectionStatus(texts::browsing::loadingGroups(), false);
    // The lambda only forwards to a static coroutine that takes its arguments by value. They are
    // therefore kept in the coroutine frame and do not depend on the lambda's captures while the
    // task is suspended.
    context.rootTask.start([weak, serial](std::stop_token stop) { return loadGroupList(weak, serial, std::move(stop)); });
}

QCoro::Task<void> CatalogLoader::loadGroupList(std::weak_ptr<Context> weak, std::uint64_t serial,
                                               std::stop_token stop)
{
    LibraryService* catalog = libraryOf(weak);
    if (!catalog) {
        co_return;
    }
    auto asked = answerOf(catalog->groups(stop));
    auto answer = co_await std::move(asked);
    const auto context = weak.lock();
    // Everything may have changed during the wait, so the context is locked anew and tested first.
    // Cancellation is dropped silently: whoever cancelled has already taken over the state, and
    // clearing isLoading here could end a newer load's flag.
    if (!context || stop.stop_requested() || context->s.state.rootSerial != serial ||
        (answer.failure && isCancellation(answer.failure))) {
        co_return;
    }
    if (answer.failure) {
        failGroupList(*context, answer.failure);
    } else {
        applyGroupList(*context, std::move(answer.value), serial);
    }
}

void CatalogLoader::failGroupList(Context& context, const std::exception_ptr& error)
{
    auto& state = context.s.state;
    state.isLoading = false;
    // The title is replaced only when the header has no bookmark to show; the text then depends on
    // whether a provider is configured at all.
    if (!context.s.facts.headerBookmark()) {
        context.s.view.setSongTitle(context.s.catalog.isConfigured()
                                        ? texts::browsing::cannotConnect()
                                        : context.s.view.vocabulary()[VocabularyTerm::chooseChefFirst]);
    }
    qCWarning(lcAppBrowsing) << "the group list failed to load:" << errorDescription(error);
    context.s.projection.showFailure(error);
    links::call(context.s.links.updateControls);
}

// Stores the list and decides which group opens. Except for an empty list, isLoading is still true
// on return, because the group load or the restoration that follows continues the same loading
// phase.
void CatalogLoader::applyGroupList(Context& context, std::vector<CatalogGroup> groups, std::uint64_t serial)
{
    auto& state = context.s.state;
    state.groups = std::move(groups);
    if (state.groups.empty()) {
        state.isLoading = false;
        context.s.projection.showSourceConnectionStatus(texts::browsing::noGroups(), true);
        links::call(context.s.links.updateControls);
        return;
    }
    // A pending restoration picks the group itself, so the stored preference is skipped. It
    // receives the serial of this load, with which it can tell whether a newer group list has been
    // requested since.
    if (state.needsPlaybackRestoration && context.s.links.restorePlaybackSelection) {
        context.s.links.restorePlaybackSelection(serial);
        return;
    }
    std::optional<QString> preferred;
    // Self-check runs start from a fixed group and neither read nor, in applyGroup, write the
    // stored one, so they leave the user's preference untouched.
    if (context.s.selfCheckMode) {
        preferred = QString::fromLatin1(selfCheckGroupID);
    } else {
        const auto descriptor = context.s.catalog.descriptor();
        // The key contains the provider's id, so each provider has its own remembered group. The
        // provider's preferred group counts only when nothing is stored.
        preferred = context.s.defaults()->string(LibraryStorage::browseGroupKey(descriptor.id));
        if (!preferred) {
            preferred = descriptor.preferredGroupID;
        }
    }
    // Row 0 is the fallback when there is no preference or its id is no longer listed. With groups
    // A, B, C a stored C gives 2, while a stored D gives 0.
    std::int64_t initial = 0;
    for (std::size_t i = 0; preferred && i < state.groups.size(); ++i) {
        if (state.groups[i].id == *preferred) {
            initial = static_cast<std::int64_t>(i);
            break;
        }
    }
    QStringList titles;
    for (const auto& group : state.groups) {
        titles.append(group.title);
    }
    // The reel needs its rows before the choice below selects one of them.
    context.s.view.groupWheel()->configure(titles, initial, indicesOrNone(context.s.favoriteGroupIndices),
                                           excludedGroupIndices(state));
    links::call(context.s.links.chooseGroup, initial);
}

// Group.

void CatalogLoader::chooseGroup(std::int64_t index)
{
    auto& context = *context_;
    auto& state = context.s.state;
    // The index may come from an old retry and the list may have shrunk since, so the range is
    // checked on each call.
    if (state.isRandomizing || index < 0 || index >= std::ssize(state.groups)) {
        return;
    }
    links::call(context.s.links.cancelPendingPlayback, false);
    // Songs depend on their group, so a collection load for the previous group is dropped together
    // with the group load. The same reasoning moves both epochs below.
    context.groupTask.cancel();
    context.collectionTask.cancel();
    links::call(context.s.links.cancelPaging);
    CollectionPager::clearFailureNote(context.s.view);
    const std::uint64_t epoch = ++state.groupEpoch;
    ++state.collectionEpoch;
    // A copy, because the list can be replaced while the task is suspended.
    const CatalogGroup group = state.groups[static_cast<std::size_t>(index)];
    // A page load that finds itself cancelled or outdated returns without clearing this flag. If
    // it stayed set, requestMoreCollections would refuse further pages in the new group.
    state.isPaging = false;
    state.isLoading = true;
    auto& view = context.s.view;
    // Only the reel moves now. state.groupIndex keeps the old group until applyGroup, which is
    // what lets a failed load turn the reel back.
    view.groupWheel()->select(index);
    // The rows below still belong to the previous group, so both dependent reels refuse input
    // until the load ends.
    view.collectionWheel()->setInputLocked(true);
    view.songWheel()->setInputLocked(true);
    context.s.projection.showStatus(std::nullopt, false);
    links::call(context.s.links.updateControls);
    const std::weak_ptr<Context> weak = context_;
    context.s.projection.setRetry([weak, index] {
        if (const auto context = weak.lock()) {
            links::call(context->s.links.chooseGroup, index);
        }
    });
    context.groupTask.start(
        [weak, group, epoch, index](std::stop_token stop) { return loadGroup(weak, group, epoch, index, std::move(stop)); });
}

QCoro::Task<void> CatalogLoader::loadGroup(std::weak_ptr<Context> weak, CatalogGroup group, std::uint64_t epoch,
                                           std::int64_t index, std::stop_token stop)
{
    LibraryService* catalog = libraryOf(weak);
    if (!catalog) {
        co_return;
    }
    std::optional<QString> preferring;
    // Locking again without a test holds here: libraryOf has just found the context alive, and
    // there is no suspension between the two calls. The playing song's key goes to the library
    // with the request for a selection.
    if (const Song* song = weak.lock()->s.playback.track()) {
        preferring = song->identity.key();
    }
    auto asked = answerOf(catalog->selection(group, preferring, stop));
    auto answer = co_await std::move(asked);
    const auto context = weak.lock();
    if (!context || stop.stop_requested() || context->s.state.groupEpoch != epoch ||
        (answer.failure && isCancellation(answer.failure))) {
        co_return;
    }
    if (!answer.failure) {
        applyGroup(*context, group, std::move(answer.value), index);
        co_return;
    }
    auto& state = context->s.state;
    qCWarning(lcAppBrowsing) << "the collections of a group failed to load:" << errorDescription(answer.failure);
    state.isLoading = false;
    // Returns the reel to the group whose collections and songs are still in the state, then
    // unlocks the two reels that chooseGroup locked.
    context->s.view.groupWheel()->select(state.groupIndex);
    context->s.view.collectionWheel()->setInputLocked(false);
    context->s.view.songWheel()->setInputLocked(false);
    showError(*context, context->s.catalog.descriptor().columns.collection + texts::browsing::columnLoadFailed());
}

// Replaces the whole path at once: indices, page store, collections and songs come from the same
// answer, so the reels are configured from a consistent state. Rows are set before the unlocking,
// and the links at the end run when isLoading is already false.
void CatalogLoader::applyGroup(Context& context, const CatalogGroup& group, LibrarySelection selection,
                               std::int64_t index)
{
    auto& state = context.s.state;
    auto& view = context.s.view;
    state.groupIndex = index;
    state.collectionIndex = selection.collectionIndex;
    state.songIndex = selection.songIndex;
    state.pageCount = selection.page.pageCount;
    // Copied before the page is moved into the store two lines down; the page count above is read
    // early for the same reason.
    state.collections = selection.page.items;
    state.pages.clear();
    // Pages of the old group must go first, as the pager derives the next number from the lowest
    // and highest keys. The selection's page becomes number 1, so paging goes on with 2.
    state.pages.emplace(1, std::move(selection.page));
    state.songs = std::move(selection.songs);
    view.groupWheel()->select(index);
    view.collectionWheel()->configure(collectionLabels(state), state.collectionIndex,
                                      indicesOrNone(context.s.favoriteCollectionIndices),
                                      excludedCollectionIndices(state));
    configureSongWheel(context);
    view.collectionWheel()->setInputLocked(false);
    view.songWheel()->setInputLocked(false);
    state.isLoading = false;
    links::call(context.s.links.updateHeader);
    if (!context.s.selfCheckMode) {
        context.s.defaults()->set(LibraryStorage::browseGroupKey(context.s.catalog.descriptor().id), group.id);
    }
    // Loads started by the program itself, such as the first one, pass through here too; without
    // this test they could begin a countdown to playback the user did not ask for.
    if (state.userSelectionRequested) {
        links::call(context.s.links.armPendingPlayback);
    }
    links::call(context.s.links.prepareMetadata);
    links::call(context.s.links.prepareNearbyMetadata);
}

// Reads songs, songIndex and collectionIndex from the state, the last one for the exclusions, so
// all three must be set before the call.
void CatalogLoader::configureSongWheel(Context& context)
{
    const auto& state = context.s.state;
    context.s.view.songWheel()->configure(songLabels(state), state.songIndex,
                                          indicesOrNone(context.s.favoriteSongIndices, state.songs),
                                          excludedSongIndices(state));
}

// Collection.

void CatalogLoader::chooseCollection(std::int64_t index)
{
    auto& context = *context_;
    auto& state = context.s.state;
    if (state.isRandomizing || index < 0 || index >= std::ssize(state.collections)) {
        return;
    }
    links::call(context.s.links.cancelPendingPlayback, false);
    // The group epoch stays as it is, because the group and its loaded pages remain valid; only
    // songs on their way are outdated.
    context.collectionTask.cancel();
    links::call(context.s.links.cancelPaging);
    state.isPaging = false;
    const std::uint64_t epoch = ++state.collectionEpoch;
    const CatalogCollection collection = state.collections[static_cast<std::size_t>(index)];
    context.s.view.collectionWheel()->select(index);
    // The collection reel stays open, so the user can turn on while songs load; each new choice
    // replaces the load before it.
    context.s.view.songWheel()->setInputLocked(true);
    context.s.projection.showStatus(std::nullopt, false);
    state.isLoading = true;
    links::call(context.s.links.updateControls);
    const std::weak_ptr<Context> weak = context_;
    context.s.projection.setRetry([weak, index] {
        if (const auto context = weak.lock()) {
            links::call(context->s.links.chooseCollection, index);
        }
    });
    context.collectionTask.start([weak, collection, epoch, index](std::stop_token stop) {
        return loadCollection(weak, collection, epoch, index, std::move(stop));
    });
}

QCoro::Task<void> CatalogLoader::loadCollection(std::weak_ptr<Context> weak, CatalogCollection collection,
                                                std::uint64_t epoch, std::int64_t index, std::stop_token stop)
{
    LibraryService* catalog = libraryOf(weak);
    if (!catalog) {
        co_return;
    }
    auto asked = answerOf(catalog->songs(collection, stop));
    auto answer = co_await std::move(asked);
    const auto context = weak.lock();
    if (!context || stop.stop_requested() || context->s.state.collectionEpoch != epoch ||
        (answer.failure && isCancellation(answer.failure))) {
        co_return;
    }
    if (!answer.failure) {
        applySongs(*context, std::move(answer.value), index);
        co_return;
    }
    auto& state = context->s.state;
    qCWarning(lcAppBrowsing) << "the songs of a collection failed to load:" << errorDescription(answer.failure);
    state.isLoading = false;
    context->s.view.songWheel()->setInputLocked(false);
    // state.collectionIndex was not touched by the choice, so the reel goes back to the collection
    // whose songs are still listed.
    context->s.view.collectionWheel()->select(state.collectionIndex);
    showError(*context, texts::browsing::songsLoadFailed());
}

void CatalogLoader::applySongs(Context& context, std::vector<Song> songs, std::int64_t index)
{
    auto& state = context.s.state;
    state.collectionIndex = index;
    state.songs = std::move(songs);
    // Starts on the playing song when this collection contains it, otherwise on the first row. If
    // the playing song is third in the list, songIndex becomes 2. Keys are compared because the
    // two Song values come from separate answers.
    state.songIndex = 0;
    if (const Song* playing = context.s.playback.track()) {
        for (std::size_t i = 0; i < state.songs.size(); ++i) {
            if (state.songs[i].identity.key() == playing->identity.key()) {
                state.songIndex = static_cast<std::int64_t>(i);
                break;
            }
        }
    }
    configureSongWheel(context);
    context.s.view.songWheel()->setInputLocked(false);
    state.isLoading = false;
    links::call(context.s.links.updateHeader);
    if (state.userSelectionRequested) {
        links::call(context.s.links.armPendingPlayback);
    }
    // Settling on a collection near either end of the loaded rows is what makes the pager fetch a
    // neighbouring page.
    links::call(context.s.links.requestMoreCollections, index);
    links::call(context.s.links.prepareMetadata);
    links::call(context.s.links.prepareNearbyMetadata);
}

} // namespace ferrotune
