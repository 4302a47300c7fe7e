/*
 * Implements cancelling an asset's loading and publishing an item's state. A player hands update()
 * a whole new State, and the item emits signals for the parts that differ. The asset's flag and
 * observers are shared between threads under one mutex, while the item has no lock and is moved to
 * the application's thread instead.
 */
#include <platform/media/MediaItem.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <cmath>

namespace ferrotune {

MediaAsset::MediaAsset(QUrl url, std::shared_ptr<MediaResourceLoaderDelegate> resourceLoaderDelegate)
    : url_(std::move(url)), resourceLoaderDelegate_(std::move(resourceLoaderDelegate))
{
}

void MediaAsset::cancelLoading()
{
    // Observers run under the lock, so one removed is never called afterwards.
    std::lock_guard guard(mutex_);
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    // The mutex is not recursive, so an observer that asked isLoadingCancelled() here would
    // deadlock.
    for (auto& [id, observer] : observers_) {
        observer();
    }
    observers_.clear();
}

bool MediaAsset::isLoadingCancelled() const
{
    std::lock_guard guard(mutex_);
    return cancelled_;
}

std::uint64_t MediaAsset::addCancellationObserver(std::function<void()> observer)
{
    std::unique_lock guard(mutex_);
    const std::uint64_t id = nextObserverID_++;
    if (cancelled_) {
        // Released before the call, so a late observer runs on the caller's thread without the
        // lock. Its id is not stored, and removing it later does nothing.
        guard.unlock();
        observer();
        return id;
    }
    observers_.emplace(id, std::move(observer));
    return id;
}

void MediaAsset::removeCancellationObserver(std::uint64_t id)
{
    // Waits until a cancellation in progress has finished calling its observers.
    std::lock_guard guard(mutex_);
    observers_.erase(id);
}

namespace {

std::uint64_t nextItemID()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

// NaN differs from itself under ==, so without the first test an unknown duration would signal a
// change on each update.
bool sameDuration(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

} // namespace

MediaItem::MediaItem(std::shared_ptr<MediaAsset> asset) : id_(nextItemID()), asset_(std::move(asset))
{
    static const int registered = qRegisterMetaType<ferrotune::MediaError>();
    Q_UNUSED(registered);
}

MediaItem::~MediaItem() = default;

std::shared_ptr<MediaItem> MediaItem::create(std::shared_ptr<MediaAsset> asset)
{
    // make_shared cannot reach the private constructor.
    std::shared_ptr<MediaItem> item(new MediaItem(std::move(asset)));
    // Items may be made on any thread; their events belong to the main one.
    if (QCoreApplication* application = QCoreApplication::instance();
        application && item->thread() != application->thread()) {
        item->moveToThread(application->thread());
    }
    return item;
}

std::shared_ptr<MediaItem> MediaItem::create(const QUrl& url) { return create(std::make_shared<MediaAsset>(url)); }

void MediaItem::setPreferredForwardBufferDuration(double seconds)
{
    // NaN, infinity and negative values become 0, so setting -5 on a new item emits nothing.
    const double value = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    if (value == preferredForwardBufferDuration_) {
        return;
    }
    preferredForwardBufferDuration_ = value;
    emit preferredForwardBufferDurationChanged();
}

void MediaItem::raisePlayedToEnd()
{
    QMetaObject::invokeMethod(this, &MediaItem::notifyPlayedToEnd, Qt::QueuedConnection);
}

void MediaItem::raiseFailedToPlayToEnd(const MediaError& error)
{
    // The error is captured by copy, because the caller's may be gone when the queued call runs.
    QMetaObject::invokeMethod(this, [this, error] { notifyFailedToPlayToEnd(error); }, Qt::QueuedConnection);
}

void MediaItem::update(const State& state)
{
    // The new state is in place before the first signal, so a slot can read all of it, not just
    // the part announced.
    const State old = std::exchange(state_, state);
    if (old.status != state.status || old.error != state.error) {
        emit statusChanged();
    }
    if (!sameDuration(old.duration, state.duration)) {
        emit durationChanged();
    }
    if (old.loadedTimeRanges != state.loadedTimeRanges) {
        emit loadedTimeRangesChanged();
    }
    if (old.seekableTimeRanges != state.seekableTimeRanges) {
        emit seekableTimeRangesChanged();
    }
    if (old.playbackLikelyToKeepUp != state.playbackLikelyToKeepUp) {
        emit playbackLikelyToKeepUpChanged();
    }
}

void MediaItem::notifyPlayedToEnd() { emit playedToEnd(); }

void MediaItem::notifyFailedToPlayToEnd(const MediaError& error) { emit failedToPlayToEnd(error); }

} // namespace ferrotune
