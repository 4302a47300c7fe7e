// The engine's requests, loading and installing: the requested and the
// installed generation, the item that loads while the old one fades out, the
// take-over of a preloaded player and the first start behind the warm-up.

#include <app/engine/Playback.h>

#include <app/engine/Logging.h>
#include <app/texts/PlaybackTexts.h>
#include <core/playback/PlaybackTiming.h>
#include <io/streaming/ProgressiveAudioLoader.h>
#include <runtime/support/Precondition.h>

#include <QPointer>
#include <QThread>

#include <cmath>

namespace ferrotune {

namespace {

// The silence gets the same options as the songs, so the warm-up wakes the output they will use.
std::unique_ptr<FirstPlaybackWarmup> defaultWarmup(const MediaPlayerOptions& output)
{
    return std::make_unique<FirstPlaybackWarmup>(std::make_shared<StartupSilenceOutput>(output));
}

} // namespace

Playback::Playback(PreferencesStore& defaults, MediaPlayerFactory players,
                   std::unique_ptr<FirstPlaybackWarmup> warmup, Clock& clock, Scheduler& scheduler, Options options)
    : player_(players()), storageDefaults_(defaults), checkpointWriter_(defaults), resumeTimeout_(scheduler), firstWarmup_(std::move(warmup)),
      flow_(options.flowTimeout, options.initialBuffer), flowTimer_(scheduler), fadeTimer_(scheduler),
      players_(std::move(players)), clock_(clock), scheduler_(scheduler), retiredCleanup_(scheduler)
{
    precondition(player_ != nullptr && firstWarmup_ != nullptr, "Playback needs a player and a warm-up");
    player_->setVolume(float(PlaybackOutputPolicy::baseGain));
    player_->setAutomaticallyWaitsToMinimizeStalling(true);
    observeTransport();
}

Playback::Playback(PreferencesStore& defaults, const MediaPlayerOptions& songOutput)
    : Playback(defaults, [songOutput] { return makeMediaPlayer(songOutput); }, defaultWarmup(songOutput),
               Clock::system(), Scheduler::qt(), Options{})
{
}

Playback::~Playback()
{
    // The callbacks go first, so nothing in the teardown below can call back into an owner that is
    // itself being destroyed.
    callbacks_ = {};
    dropItemObservers();
    dropTransportObservers();
    discardPendingPlayer();
    if (auto item = player_->currentItem()) {
        ProgressiveAudioAsset::cancelLoading(item->asset());
    }
    resumeTimeout_.stop();
    flowTimer_.stop();
    fadeTimer_.stop();
    retiredCleanup_.stop();
    flushCheckpoint();
}

void Playback::checkThread() const
{
    precondition(QThread::currentThread() == thread(), "Playback used off the main thread");
}

void Playback::setCallbacks(PlaybackCallbacks callbacks)
{
    checkThread();
    callbacks_ = std::move(callbacks);
}

// Gives the requested song, which during a fade-out is already the next one and not the one still
// heard. The pointer leads into queue_ and must not be kept across a change of the queue.
const Song* Playback::track() const
{
    return index_ >= 0 && index_ < std::int64_t(queue_.size()) ? &queue_[std::size_t(index_)] : nullptr;
}

// True while the installed song still has to be moved to its restored position. An elapsed time of
// 0 needs no seek, and a restored song that is not installed yet gives false.
bool Playback::needsResumeSeek() const
{
    if (!restoredPosition_ || !(restoredPosition_->elapsed > 0)) {
        return false;
    }
    const std::optional<MediaIdentity> installed =
        installedSong_ ? std::optional<MediaIdentity>(installedSong_->identity) : std::nullopt;
    return restoredIdentity_ == installed;
}

// Chooses between the player's own times and the restored position. With a song restored at 83 s
// and no item in the player, the result shows 83 s. The same holds once the item is installed but
// its seek is still due, so the display does not drop to 0 in between.
PlaybackTimeline Playback::timeline() const
{
    if (!restoredPosition_) {
        return transportTimeline();
    }
    const Song* shown = installedSong_ ? &*installedSong_ : track();
    const std::optional<MediaIdentity> shownIdentity =
        shown ? std::optional<MediaIdentity>(shown->identity) : std::nullopt;
    if (restoredIdentity_ != shownIdentity) {
        return transportTimeline();
    }
    if (player_->currentItem() && !needsResumeSeek()) {
        return transportTimeline();
    }
    // A duration missing from the restored position falls back to the song's own, and without a
    // song to NaN.
    const double duration = restoredPosition_->duration ? *restoredPosition_->duration
                                                        : (shown ? shown->seconds() : std::nan(""));
    return PlaybackTimeline(restoredPosition_->elapsed, duration, {});
}

// Covers three waits: an item not installed yet, a resume seek still due, and playback that is
// wanted but not yet running. A failure ends the last two, but a pending item counts regardless.
bool Playback::isTransitionPending() const
{
    return pendingItem_ != nullptr || (!failure_ && needsResumeSeek()) ||
           (wantsPlayback_ && !failure_ && !isActuallyPlaying_);
}

// While a new song waits for the old one to fade out, queue_ already holds the request. The
// installed copy keeps queue and index matched to the song in the player, so both must be read
// through the presented pair.
const std::vector<Song>& Playback::presentedQueue() const noexcept
{
    return installedSong_ ? installedQueue_ : queue_;
}

std::int64_t Playback::presentedIndex() const noexcept { return installedSong_ ? installedIndex_ : index_; }

void Playback::play(std::vector<Song> songs, std::int64_t index, const ResolvedMedia& media,
                    const QString& providerID, std::optional<SongBookmark> context,
                    std::optional<QUuid> historyEntryID, std::unique_ptr<PreparedAudio> prepared)
{
    checkThread();
    if (index < 0 || index >= std::int64_t(songs.size())) {
        return;
    }
    // The checkpoint is saved while queue, index and context still describe the outgoing song. It
    // also comes before the restored position is read back from the snapshot below.
    saveCheckpoint(true);
    // Asking for the restored song itself keeps its saved position, so it resumes there. A
    // different song drops the restored state and starts from the beginning.
    if (restoredIdentity_ && *restoredIdentity_ == songs[std::size_t(index)].identity) {
        restoredPosition_ = checkpoint_.snapshot ? checkpoint_.snapshot->position : std::nullopt;
    } else {
        restoredIdentity_.reset();
        restoredPosition_.reset();
    }
    queue_ = std::move(songs);
    index_ = index;
    providerID_ = providerID;
    context_ = std::move(context);
    pendingHistoryEntryID_ = historyEntryID;
    load(media.url, std::move(prepared));
}

// Begins a new load and supersedes an earlier one. The order is: invalidate old reports and seeks,
// clear the previous request, start the warm-up, take the prepared or a fresh item, then install
// it now or after the fade-out. The installed fields stay as they are until installPendingItem().
void Playback::load(const QUrl& url, std::unique_ptr<PreparedAudio> prepared)
{
    const Song* song = track();
    if (!song) {
        return;
    }
    // Observers compare this serial when their report is handled, so reports from the previous
    // load no longer match.
    ++loadSerial_;
    ++seekSerial_;
    isSeeking_ = false;
    resumeTimeout_.stop();
    player_->cancelPendingSeeks();

    // This must be read before wantsPlayback_ is set to true below, otherwise a paused engine
    // would look as if it were playing.
    const bool fadesOut = wantsPlayback_ && player_->rate() > 0 && player_->volume() > silentVolume;

    cancelFade();
    discardPendingPlayer();
    pendingItem_.reset();
    awaitingFadeIn_ = false;
    failure_.reset();
    wantsPlayback_ = true;
    ended_ = false;
    stopFlow();

    QPointer<Playback> self(this);
    // The answer is ignored on purpose, since nothing is installed yet. The call lets the warm-up
    // run alongside the loading and the fade, and startPlayerWhenWarm() asks again after the
    // install.
    firstWarmup_->allowPlayback([self] {
        if (self) {
            self->startPlayerWhenWarm();
        }
    });

    dropItemObservers();
    pendingPlayer_ = prepared ? prepared->takePlayer() : nullptr;
    prepared.reset();
    // A prepared player brings its item along, and that item must be used as it is. Only without
    // one is a new item made from the URL.
    std::shared_ptr<MediaItem> item = pendingPlayer_ ? pendingPlayer_->currentItem() : nullptr;
    if (!item) {
        item = ProgressiveAudioAsset::item(url);
    }
    observeItem(item);
    pendingItem_ = item;
    pendingTrackID_ = song->id();

    if (fadesOut) {
        ++fadeOutStartsForTest_;
        fade(0.0f, fadeOutDuration, [self] {
            if (self) {
                self->installPendingItem();
            }
        });
    } else {
        installPendingItem();
    }
    emitChanged();
}

// Turns the pending item into the installed one and copies the requested queue, index, context and
// provider with it. It runs at the end of the fade-out, directly from load(), or early from
// resume(). With nothing pending it does nothing, so a second call is harmless.
void Playback::installPendingItem()
{
    if (!pendingItem_) {
        return;
    }
    if (pendingPlayer_) {
        const bool muted = player_->isMuted();
        auto incoming = std::move(pendingPlayer_);
        // The outgoing player is unobserved before it is paused, so its pause is not taken for a
        // change of the new song's transport.
        dropTransportObservers();
        player_->pause();
        player_->cancelPendingSeeks();
        replaceItem(*player_, nullptr);
        retire(std::move(player_));
        player_ = std::move(incoming);
        player_->setVolume(0.0f);
        // Mute belongs to the player object, so it has to be carried over or a muted engine would
        // become audible with the next song.
        player_->setMuted(muted);
        observeTransport();
    }
    auto item = std::exchange(pendingItem_, nullptr);
    installedTrackID_ = std::exchange(pendingTrackID_, std::nullopt);
    installedSong_ = track() ? std::optional<Song>(*track()) : std::nullopt;
    installedContext_ = context_;
    installedQueue_ = queue_;
    installedIndex_ = index_;
    installedProviderID_ = providerID_;
    installedHistoryEntryID_ = std::exchange(pendingHistoryEntryID_, std::nullopt);
    reportedAudibleStart_ = false;

    // Wanted playback starts silent and waits for its fade-in. Otherwise the base gain is set at
    // once, as no fade will raise it.
    player_->setVolume(wantsPlayback_ ? 0.0f : float(PlaybackOutputPolicy::baseGain));
    awaitingFadeIn_ = wantsPlayback_;
    // A prepared player already holds this item. Passing it through replaceItem() would cancel the
    // loading of the very item about to play.
    if (player_->currentItem() != item) {
        replaceItem(*player_, item);
    }
    // The item was observed before it was installed, and isCurrentLoad() rejects reports from that
    // time. A failure in that window is therefore only found by asking here.
    if (item->status() == MediaItem::Status::failed) {
        const auto& error = item->error();
        fail(error && !error->description.isEmpty() ? error->description : texts::playback::loadFailed());
        return;
    }
    // A due resume seek comes before playing, so the opening of the song is not heard before the
    // jump.
    if (needsResumeSeek()) {
        player_->pause();
        attemptResumeSeek();
    } else if (wantsPlayback_) {
        startPlayerWhenWarm();
    } else {
        player_->pause();
    }
    emitProgressChanged();
}

// The one place in this file that tells the player to play. It is called directly and again by the
// warm-up's gate, perhaps much later, so it checks all its conditions anew each time: a pause,
// failure or cleared item in the meantime makes it return quietly.
void Playback::startPlayerWhenWarm()
{
    if (!wantsPlayback_ || failure_ || needsResumeSeek() || !player_->currentItem()) {
        return;
    }
    QPointer<Playback> self(this);
    // The closure is this same method. When the gate opens it runs again, finds allowPlayback()
    // returning true and goes on to play.
    const bool open = firstWarmup_->allowPlayback([self] {
        if (self) {
            self->startPlayerWhenWarm();
        }
    });
    if (!open) {
        return;
    }
    if (!flowTimer_.isActive()) {
        flowTimer_.startRepeating(flowInterval, [this] { sampleFlow(); });
    }
    // A suspended measurement begins again from the present time and position, so the time spent
    // suspended does not count as a stall. A position that is not finite counts as 0.
    if (flowSuspended_) {
        const double position = player_->currentTime();
        flow_.begin(clock_.uptime(), std::isfinite(position) ? position : 0.0);
        flowSuspended_ = false;
    }
    player_->play();
    sampleFlow();
}

// Cancels the loading of what has not been installed and retires the prepared player. pendingItem_
// itself stays set, so load() and clearTransport() reset it right after the call.
void Playback::discardPendingPlayer()
{
    if (pendingPlayer_) {
        pendingPlayer_->pause();
        pendingPlayer_->cancelPendingPrerolls();
        if (auto item = pendingPlayer_->currentItem()) {
            ProgressiveAudioAsset::cancelLoading(item->asset());
        }
    }
    // The item in the player is spared, because its loading still feeds the current song.
    if (pendingItem_ && pendingItem_ != player_->currentItem()) {
        ProgressiveAudioAsset::cancelLoading(pendingItem_->asset());
    }
    if (pendingPlayer_) {
        pendingPlayer_->replaceCurrentItem(nullptr);
        retire(std::move(pendingPlayer_));
    }
}

bool Playback::isCurrentItemReady() const
{
    const auto item = player_->currentItem();
    return item && item->status() == MediaItem::Status::readyToPlay;
}

// Replaces the queue around the installed song without touching the player or its item, so the
// sound goes on. Requested and installed fields change together to keep the presented queue
// consistent.
void Playback::adoptResumedQueue(std::vector<Song> songs, std::int64_t index,
                                 const std::optional<SongBookmark>& context,
                                 const std::optional<QUuid>& historyEntryID)
{
    checkThread();
    queue_ = songs;
    index_ = index;
    context_ = context;
    installedContext_ = context;
    installedQueue_ = std::move(songs);
    installedIndex_ = index;
    if (historyEntryID) {
        installedHistoryEntryID_ = historyEntryID;
        // The new history entry has not had an audible start reported yet, so the mark left by the
        // previous entry is cleared.
        reportedAudibleStart_ = false;
    }
}

// Continues by the state it finds: a pending item is installed at once, a due resume seek is made
// first, and otherwise the player starts. An ended song goes back to 0, and a failed or empty
// player is left alone.
void Playback::resume()
{
    checkThread();
    if (!track()) {
        return;
    }
    if (pendingItem_) {
        // This is set before the install, which reads it to choose between a silent start with
        // fade-in and a paused item at base gain.
        wantsPlayback_ = true;
        cancelFade();
        installPendingItem();
    } else {
        if (!player_->currentItem() || failure_) {
            return;
        }
        if (needsResumeSeek()) {
            wantsPlayback_ = true;
            attemptResumeSeek();
        } else {
            const bool restart = !wantsPlayback_ || ended_;
            if (ended_) {
                player_->seekExact(0.0, {});
                ended_ = false;
            }
            // Volume and fade are reset only for a real restart. A call while playback is already
            // wanted leaves the volume alone, so the song does not dip.
            if (restart) {
                wantsPlayback_ = true;
                cancelFade();
                player_->setVolume(0.0f);
                awaitingFadeIn_ = true;
            }
            startPlayerWhenWarm();
        }
    }
    emitChanged();
}

void Playback::prepareOutputForCommittedSelection()
{
    checkThread();
    if (!wantsPlayback_ && !player_->currentItem()) {
        // Starts the warm-up before a song is loaded. The empty closure only holds the place, and
        // the one from load() replaces it if the gate is still closed.
        firstWarmup_->allowPlayback([] {});
    }
}

void Playback::preparePlayer()
{
    checkThread();
    player_->prepareInstance();
}

bool Playback::canResumeInstalled(const QString& trackID) const
{
    return installedTrackID_ == trackID && player_->currentItem() && !pendingItem_ && !failure_;
}

// Empties the player and forgets the pending and installed song. The requested queue, index and
// context are kept, and no change is reported from here, so the caller has to do that.
void Playback::clearTransport()
{
    resumeTimeout_.stop();
    ++loadSerial_;
    ++seekSerial_;
    isSeeking_ = false;
    // A warm-up that already led to an audible start stays completed. An unfinished one returns to
    // idle, and the next load warms the output again.
    firstWarmup_->end(firstWarmup_->isCompleted());
    stopFlow();
    wantsPlayback_ = false;
    awaitingFadeIn_ = false;
    ended_ = false;
    cancelFade();
    player_->pause();
    player_->cancelPendingSeeks();
    discardPendingPlayer();
    pendingItem_.reset();
    pendingTrackID_.reset();
    installedTrackID_.reset();
    installedSong_.reset();
    installedContext_.reset();
    pendingHistoryEntryID_.reset();
    installedHistoryEntryID_.reset();
    reportedAudibleStart_ = false;
    installedQueue_.clear();
    installedIndex_ = 0;
    installedProviderID_.reset();
    dropItemObservers();
    replaceItem(*player_, nullptr);
    player_->setVolume(float(PlaybackOutputPolicy::baseGain));
    failure_.reset();
}

// The old item's loading is cancelled before it leaves the player. This happens even when both
// items are the same, so callers check for that first.
void Playback::replaceItem(MediaPlayer& player, std::shared_ptr<MediaItem> item)
{
    if (auto current = player.currentItem()) {
        ProgressiveAudioAsset::cancelLoading(current->asset());
    }
    player.replaceCurrentItem(std::move(item));
}

// Keeps a replaced player alive for a while instead of destroying it in the middle of a change.
// The timer is not restarted for later arrivals, so a player retired while it runs goes with the
// earlier ones, after a shorter wait.
void Playback::retire(std::unique_ptr<MediaPlayer> player)
{
    retired_.push_back(std::move(player));
    if (!retiredCleanup_.isActive()) {
        retiredCleanup_.startOnce(retiredPlayerLinger, [this] { retired_.clear(); });
    }
}

void Playback::destroyRetiredPlayersSoon()
{
    if (!retired_.empty()) {
        // Starting the timer again replaces the longer wait, and even a delay of 0 goes through
        // the scheduler, so no player is destroyed inside the caller.
        retiredCleanup_.startOnce(0, [this] { retired_.clear(); });
    }
}

bool Playback::isCurrentLoad(std::uint64_t loadSerial, const MediaItem* item) const
{
    // Both checks are needed: the serial rejects an older load, and the item comparison rejects a
    // new item that is not in the player yet.
    return loadSerial_ == loadSerial && player_->currentItem().get() == item;
}

void Playback::observeItem(const std::shared_ptr<MediaItem>& item)
{
    itemObservers_ = std::make_unique<QObject>();
    QObject* context = itemObservers_.get();
    QPointer<Playback> self(this);
    const std::uint64_t serial = loadSerial_;
    MediaItem* observed = item.get();
    // Each report is handled on a later turn of the event loop, after the
    // player's own bookkeeping, and only for the current load of the item.
    const auto guarded = [self, serial, observed](auto action) {
        // The plain item pointer is only compared until isCurrentLoad() confirms that the player
        // holds this item, and only then is it dereferenced.
        return [self, serial, observed, action] {
            if (self && self->isCurrentLoad(serial, observed)) {
                action(*self, *observed);
            }
        };
    };
    QObject::connect(observed, &MediaItem::statusChanged, context,
                     guarded([](Playback& engine, MediaItem& item) { engine.itemStatusChanged(item); }),
                     Qt::QueuedConnection);
    for (auto signal : {&MediaItem::seekableTimeRangesChanged, &MediaItem::durationChanged}) {
        QObject::connect(observed, signal, context,
                         guarded([](Playback& engine, MediaItem&) { engine.timelineCapabilitiesChanged(); }),
                         Qt::QueuedConnection);
    }
    QObject::connect(observed, &MediaItem::playedToEnd, context,
                     guarded([](Playback& engine, MediaItem& item) { engine.itemPlayedToEnd(item); }),
                     Qt::QueuedConnection);
    QObject::connect(
        observed, &MediaItem::failedToPlayToEnd, context,
        [self, serial, observed](const MediaError& error) {
            if (self && self->isCurrentLoad(serial, observed)) {
                self->fail(error.description.isEmpty() ? texts::playback::connectionInterrupted()
                                                       : error.description);
            }
        },
        Qt::QueuedConnection);
}

void Playback::dropItemObservers() { itemObservers_.reset(); }

void Playback::emitChanged()
{
    // The callback is copied before the call, so one that replaces the callbacks through
    // setCallbacks() does not destroy the function it is running in.
    if (auto callback = callbacks_.changed) {
        callback();
    }
}

void Playback::emitProgressChanged()
{
    if (auto callback = callbacks_.progressChanged) {
        callback();
    }
}

void Playback::emitMetadataChanged()
{
    if (auto callback = callbacks_.metadataChanged) {
        callback();
    }
}

} // namespace ferrotune
