/*
 * Fetches catalogue data ahead of need while neither the listener nor the audio would be
 * disturbed. One task fills a pool of random selections in the browsing state; the other requests
 * collections near the current one and pages of favourites, and drops the answers. Both wait for a
 * delay, then check again between requests whether warming is still allowed. They hold the shared
 * context weakly, so destroying the owner does not leave them with a dangling object. Stopping the
 * tasks also raises an epoch, which keeps a late random pick out of the pool.
 */
#include <app/listening/MetadataWarming.h>

#include <app/engine/Playback.h>
#include <app/listening/Logging.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>
#include <platform/media/MediaItem.h>
#include <platform/media/MediaPlayer.h>
#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>
#include <runtime/support/Clock.h>

#include <algorithm>

namespace ferrotune {

// Lives in a shared_ptr owned by MetadataWarming. The coroutines keep a weak_ptr and lock it
// briefly between waits, so a sleeping or loading task never prolongs its life.
struct MetadataWarming::Context {
    explicit Context(Sources sources) : s(std::move(sources)) {}
    Sources s;
    TaskHandle poolTask;
    TaskHandle nearbyTask;
    // fillPool remembers the value it started with. If it started at 4 and stopTasks has since
    // made it 5, its pick is thrown away even when the answer still arrives.
    std::uint64_t epoch = 0;

    bool canWarm() const;
    void stopTasks()
    {
        // Forgetting the warmed song lets warmForPlayingSong warm the same song again once it
        // plays steadily after an interruption.
        s.state.metadataAudioResumeIdentity.reset();
        ++epoch;
        poolTask.cancel();
        nearbyTask.cancel();
    }
};

// A snapshot taken when the task starts, so warmNearby works on one consistent set of data while
// the browsing state moves on.
struct MetadataWarming::Nearby {
    bool favoritesScope = false;
    PlaybackLock lock;
    std::vector<SongBookmark> favorites;
    // The collections beside the current one, after it first.
    std::vector<CatalogCollection> collections;
    // The favourites whose pages and songs are warmed.
    std::vector<SongBookmark> favoritePages;
};

namespace {

// Awaits a catalogue answer whose value and failure do not matter; false
// when it failed.
template <typename T> QCoro::Task<bool> succeeded(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return false;
    }
    co_return true;
}

} // namespace

MetadataWarming::MetadataWarming(Sources sources) : context_(std::make_shared<Context>(std::move(sources))) {}

// Cancels the tasks without stopTasks, so destruction leaves the shared browsing state untouched.
MetadataWarming::~MetadataWarming()
{
    context_->poolTask.cancel();
    context_->nearbyTask.cancel();
}

bool MetadataWarming::canWarmMetadata() const
{
    return context_->canWarm();
}

// Answers from the current state and keeps nothing, so callers must ask again after each wait.
// Pending requests, user activity and a song that is starting rule warming out; a healthy playing
// song must also be steady and well buffered.
bool MetadataWarming::Context::canWarm() const
{
    const auto& state = s.state;
    const auto& playback = s.playback;
    if (s.requests.isPending()) {
        return false;
    }
    // Playback that is not wanted or has failed is not healthy. There is then no running audio to
    // protect, and warming is allowed once the user activity checked below is absent.
    const bool healthy = playback.wantsPlayback() && !playback.failure();
    if (healthy && !playback.isActuallyPlaying()) {
        // A song is starting or stalled.
        return false;
    }
    if (state.isRandomizing || state.previewing || state.userSelectionRequested || state.isLoading ||
        state.grace.trackID || s.facts.anyWheelInMotion()) {
        return false;
    }
    if (!healthy) {
        return true;
    }
    // The time since playback began to advance, on the uptime clock: advancing since 100 at uptime
    // 103.5 gives 3.5 seconds. No start time or a negative result refuses warming.
    const auto& since = playback.advancingSince();
    const double steady = since ? s.clock.uptime() - *since : -1.0;
    if (!since || steady < 0 || steady < steadySeconds) {
        return false;
    }
    const auto item = playback.player().currentItem();
    if (!item || !item->isPlaybackLikelyToKeepUp()) {
        return false;
    }
    // One single range must hold the position and reach far enough ahead. At 60 seconds, ranges 0
    // to 55 and 70 to 200 do not count, since the position falls in the gap.
    const double elapsed = playback.timeline().elapsed();
    const auto& ranges = item->loadedTimeRanges();
    return std::any_of(ranges.begin(), ranges.end(), [elapsed](const MediaTimeRange& range) {
        return range.start <= elapsed && range.end() >= elapsed + bufferedAheadSeconds;
    });
}

void MetadataWarming::prepareMetadata()
{
    auto& context = *context_;
    auto& state = context.s.state;
    // A running fill is left alone and not restarted, and a full pool needs none.
    if (!context.canWarm() || state.groups.empty() || context.poolTask.isRunning() ||
        std::int64_t(state.preparedRandom.count()) >= state.preparedRandom.capacity()) {
        return;
    }
    const std::weak_ptr<Context> weak = context_;
    // Groups, lock and exclusions are copied at this moment, and fillPool takes them by value into
    // its own frame. Later changes do not reach the running task, so such a change has to go
    // through invalidatePreparedMetadata.
    context.poolTask.start([weak, epoch = context.epoch, groups = state.groups, lock = state.playbackLock,
                            exclusions = state.playbackExclusions](std::stop_token stop) {
        return fillPool(weak, epoch, groups, lock, exclusions, std::move(stop));
    });
}

QCoro::Task<LibraryService*> MetadataWarming::afterDelay(std::weak_ptr<Context> weak, double delay,
                                                        std::stop_token stop)
{
    // The context is locked just long enough to find the scheduler and released before the sleep.
    // It is locked anew afterwards, and a null result tells the caller that the owner is gone.
    Scheduler* scheduler = nullptr;
    if (const auto context = weak.lock()) {
        scheduler = &context->s.scheduler;
    } else {
        co_return nullptr;
    }
    co_await sleepFor(delay, stop, scheduler);
    const auto context = weak.lock();
    co_return context ? &context->s.catalog : nullptr;
}

bool MetadataWarming::mayGoOn(const std::weak_ptr<Context>& weak, const std::stop_token& stop)
{
    const auto context = weak.lock();
    return context && !stop.stop_requested() && context->canWarm();
}

QCoro::Task<void> MetadataWarming::fillPool(std::weak_ptr<Context> weak, std::uint64_t epoch,
                                            std::vector<CatalogGroup> groups, PlaybackLock lock,
                                            PlaybackExclusions exclusions, std::stop_token stop)
{
    LibraryService* catalog = co_await afterDelay(weak, poolDelay, stop);
    if (!catalog) {
        co_return;
    }
    // When warming is no longer allowed the task ends and does not wait for better conditions; a
    // later prepareMetadata starts a new one.
    while (mayGoOn(weak, stop)) {
        if (const auto context = weak.lock();
            std::int64_t(context->s.state.preparedRandom.count()) >= context->s.state.preparedRandom.capacity()) {
            co_return;
        }
        LibrarySelection selection;
        try {
            selection = co_await catalog->randomSelection(groups, std::nullopt, lock, exclusions,
                                                          RandomStrategy::classic, RandomFreshness(), std::nullopt,
                                                          stop);
        } catch (...) {
            // Cancellation is normal and stays silent. Another failure is logged and ends the
            // fill, so a failing source is not asked over and over.
            if (!isCancellation(std::current_exception())) {
                qCInfo(lcAppListening) << "a random pick made ahead failed; the pool stays as it is:"
                                       << errorDescription(std::current_exception());
            }
            co_return;
        }
        const auto context = weak.lock();
        // The wait may have outlived the owner or the lock and exclusions the pick was drawn
        // under, so these checks must come before the pool is touched.
        if (!context || stop.stop_requested() || context->epoch != epoch) {
            co_return;
        }
        auto& pool = context->s.state.preparedRandom;
        pool.append(std::move(selection), context->s.clock.now());
        if (context->s.smokeMode) {
            links::call(context->s.links.trace.randomPrepared, static_cast<std::int64_t>(pool.count()));
        }
    }
}

void MetadataWarming::prepareNearbyMetadata()
{
    auto& context = *context_;
    if (!context.canWarm()) {
        return;
    }
    // Unlike the pool, nearby work is replaced, because its collections depend on where the reels
    // stand now.
    context.nearbyTask.cancel();
    const auto& state = context.s.state;
    Nearby nearby;
    nearby.favoritesScope = state.scope == ListeningScope::favorites;
    nearby.lock = state.playbackLock;
    nearby.favorites = context.s.activeFavorites ? context.s.activeFavorites() : std::vector<SongBookmark>{};
    const auto column = state.playbackLock.column();
    // With a lock anchored at a collection or a track, the neighbouring collections are not
    // warmed.
    const bool narrowLock = state.playbackLock.anchor() && column &&
                            (*column == CatalogColumn::collection || *column == CatalogColumn::track);
    if (!narrowLock) {
        // The next collection comes before the previous one. At index 0 of 5 the candidates are 1
        // and -1, and -1 is skipped.
        for (const std::int64_t index : {state.collectionIndex + 1, state.collectionIndex - 1}) {
            if (index >= 0 && index < std::ssize(state.collections)) {
                nearby.collections.push_back(state.collections[static_cast<std::size_t>(index)]);
            }
        }
    }
    // Takes the last two favourites: with five, first is 3 and entries 3 and 4 are used. The size
    // test also keeps the unsigned subtraction from wrapping when there are fewer than two.
    const std::size_t first = nearby.favorites.size() > 2 ? nearby.favorites.size() - 2 : 0;
    nearby.favoritePages.assign(nearby.favorites.begin() + std::ptrdiff_t(first), nearby.favorites.end());
    const std::weak_ptr<Context> weak = context_;
    context.nearbyTask.start(
        [weak, nearby = std::move(nearby)](std::stop_token stop) { return warmNearby(weak, nearby, std::move(stop)); });
}

QCoro::Task<void> MetadataWarming::warmNearby(std::weak_ptr<Context> weak, Nearby nearby, std::stop_token stop)
{
    LibraryService* catalog = co_await afterDelay(weak, nearbyDelay, stop);
    if (!catalog) {
        co_return;
    }
    // In the favourites scope a lock makes the eligible bookmarks worth asking for first. If that
    // fails, the rest is skipped too.
    if (nearby.favoritesScope && !nearby.lock.isEmpty()) {
        if (!co_await succeeded(catalog->eligibleBookmarks(nearby.favorites, nearby.lock, {}, stop))) {
            co_return;
        }
    }
    for (const auto& collection : nearby.collections) {
        if (!mayGoOn(weak, stop)) {
            co_return;
        }
        // A failure here is ignored and the next collection is still tried.
        co_await succeeded(catalog->songs(collection, stop));
    }
    for (const auto& bookmark : nearby.favoritePages) {
        if (!mayGoOn(weak, stop)) {
            co_return;
        }
        CatalogPage first;
        try {
            first = co_await catalog->collectionPage(bookmark.group, 1, stop);
        } catch (...) {
            co_return;
        }
        if (stop.stop_requested()) {
            co_return;
        }
        // Page 1 has just been read and tells how many pages exist. A bookmark on page 3 of a
        // group that now has 2 pages requests no further page, but its songs are still asked for.
        if (bookmark.page > 1 && bookmark.page <= first.pageCount) {
            co_await succeeded(catalog->collectionPage(bookmark.group, bookmark.page, stop));
            if (stop.stop_requested()) {
                co_return;
            }
        }
        co_await succeeded(catalog->songs(bookmark.collection, stop));
    }
}

void MetadataWarming::suspendSpeculativeMetadata()
{
    context_->stopTasks();
}

// The tasks are stopped before the pool is cleared, so a pick still under way cannot slip into the
// emptied pool.
void MetadataWarming::invalidatePreparedMetadata()
{
    auto& context = *context_;
    context.s.state.metadataAudioResumeIdentity.reset();
    links::call(context.s.links.invalidateAudioPreparation);
    context.stopTasks();
    context.s.state.preparedRandom.clear();
}

// Meant to be called repeatedly while a song plays. Calls that come too early return without
// marking the song, so a later one can still warm for it.
void MetadataWarming::warmForPlayingSong()
{
    auto& context = *context_;
    const Playback& playback = context.s.playback;
    const bool heard = playback.isActuallyPlaying();
    // The song is wanted but not heard, so it is starting or stalled, and running warming gives
    // way to it.
    if (playback.wantsPlayback() && !playback.failure() && !heard &&
        (context.poolTask.isRunning() || context.nearbyTask.isRunning())) {
        suspendSpeculativeMetadata();
    }
    const auto& song = playback.installedSong();
    if (!heard || !song || !context.canWarm()) {
        return;
    }
    auto& warmed = context.s.state.metadataAudioResumeIdentity;
    // Without this check each repeated call would cancel and restart the nearby task for the same
    // song.
    if (warmed && ListeningFacts::sameIdentity(*warmed, song->identity)) {
        return;
    }
    warmed = song->identity;
    prepareMetadata();
    prepareNearbyMetadata();
}

bool MetadataWarming::isFillingPool() const
{
    return context_->poolTask.isRunning();
}

bool MetadataWarming::isWarmingNearby() const
{
    return context_->nearbyTask.isRunning();
}

std::uint64_t MetadataWarming::epoch() const
{
    return context_->epoch;
}

} // namespace ferrotune
