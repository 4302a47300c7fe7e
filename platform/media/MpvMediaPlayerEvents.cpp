// The player over libmpv's event pump: drains mpv's events on the main
// thread and turns them into the item's state, its end or failure, and the
// transport signals.

#include "MpvMediaPlayerInternal.h"

#include <platform/media/Logging.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace ferrotune::mpvplayer {

using mpvvalues::CacheState;
using mpvvalues::mpvError;
using mpvvalues::nodeNumber;
using mpvvalues::nodeValue;
using mpvvalues::parseCacheState;

void MpvMediaPlayer::drainEvents()
{
    relay_->pending.store(false);
    while (mpv_) {
        const mpv_event* event = mpv_wait_event(mpv_, 0);
        if (event->event_id == MPV_EVENT_NONE) {
            break;
        }
        handleEvent(*event);
    }
    publishItemState();
    publishTransport();
}

void MpvMediaPlayer::handleEvent(const mpv_event& event)
{
    switch (event.event_id) {
    case MPV_EVENT_START_FILE: {
        activeEntry_ = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
        loaded_ = false;
        restarted_ = false;
        // What the last load had cached is not this load's.
        cache_ = {};
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        if (itemIsActive()) {
            loaded_ = true;
            // Read what the observers would report a little later, so the
            // item is ready with its duration and seekability known.
            if (mpv_get_property(mpv_, "duration", MPV_FORMAT_DOUBLE, &duration_) < 0) {
                duration_ = std::numeric_limits<double>::quiet_NaN();
            }
            int flag = 0;
            seekable_ = mpv_get_property(mpv_, "seekable", MPV_FORMAT_FLAG, &flag) >= 0 && flag;
            partiallySeekable_ = mpv_get_property(mpv_, "partially-seekable", MPV_FORMAT_FLAG, &flag) >= 0 && flag;
            if (status_ == Status::unknown) {
                status_ = Status::readyToPlay;
                emit statusChanged();
            }
        }
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        if (itemIsActive()) {
            restarted_ = true;
            restartedSincePublish_ = true;
            finishPrerolls(true);
            if (seek_ && seek_->started) {
                finishSeek(true);
            }
        }
        break;
    case MPV_EVENT_SEEK:
        if (seek_ && seek_->acknowledged) {
            seek_->started = true;
        }
        break;
    case MPV_EVENT_COMMAND_REPLY:
        handleCommandReply(event);
        break;
    case MPV_EVENT_SET_PROPERTY_REPLY:
        handlePropertyReply(event);
        break;
    case MPV_EVENT_END_FILE:
        handleEndFile(*static_cast<const mpv_event_end_file*>(event.data));
        break;
    case MPV_EVENT_PROPERTY_CHANGE:
        handleProperty(*static_cast<const mpv_event_property*>(event.data));
        break;
    default:
        break;
    }
}

void MpvMediaPlayer::handleCommandReply(const mpv_event& event)
{
    if (seek_ && event.reply_userdata == seek_->replyID) {
        if (event.error < 0) {
            finishSeek(false);
        } else {
            seek_->acknowledged = true;
        }
        return;
    }
    // Only the current load's reply counts: an item replaced since then
    // loads under a newer serial.
    if (event.reply_userdata != loadReplyBase + loadSerial_ || !item_ || itemEntry_ >= 0 || failed_) {
        return;
    }
    const auto* command = static_cast<const mpv_event_command*>(event.data);
    if (event.error >= 0 && command) {
        if (const auto entry = nodeNumber(nodeValue(command->result, "playlist_entry_id"))) {
            itemEntry_ = static_cast<std::int64_t>(*entry);
            return;
        }
    }
    failItem();
}

void MpvMediaPlayer::handlePropertyReply(const mpv_event& event)
{
    const auto write = propertyWrites_.find(event.reply_userdata);
    if (write == propertyWrites_.end()) {
        return;
    }
    if (event.error < 0) {
        qCWarning(lcPlatformMedia, "mpv refused the property %s: %s", write->second.constData(),
                  mpv_error_string(event.error));
    }
    propertyWrites_.erase(write);
}

void MpvMediaPlayer::handleProperty(const mpv_event_property& property)
{
    const auto flag = [&property](bool fallback) {
        return property.format == MPV_FORMAT_FLAG ? *static_cast<int*>(property.data) != 0 : fallback;
    };
    const auto number = [&property](double fallback) {
        return property.format == MPV_FORMAT_DOUBLE ? *static_cast<double*>(property.data) : fallback;
    };
    if (std::strcmp(property.name, "pause") == 0) {
        paused_ = flag(true);
    } else if (std::strcmp(property.name, "core-idle") == 0) {
        coreIdle_ = flag(true);
    } else if (std::strcmp(property.name, "paused-for-cache") == 0) {
        pausedForCache_ = flag(false);
    } else if (std::strcmp(property.name, "speed") == 0) {
        speed_ = number(speed_);
    } else if (std::strcmp(property.name, "duration") == 0) {
        duration_ = number(std::numeric_limits<double>::quiet_NaN());
    } else if (std::strcmp(property.name, "seekable") == 0) {
        seekable_ = flag(false);
    } else if (std::strcmp(property.name, "partially-seekable") == 0) {
        partiallySeekable_ = flag(false);
    } else if (std::strcmp(property.name, "demuxer-cache-state") == 0) {
        cache_ = property.format == MPV_FORMAT_NODE ? parseCacheState(*static_cast<mpv_node*>(property.data))
                                                     : CacheState{};
    } else if (std::strcmp(property.name, "time-pos") == 0) {
        if (property.format == MPV_FORMAT_DOUBLE) {
            checkAdvance(*static_cast<double*>(property.data));
        }
    } else if (std::strcmp(property.name, "eof-reached") == 0) {
        eofReached_ = flag(false);
        if (!eofReached_) {
            endReported_ = false;
        } else if (itemIsActive() && loaded_) {
            reachedEnd();
        }
    }
}

void MpvMediaPlayer::handleEndFile(const mpv_event_end_file& end)
{
    if (end.playlist_entry_id == activeEntry_) {
        activeEntry_ = -1;
        loaded_ = false;
        restarted_ = false;
    }
    if (!item_ || end.playlist_entry_id != itemEntry_) {
        return;
    }
    if (item_->asset()->isLoadingCancelled()) {
        return; // its loading was stopped on purpose: nothing more to report
    }
    if (end.reason == MPV_END_FILE_REASON_ERROR) {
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
        state.error = (itemTarget_ ? itemTarget_->failure() : std::nullopt).value_or(mpvError(end.error));
        item_->update(state);
    } else if (end.reason == MPV_END_FILE_REASON_EOF) {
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
    auto item = item_;
    // mpv takes a failed read for the end of the data: the stream's own
    // record, or for an address mpv reads itself what it read of it, tells a
    // cut-off stream from a natural end.
    const auto failure = itemTarget_ ? itemTarget_->failure() : readShortOfItsLength();
    if (failure) {
        item->notifyFailedToPlayToEnd(*failure);
    } else {
        item->notifyPlayedToEnd();
    }
}

std::optional<MediaError> MpvMediaPlayer::readShortOfItsLength()
{
    // An end at the duration is the end, however much of the file is left
    // (an index after the audio, tags). Before it, the duration may be an
    // estimate (a variable-bit-rate MP3 without a frame count) or the data
    // may have stopped: only the bytes read tell.
    const double time = currentTime();
    if (!(std::isfinite(duration_) && time < duration_ - prematureEndMargin)) {
        return std::nullopt;
    }
    std::int64_t position = 0;
    std::int64_t length = 0;
    if (mpv_get_property(mpv_, "stream-pos", MPV_FORMAT_INT64, &position) < 0) {
        return std::nullopt; // nothing left to read it from: taken as it came
    }
    const bool lengthKnown = mpv_get_property(mpv_, "stream-end", MPV_FORMAT_INT64, &length) >= 0 && length > 0;
    const std::int64_t allowance = std::max(lengthKnown ? length / 100 : 0, shortReadAllowance);
    if (lengthKnown && length - position <= allowance) {
        return std::nullopt;
    }
    // Without a length, an exact duration is all there is to go by.
    qCInfo(lcPlatformMedia, "the item stopped at %.1f s of %.1f s after %lld of %lld bytes: its data was cut off",
           time, duration_, static_cast<long long>(position), static_cast<long long>(lengthKnown ? length : -1));
    // The data stopped without a reason mpv passes on.
    return MediaError{QStringLiteral("MediaPlayer"), MPV_ERROR_LOADING_FAILED, QString()};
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
    } else if (statusChanged || restarted) {
        watchForAdvance();
    }
    updateObserverTimers();
    if (rateMoved) {
        emit rateChanged();
    }
    if (statusChanged) {
        emit timeControlStatusChanged();
    }
}

void MpvMediaPlayer::watchForAdvance()
{
    if (!mpv_ || (observers_.empty() && !startupBuffer_)) {
        return;
    }
    advanceFrom_ = currentTime();
    advancePolls_ = 0;
    if (!watchingAdvance_) {
        // mpv reports the current value at once, then every change.
        mpv_observe_property(mpv_, timePositionProperty, "time-pos", MPV_FORMAT_DOUBLE);
        watchingAdvance_ = true;
    }
    if (!advancePoll_) {
        advancePoll_ = new QTimer(this);
        advancePoll_->setTimerType(Qt::PreciseTimer);
        advancePoll_->setInterval(advancePollMilliseconds);
        connect(advancePoll_, &QTimer::timeout, this, [this] {
            if (++advancePolls_ >= advancePollLimit) {
                advancePoll_->stop();
            }
            checkAdvance(currentTime());
        });
    }
    advancePoll_->start();
}

void MpvMediaPlayer::stopWatchingAdvance()
{
    if (advancePoll_) {
        advancePoll_->stop();
    }
    if (watchingAdvance_) {
        watchingAdvance_ = false;
        mpv_unobserve_property(mpv_, timePositionProperty);
    }
}

void MpvMediaPlayer::checkAdvance(double seconds)
{
    if (watchingAdvance_ && seconds >= advanceFrom_ + movingAdvance) {
        stopWatchingAdvance();
        notifyTimeJump();
        leaveStartupBuffer();
    }
}

} // namespace ferrotune::mpvplayer
