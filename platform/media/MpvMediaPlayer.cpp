// The media player over libmpv. One mpv instance per player; events are
// drained on the main thread (mpv's wakeup callback queues a drain), and items
// whose asset has a resource-loader delegate are read through mpv's stream
// callbacks (see MpvStream).

#include "MpvStream.h"

#include <platform/media/Logging.h>
#include <platform/media/MediaPlayer.h>
#include <platform/texts/PlatformTexts.h>

#include <mpv/client.h>

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <algorithm>
#include <clocale>
#include <cstring>
#include <cmath>
#include <map>
#include <mutex>

namespace ferrotune {

namespace {

enum PropertyID : std::uint64_t {
    pauseProperty = 1,
    coreIdleProperty,
    pausedForCacheProperty,
    eofReachedProperty,
    speedProperty,
    durationProperty,
    seekableProperty,
    partiallySeekableProperty,
    cacheStateProperty,
};

// Seek commands carry reply ids from here up, so their replies are told apart.
constexpr std::uint64_t seekReplyBase = 1ull << 32;

// Below this much buffered ahead (with more of the item still to come) a
// start or resume is not expected to play on without a stall.
constexpr double keepUpBuffer = 1.0;

struct CacheState {
    std::vector<MediaTimeRange> ranges;
    double duration = 0.0;
    bool eof = false;
};

const mpv_node* nodeValue(const mpv_node& map, const char* key)
{
    if (map.format != MPV_FORMAT_NODE_MAP) {
        return nullptr;
    }
    for (int i = 0; i < map.u.list->num; ++i) {
        if (std::strcmp(map.u.list->keys[i], key) == 0) {
            return &map.u.list->values[i];
        }
    }
    return nullptr;
}

std::optional<double> nodeNumber(const mpv_node* node)
{
    if (!node) {
        return std::nullopt;
    }
    if (node->format == MPV_FORMAT_DOUBLE) {
        return node->u.double_;
    }
    if (node->format == MPV_FORMAT_INT64) {
        return double(node->u.int64);
    }
    return std::nullopt;
}

CacheState parseCacheState(const mpv_node& node)
{
    CacheState state;
    if (const mpv_node* ranges = nodeValue(node, "seekable-ranges"); ranges && ranges->format == MPV_FORMAT_NODE_ARRAY) {
        for (int i = 0; i < ranges->u.list->num; ++i) {
            const auto start = nodeNumber(nodeValue(ranges->u.list->values[i], "start"));
            const auto end = nodeNumber(nodeValue(ranges->u.list->values[i], "end"));
            if (start && end && std::isfinite(*start) && std::isfinite(*end) && *end > *start) {
                state.ranges.push_back(MediaTimeRange{*start, *end - *start});
            }
        }
    }
    state.duration = nodeNumber(nodeValue(node, "cache-duration")).value_or(0.0);
    if (const mpv_node* eof = nodeValue(node, "eof"); eof && eof->format == MPV_FORMAT_FLAG) {
        state.eof = eof->u.flag != 0;
    }
    return state;
}

MediaError mpvError(int code)
{
    QString description;
    switch (code) {
    case MPV_ERROR_UNKNOWN_FORMAT:
        description = texts::platform::unknownFormat();
        break;
    case MPV_ERROR_NOTHING_TO_PLAY:
        description = texts::platform::nothingToPlay();
        break;
    case MPV_ERROR_AO_INIT_FAILED:
        description = texts::platform::audioOutputFailed();
        break;
    case MPV_ERROR_LOADING_FAILED:
        description = texts::platform::loadingFailed();
        break;
    default:
        description = texts::platform::cannotPlay();
        break;
    }
    return MediaError{QStringLiteral("MediaPlayer"), code, description};
}

// Hands mpv's wakeups (from any thread) to the player on the main thread,
// and to nothing once the player is going away.
struct WakeupRelay {
    std::mutex mutex;
    QPointer<QObject> target;
    std::function<void()> drain;
    std::atomic<bool> pending{false};

    static void wake(void* data)
    {
        auto* relay = static_cast<WakeupRelay*>(data);
        if (relay->pending.exchange(true)) {
            return;
        }
        std::lock_guard guard(relay->mutex);
        if (relay->target) {
            QMetaObject::invokeMethod(relay->target.data(), relay->drain, Qt::QueuedConnection);
        }
    }
};

class MpvMediaPlayer final : public MediaPlayer {
public:
    explicit MpvMediaPlayer(const MediaPlayerOptions& options);
    ~MpvMediaPlayer() override;

    Status status() const override { return status_; }
    std::shared_ptr<MediaItem> currentItem() const override { return item_; }
    void replaceCurrentItem(std::shared_ptr<MediaItem> item) override;
    void play() override { playImmediately(1.0); }
    void pause() override;
    void playImmediately(double rate) override;
    double rate() const override { return paused_ ? 0.0 : speed_; }
    TimeControlStatus timeControlStatus() const override;
    bool automaticallyWaitsToMinimizeStalling() const override { return waitsToMinimizeStalling_; }
    void setAutomaticallyWaitsToMinimizeStalling(bool waits) override;
    double currentTime() const override;
    void seek(double seconds, double toleranceBefore, double toleranceAfter, SeekCompletion completion) override;
    void cancelPendingSeeks() override;
    void preroll(double rate, PrerollCompletion completion) override;
    void cancelPendingPrerolls() override;
    float volume() const override { return volume_; }
    void setVolume(float volume) override;
    bool isMuted() const override { return muted_; }
    void setMuted(bool muted) override;
    ObserverID addPeriodicTimeObserver(double interval, TimeObserver observer) override;
    void removeTimeObserver(ObserverID id) override;

private:
    struct PendingSeek {
        std::uint64_t replyID = 0;
        SeekCompletion completion;
        bool acknowledged = false;
        bool started = false;
    };
    struct TimeObserverEntry {
        QTimer* timer = nullptr;
        TimeObserver observer;
        double lastTime = std::numeric_limits<double>::quiet_NaN();
    };

    bool itemIsActive() const { return item_ && activeEntry_ == itemEntry_ && activeEntry_ >= 0; }
    void setOption(const char* name, const QString& value);
    void setProperty(const char* name, const QString& value);
    void setFlag(const char* name, bool value);
    void drainEvents();
    void handleEvent(const mpv_event& event);
    void handleProperty(const mpv_event_property& property);
    void handleEndFile(const mpv_event_end_file& end);
    void reachedEnd();
    void publishItemState();
    void publishTransport();
    void applyForwardBuffer();
    void finishSeek(bool finished);
    void finishPrerolls(bool finished);
    void notifyTimeJump();
    void deliver(std::function<void()> callback);

    mpv_handle* mpv_ = nullptr;
    std::shared_ptr<WakeupRelay> relay_ = std::make_shared<WakeupRelay>();
    std::shared_ptr<mpvstream::StreamRegistry> streams_ = std::make_shared<mpvstream::StreamRegistry>();
    Status status_ = Status::unknown;

    std::shared_ptr<MediaItem> item_;
    std::shared_ptr<mpvstream::StreamTarget> itemTarget_;
    QString itemToken_;
    QMetaObject::Connection bufferConnection_;
    std::int64_t itemEntry_ = -1;   // playlist entry of the current item
    std::int64_t activeEntry_ = -1; // entry mpv has started
    bool loaded_ = false;           // the active entry is loaded
    bool restarted_ = false;        // ...and its playback was (re)started
    bool failed_ = false;
    bool endReported_ = false;

    bool paused_ = true;
    double speed_ = 1.0;
    bool coreIdle_ = true;
    bool pausedForCache_ = false;
    bool eofReached_ = false;
    double duration_ = std::numeric_limits<double>::quiet_NaN();
    bool seekable_ = false;
    bool partiallySeekable_ = false;
    CacheState cache_;
    QString defaultCacheSeconds_;
    QString defaultReadaheadSeconds_;

    float volume_ = 1.0f;
    bool muted_ = false;
    bool waitsToMinimizeStalling_ = true;
    TimeControlStatus publishedStatus_ = TimeControlStatus::paused;
    double publishedRate_ = 0.0;

    std::optional<PendingSeek> seek_;
    std::uint64_t nextSeekReply_ = seekReplyBase;
    std::vector<PrerollCompletion> prerolls_;
    std::map<ObserverID, TimeObserverEntry> observers_;
    ObserverID nextObserverID_ = 1;
};

MpvMediaPlayer::MpvMediaPlayer(const MediaPlayerOptions& options)
{
    // mpv parses numbers with the C library: it needs the C numeric locale.
    std::setlocale(LC_NUMERIC, "C");
    mpv_ = mpv_create();
    if (!mpv_) {
        qCWarning(lcPlatformMedia, "mpv could not be created");
        status_ = Status::failed;
        return;
    }
    setOption("ao", options.audioOutput);
    for (const auto& [name, value] : {
             std::pair{"vid", "no"},
             {"idle", "yes"},
             {"terminal", "no"},
             {"config", "no"},
             {"load-scripts", "no"},
             {"ytdl", "no"},
             {"osc", "no"},
             {"load-stats-overlay", "no"},
             {"load-osd-console", "no"},
             {"load-auto-profiles", "no"},
             {"input-default-bindings", "no"},
             {"cache", "yes"},
             {"keep-open", "yes"},
             {"pause", "yes"},
             {"cache-pause-initial", "yes"},
             // Lets a far seek in a long MP3 go straight to the right byte.
             {"demuxer-lavf-o", "usetoc=1"},
         }) {
        setOption(name, QString::fromLatin1(value));
    }
    for (const auto& [name, value] : options.extraOptions) {
        setOption(name.toUtf8().constData(), value);
    }
    if (mpv_initialize(mpv_) < 0) {
        qCWarning(lcPlatformMedia, "mpv could not be initialised");
        mpv_terminate_destroy(mpv_);
        mpv_ = nullptr;
        status_ = Status::failed;
        return;
    }
    for (const char* name : {"cache-secs", "demuxer-readahead-secs"}) {
        char* value = mpv_get_property_string(mpv_, name);
        (std::strcmp(name, "cache-secs") == 0 ? defaultCacheSeconds_ : defaultReadaheadSeconds_) =
            QString::fromUtf8(value ? value : "");
        mpv_free(value);
    }
    mpv_observe_property(mpv_, pauseProperty, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, coreIdleProperty, "core-idle", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, pausedForCacheProperty, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, eofReachedProperty, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, speedProperty, "speed", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, durationProperty, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, seekableProperty, "seekable", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, partiallySeekableProperty, "partially-seekable", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, cacheStateProperty, "demuxer-cache-state", MPV_FORMAT_NODE);

    relay_->target = this;
    relay_->drain = [this] { drainEvents(); };
    mpv_set_wakeup_callback(mpv_, &WakeupRelay::wake, relay_.get());
    WakeupRelay::wake(relay_.get());
}

MpvMediaPlayer::~MpvMediaPlayer()
{
    {
        std::lock_guard guard(relay_->mutex);
        relay_->target = nullptr;
    }
    // Blocked reads and opens return at once; then mpv can shut down.
    streams_->close();
    if (mpv_) {
        mpv_terminate_destroy(mpv_);
    }
    if (item_) {
        QObject::disconnect(bufferConnection_);
        item_->setPlayer(nullptr);
    }
}

void MpvMediaPlayer::setOption(const char* name, const QString& value)
{
    const QByteArray text = value.toUtf8();
    const int result = mpv_set_option_string(mpv_, name, text.constData());
    if (result < 0) {
        qCWarning(lcPlatformMedia, "mpv refused the option %s=%s: %s", name, text.constData(), mpv_error_string(result));
    }
}

void MpvMediaPlayer::setProperty(const char* name, const QString& value)
{
    if (!mpv_) {
        return;
    }
    const QByteArray text = value.toUtf8();
    const int result = mpv_set_property_string(mpv_, name, text.constData());
    if (result < 0) {
        qCWarning(lcPlatformMedia, "mpv refused the property %s=%s: %s", name, text.constData(), mpv_error_string(result));
    }
}

void MpvMediaPlayer::setFlag(const char* name, bool value)
{
    setProperty(name, value ? QStringLiteral("yes") : QStringLiteral("no"));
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
    if (!mpv_) {
        emit currentItemChanged();
        return;
    }
    if (!item_) {
        const char* command[] = {"stop", nullptr};
        mpv_command(mpv_, command);
        emit currentItemChanged();
        publishTransport();
        return;
    }
    item_->setPlayer(this);
    bufferConnection_ = connect(item_.get(), &MediaItem::preferredForwardBufferDurationChanged, this,
                                [this] { applyForwardBuffer(); });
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
    mpv_node result;
    if (mpv_command_node(mpv_, &arguments, &result) >= 0) {
        if (const auto entry = nodeNumber(nodeValue(result, "playlist_entry_id"))) {
            itemEntry_ = static_cast<std::int64_t>(*entry);
        }
        mpv_free_node_contents(&result);
    }
    if (itemEntry_ < 0) {
        failed_ = true;
        MediaItem::State state;
        state.status = MediaItem::Status::failed;
        state.error = mpvError(MPV_ERROR_LOADING_FAILED);
        item_->update(state);
    }
    emit currentItemChanged();
    publishTransport();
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
    double seconds = 0.0;
    if (mpv_get_property(mpv_, "time-pos", MPV_FORMAT_DOUBLE, &seconds) < 0 || !std::isfinite(seconds)) {
        return 0.0;
    }
    return std::max(seconds, 0.0);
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
    }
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
    } else if (itemIsActive() && restarted_) {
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
    // mpv's volume scale is cubic: a linear gain g is 100 * g^(1/3).
    setProperty("volume", QString::number(100.0 * std::cbrt(double(volume_)), 'g', 17));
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
    timer->start();
    return id;
}

void MpvMediaPlayer::removeTimeObserver(ObserverID id)
{
    auto it = observers_.find(id);
    if (it == observers_.end()) {
        return;
    }
    it->second.timer->deleteLater();
    observers_.erase(it);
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
    const double seconds = item_->preferredForwardBufferDuration();
    if (seconds > 0) {
        const QString value = QString::number(seconds, 'g', 17);
        setProperty("cache-secs", value);
        setProperty("demuxer-readahead-secs", value);
    } else {
        setProperty("cache-secs", defaultCacheSeconds_);
        setProperty("demuxer-readahead-secs", defaultReadaheadSeconds_);
    }
}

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
        if (seek_ && event.reply_userdata == seek_->replyID) {
            if (event.error < 0) {
                finishSeek(false);
            } else {
                seek_->acknowledged = true;
            }
        }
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
    const auto failure = itemTarget_ ? itemTarget_->failure() : std::nullopt;
    // mpv takes a failed read for the end of the data: the stream's own record
    // tells a cut-off stream from a natural end.
    if (failure) {
        item->notifyFailedToPlayToEnd(*failure);
    } else {
        item->notifyPlayedToEnd();
    }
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
    if (rateMoved) {
        emit rateChanged();
    }
    if (statusChanged) {
        emit timeControlStatusChanged();
    }
}

} // namespace

std::unique_ptr<MediaPlayer> makeMediaPlayer(const MediaPlayerOptions& options)
{
    return std::make_unique<MpvMediaPlayer>(options);
}

MediaPlayerOptions programPlayerOptions()
{
    MediaPlayerOptions options;
    const QByteArray named = qgetenv("FERROTUNE_AUDIO_OUTPUT");
    if (named.isEmpty()) {
        return options;
    }
    // A list of output names only: nothing else reaches the library's options.
    const bool plain = std::all_of(named.begin(), named.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ',' || c == '-' || c == '_';
    });
    if (!plain) {
        qCWarning(lcPlatformMedia) << "FERROTUNE_AUDIO_OUTPUT is not a list of audio output names; using the default";
        return options;
    }
    options.audioOutput = QString::fromLatin1(named);
    return options;
}

} // namespace ferrotune
