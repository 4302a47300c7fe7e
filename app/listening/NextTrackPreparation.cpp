/*
 * Plans which song follows the playing one and has its audio prepared while the current song still
 * plays. prepareNextAudioIfNeeded is meant to be called repeatedly: it waits until mayPlan agrees,
 * starts one planning run for the song, and later passes the kept plan's selection to the
 * preloader again. takeNextAudioPlan hands the plan over when the user moves on, and
 * invalidateAudioPreparation drops everything. All share one Context, whose epoch tells delayed
 * and suspended work that it has been overtaken.
 */
#include <app/listening/NextTrackPreparation.h>

#include <app/engine/Playback.h>
#include <app/engine/PlaybackPreloader.h>
#include <app/listening/Logging.h>
#include <core/playback/PlaybackNavigator.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>
#include <runtime/errors/ErrorDescription.h>
#include <runtime/support/RandomSource.h>

#include <QTimer>

namespace ferrotune {

// Owned by the feature and held weakly by the timer and the coroutine, so neither keeps it alive
// while waiting.
struct NextTrackPreparation::Context {
    explicit Context(Sources sources) : s(std::move(sources)) {}
    Sources s;
    struct Planned {
        PlaybackNavigationContext context;
        PlaybackNavigationPlan plan;
    };
    // The context is kept beside the plan so that policy and current song can be compared again
    // before the plan is used.
    std::optional<Planned> nextAudioPlan;
    TaskHandle nextAudioTask;
    // True from startPlanning on, thus also while the timer has not yet started the task.
    bool planning = false;
    // Raised whenever planning is dropped or its result taken; work carrying an older number must
    // not touch this context.
    std::uint64_t nextAudioEpoch = 0;
    // The song last planned for, set even if planning then fails, so that repeated calls do not
    // try the same song over and over.
    std::optional<MediaIdentity> nextAudioAttempted;

    // planning is cleared here because an overtaken run returns without clearing it. Callers raise
    // the epoch as well, since cancelling alone does not stop a timer that is still waiting.
    void dropTask()
    {
        nextAudioTask.cancel();
        planning = false;
    }
};

namespace {

// Two absent bookmarks match, one absent does not. The same song in another collection counts as
// different, because what follows it may differ.
bool sameSongAndCollection(const std::optional<SongBookmark>& a, const std::optional<SongBookmark>& b)
{
    if (!a || !b) {
        return !a && !b;
    }
    return ListeningFacts::sameIdentity(a->song.identity, b->song.identity) && a->collection.id == b->collection.id;
}

} // namespace

NextTrackPreparation::NextTrackPreparation(Sources sources) : context_(std::make_shared<Context>(std::move(sources))) {}

NextTrackPreparation::~NextTrackPreparation()
{
    context_->nextAudioTask.cancel();
}

bool NextTrackPreparation::hasPlan() const
{
    return context_->nextAudioPlan.has_value();
}

bool NextTrackPreparation::isPlanning() const
{
    return context_->planning;
}

// Static and given the Context, so that the coroutine can ask again without the feature object.
bool NextTrackPreparation::playsSteadily(const Context& context)
{
    const Playback& playback = context.s.playback;
    if (!playback.wantsPlayback() || playback.failure() || !playback.isActuallyPlaying() ||
        !playback.advancingSince()) {
        return false;
    }
    const double steady = context.s.clock.uptime() - *playback.advancingSince();
    // A start time ahead of the clock gives a negative span and counts as not steady.
    if (steady < 0 || steady < steadyPlay) {
        return false;
    }
    const MediaPlayer& player = playback.player();
    const auto item = player.currentItem();
    return player.timeControlStatus() == MediaPlayer::TimeControlStatus::playing && item &&
           item->isPlaybackLikelyToKeepUp();
}

// Planning is extra work, so anything the user or a load has under way postpones it. The checks
// are ordered so that later lines can rely on earlier ones.
bool NextTrackPreparation::mayPlan() const
{
    const auto& s = context_->s;
    const auto& state = s.state;
    const Playback& playback = s.playback;
    if (!s.catalog.isConfigured() || playback.isSeeking() || playback.hasPendingItem() ||
        playback.needsResumeSeek() || state.isLoading || state.isRandomizing || state.previewing ||
        state.userSelectionRequested || s.requests.isPending() || state.grace.trackID ||
        s.facts.anyWheelInMotion() || !playback.installedSong() || !playsSteadily(*context_)) {
        return false;
    }
    // The playing bookmark must name the installed song; otherwise the plan would start from a
    // different song than the one heard.
    const auto bookmark = s.facts.playingBookmark();
    if (!bookmark || !ListeningFacts::sameIdentity(bookmark->song.identity, playback.installedSong()->identity)) {
        return false;
    }
    const PlaybackTimeline timeline = playback.timeline();
    if (!timeline.duration()) {
        return false;
    }
    const double elapsed = timeline.elapsed();
    const double remaining = *timeline.duration() - elapsed;
    if (remaining <= 0) {
        return false;
    }
    // Not null here: playsSteadily has already required a current item.
    const auto item = playback.player().currentItem();
    // Near the end less buffer is enough, as no more of the song is left. If bufferedAhead were 20
    // with 12 seconds remaining, 12 would be needed.
    const double needed = remaining < bufferedAhead ? remaining : bufferedAhead;
    for (const auto& range : item->loadedTimeRanges()) {
        // One range has to hold the playhead and reach far enough by itself. At 100 seconds with
        // 12 needed, 90 to 112 passes, while 101 to 130 fails because it starts after the
        // playhead.
        if (range.start <= elapsed && range.end() - elapsed >= needed) {
            return true;
        }
    }
    return false;
}

void NextTrackPreparation::prepareNextAudioIfNeeded()
{
    auto& c = *context_;
    const Playback& playback = c.s.playback;
    // Once playback fails, stops or stalls, the preparation is given up. This also forgets the
    // attempted song, so it can be planned again when it plays steadily.
    if ((c.nextAudioPlan || c.planning) &&
        (playback.failure() || !playback.wantsPlayback() || !playback.isActuallyPlaying())) {
        invalidateAudioPreparation();
        return;
    }
    const std::optional<Song>& installed = playback.installedSong();
    if (!mayPlan() || !installed) {
        return;
    }
    const MediaIdentity song = installed->identity;
    if (!c.nextAudioPlan) {
        // Covers a run in progress as well as one that ended without a plan.
        if (c.nextAudioAttempted && ListeningFacts::sameIdentity(*c.nextAudioAttempted, song)) {
            return;
        }
        startPlanning(song);
        return;
    }
    // A plan that no longer fits the policy is not prepared further, but stays until it is taken
    // or invalidated.
    if (!c.s.links.navigationPolicyMatches || c.s.links.navigationPolicyMatches(c.nextAudioPlan->context)) {
        prepareAudio(c.nextAudioPlan->plan.selection);
    }
}

void NextTrackPreparation::startPlanning(const MediaIdentity& song)
{
    auto& c = *context_;
    auto& state = c.s.state;
    c.nextAudioAttempted = song;
    const PlaybackNavigationContext context = c.s.facts.navigationContext();
    const std::uint64_t epoch = c.nextAudioEpoch;
    std::optional<LibrarySelection> prepared;
    // Only listening to everything can use the random pool. The current song is excluded so that
    // it does not follow itself; without a pick the navigator gets an empty value.
    if (state.scope == ListeningScope::all) {
        std::optional<QString> excluding;
        if (context.current) {
            excluding = context.current->song.id();
        }
        prepared = state.preparedRandom.take(excluding, context.providerID, context.boundary,
                                             c.s.now ? c.s.now() : QDateTime::currentDateTime(), context.exclusions,
                                             context.randomStrategy, c.s.navigator.freshness(context),
                                             c.s.random ? *c.s.random : RandomSource::system());
    }
    // Set before the timer is queued, so that an invalidation in between has something to clear
    // and the timer then finds planning false.
    c.planning = true;
    const std::weak_ptr<Context> weak = context_;
    // Look-ahead work yields: it starts after the user work already queued
    // on the main loop.
    QTimer::singleShot(0, [weak, epoch, context, prepared, song] {
        const auto c = weak.lock();
        if (!c || c->nextAudioEpoch != epoch || !c->planning) {
            return;
        }
        // The lambda only forwards to plan, which takes its arguments by value; the coroutine thus
        // owns copies and does not depend on the lambda's captures after suspending.
        c->nextAudioTask.start([weak, epoch, context, prepared, song](std::stop_token stop) {
            return plan(weak, epoch, context, prepared, song, std::move(stop));
        });
    });
}

QCoro::Task<void> NextTrackPreparation::plan(std::weak_ptr<Context> weak, std::uint64_t epoch,
                                             PlaybackNavigationContext context,
                                             std::optional<LibrarySelection> prepared, MediaIdentity song,
                                             std::stop_token stop)
{
    // Only the navigator's address is kept across the wait, not a strong reference to the context,
    // which could then outlive the feature. The navigator must stay alive until the task ends.
    PlaybackNavigator* navigator = nullptr;
    if (const auto c = weak.lock()) {
        navigator = &c->s.navigator;
    } else {
        co_return;
    }
    std::optional<PlaybackNavigationPlan> planned;
    std::exception_ptr failure;
    try {
        planned = co_await navigator->plan(PlaybackNavigation::next(true), context, std::move(prepared), stop);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto c = weak.lock();
    // Checked before planning is cleared, because after a change of epoch that flag may belong to
    // a newer run.
    if (!c || c->nextAudioEpoch != epoch) {
        co_return;
    }
    c->planning = false;
    if (failure) {
        // Being cancelled is an ordinary end and is not logged.
        if (!isCancellation(failure)) {
            qCInfo(lcAppListening) << "the next song could not be planned ahead:" << errorDescription(failure);
        }
        co_return;
    }
    const Playback& playback = c->s.playback;
    // The wait may have been long, so policy, installed song and steady play are checked once
    // more. A plan that no longer fits is dropped, and the song still counts as attempted.
    const bool fits = !stop.stop_requested() &&
                      (!c->s.links.navigationPolicyMatches || c->s.links.navigationPolicyMatches(context)) &&
                      playback.installedSong() && ListeningFacts::sameIdentity(playback.installedSong()->identity, song) &&
                      playsSteadily(*c);
    if (!fits || !planned) {
        co_return;
    }
    c->nextAudioPlan = Context::Planned{std::move(context), *planned};
    NextTrackPreparation::prepareSelection(*c, c->nextAudioPlan->plan.selection);
}

void NextTrackPreparation::prepareAudio(const LibrarySelection& selection)
{
    prepareSelection(*context_, selection);
}

// Shared by the coroutine and the public prepareAudio. An unsuitable selection is skipped
// silently, since preparing ahead is optional.
void NextTrackPreparation::prepareSelection(Context& c, const LibrarySelection& selection)
{
    const auto& s = c.s;
    if (!s.catalog.isConfigured() || selection.providerID != s.catalog.descriptor().id ||
        selection.songIndex < 0 || selection.songIndex >= std::ssize(selection.songs) ||
        !s.state.playbackExclusions.allows(selection)) {
        return;
    }
    const Song& song = selection.songs[static_cast<std::size_t>(selection.songIndex)];
    // Nothing is preloaded while a restored song is noted or when the installed one can simply be
    // resumed.
    if (s.playback.restoredIdentity() || s.playback.canResumeInstalled(song.id())) {
        return;
    }
    s.preloader.prepare(song, selection.providerID);
}

// Ends planning in every case, even when nothing is returned: going back throws the plan away.
// Audio already prepared is not cancelled here, unlike in invalidateAudioPreparation, as the
// planned song may be about to start.
std::optional<PlaybackNavigationPlan> NextTrackPreparation::takeNextAudioPlan(const PlaybackNavigation& navigation)
{
    auto& c = *context_;
    auto kept = std::move(c.nextAudioPlan);
    c.dropTask();
    ++c.nextAudioEpoch;
    // Needed despite the move above, because a moved-from optional still reports that it holds a
    // value.
    c.nextAudioPlan.reset();
    if (navigation.isPrevious() || !kept ||
        (c.s.links.navigationPolicyMatches && !c.s.links.navigationPolicyMatches(kept->context))) {
        return std::nullopt;
    }
    // The plan follows one particular song in one collection and is useless if another is playing
    // by now.
    if (!sameSongAndCollection(kept->context.current, c.s.facts.playingBookmark())) {
        return std::nullopt;
    }
    return std::move(kept->plan);
}

// Also clears the attempted song, which takeNextAudioPlan leaves set, so the same song may be
// planned anew.
void NextTrackPreparation::invalidateAudioPreparation()
{
    auto& c = *context_;
    ++c.nextAudioEpoch;
    c.dropTask();
    c.nextAudioPlan.reset();
    c.nextAudioAttempted.reset();
    c.s.preloader.cancel();
}

} // namespace ferrotune
