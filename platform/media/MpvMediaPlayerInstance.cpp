// Making a player's mpv instance: for its first item on the main thread, or
// ahead of it on a worker when the caller prepares it (the worker's instance
// is then taken for the first item, with what the caller set meanwhile).

#include "MpvMediaPlayerInternal.h"

#include <platform/media/Logging.h>

#include <QThreadPool>

#include <clocale>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

namespace ferrotune::mpvplayer {

using mpvvalues::mpvVolume;
using mpvvalues::yesNo;

namespace {

void setOption(mpv_handle* mpv, const char* name, const QString& value)
{
    const QByteArray text = value.toUtf8();
    const int result = mpv_set_option_string(mpv, name, text.constData());
    if (result < 0) {
        qCWarning(lcPlatformMedia, "mpv refused the option %s=%s: %s", name, text.constData(), mpv_error_string(result));
    }
}

// A new initialised mpv instance with the player's options; null (logged)
// when mpv cannot be made. Safe on any thread once the C numeric locale is
// set (mpv parses numbers with the C library).
mpv_handle* makeInstance(const MediaPlayerOptions& options, const InstanceSettings& settings)
{
    mpv_handle* mpv = mpv_create();
    if (!mpv) {
        qCWarning(lcPlatformMedia, "mpv could not be created");
        return nullptr;
    }
    setOption(mpv, "ao", options.audioOutput);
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
             // Lets a far seek in a long MP3 go straight to the right byte.
             {"demuxer-lavf-o", "usetoc=1"},
         }) {
        setOption(mpv, name, QString::fromLatin1(value));
    }
    setOption(mpv, "pause", yesNo(settings.paused));
    setOption(mpv, "speed", QString::number(settings.speed, 'g', 17));
    setOption(mpv, "volume", mpvVolume(settings.volume));
    setOption(mpv, "mute", yesNo(settings.muted));
    setOption(mpv, "cache-pause-initial", yesNo(settings.waitsToMinimizeStalling));
    for (const auto& [name, value] : options.extraOptions) {
        setOption(mpv, name.toUtf8().constData(), value);
    }
    if (mpv_initialize(mpv) < 0) {
        qCWarning(lcPlatformMedia, "mpv could not be initialised");
        mpv_terminate_destroy(mpv);
        return nullptr;
    }
    return mpv;
}

} // namespace

InstanceSettings MpvMediaPlayer::settings() const
{
    return InstanceSettings{paused_, speed_, volume_, muted_, waitsToMinimizeStalling_};
}

void MpvMediaPlayer::prepareInstance()
{
    if (opened_ || ahead_) {
        return;
    }
    std::setlocale(LC_NUMERIC, "C");
    auto ahead = std::make_shared<InstanceAhead>();
    ahead_ = ahead;
    QThreadPool::globalInstance()->start([ahead, options = options_, settings = settings()] {
        {
            std::lock_guard guard(ahead->mutex);
            if (ahead->abandoned) {
                return;
            }
            ahead->started = true;
        }
        mpv_handle* handle = makeInstance(options, settings);
        {
            std::lock_guard guard(ahead->mutex);
            if (!ahead->abandoned) {
                ahead->handle = std::exchange(handle, nullptr);
            }
            ahead->done = true;
        }
        ahead->finished.notify_all();
        if (handle) {
            mpv_terminate_destroy(handle);
        }
    });
}

std::optional<mpv_handle*> MpvMediaPlayer::takeInstanceMadeAhead()
{
    const auto ahead = std::exchange(ahead_, nullptr);
    if (!ahead) {
        return std::nullopt;
    }
    std::unique_lock lock(ahead->mutex);
    if (!ahead->started) {
        // Still queued behind other work: made here rather than waited for.
        ahead->abandoned = true;
        return std::nullopt;
    }
    ahead->finished.wait(lock, [&] { return ahead->done; });
    return std::exchange(ahead->handle, nullptr);
}

void MpvMediaPlayer::open()
{
    if (opened_) {
        return;
    }
    opened_ = true;
    // mpv parses numbers with the C library: it needs the C numeric locale.
    std::setlocale(LC_NUMERIC, "C");
    if (const auto made = takeInstanceMadeAhead()) {
        // Null when it failed there (logged): no second try.
        mpv_ = *made;
        if (mpv_) {
            // What the caller set since the instance was asked for.
            setFlag("pause", paused_);
            setProperty("speed", QString::number(speed_, 'g', 17));
            setProperty("volume", mpvVolume(volume_));
            setFlag("mute", muted_);
            setFlag("cache-pause-initial", waitsToMinimizeStalling_);
        }
    } else {
        mpv_ = makeInstance(options_, settings());
    }
    if (!mpv_) {
        status_ = Status::failed;
        emit statusChanged();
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

} // namespace ferrotune::mpvplayer
