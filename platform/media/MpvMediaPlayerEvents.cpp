// The player's side of mpv's events: the batches its pump hands over are
// drained on the player's thread and turned into the item's state, its end
// or failure, and the transport signals.

#include "MpvMediaPlayerInternal.h"

#include <platform/media/Logging.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ferrotune::mpvplayer {

using mpvvalues::CacheState;
using mpvvalues::mpvError;

void MpvMediaPlayer::drainEvents()
{
    for (const MpvEvent& event : relay_->take()) {
        handleEvent(event);
    }
    publishItemState();
    publishTransport();
}

void MpvMediaPlayer::handleEvent(const MpvEvent& event)
{
    switch (event.id) {
    case MPV_EVENT_START_FILE: {
        activeEntry_ = event.entry;
        loaded_ = false;
        restarted_ = false;
        itemReadsPending_ = 0;
        endWhileReading_ = false;
        forgetTime();
        // What the last load had cached is not this load's.
        cache_ = {};
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        if (itemIsActive() && !loaded_ && itemReadsPending_ == 0) {
            // Asked for now rather than left to the observers, which report
            // them a little later, so the item is ready with its duration
            // and seekability known; the replies come among the events.
            duration_ = std::numeric_limits<double>::quiet_NaN();
            seekable_ = false;
            partiallySeekable_ = false;
            endWhileReading_ = false;
            itemReadsPending_ = int(readForLoad(ItemRead::duration, "duration", MPV_FORMAT_DOUBLE)) +
                                int(readForLoad(ItemRead::seekable, "seekable", MPV_FORMAT_FLAG)) +
                                int(readForLoad(ItemRead::partiallySeekable, "partially-seekable", MPV_FORMAT_FLAG));
            if (itemReadsPending_ == 0) {
                itemReadsArrived();
            }
        }
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        if (itemIsActive()) {
            restarted_ = true;
            restartedSincePublish_ = true;
            if (loaded_) {
                finishPrerolls(true);
            }
            if (seekingTo_ && (!seek_ || seek_->started)) {
                // The seek has landed: at its target (or the end), until
                // the time read where it landed says more exactly; the seek
                // completes with that reading, so that whoever hears of it
                // reads where it landed.
                const double target = currentTime();
                forgetTime();
                time_ = TimeReading{target, std::chrono::steady_clock::now()};
                if (seekingExactly_) {
                    // It landed exactly there: mpv may say a little less
                    // for a moment (near the end), never rightly.
                    timeFloor_ = target;
                }
                landing_ = true;
                requestTime();
                if (!timeReadPending_) {
                    landing_ = false;
                }
            }
            if (seek_ && seek_->started && !landing_) {
                finishSeek(true);
            }
        }
        break;
    case MPV_EVENT_SEEK:
        if (seek_ && seek_->acknowledged) {
            seek_->started = true;
        }
        break;
    case MPV_EVENT_GET_PROPERTY_REPLY:
        handleReadReply(event);
        break;
    case MPV_EVENT_COMMAND_REPLY:
        handleCommandReply(event);
        break;
    case MPV_EVENT_SET_PROPERTY_REPLY:
        handlePropertyReply(event);
        break;
    case MPV_EVENT_END_FILE:
        handleEndFile(event);
        break;
    case MPV_EVENT_PROPERTY_CHANGE:
        handleProperty(event);
        break;
    default:
        break;
    }
}

void MpvMediaPlayer::handleCommandReply(const MpvEvent& event)
{
    if (seek_ && event.replyID == seek_->replyID) {
        if (event.error < 0) {
            finishSeek(false);
            // Refused: the time stays where it was.
            seekingTo_.reset();
            requestTime();
        } else {
            seek_->acknowledged = true;
        }
        return;
    }
    // Only the current load's reply counts: an item replaced since then
    // loads under a newer serial.
    if (event.replyID != loadReplyBase + loadSerial_ || !item_ || itemEntry_ >= 0 || failed_) {
        return;
    }
    if (event.error >= 0 && event.loadedEntry) {
        itemEntry_ = *event.loadedEntry;
        return;
    }
    failItem();
}

void MpvMediaPlayer::handlePropertyReply(const MpvEvent& event)
{
    const auto write = propertyWrites_.find(event.replyID);
    if (write == propertyWrites_.end()) {
        return;
    }
    if (event.error < 0) {
        qCWarning(lcPlatformMedia, "mpv refused the property %s: %s", write->second.constData(),
                  mpv_error_string(event.error));
    }
    propertyWrites_.erase(write);
}

bool MpvMediaPlayer::readForLoad(ItemRead read, const char* name, mpv_format format)
{
    const std::uint64_t replyID = itemReadReplyBase + loadSerial_ * itemReadsPerLoad + std::uint64_t(read);
    return mpv_get_property_async(mpv_, replyID, name, format) >= 0;
}

void MpvMediaPlayer::handleReadReply(const MpvEvent& event)
{
    const bool valid = event.error >= 0;
    if (event.replyID >= timeReplyBase && event.replyID < itemReadReplyBase) {
        timeReadPending_ = false;
        // Read since the time last changed course (another item, a seek).
        const bool fresh = event.replyID - timeReplyBase == timeEpoch_ && !seekingTo_;
        const bool current = fresh && itemIsActive();
        if (current && valid && event.format == MPV_FORMAT_DOUBLE && std::isfinite(event.number)) {
            takeTime(event.number);
        } else if (current && event.property == "audio-pts") {
            // The output's clock does not run yet: mpv's own time.
            readTime("time-pos");
            return;
        }
        if (fresh && std::exchange(landing_, false) && seek_ && seek_->started) {
            finishSeek(true);
        }
        if (std::exchange(timeReadWanted_, false)) {
            requestTime();
        }
        if (fresh && ending_) {
            endAt();
        }
        return;
    }
    if (event.replyID < itemReadReplyBase || event.replyID >= loadReplyBase) {
        return;
    }
    const std::uint64_t offset = event.replyID - itemReadReplyBase;
    if (offset / itemReadsPerLoad != loadSerial_) {
        return; // a load replaced since
    }
    const auto flag = [&] { return valid && event.format == MPV_FORMAT_FLAG && event.flag; };
    const auto integer = [&]() -> std::optional<std::int64_t> {
        if (valid && event.format == MPV_FORMAT_INT64) {
            return event.integer;
        }
        return std::nullopt;
    };
    switch (static_cast<ItemRead>(offset % itemReadsPerLoad)) {
    case ItemRead::duration:
        if (valid && event.format == MPV_FORMAT_DOUBLE) {
            duration_ = event.number;
        }
        break;
    case ItemRead::seekable:
        seekable_ = flag();
        break;
    case ItemRead::partiallySeekable:
        partiallySeekable_ = flag();
        break;
    case ItemRead::streamPosition:
        if (lengthCheck_) {
            const auto position = integer();
            lengthCheck_->positionKnown = position.has_value();
            lengthCheck_->position = position.value_or(-1);
            --lengthCheck_->pending;
            lengthRead();
        }
        return;
    case ItemRead::streamEnd:
        if (lengthCheck_) {
            lengthCheck_->length = integer().value_or(-1);
            --lengthCheck_->pending;
            lengthRead();
        }
        return;
    }
    if (itemReadsPending_ > 0) {
        --itemReadsPending_;
        if (itemReadsPending_ == 0) {
            itemReadsArrived();
        }
    }
}

void MpvMediaPlayer::itemReadsArrived()
{
    if (!itemIsActive()) {
        return;
    }
    loaded_ = true;
    requestTime();
    if (restarted_) {
        finishPrerolls(true);
    }
    if (status_ == Status::unknown) {
        status_ = Status::readyToPlay;
        emit statusChanged();
    }
    // An item played faster than its reads came back (an output that does
    // not keep time).
    if (std::exchange(endWhileReading_, false)) {
        reachedEnd();
    }
}

void MpvMediaPlayer::handleProperty(const MpvEvent& property)
{
    const auto flag = [&property](bool fallback) {
        return property.format == MPV_FORMAT_FLAG ? property.flag : fallback;
    };
    const auto number = [&property](double fallback) {
        return property.format == MPV_FORMAT_DOUBLE ? property.number : fallback;
    };
    const std::string& name = property.property;
    if (name == "pause") {
        paused_ = flag(true);
    } else if (name == "core-idle") {
        coreIdle_ = flag(true);
    } else if (name == "paused-for-cache") {
        pausedForCache_ = flag(false);
    } else if (name == "speed") {
        speed_ = number(speed_);
    } else if (name == "duration") {
        duration_ = number(std::numeric_limits<double>::quiet_NaN());
    } else if (name == "seekable") {
        seekable_ = flag(false);
    } else if (name == "partially-seekable") {
        partiallySeekable_ = flag(false);
    } else if (name == "demuxer-cache-state") {
        cache_ = property.format == MPV_FORMAT_NODE ? property.cache : CacheState{};
    } else if (name == "eof-reached") {
        eofReached_ = flag(false);
        if (!eofReached_) {
            endReported_ = false;
        } else if (itemIsActive() && loaded_) {
            reachedEnd();
        } else if (itemIsActive() && itemReadsPending_ > 0) {
            endWhileReading_ = true;
        }
    }
}

void MpvMediaPlayer::handleEndFile(const MpvEvent& end)
{
    if (end.entry == activeEntry_) {
        activeEntry_ = -1;
        loaded_ = false;
        restarted_ = false;
        seekingTo_.reset();
    }
    if (!item_ || end.entry != itemEntry_) {
        return;
    }
    if (item_->asset()->isLoadingCancelled()) {
        return; // its loading was stopped on purpose: nothing more to report
    }
    if (end.endReason == MPV_END_FILE_REASON_ERROR) {
        failed_ = true;
        finishSeek(false);
        finishPrerolls(false);
        if (status_ == Status::unknown) {
            // The player itself still works; only this item failed.
            status_ = Status::readyToPlay;
            emit statusChanged();
        }
        MediaItem::State state;
        state.status = MediaItem::Status::failed;
        state.error = (itemTarget_ ? itemTarget_->failure() : std::nullopt).value_or(mpvError(end.endError));
        item_->update(state);
    } else if (end.endReason == MPV_END_FILE_REASON_EOF) {
        reachedEnd();
    }
}

void MpvMediaPlayer::reachedEnd()
{
    if (endReported_ || !item_) {
        return;
    }
    endReported_ = true;
    // mpv pauses at the end by itself, a moment later; the rate reads 0 from now.
    pause();
    if (item_->asset()->isLoadingCancelled()) {
        return; // its loading was stopped on purpose: no end to report
    }
    // Reported once the time is read where it ended, so that whoever hears
    // of the end reads that time.
    ending_ = true;
    requestTime();
    if (!timeReadPending_) {
        endAt();
    }
}

void MpvMediaPlayer::endAt()
{
    ending_ = false;
    if (!item_ || item_->asset()->isLoadingCancelled()) {
        return;
    }
    // mpv takes a failed read for the end of the data: the stream's own
    // record, or for an address mpv reads itself what it read of it, tells a
    // cut-off stream from a natural end.
    if (itemTarget_) {
        // Kept: whoever hears of the end may replace the item.
        auto item = item_;
        if (const auto failure = itemTarget_->failure()) {
            item->notifyFailedToPlayToEnd(*failure);
        } else {
            item->notifyPlayedToEnd();
        }
        return;
    }
    checkReadToItsLength();
}

void MpvMediaPlayer::checkReadToItsLength()
{
    // An end at the duration is the end, however much of the file is left
    // (an index after the audio, tags). Before it, the duration may be an
    // estimate (a variable-bit-rate MP3 without a frame count) or the data
    // may have stopped: only the bytes read tell.
    const double time = currentTime();
    auto item = item_;
    if (!(std::isfinite(duration_) && time < duration_ - prematureEndMargin)) {
        item->notifyPlayedToEnd();
        return;
    }
    LengthCheck check{time};
    check.pending = int(readForLoad(ItemRead::streamPosition, "stream-pos", MPV_FORMAT_INT64)) +
                    int(readForLoad(ItemRead::streamEnd, "stream-end", MPV_FORMAT_INT64));
    if (check.pending < 2) {
        // Nothing to read it from: taken as it came.
        item->notifyPlayedToEnd();
        return;
    }
    lengthCheck_ = check;
}

void MpvMediaPlayer::lengthRead()
{
    if (!lengthCheck_ || lengthCheck_->pending > 0 || !item_) {
        return;
    }
    const LengthCheck check = *lengthCheck_;
    lengthCheck_.reset();
    auto item = item_;
    if (item->asset()->isLoadingCancelled()) {
        return;
    }
    const std::int64_t position = check.position;
    const std::int64_t length = check.length;
    const bool lengthKnown = length > 0;
    const std::int64_t allowance = std::max(lengthKnown ? length / 100 : 0, shortReadAllowance);
    if (!check.positionKnown || (lengthKnown && length - position <= allowance)) {
        // Nothing left to read it from (taken as it came), or read to its length.
        item->notifyPlayedToEnd();
        return;
    }
    // Without a length, an exact duration is all there is to go by.
    qCInfo(lcPlatformMedia, "the item stopped at %.1f s of %.1f s after %lld of %lld bytes: its data was cut off",
           check.time, duration_, static_cast<long long>(position), static_cast<long long>(lengthKnown ? length : -1));
    // The data stopped without a reason mpv passes on.
    item->notifyFailedToPlayToEnd(MediaError{QStringLiteral("MediaPlayer"), MPV_ERROR_LOADING_FAILED, QString()});
}

void MpvMediaPlayer::publishItemState()
{
    if (!item_ || failed_ || !itemIsActive() || !loaded_) {
        return;
    }
    MediaItem::State state;
    state.status = MediaItem::Status::readyToPlay;
    state.duration = std::isfinite(duration_) && duration_ > 0 ? duration_ : std::numeric_limits<double>::quiet_NaN();
    state.loadedTimeRanges = cache_.ranges;
    if (seekable_ && std::isfinite(state.duration)) {
        state.seekableTimeRanges = {MediaTimeRange{0.0, state.duration}};
    } else if (partiallySeekable_ || seekable_) {
        state.seekableTimeRanges = cache_.ranges;
    }
    state.playbackLikelyToKeepUp = cache_.eof || cache_.duration >= keepUpBuffer;
    item_->update(state);
}

void MpvMediaPlayer::publishTransport()
{
    const TimeControlStatus status = timeControlStatus();
    const double currentRate = rate();
    const bool statusChanged = status != publishedStatus_;
    const bool rateMoved = currentRate != publishedRate_;
    publishedStatus_ = status;
    publishedRate_ = currentRate;
    const bool restarted = std::exchange(restartedSincePublish_, false);
    if (status != TimeControlStatus::playing) {
        stopWatchingAdvance();
        if (timeMoving_) {
            // Stands where it got to.
            (void)currentTime();
            timeMoving_ = false;
        }
    } else if (statusChanged || restarted) {
        startWatchingAdvance();
    }
    if (statusChanged || restarted) {
        // Read where it stands now, after whatever changed it.
        requestTime();
    }
    updateObserverTimers();
    if (rateMoved) {
        emit rateChanged();
    }
    if (statusChanged) {
        emit timeControlStatusChanged();
    }
}

void MpvMediaPlayer::startWatchingAdvance()
{
    timeMoving_ = false;
    advanceFrom_ = currentTime();
    advanceBaselinePending_ = true;
    watchForAdvance();
}

void MpvMediaPlayer::watchForAdvance()
{
    if (!mpv_) {
        return;
    }
    advancePolls_ = 0;
    watchingAdvance_ = true;
    if (!advancePoll_) {
        advancePoll_ = new QTimer(this);
        advancePoll_->setTimerType(Qt::PreciseTimer);
        advancePoll_->setInterval(advancePollMilliseconds);
        connect(advancePoll_, &QTimer::timeout, this, [this] {
            if (++advancePolls_ >= advancePollLimit) {
                advancePoll_->stop();
            }
            if (!timeReadPending_) {
                requestTime();
            }
        });
    }
    requestTime();
    advancePoll_->start();
}

void MpvMediaPlayer::stopWatchingAdvance()
{
    if (advancePoll_) {
        advancePoll_->stop();
    }
    watchingAdvance_ = false;
}

} // namespace ferrotune::mpvplayer
