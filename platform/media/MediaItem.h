#pragma once

#include <platform/media/MediaResourceLoading.h>

#include <QObject>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrotune {

class MediaPlayer;

// A stretch of media time in seconds.
struct MediaTimeRange {
    double start = 0.0;
    double duration = 0.0;

    double end() const noexcept { return start + duration; }
    bool operator==(const MediaTimeRange&) const = default;
};

// The media behind an address. An asset with a resource-loader delegate gets
// its bytes from the delegate (its address then usually has a scheme only the
// delegate understands); the asset keeps the delegate alive.
class MediaAsset {
public:
    explicit MediaAsset(QUrl url, std::shared_ptr<MediaResourceLoaderDelegate> resourceLoaderDelegate = nullptr);
    MediaAsset(const MediaAsset&) = delete;
    MediaAsset& operator=(const MediaAsset&) = delete;

    const QUrl& url() const noexcept { return url_; }
    const std::shared_ptr<MediaResourceLoaderDelegate>& resourceLoaderDelegate() const noexcept
    {
        return resourceLoaderDelegate_;
    }

    // Stops the asset's own loading for good: every stream reading it stops
    // and no new one starts. Items of a cancelled asset report no end events.
    // Callable from any thread.
    void cancelLoading();
    bool isLoadingCancelled() const;

    // For players: called once when loading is cancelled (at once when it
    // already was). Observers must not call back into the asset; once
    // removeCancellationObserver returns, the observer is not called again.
    // Returns an id for removeCancellationObserver.
    std::uint64_t addCancellationObserver(std::function<void()> observer);
    void removeCancellationObserver(std::uint64_t id);

private:
    const QUrl url_;
    const std::shared_ptr<MediaResourceLoaderDelegate> resourceLoaderDelegate_;
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::uint64_t nextObserverID_ = 1;
    std::map<std::uint64_t, std::function<void()>> observers_;
};

// One playable item, built for an asset (on any thread). Lives on the main
// thread; its signals are emitted there. An item is in at most one player at
// a time.
class MediaItem : public QObject {
    Q_OBJECT
public:
    enum class Status { unknown, readyToPlay, failed };

    // What a player knows about the item; players publish it with update().
    struct State {
        Status status = Status::unknown;
        std::optional<MediaError> error;
        double duration = std::numeric_limits<double>::quiet_NaN();
        std::vector<MediaTimeRange> loadedTimeRanges;
        std::vector<MediaTimeRange> seekableTimeRanges;
        bool playbackLikelyToKeepUp = false;
    };

    static std::shared_ptr<MediaItem> create(std::shared_ptr<MediaAsset> asset);
    static std::shared_ptr<MediaItem> create(const QUrl& url);
    ~MediaItem() override;

    // Unique in the process; the item's identity.
    std::uint64_t id() const noexcept { return id_; }
    const std::shared_ptr<MediaAsset>& asset() const noexcept { return asset_; }

    Status status() const noexcept { return state_.status; }
    const std::optional<MediaError>& error() const noexcept { return state_.error; }
    // Seconds; NaN while unknown.
    double duration() const noexcept { return state_.duration; }
    const std::vector<MediaTimeRange>& loadedTimeRanges() const noexcept { return state_.loadedTimeRanges; }
    const std::vector<MediaTimeRange>& seekableTimeRanges() const noexcept { return state_.seekableTimeRanges; }
    bool isPlaybackLikelyToKeepUp() const noexcept { return state_.playbackLikelyToKeepUp; }

    // How far ahead of the playing position the player buffers, in seconds;
    // 0 lets the player decide.
    double preferredForwardBufferDuration() const noexcept { return preferredForwardBufferDuration_; }
    void setPreferredForwardBufferDuration(double seconds);

    // Self-checks: deliver the end events as if the player had reached them
    // (later, on the main thread, like the real ones).
    void raisePlayedToEnd();
    void raiseFailedToPlayToEnd(const MediaError& error);

    // For players: publish new state (signals for what changed) and the end
    // events.
    void update(const State& state);
    void notifyPlayedToEnd();
    void notifyFailedToPlayToEnd(const MediaError& error);
    // For players: the player holding the item, or null.
    MediaPlayer* player() const noexcept { return player_; }
    void setPlayer(MediaPlayer* player) noexcept { player_ = player; }

signals:
    void statusChanged();
    void durationChanged();
    void loadedTimeRangesChanged();
    void seekableTimeRangesChanged();
    void playbackLikelyToKeepUpChanged();
    void preferredForwardBufferDurationChanged();
    void playedToEnd();
    void failedToPlayToEnd(const ferrotune::MediaError& error);

private:
    explicit MediaItem(std::shared_ptr<MediaAsset> asset);

    const std::uint64_t id_;
    const std::shared_ptr<MediaAsset> asset_;
    State state_;
    double preferredForwardBufferDuration_ = 0.0;
    MediaPlayer* player_ = nullptr;
};

} // namespace ferrotune

Q_DECLARE_METATYPE(ferrotune::MediaError)
