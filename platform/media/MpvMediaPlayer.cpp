// The commands a caller gives the player over libmpv: items, transport,
// seeks, prerolls, volume and time observers (MpvMediaPlayerInstance.cpp
// makes and ends the instance).
// The mpv instance is made on a worker for the first item, or when the
// caller prepares it, not with the player: a player that has played nothing
// and was not prepared holds neither mpv's threads nor its library. What the
// caller set before (volume, mute, rate, pause, stall policy) goes into the
// instance's options, and what it set while the instance was being made
// into the instance when it arrives.

#include "MpvMediaPlayerInternal.h"

#include <platform/media/Logging.h>
#include <platform/media/MpvLibrary.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace ferrotune {

namespace mpvplayer {

using mpvvalues::mpvError;

using mpvvalues::mpvVolume;
using mpvvalues::yesNo;

MpvMediaPlayer::MpvMediaPlayer(const MediaPlayerOptions& options) : options_(options) {}

MpvMediaPlayer::~MpvMediaPlayer()
{
    relay_->disconnect();
    // Blocked reads and opens return at once; then mpv can shut down.
    streams_->close();
    if (making_) {
        mpv_handle* handle = nullptr;
        std::shared_ptr<MpvEventPump> pump;
        {
            std::lock_guard guard(making_->mutex);
            making_->abandoned = true;
            handle = std::exchange(making_->handle, nullptr);
            pump = std::move(making_->pump);
        }
        if (handle) {
            endInstance(handle, std::move(pump));
        }
    }
    if (mpv_) {
        endInstance(std::exchange(mpv_, nullptr), std::move(pump_));
    }
    if (item_) {
        QObject::disconnect(bufferConnection_);
        item_->setPlayer(nullptr);
    }
}

void MpvMediaPlayer::setProperty(const char* name, const QString& value)
{
    if (!mpv_) {
        return;
    }
    const QByteArray text = value.toUtf8();
    const char* data = text.constData();
    const std::uint64_t replyID = nextPropertyReply_++;
    const int result = mpv_set_property_async(mpv_, replyID, name, MPV_FORMAT_STRING, static_cast<void*>(&data));
    if (result < 0) {
        qCWarning(lcPlatformMedia, "mpv refused the property %s=%s: %s", name, text.constData(), mpv_error_string(result));
        return;
    }
    propertyWrites_.emplace(replyID, QByteArray(name) + '=' + text);
}

void MpvMediaPlayer::setFlag(const char* name, bool value)
{
    setProperty(name, yesNo(value));
}

void MpvMediaPlayer::deliver(std::function<void()> callback)
{
    QMetaObject::invokeMethod(this, std::move(callback), Qt::QueuedConnection);
}

void MpvMediaPlayer::replaceCurrentItem(std::shared_ptr<MediaItem> item)
{
    if (item == item_) {
        return;
    }
    if (item && item->player()) {
        qFatal("a media item is already in another player");
    }
    finishSeek(false);
    finishPrerolls(false);
    if (item_) {
        QObject::disconnect(bufferConnection_);
        streams_->remove(itemToken_);
        item_->setPlayer(nullptr);
    }
    item_ = std::move(item);
    itemTarget_.reset();
    itemToken_.clear();
    itemEntry_ = -1;
    failed_ = false;
    endReported_ = false;
    restarted_ = false;
    loaded_ = false;
    itemReadsPending_ = 0;
    lengthCheck_.reset();
    forgetTime();
    ++loadSerial_;
    startupBuffer_ = item_ && !item_->asset()->url().isLocalFile() && options_.streamStartForwardBuffer > 0;
    if (item_) {
        item_->setPlayer(this);
        bufferConnection_ = connect(item_.get(), &MediaItem::preferredForwardBufferDurationChanged, this,
                                    [this] { applyForwardBuffer(); });
    }
    switch (instance_) {
    case Instance::none:
        if (item_) {
            makeInstance();
        }
        break;
    case Instance::making:
        break; // the item loads when the instance arrives
    case Instance::failed:
        if (item_) {
            // Without mpv nothing can load: the item fails rather than wait.
            failItem();
        }
        break;
    case Instance::made:
        if (item_) {
            loadItem();
        } else {
            const char* command[] = {"stop", nullptr};
            mpv_command_async(mpv_, 0, command);
        }
        break;
    }
    emit currentItemChanged();
    publishTransport();
}

void MpvMediaPlayer::loadItem()
{
    applyForwardBuffer();
    const auto& asset = item_->asset();
    QString address;
    if (asset->resourceLoaderDelegate()) {
        static std::atomic<std::uint64_t> nextToken{1};
        itemToken_ = QString::number(nextToken.fetch_add(1));
        itemTarget_ = std::make_shared<mpvstream::StreamTarget>(asset);
        streams_->add(itemToken_, itemTarget_);
        streams_->registerScheme(mpv_, asset->url().scheme());
        address = mpvstream::StreamRegistry::addressFor(asset->url(), itemToken_);
    } else if (asset->url().isLocalFile()) {
        address = asset->url().toLocalFile();
    } else {
        address = asset->url().toString(QUrl::FullyEncoded);
    }

    const QByteArray addressBytes = address.toUtf8();
    mpv_node parts[3];
    parts[0].format = MPV_FORMAT_STRING;
    parts[0].u.string = const_cast<char*>("loadfile");
    parts[1].format = MPV_FORMAT_STRING;
    parts[1].u.string = const_cast<char*>(addressBytes.constData());
    parts[2].format = MPV_FORMAT_STRING;
    parts[2].u.string = const_cast<char*>("replace");
    mpv_node_list list{3, parts, nullptr};
    mpv_node arguments;
    arguments.format = MPV_FORMAT_NODE_ARRAY;
    arguments.u.list = &list;
    // The reply, with the item's playlist entry, comes among the events
    // before the entry starts.
    if (mpv_command_node_async(mpv_, loadReplyBase + loadSerial_, &arguments) < 0) {
        failItem();
    }
}

void MpvMediaPlayer::failItem()
{
    failed_ = true;
    MediaItem::State state;
    state.status = MediaItem::Status::failed;
    state.error = mpvError(MPV_ERROR_LOADING_FAILED);
    item_->update(state);
}

void MpvMediaPlayer::pause()
{
    paused_ = true;
    setFlag("pause", true);
    publishTransport();
    notifyTimeJump();
}

void MpvMediaPlayer::playImmediately(double rate)
{
    if (!(std::isfinite(rate) && rate > 0)) {
        pause();
        return;
    }
    if (rate != speed_) {
        speed_ = rate;
        setProperty("speed", QString::number(rate, 'g', 17));
    }
    paused_ = false;
    setFlag("pause", false);
    publishTransport();
    notifyTimeJump();
}

MediaPlayer::TimeControlStatus MpvMediaPlayer::timeControlStatus() const
{
    if (paused_) {
        return TimeControlStatus::paused;
    }
    if (!itemIsActive() || !loaded_ || coreIdle_ || pausedForCache_) {
        return TimeControlStatus::waitingToPlayAtSpecifiedRate;
    }
    return TimeControlStatus::playing;
}

void MpvMediaPlayer::setAutomaticallyWaitsToMinimizeStalling(bool waits)
{
    waitsToMinimizeStalling_ = waits;
    setFlag("cache-pause-initial", waits);
}

double MpvMediaPlayer::currentTime() const
{
    if (!mpv_ || !itemIsActive() || !loaded_) {
        return 0.0;
    }
    if (seekingTo_) {
        // A seek past the end lands at the end.
        return std::isfinite(duration_) && duration_ > 0 ? std::min(*seekingTo_, duration_) : *seekingTo_;
    }
    // Answered from the last reading, never by waiting for mpv's core,
    // which can be busy loading or seeking for as long as it likes; while it
    // plays, a reading older than a moment asks for the next.
    if (!time_) {
        requestTime();
        return timeFloor_;
    }
    const auto now = std::chrono::steady_clock::now();
    double seconds = time_->seconds;
    if (timeControlStatus() == TimeControlStatus::playing &&
        std::chrono::duration<double>(now - time_->at).count() >= timeRefreshSeconds) {
        requestTime();
    }
    if (timeMoving_) {
        // Carried on to now, or while a reading is awaited, to a little
        // past when it was asked for.
        const auto until = timeReadPending_ ? std::min(now, timeReadAsked_ + carryLimit) : now;
        seconds += std::max(std::chrono::duration<double>(until - time_->at).count(), 0.0) * speed_;
        if (std::isfinite(duration_) && duration_ > 0) {
            seconds = std::min(seconds, std::max(duration_, time_->seconds));
        }
    }
    timeFloor_ = std::max(seconds, timeFloor_);
    return timeFloor_;
}

void MpvMediaPlayer::requestTime() const
{
    if (!mpv_ || seekingTo_) {
        return;
    }
    if (timeReadPending_) {
        timeReadWanted_ = true;
        return;
    }
    // While it plays, the audio output's clock is read as it stands: mpv's
    // own time follows it only on the player's ticks, 50 ms or more apart for
    // audio alone. Otherwise (loading, paused, after a seek) mpv's own time
    // is the exact place; the output's clock can be a few milliseconds off
    // while it holds audio it has not started to play.
    readTime(timeControlStatus() == TimeControlStatus::playing && !landing_ ? "audio-pts" : "time-pos");
}

void MpvMediaPlayer::readTime(const char* name) const
{
    timeReadPending_ = mpv_get_property_async(mpv_, timeReplyBase + timeEpoch_, name, MPV_FORMAT_DOUBLE) >= 0;
    timeReadAsked_ = std::chrono::steady_clock::now();
}

void MpvMediaPlayer::takeTime(double seconds)
{
    seconds = std::max(seconds, 0.0);
    const bool advanced = time_ && seconds > time_->seconds;
    time_ = TimeReading{seconds, std::chrono::steady_clock::now()};
    if (timeControlStatus() != TimeControlStatus::playing) {
        return;
    }
    if (std::exchange(advanceBaselinePending_, false)) {
        // The first reading since the start: where it stood, the mark its
        // movement is measured from.
        advanceFrom_ = seconds;
        return;
    }
    if (!advanced) {
        // The clock stands (a starved output, the end): the time stands too
        // until it is seen moving again.
        if (std::exchange(timeMoving_, false)) {
            advanceFrom_ = seconds;
            watchForAdvance();
        }
        return;
    }
    if (seconds < advanceFrom_ + movingAdvance) {
        return;
    }
    timeMoving_ = true;
    if (watchingAdvance_) {
        stopWatchingAdvance();
        notifyTimeJump();
        leaveStartupBuffer();
    }
}

void MpvMediaPlayer::forgetTime()
{
    landing_ = false;
    ending_ = false;
    time_.reset();
    timeMoving_ = false;
    seekingTo_.reset();
    timeFloor_ = 0.0;
    ++timeEpoch_;
}

void MpvMediaPlayer::seek(double seconds, double toleranceBefore, double toleranceAfter, SeekCompletion completion)
{
    finishSeek(false);
    if (!mpv_ || !itemIsActive() || !loaded_ || !std::isfinite(seconds)) {
        if (completion) {
            deliver([completion] { completion(false); });
        }
        return;
    }
    // Exact seeks are cheap for audio; only a wide tolerance allows landing
    // on an index point.
    const bool exact = !(toleranceBefore >= 1.0 && toleranceAfter >= 1.0);
    const QByteArray target = QByteArray::number(std::max(seconds, 0.0), 'f', 6);
    const char* command[] = {"seek", target.constData(), exact ? "absolute+exact" : "absolute+keyframes", nullptr};
    const std::uint64_t replyID = nextSeekReply_++;
    seek_ = PendingSeek{replyID, std::move(completion)};
    if (mpv_command_async(mpv_, replyID, command) < 0) {
        finishSeek(false);
        return;
    }
    // The time is the target from now on; what mpv reports before it takes
    // the seek is the old place.
    forgetTime();
    seekingTo_ = std::max(seconds, 0.0);
    seekingExactly_ = exact;
}

void MpvMediaPlayer::cancelPendingSeeks() { finishSeek(false); }

void MpvMediaPlayer::finishSeek(bool finished)
{
    if (!seek_) {
        return;
    }
    SeekCompletion completion = std::move(seek_->completion);
    seek_.reset();
    if (completion) {
        deliver([completion, finished] { completion(finished); });
    }
    if (finished) {
        notifyTimeJump();
    }
}

void MpvMediaPlayer::preroll(double, PrerollCompletion completion)
{
    if (!completion) {
        return;
    }
    if (!item_ || failed_) {
        deliver([completion] { completion(false); });
    } else if (itemIsActive() && loaded_ && restarted_) {
        deliver([completion] { completion(true); });
    } else {
        prerolls_.push_back(std::move(completion));
    }
}

void MpvMediaPlayer::cancelPendingPrerolls() { finishPrerolls(false); }

void MpvMediaPlayer::finishPrerolls(bool finished)
{
    for (auto& completion : std::exchange(prerolls_, {})) {
        deliver([completion, finished] { completion(finished); });
    }
}

void MpvMediaPlayer::setVolume(float volume)
{
    volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
    setProperty("volume", mpvVolume(volume_));
}

void MpvMediaPlayer::setMuted(bool muted)
{
    muted_ = muted;
    setFlag("mute", muted);
}

MediaPlayer::ObserverID MpvMediaPlayer::addPeriodicTimeObserver(double interval, TimeObserver observer)
{
    const ObserverID id = nextObserverID_++;
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(std::max(1, int(std::lround((std::isfinite(interval) ? interval : 0.1) * 1000.0))));
    observers_[id] = TimeObserverEntry{timer, std::move(observer)};
    connect(timer, &QTimer::timeout, this, [this, id] {
        auto it = observers_.find(id);
        if (it == observers_.end() || !item_) {
            return;
        }
        const double now = currentTime();
        if (rate() == 0.0 && now == it->second.lastTime) {
            return;
        }
        it->second.lastTime = now;
        TimeObserver observer = it->second.observer;
        observer(now);
    });
    if (observersShouldRun()) {
        timer->start();
    }
    return id;
}

void MpvMediaPlayer::removeTimeObserver(ObserverID id)
{
    auto it = observers_.find(id);
    if (it == observers_.end()) {
        return;
    }
    it->second.timer->stop();
    it->second.timer->deleteLater();
    observers_.erase(it);
}

bool MpvMediaPlayer::observersShouldRun() const
{
    return item_ && !paused_;
}

void MpvMediaPlayer::updateObserverTimers()
{
    const bool run = observersShouldRun();
    for (auto& [id, entry] : observers_) {
        if (run && !entry.timer->isActive()) {
            entry.timer->start();
        } else if (!run && entry.timer->isActive()) {
            entry.timer->stop();
        }
    }
}

void MpvMediaPlayer::notifyTimeJump()
{
    if (observers_.empty()) {
        return;
    }
    deliver([this] {
        if (!item_) {
            return;
        }
        const double now = currentTime();
        std::vector<ObserverID> ids;
        ids.reserve(observers_.size());
        for (const auto& [id, entry] : observers_) {
            ids.push_back(id);
        }
        for (ObserverID id : ids) {
            auto it = observers_.find(id);
            if (it != observers_.end()) {
                it->second.lastTime = now;
                TimeObserver observer = it->second.observer;
                observer(now);
            }
        }
    });
}

void MpvMediaPlayer::applyForwardBuffer()
{
    if (!item_) {
        return;
    }
    double seconds = item_->preferredForwardBufferDuration();
    if (startupBuffer_ && !(seconds > 0 && seconds <= options_.streamStartForwardBuffer)) {
        seconds = options_.streamStartForwardBuffer;
    }
    if (seconds > 0) {
        const QString value = QString::number(seconds, 'g', 17);
        setProperty("cache-secs", value);
        setProperty("demuxer-readahead-secs", value);
    } else {
        setProperty("cache-secs", defaultCacheSeconds_);
        setProperty("demuxer-readahead-secs", defaultReadaheadSeconds_);
    }
}

void MpvMediaPlayer::leaveStartupBuffer()
{
    if (!startupBuffer_) {
        return;
    }
    // After the observers' call for the same moment, so that whatever they
    // read of the transfer then is still what the start itself took.
    deliver([this, serial = loadSerial_] {
        if (serial == loadSerial_ && startupBuffer_) {
            startupBuffer_ = false;
            applyForwardBuffer();
        }
    });
}

} // namespace mpvplayer

std::unique_ptr<MediaPlayer> makeMediaPlayer(const MediaPlayerOptions& options)
{
    return std::make_unique<mpvplayer::MpvMediaPlayer>(options);
}

void prepareMediaWorkers()
{
    mpvplayer::startWorkers();
}

void prepareMediaPlayers()
{
    static std::once_flag started;
    std::call_once(started, [] { mpvplayer::runOffThread([] { loadMpvLibrary(); }); });
}

} // namespace ferrotune
