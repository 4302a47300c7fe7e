// The engine's transport: the player's observers, flow sampling (is time
// really advancing, push a buffered start, give up after the flow time-out),
// volume fades, pausing, user seeks, the end of a song and every failure.

#include <app/engine/Playback.h>

#include <app/engine/Logging.h>
#include <app/texts/PlaybackTexts.h>
#include <core/playback/PlaybackTiming.h>
#include <io/streaming/ProgressiveAudioLoader.h>

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace ferrotune {

// Built anew from the player at each call. Without an item it is a default timeline, so callers
// need no check of their own.
PlaybackTimeline Playback::transportTimeline() const
{
    auto item = player_->currentItem();
    if (!item) {
        return {};
    }
    std::vector<PlaybackTimeline::Range> ranges;
    for (const auto& range : item->seekableTimeRanges()) {
        ranges.emplace_back(range.start, range.end());
    }
    return PlaybackTimeline(player_->currentTime(), item->duration(), ranges);
}

void Playback::observeTransport()
{
    // Context object of the status connection: destroying or replacing it disconnects the handler.
    transportObservers_ = std::make_unique<QObject>();
    QPointer<Playback> self(this);
    MediaPlayer* observed = player_.get();
    QObject::connect(
        observed, &MediaPlayer::timeControlStatusChanged, transportObservers_.get(),
        [self, observed] {
            // A report may still be queued when the engine has moved on to another player.
            // Comparing with the observed player drops it, here and in the periodic observer.
            if (self && self->player_.get() == observed) {
                self->sampleFlow();
                self->emitChanged();
            }
        },
        Qt::QueuedConnection);
    timeObserver_ = player_->addPeriodicTimeObserver(flowInterval, [self, observed](double) {
        if (self && self->player_.get() == observed) {
            self->periodicTick();
        }
    });
}

// Must run while player_ is still the player that was observed, because the observer's id is
// handed back to player_.
void Playback::dropTransportObservers()
{
    transportObservers_.reset();
    if (timeObserver_) {
        player_->removeTimeObserver(*timeObserver_);
        timeObserver_.reset();
    }
}

// Sampling comes first, so the checkpoint and the progress report see the state it leaves.
// Progress goes out on every tick, metadata only once metadataInterval has passed since the last
// update here.
void Playback::periodicTick()
{
    QPointer<Playback> self(this);
    sampleFlow();
    if (!self) {
        return;
    }
    saveCheckpoint(false);
    emitProgressChanged();
    if (!self) {
        return;
    }
    const double now = clock_.uptime();
    if (now - lastNowPlayingUpdate_ >= metadataInterval) {
        lastNowPlayingUpdate_ = now;
        emitMetadataChanged();
    }
}

void Playback::sampleFlow()
{
    auto item = player_->currentItem();
    // In these states time may rightly stand still, so the monitor gets no sample and cannot run
    // into its time-out because of them.
    if (!wantsPlayback_ || failure_ || ended_ || pendingItem_ || needsResumeSeek() || isSeeking_ ||
        firstWarmup_->phase() == FirstPlaybackWarmup::Phase::waiting || !item) {
        return;
    }
    const double now = clock_.uptime();
    const double rawPosition = player_->currentTime();
    const double position = std::isfinite(rawPosition) ? rawPosition : 0.0;
    // After a pause or a seek the monitor starts again from the present time and position, so the
    // gap does not count as missing progress.
    if (flowSuspended_) {
        flow_.begin(now, position);
        flowSuspended_ = false;
    }
    double bufferAhead = 0;
    for (const auto& range : item->loadedTimeRanges()) {
        // A range may start up to 0.05 s late and still count. At position 10, a range from 10.04
        // to 14 gives 4 s ahead, while one starting at 10.06 is not counted.
        if (range.start <= position + 0.05 && range.end() > position) {
            bufferAhead = std::max(bufferAhead, range.end() - position);
        }
    }
    // Stays empty when the duration or the position is unknown. It is never negative: a position
    // of 180.2 in a 180 s song leaves 0.
    std::optional<double> remaining;
    if (std::isfinite(item->duration()) && std::isfinite(rawPosition)) {
        remaining = std::max(item->duration() - rawPosition, 0.0);
    }
    const bool ready = item->status() == MediaItem::Status::readyToPlay;
    const bool transportPlaying = player_->timeControlStatus() == MediaPlayer::TimeControlStatus::playing;
    const auto result = flow_.sample(now, position, ready, transportPlaying, bufferAhead, remaining,
                                     item->isPlaybackLikelyToKeepUp());

    const bool wasPlaying = isActuallyPlaying_;
    isActuallyPlaying_ = result.advancing;
    // Keeps the time of the first advancing sample through an unbroken run; one sample without
    // progress clears it.
    advancingSince_ = result.advancing ? std::optional<double>(advancingSince_.value_or(now)) : std::nullopt;

    switch (result.action) {
    case PlaybackFlowMonitor::Action::none:
        break;
    case PlaybackFlowMonitor::Action::startBuffered:
    case PlaybackFlowMonitor::Action::resumeBuffered:
        player_->playImmediately(1.0);
        break;
    // fail() already stops the flow and reports the change, so the fade and the report below are
    // skipped.
    case PlaybackFlowMonitor::Action::timeout:
        qCInfo(lcAppEngine, "no progress within %.0f s: the song fails", flow_.timeout());
        ProgressiveAudioAsset::cancelLoading(item->asset());
        fail(texts::playback::connectionTimedOut());
        return;
    }
    QPointer<Playback> self(this);
    startFadeInIfPlaying();
    if (self && wasPlaying != isActuallyPlaying_) {
        emitChanged();
    }
}

// Besides the timer, this marks the flow as suspended, so the next sample that gets through sets a
// new baseline.
void Playback::stopFlow()
{
    flowTimer_.stop();
    flowSuspended_ = true;
    isActuallyPlaying_ = false;
    advancingSince_.reset();
}

// Runs after each sample that did not time out. It ends the warm-up, reports the start of the song
// once, and begins a waiting fade-in; each step has its own condition, so one may happen without
// the others.
void Playback::startFadeInIfPlaying()
{
    if (needsResumeSeek() || !isActuallyPlaying_) {
        return;
    }
    const auto playing = [this] {
        return player_->timeControlStatus() == MediaPlayer::TimeControlStatus::playing;
    };
    if (wantsPlayback_ && playing() && !firstWarmup_->isCompleted()) {
        firstWarmup_->end(true);
    }
    // The installed index is checked against the installed queue and must point at the installed
    // song, so the checkpoint cannot record a queue whose current entry is another song.
    if (!reportedAudibleStart_ && wantsPlayback_ && playing() && installedSong_ && installedProviderID_ &&
        installedIndex_ >= 0 && installedIndex_ < std::int64_t(installedQueue_.size()) &&
        installedQueue_[std::size_t(installedIndex_)].identity == installedSong_->identity) {
        const MediaIdentity startedSong = installedSong_->identity;
        const QString startedProvider = *installedProviderID_;
        // Set before the save and the callback. saveCheckpoint needs it to take a position once
        // restoredIdentity_ is cleared, and a nested call cannot report the same start twice.
        reportedAudibleStart_ = true;
        const PlaybackTimeline progress = transportTimeline();
        checkpoint_.recordStarted(PlaybackSnapshot(installedQueue_, installedIndex_, installedContext_,
                                                   PlaybackPosition{progress.elapsed(), progress.duration()}),
                                  startedProvider);
        restoredIdentity_.reset();
        restoredPosition_.reset();
        saveCheckpoint(true);
        if (installedContext_ && installedContext_->song.identity == startedSong) {
            QPointer<Playback> self(this);
            // The callback is copied first, so it stays alive even if the callbacks are replaced
            // while it runs. It may also destroy the engine, hence the check afterwards.
            if (auto started = callbacks_.onStarted) {
                started(*installedContext_, installedHistoryEntryID_);
            }
            if (!self) {
                return;
            }
        }
    }
    if (awaitingFadeIn_ && wantsPlayback_ && playing()) {
        // Cleared before the fade begins, or the next sample would start the fade over.
        awaitingFadeIn_ = false;
        ++fadeInStartsForTest_;
        fade(float(PlaybackOutputPolicy::baseGain), fadeInDuration, {});
    }
    destroyRetiredPlayersSoon();
}

// Starts from the present volume, so a fade that replaces another goes on without a jump. The
// completion runs only if the fade reaches its end, not when it is cancelled.
void Playback::fade(float target, double duration, const std::function<void()>& completion)
{
    cancelFade();
    // cancelFade has just raised the serial, so this value belongs to this fade alone and steps of
    // an earlier one find a mismatch.
    const std::uint64_t serial = fadeSerial_;
    const double start = clock_.uptime();
    const AudioFade curve(player_->volume(), target, duration);
    if (onFadeStartForTest) {
        onFadeStartForTest(target);
    }
    fadeTimer_.startRepeating(fadeInterval, [this, serial, start, curve, completion] {
        if (fadeSerial_ != serial) {
            return;
        }
        // Progress is taken from the clock and not from the number of steps, so late timer calls
        // do not lengthen the fade.
        const double elapsed = clock_.uptime() - start;
        player_->setVolume(curve.volume(elapsed));
        if (onFadeStepForTest) {
            onFadeStepForTest(elapsed);
        }
        if (elapsed >= curve.duration) {
            // Cancelled before the completion runs, so a new fade started by the completion is not
            // stopped here.
            cancelFade();
            if (completion) {
                completion();
            }
        }
    });
}

void Playback::cancelFade()
{
    ++fadeSerial_;
    fadeTimer_.stop();
}

// Called when the item's status changes without a failure. It first tries the pending return to
// the stored place, then reports metadata only if seekability or duration differs from what was
// last published.
void Playback::timelineCapabilitiesChanged()
{
    QPointer<Playback> self(this);
    attemptResumeSeek();
    emitProgressChanged();
    if (!self) {
        return;
    }
    bool seekable = false;
    auto item = player_->currentItem();
    if (!failure_ && !pendingItem_ && !needsResumeSeek() && item && item->status() == MediaItem::Status::readyToPlay) {
        seekable = timeline().canSeek();
    }
    const std::optional<double> duration = timeline().duration();
    if (lastPublishedSeekable_ == seekable && lastPublishedDuration_ == duration) {
        return;
    }
    lastPublishedSeekable_ = seekable;
    lastPublishedDuration_ = duration;
    emitMetadataChanged();
}

void Playback::pauseTransport()
{
    checkThread();
    // Saved first, while the item and its position are still those the listener heard.
    saveCheckpoint(true);
    firstWarmup_->end(firstWarmup_->isCompleted());
    stopFlow();
    wantsPlayback_ = false;
    awaitingFadeIn_ = false;
    cancelFade();
    player_->pause();
    installPendingItem();
    // Set after the pending item is installed and the fade is cancelled, so the pause ends at the
    // base volume and not at a half-faded one.
    player_->setVolume(float(PlaybackOutputPolicy::baseGain));
    emitChanged();
}

// True means that the seek was handed to the player, not that it has arrived; seekFinished handles
// that. The expected track guards against a request made for a song that has since been replaced.
bool Playback::seek(double fraction, const QString& expectedTrackID)
{
    checkThread();
    if (!installedTrackID_ || *installedTrackID_ != expectedTrackID || failure_ || pendingItem_ ||
        needsResumeSeek()) {
        return false;
    }
    auto item = player_->currentItem();
    if (!item || item->status() != MediaItem::Status::readyToPlay) {
        return false;
    }
    const PlaybackTimeline current = timeline();
    const std::optional<double> target = current.canSeek() ? current.target(fraction) : std::nullopt;
    if (!target) {
        return false;
    }
    // Raised before the older seeks are cancelled, so their completions are already stale when
    // they arrive.
    const std::uint64_t seekSerial = ++seekSerial_;
    const std::uint64_t loadSerial = loadSerial_;
    std::weak_ptr<MediaItem> sought = item;
    player_->cancelPendingSeeks();
    isSeeking_ = true;
    flowSuspended_ = true;
    isActuallyPlaying_ = false;
    advancingSince_.reset();
    emitProgressChanged();
    QPointer<Playback> self(this);
    player_->seek(*target, seekTolerance, seekTolerance, [self, seekSerial, loadSerial, sought](bool finished) {
        if (self) {
            self->seekFinished(seekSerial, loadSerial, sought, finished);
        }
    });
    return true;
}

void Playback::seekFinished(std::uint64_t seekSerial, std::uint64_t loadSerial, const std::weak_ptr<MediaItem>& item,
                            bool finished)
{
    if (seekSerial_ != seekSerial || loadSerial_ != loadSerial || item.lock() != player_->currentItem()) {
        return;
    }
    isSeeking_ = false;
    // The flow stays suspended, so the next sample measures from the landing place.
    flowSuspended_ = true;
    isActuallyPlaying_ = false;
    advancingSince_.reset();
    QPointer<Playback> self(this);
    // An interrupted seek only clears the seeking state. A finished one also clears ended_,
    // without which sampleFlow would refuse to sample after a seek back from the end. isSeeking_
    // is already false here, as saveCheckpoint needs it to record the new position.
    if (finished) {
        ++finishedSeeks_;
        ended_ = false;
        saveCheckpoint(true);
    }
    emitProgressChanged();
    if (self) {
        emitMetadataChanged();
    }
}

// The common path of every failure. The checkpoint is saved before anything is torn down, so the
// place reached is kept.
void Playback::fail(const QString& message)
{
    qCInfo(lcAppEngine, "playback failed: %s", qPrintable(message));
    saveCheckpoint(true);
    resumeTimeout_.stop();
    cancelFade();
    discardPendingPlayer();
    // Makes the completion of a seek still under way stale, so it cannot change the failed state.
    ++seekSerial_;
    isSeeking_ = false;
    pendingItem_.reset();
    pendingTrackID_.reset();
    awaitingFadeIn_ = false;
    firstWarmup_->end(firstWarmup_->isCompleted());
    stopFlow();
    if (auto item = player_->currentItem()) {
        ProgressiveAudioAsset::cancelLoading(item->asset());
    }
    failure_ = message;
    wantsPlayback_ = false;
    player_->pause();
    player_->setVolume(float(PlaybackOutputPolicy::baseGain));
    emitChanged();
}

void Playback::itemStatusChanged(const MediaItem& item)
{
    if (item.status() == MediaItem::Status::failed) {
        // An error without a description gets the general load message, so the failure text is not
        // empty.
        const auto& error = item.error();
        fail(error && !error->description.isEmpty() ? error->description : texts::playback::loadFailed());
    } else {
        timelineCapabilitiesChanged();
    }
}

void Playback::itemPlayedToEnd(const MediaItem&)
{
    // A cut-off stream never arrives here: the player reports it as a
    // failure to play to the end, from what it really read.
    ended_ = true;
    stopFlow();
    // With a callback, what follows is left to it. Without one the engine pauses itself, which
    // also saves the checkpoint and clears wantsPlayback_.
    if (auto ended = callbacks_.onEnded) {
        ended();
    } else {
        pauseTransport();
    }
}

} // namespace ferrotune
