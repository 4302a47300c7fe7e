/*
 * Finds the place of the last run's song in the catalogue and installs it in the reels and the
 * engine. showRestoredPlaybackMetadata comes first and raises needsPlaybackRestoration; after the
 * group load, restorePlaybackSelection starts the search task. The task ends in installLocated, in
 * fail, or silently when its result no longer counts. That flag and rootSerial, both in the
 * browsing state, decide whether a result may still be used.
 */
#include <app/listening/PlaybackRestoration.h>

#include <app/browsing/CatalogLoader.h>
#include <app/browsing/PlayerProjection.h>
#include <app/engine/Playback.h>
#include <app/listening/Logging.h>
#include <app/texts/ListeningTexts.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/service/LibraryService.h>
#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>

#include <stdexcept>

namespace ferrotune {

// Shared so that the search can hold it weakly: the coroutine notices through a failed lock that
// the feature is gone. The references in the sources are not owned.
struct PlaybackRestoration::Context {
    explicit Context(Sources sources) : s(sources) {}
    Sources s;
    TaskHandle task;
};

namespace {

// Keeps one title per group in the same order, so that a row of the reel is also an index into
// state.groups.
QStringList groupTitles(const BrowsingState& state)
{
    QStringList titles;
    for (const auto& group : state.groups) {
        titles.append(group.title);
    }
    return titles;
}

// The located place no longer fits what is loaded.
class SelectionNotInstalled : public std::runtime_error {
public:
    SelectionNotInstalled() : std::runtime_error("the located selection does not fit the loaded groups") {}
};

} // namespace

PlaybackRestoration::PlaybackRestoration(Sources sources) : context_(std::make_shared<Context>(sources)) {}

PlaybackRestoration::~PlaybackRestoration()
{
    context_->task.cancel();
}

void PlaybackRestoration::cancel()
{
    context_->task.cancel();
}

void PlaybackRestoration::showRestoredPlaybackMetadata()
{
    // Needs both a restored identity and its song; otherwise the flag stays as it was and the
    // header is not touched. A song without a bookmark is still shown, with an empty collection
    // title and no artwork.
    auto& s = context_->s;
    const Song* song = s.playback.track();
    if (!s.playback.restoredIdentity() || !song) {
        return;
    }
    s.state.needsPlaybackRestoration = true;
    const auto& bookmark = s.playback.context();
    s.view.setCollectionTitle(bookmark ? bookmark->collection.title : QString());
    s.view.setSongTitle(song->title);
    s.view.showArtwork(bookmark ? bookmark->collection.artworkURL : std::nullopt);
    links::call(s.links.updateControls);
    links::call(s.links.updatePlaybackProgress);
}

void PlaybackRestoration::restorePlaybackSelection(std::uint64_t serial)
{
    auto& s = context_->s;
    const auto& bookmark = s.playback.context();
    if (!s.playback.restoredIdentity() || !bookmark) {
        // No search will start, so the loading state has to end here.
        s.state.isLoading = false;
        s.projection.showStatus(texts::listening::lastSongMissing(), true);
        return;
    }
    // The group reel rests on the restored group while the song is looked for.
    std::int64_t groupIndex = 0;
    for (std::size_t i = 0; i < s.state.groups.size(); ++i) {
        if (s.state.groups[i].id == bookmark->group.id) {
            groupIndex = static_cast<std::int64_t>(i);
            break;
        }
    }
    // If the group no longer exists, the index is still 0 and the reel rests on the first group.
    // With groups A, B and C and a bookmark in C, it is 2.
    s.view.groupWheel()->configure(groupTitles(s.state), groupIndex, s.links.favoriteGroupIndices ? s.links.favoriteGroupIndices() : WheelIndexSet{},
                                   CatalogLoader::excludedGroupIndices(s.state));
    const std::weak_ptr<Context> weak = context_;
    // The bookmark is copied because the reference points into the engine, whose context may
    // change during the search. locate takes its arguments by value, so the coroutine keeps its
    // own copies after this lambda has returned.
    context_->task.start([weak, bookmark = *bookmark, serial](std::stop_token stop) {
        return locate(weak, bookmark, serial, std::move(stop));
    });
}

QCoro::Task<void> PlaybackRestoration::locate(std::weak_ptr<Context> weak, SongBookmark bookmark,
                                              std::uint64_t serial, std::stop_token stop)
{
    // Only this pointer is kept across the wait, not the context, so a running search does not
    // keep the feature alive. The service must therefore outlive the search.
    LibraryService* catalog = nullptr;
    if (const auto context = weak.lock()) {
        catalog = &context->s.catalog;
    } else {
        co_return;
    }
    std::optional<LibrarySelection> selection;
    std::exception_ptr failure;
    try {
        selection = co_await catalog->locate(std::move(bookmark), stop);
    } catch (...) {
        // Kept instead of handled at once, so that a failure passes the same staleness check as a
        // result.
        failure = std::current_exception();
    }
    const auto context = weak.lock();
    // A search started under serial 4 is dropped once rootSerial is 5, whether it found the song
    // or failed, and leaves the view to the newer load.
    if (!context || stop.stop_requested() || context->s.state.rootSerial != serial) {
        co_return;
    }
    if (selection) {
        if (!context->s.state.needsPlaybackRestoration) {
            // The user began browsing, or a navigation got there first.
            co_return;
        }
        const auto& install = context->s.links.installCatalogSelection;
        // An unset link counts like one that refuses the place: both end in the failure below.
        if (install && install(*selection)) {
            installLocated(*context, *selection);
            co_return;
        }
        failure = std::make_exception_ptr(SelectionNotInstalled());
    }
    if (isCancellation(failure)) {
        co_return;
    }
    fail(*context, failure);
}

// Runs only after the install link has accepted the place, so collectionIndex already belongs to
// the located song when more collections are requested around it.
void PlaybackRestoration::installLocated(Context& context, const LibrarySelection& selection)
{
    auto& s = context.s;
    s.playback.adoptRestoredSelection(selection);
    s.projection.setRetry(nullptr);
    links::call(s.links.updateHeader);
    if (!s.selfCheckMode) {
        links::call(s.links.updateNowPlaying);
    }
    links::call(s.links.requestMoreCollections, s.state.collectionIndex);
    links::call(s.links.prepareMetadata);
    links::call(s.links.prepareNearbyMetadata);
}

void PlaybackRestoration::fail(Context& context, const std::exception_ptr& error)
{
    auto& s = context.s;
    qCWarning(lcAppListening) << "the last song could not be restored:" << errorDescription(error);
    s.state.isLoading = false;
    // Empties the two lower reels, with -1 for no selected row. The group reel keeps its rows,
    // since the group list itself did load.
    for (WheelPicker* wheel : {s.view.collectionWheel(), s.view.songWheel()}) {
        wheel->configure({}, -1, {}, {});
    }
    s.projection.showStatus(texts::listening::lastSongUnavailable(), true);
    const PlayerLinks* links = &s.links;
    // The flag stays set: the reloaded group list restores again. The links
    // belong to the session, which clears the view's retry before it goes.
    s.projection.setRetry([links] { links::call(links->loadGroups); });
    links::call(s.links.updateControls);
    links::call(s.links.updatePlaybackProgress);
}

} // namespace ferrotune
