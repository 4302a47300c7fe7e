#pragma once

#include <platform/media/MediaItem.h>
#include <platform/media/MediaPlayerOptions.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace ferrotune {

// Plays one item at a time. Used on the main thread only; every signal and
// callback arrives there, and none after the player is destroyed.
class MediaPlayer : public QObject {
    Q_OBJECT
public:
    enum class Status { unknown, readyToPlay, failed };
    enum class TimeControlStatus { paused, waitingToPlayAtSpecifiedRate, playing };

    // finished is false when the seek was cancelled or superseded.
    using SeekCompletion = std::function<void(bool finished)>;
    using PrerollCompletion = std::function<void(bool finished)>;
    using TimeObserver = std::function<void(double seconds)>;
    using ObserverID = std::uint64_t;

    // Seek tolerance that lets the player land where it is cheapest.
    static constexpr double defaultSeekTolerance = 0.1;

    using QObject::QObject;
    ~MediaPlayer() override = default;

    // readyToPlay once the player has made an item ready; failed when the
    // player cannot play at all.
    virtual Status status() const = 0;

    // Makes what the player needs to play (its instance of the playback
    // library) now, in the background, so that its first item does not wait
    // for it. Does nothing once it is made or being made. Without this the
    // player makes it, in the background too, for its first item: an item
    // given meanwhile loads once it is there (or fails, status() failed,
    // when it cannot be made).
    virtual void prepareInstance() = 0;

    virtual std::shared_ptr<MediaItem> currentItem() const = 0;
    // Puts the item (or none) in place of the current one; the old item's
    // pending seeks and prerolls end unfinished. The rate carries over.
    virtual void replaceCurrentItem(std::shared_ptr<MediaItem> item) = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    // Plays at the rate without waiting for more buffering.
    virtual void playImmediately(double rate) = 0;
    // The requested rate; 0 while paused.
    virtual double rate() const = 0;
    virtual TimeControlStatus timeControlStatus() const = 0;
    // Whether a start waits until enough is buffered to play on without stalls.
    virtual bool automaticallyWaitsToMinimizeStalling() const = 0;
    virtual void setAutomaticallyWaitsToMinimizeStalling(bool waits) = 0;

    // Seconds into the current item; 0 without one. Answered at once from
    // what the player last heard of the playback library, carried forward
    // while the item plays: it never waits for the library.
    virtual double currentTime() const = 0;
    // Seeks the current item to seconds, landing anywhere within the
    // tolerances (0 and 0 for an exact seek). A newer seek, cancelPendingSeeks
    // or an item change completes the older one unfinished.
    virtual void seek(double seconds, double toleranceBefore, double toleranceAfter, SeekCompletion completion) = 0;
    void seekExact(double seconds, SeekCompletion completion) { seek(seconds, 0.0, 0.0, std::move(completion)); }
    virtual void cancelPendingSeeks() = 0;

    // Prepares playback from the current time; completes when the item can
    // start at once, or unfinished when cancelled or the item changes.
    virtual void preroll(double rate, PrerollCompletion completion) = 0;
    virtual void cancelPendingPrerolls() = 0;

    // Linear gain 0...1, read back as set.
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual bool isMuted() const = 0;
    virtual void setMuted(bool muted) = 0;

    // Calls observer every interval seconds while time moves, when it jumps
    // (a finished seek, a start or a stop), and as soon as it is seen moving
    // after a start, a resume or a restart (the moment playback is really
    // under way). Its timer runs only while an item is meant to play: none
    // while paused or without an item.
    virtual ObserverID addPeriodicTimeObserver(double interval, TimeObserver observer) = 0;
    virtual void removeTimeObserver(ObserverID id) = 0;

signals:
    void statusChanged();
    void timeControlStatusChanged();
    void rateChanged();
    void currentItemChanged();
};

// A player over libmpv. It opens libmpv (with its codecs, a couple of
// hundred shared libraries) and makes its mpv instance on a worker when it
// is given its first item or asked to prepare it, not before, and ends the
// instance on a worker too: the calling thread never waits for either.
// An item that mpv reads itself (no resource-loader delegate) and stops
// well before its duration with its data read short of its length fails to
// play to its end; mpv would take the broken connection for the end.
std::unique_ptr<MediaPlayer> makeMediaPlayer(const MediaPlayerOptions& options = {});

// Opens libmpv on a worker thread, unless it is open or opening already, so
// that the first player given an item does not wait for it. Returns at once.
void prepareMediaPlayers();

// Starts the players' workers on the calling thread, rather than with the
// first player or prepareMediaPlayers on the main thread: meant for a
// worker while the program starts (a thread started while another thread
// loads a library waits for the load). Once; returns when they run.
void prepareMediaWorkers();

} // namespace ferrotune
