// Making and ending a player's mpv instance, always on a worker: opening
// libmpv (the first time), making an instance and ending one each take long
// enough to hold up the player's thread, which draws the program's frames.
// The player asks the worker for its instance for its first item or when
// the caller prepares it, and takes the instance, with what the caller set
// meanwhile, when it arrives; an item given before then is loaded then.

#include "MpvMediaPlayerInternal.h"

#include <platform/media/Logging.h>

#include <QCoreApplication>
#include <QThreadPool>

#include <clocale>
#include <latch>
#include <mutex>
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
// when mpv cannot be made. Runs on the worker, once the C numeric locale is
// set (mpv parses numbers with the C library).
mpv_handle* newInstance(const MediaPlayerOptions& options, const InstanceSettings& settings)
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

// The properties whose changes the player follows, each reported once at
// first and then at every change.
void observeProperties(mpv_handle* mpv)
{
    mpv_observe_property(mpv, pauseProperty, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, coreIdleProperty, "core-idle", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, pausedForCacheProperty, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, eofReachedProperty, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, speedProperty, "speed", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv, durationProperty, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv, seekableProperty, "seekable", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, partiallySeekableProperty, "partially-seekable", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv, cacheStateProperty, "demuxer-cache-state", MPV_FORMAT_NODE);
}

QString propertyText(mpv_handle* mpv, const char* name)
{
    char* value = mpv_get_property_string(mpv, name);
    const QString text = QString::fromUtf8(value ? value : "");
    mpv_free(value);
    return text;
}

QThreadPool& workerPool()
{
    static QThreadPool pool;
    return pool;
}

} // namespace

void startWorkers()
{
    // The players' own workers: two, so that ending one player's instance
    // does not hold up making the next; the pool waits for its jobs at exit.
    // Both threads are started together, at the first job or before, and
    // kept for good: starting a thread waits for the dynamic loader's lock,
    // which the library's load holds on one of these workers for as long as
    // it takes (seconds on a busy machine), so a worker started later would
    // make the caller, the main thread, wait for the whole load.
    static std::once_flag configured;
    std::call_once(configured, [] {
        QThreadPool& pool = workerPool();
        const int workers = 2;
        pool.setMaxThreadCount(workers);
        pool.setExpiryTimeout(-1);
        // Each holds its thread until the other has one too, so the pool
        // starts a thread for each, here, before any job of the library.
        const auto started = std::make_shared<std::latch>(workers);
        for (int worker = 0; worker < workers; ++worker) {
            pool.start([started] { started->arrive_and_wait(); });
        }
    });
}

void runOffThread(std::function<void()> job)
{
    startWorkers();
    // Ending an instance that reads through a loader drops the loader on
    // mpv's threads, and a loader ends its own thread with a queued call,
    // which Qt no longer delivers once the application object is gone: the
    // jobs must be done before then, not when the pool goes at exit, or
    // the process never ends.
    static QCoreApplication* waitedFor = nullptr;
    if (QCoreApplication* application = QCoreApplication::instance(); application && application != waitedFor) {
        waitedFor = application;
        qAddPostRoutine([] { workerPool().waitForDone(); });
    }
    workerPool().start(std::move(job));
}

InstanceSettings MpvMediaPlayer::settings() const
{
    return InstanceSettings{paused_, speed_, volume_, muted_, waitsToMinimizeStalling_};
}

void MpvMediaPlayer::runOnWorker(std::function<void()> job) const
{
    if (options_.instanceWorker) {
        options_.instanceWorker(std::move(job));
    } else {
        runOffThread(std::move(job));
    }
}

void MpvMediaPlayer::prepareInstance()
{
    if (instance_ == Instance::none) {
        makeInstance();
    }
}

void MpvMediaPlayer::makeInstance()
{
    instance_ = Instance::making;
    // mpv parses numbers with the C library: it needs the C numeric locale,
    // which is the whole process's, so it is set here rather than racing
    // the worker.
    std::setlocale(LC_NUMERIC, "C");
    auto making = std::make_shared<InstanceMaking>();
    making_ = making;
    runOnWorker([making, player = this, relay = relay_, options = options_, settings = settings()] {
        {
            std::lock_guard guard(making->mutex);
            if (making->abandoned) {
                return;
            }
        }
        mpv_handle* handle = newInstance(options, settings);
        InstanceDefaults defaults;
        std::shared_ptr<MpvEventPump> pump;
        if (handle) {
            defaults = {propertyText(handle, "cache-secs"), propertyText(handle, "demuxer-readahead-secs")};
            observeProperties(handle);
            // Its thread is started here, on the worker.
            pump = std::make_shared<MpvEventPump>(handle, relay);
        }
        {
            std::lock_guard guard(making->mutex);
            if (!making->abandoned) {
                making->handle = handle;
                making->pump = std::move(pump);
                making->defaults = std::move(defaults);
                // Posted under the lock: the player cannot be gone yet, and
                // a player that goes before the call arrives drops it.
                QMetaObject::invokeMethod(player, [player] { player->instanceMade(); }, Qt::QueuedConnection);
                return;
            }
        }
        if (handle) {
            pump->stop();
            mpv_terminate_destroy(handle);
        }
    });
}

void MpvMediaPlayer::endInstance(mpv_handle* handle, std::shared_ptr<MpvEventPump> pump)
{
    // mpv may still call into the stream registry until it is gone. The
    // pump is ended first, on the worker (its thread is waited for), as no
    // wait for the handle's events may outlast the handle.
    runOnWorker([handle, pump = std::move(pump), streams = streams_] {
        if (pump) {
            pump->stop();
        }
        mpv_terminate_destroy(handle);
    });
}

void MpvMediaPlayer::instanceMade()
{
    const auto making = std::exchange(making_, nullptr);
    if (!making) {
        return;
    }
    InstanceDefaults defaults;
    {
        std::lock_guard guard(making->mutex);
        mpv_ = std::exchange(making->handle, nullptr);
        pump_ = std::move(making->pump);
        defaults = std::move(making->defaults);
    }
    if (!mpv_) {
        instance_ = Instance::failed;
        status_ = Status::failed;
        emit statusChanged();
        if (item_) {
            // Without mpv nothing can load: the item fails rather than wait.
            failItem();
        }
        return;
    }
    instance_ = Instance::made;
    defaultCacheSeconds_ = defaults.cacheSeconds;
    defaultReadaheadSeconds_ = defaults.readaheadSeconds;
    // What the caller set since the instance was asked for.
    setFlag("pause", paused_);
    setProperty("speed", QString::number(speed_, 'g', 17));
    setProperty("volume", mpvVolume(volume_));
    setFlag("mute", muted_);
    setFlag("cache-pause-initial", waitsToMinimizeStalling_);

    // The events that came meanwhile (the observed properties' first
    // values among them) wait in the relay.
    relay_->connect(this, [this] { drainEvents(); });
    if (item_) {
        loadItem();
        publishTransport();
    }
}

} // namespace ferrotune::mpvplayer
