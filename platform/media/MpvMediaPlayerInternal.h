#pragma once

// The media player over libmpv, shared by its sources: MpvMediaPlayer.cpp
// holds the commands a caller gives, MpvMediaPlayerEvents.cpp the event pump
// that turns mpv's events into item state and transport changes. One mpv
// instance per player, made on a worker for its first item or when the
// caller prepares it, and ended on a worker too; its events are waited for
// on a thread of its own (MpvEventPump) and handled on the player's thread,
// and items whose asset has a resource-loader delegate are read through
// mpv's stream callbacks (see MpvStream).

#include "MpvEventPump.h"
#include "MpvStream.h"
#include "MpvValues.h"

#include <platform/media/MediaPlayer.h>

#include <mpv/client.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrotune::mpvplayer {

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

// Commands and property changes go to mpv with its asynchronous calls, which
// queue them for its core in the order they were made and return at once;
// their replies come back among the events. Each kind carries reply ids
// from its own base up, so the replies are told apart.
constexpr std::uint64_t seekReplyBase = 1ull << 32;
// A read of the time carries this plus the time's epoch (see timeEpoch_).
constexpr std::uint64_t timeReplyBase = 1ull << 40;
// A read of what a load found out (its duration, whether it can seek) or of
// how far its data was read carries this plus eight times the load's serial
// plus the ItemRead.
constexpr std::uint64_t itemReadReplyBase = 1ull << 44;
// A load's reply id is this plus the load's serial.
constexpr std::uint64_t loadReplyBase = 1ull << 48;
constexpr std::uint64_t propertyReplyBase = 1ull << 56;

// Below this much buffered ahead (with more of the item still to come) a
// start or resume is not expected to play on without a stall.
constexpr double keepUpBuffer = 1.0;

// How far time must move past where a start found it to count as moving:
// the audio clock advances smoothly from the start, so a few milliseconds
// are plainly audio being played.
constexpr double movingAdvance = 0.006;

// While a start waits for time to move, the time is also read this often,
// so that the start is seen within a few milliseconds.
constexpr int advancePollMilliseconds = 2;
// ...for at most this many reads (two seconds); a start whose time stays put
// longer is left to mpv's own reports.
constexpr int advancePollLimit = 1000;

// An item mpv reads itself that stops more than this many seconds before
// its duration...
constexpr double prematureEndMargin = 2.0;
// ...with more than this many bytes (or a hundredth of its length, when
// more) of its length unread, or of unknown length, was cut off: mpv takes a
// broken connection for the end of the data. Anything closer is the end of
// a file whose duration was only estimated, with a little unread at its tail.
constexpr std::int64_t shortReadAllowance = std::int64_t{16} * 1024;

// While it plays, the time is read from mpv anew when the last reading is
// older than this as it is asked for (otherwise it is read where it may
// have changed: a start, a stop, a seek, a load)...
constexpr double timeRefreshSeconds = 0.05;
// ...and while it plays on, carried forward from the last reading by the
// time since; while a reading is awaited, to at most this long after it was
// asked for: a clock that stopped without a word (an output starved of
// processor time, a core stuck) shows as time standing at the next reading,
// or when none comes, not running on. It covers a reading that comes late
// from a busy core.
constexpr auto carryLimit = std::chrono::milliseconds(500);

// The values read from mpv for a load, by their place in a reply id.
enum class ItemRead : std::uint64_t { duration, seekable, partiallySeekable, streamPosition, streamEnd };
constexpr std::uint64_t itemReadsPerLoad = 8;

// What a caller set on a player before its mpv instance was made, given to
// the instance as its options.
struct InstanceSettings {
    bool paused = true;
    double speed = 1.0;
    float volume = 1.0f;
    bool muted = false;
    bool waitsToMinimizeStalling = true;
};

// Runs a job on the players' own worker threads (opening the library,
// making and ending instances), never behind unrelated work.
void runOffThread(std::function<void()> job);
// Starts runOffThread's workers, on the calling thread; once.
void startWorkers();

// What the library reports at once about a new instance.
struct InstanceDefaults {
    QString cacheSeconds;
    QString readaheadSeconds;
};

// The making of a player's mpv instance on a worker. The worker hands what
// it made (null when making it failed), with the pump of its events, to the
// player with a queued call on the player's thread; once the player is gone
// (abandoned), the worker ends both itself instead.
struct InstanceMaking {
    std::mutex mutex;
    bool abandoned = false;
    mpv_handle* handle = nullptr;
    std::shared_ptr<MpvEventPump> pump;
    InstanceDefaults defaults;
};

class MpvMediaPlayer final : public MediaPlayer {
public:
    explicit MpvMediaPlayer(const MediaPlayerOptions& options);
    ~MpvMediaPlayer() override;

    Status status() const override { return status_; }
    void prepareInstance() override;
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

    // Where the player's mpv instance stands: not asked for, being made on
    // a worker, made, or failed to be made (status() failed).
    enum class Instance { none, making, made, failed };

    bool itemIsActive() const { return item_ && activeEntry_ == itemEntry_ && activeEntry_ >= 0; }
    // Asks the worker for the mpv instance, once.
    void makeInstance();
    // The worker's instance arrived (on the player's thread): the player
    // takes it with what the caller set meanwhile and loads its item.
    void instanceMade();
    // Hands the mpv instance to the worker to end it, after the pump of its
    // events, keeping what its callbacks reach alive until then.
    void endInstance(mpv_handle* handle, std::shared_ptr<MpvEventPump> pump);
    void runOnWorker(std::function<void()> job) const;
    // Gives the current item to mpv.
    void loadItem();
    InstanceSettings settings() const;
    // The current item cannot load.
    void failItem();
    // Queues the change for mpv's core; a refusal is logged when its reply
    // comes.
    void setProperty(const char* name, const QString& value);
    void setFlag(const char* name, bool value);
    // Handles the events the pump has handed over since the last drain.
    void drainEvents();
    void handleEvent(const MpvEvent& event);
    void handleProperty(const MpvEvent& property);
    void handleEndFile(const MpvEvent& end);
    void handleCommandReply(const MpvEvent& event);
    void handlePropertyReply(const MpvEvent& event);
    void handleReadReply(const MpvEvent& event);
    void reachedEnd();
    void endAt();
    // Asks mpv for one of the current load's values; false when it refused.
    bool readForLoad(ItemRead read, const char* name, mpv_format format);
    // The current load's duration and seekability arrived: it is loaded.
    void itemReadsArrived();
    // An item mpv reads itself ended: its end is reported at once when it
    // came at its duration, otherwise once mpv said how far it read the data
    // (lengthRead), which tells a cut-off stream from a natural end.
    void checkReadToItsLength();
    void lengthRead();
    // The time: a reading taken, asked for (one at a time, from mpv's core,
    // whose reply comes among the events), and forgotten where it no longer
    // holds (another item, a seek).
    void takeTime(double seconds);
    void requestTime() const;
    void readTime(const char* name) const;
    void forgetTime();
    void publishItemState();
    void publishTransport();
    // The item's forward buffer: its preferred one, or the library's own,
    // limited to the start-up buffer while that is in force.
    void applyForwardBuffer();
    // Playback of the current load first moved: the start-up buffer ends.
    void leaveStartupBuffer();
    void finishSeek(bool finished);
    void finishPrerolls(bool finished);
    // The periodic observers' timers run only while an item is meant to
    // play: paused or without an item the player sets no timer of its own.
    bool observersShouldRun() const;
    void updateObserverTimers();
    void notifyTimeJump();
    // From a start (a first play, a resume, a restart after a seek or a
    // stall) the player watches mpv's time until it moves past where it
    // stood: time is carried forward only from then on. It reads the time
    // on a short timer, so the movement is seen within a few milliseconds,
    // and then calls the periodic observers at once: the moment sound is
    // really under way, without waiting for their next tick; the first such
    // moment of a load also ends its start-up buffer. The short timer ends
    // there, so a playing player is not woken by every time update.
    void startWatchingAdvance();
    void watchForAdvance();
    void stopWatchingAdvance();

    void deliver(std::function<void()> callback);

    const MediaPlayerOptions options_;
    Instance instance_ = Instance::none;
    mpv_handle* mpv_ = nullptr;
    std::shared_ptr<MpvEventPump> pump_;
    std::shared_ptr<InstanceMaking> making_;
    std::shared_ptr<EventRelay> relay_ = std::make_shared<EventRelay>();
    std::shared_ptr<mpvstream::StreamRegistry> streams_ = std::make_shared<mpvstream::StreamRegistry>();
    Status status_ = Status::unknown;

    std::shared_ptr<MediaItem> item_;
    std::shared_ptr<mpvstream::StreamTarget> itemTarget_;
    QString itemToken_;
    QMetaObject::Connection bufferConnection_;
    std::int64_t itemEntry_ = -1;   // playlist entry of the current item (known from its load's reply)
    std::int64_t activeEntry_ = -1; // entry mpv has started
    bool loaded_ = false;           // the active entry is loaded, its duration and seekability known
    bool restarted_ = false;        // ...and its playback was (re)started
    bool failed_ = false;
    bool endReported_ = false;
    // The current load buffers only options_.streamStartForwardBuffer ahead
    // until its playback first moves.
    bool startupBuffer_ = false;
    std::uint64_t loadSerial_ = 0;

    bool paused_ = true;
    double speed_ = 1.0;
    bool coreIdle_ = true;
    bool pausedForCache_ = false;
    bool eofReached_ = false;
    double duration_ = std::numeric_limits<double>::quiet_NaN();
    bool seekable_ = false;
    bool partiallySeekable_ = false;
    // Reads of the current load's duration and seekability still to come.
    int itemReadsPending_ = 0;
    // ...and whether it reached its end meanwhile.
    bool endWhileReading_ = false;
    // What an ended item's check of its data found so far: how far it read
    // and the data's length (-1: unknown), and the reads still to come.
    struct LengthCheck {
        double time = 0.0;
        std::int64_t position = -1;
        std::int64_t length = -1;
        bool positionKnown = false;
        int pending = 0;
    };
    std::optional<LengthCheck> lengthCheck_;
    mpvvalues::CacheState cache_;
    QString defaultCacheSeconds_;
    QString defaultReadaheadSeconds_;

    float volume_ = 1.0f;
    bool muted_ = false;
    bool waitsToMinimizeStalling_ = true;
    TimeControlStatus publishedStatus_ = TimeControlStatus::paused;
    double publishedRate_ = 0.0;

    // The time as last read from mpv, and when: while the item plays on and
    // its time was seen moving since it (re)started, currentTime() carries it
    // forward by the time since, at the playback rate.
    struct TimeReading {
        double seconds = 0.0;
        std::chrono::steady_clock::time_point at;
    };
    std::optional<TimeReading> time_;
    bool timeMoving_ = false;
    // The target of a seek that has not landed yet: the time until it has.
    std::optional<double> seekingTo_;
    bool seekingExactly_ = false;
    // The seek has landed and its place is being read (with mpv's own time,
    // exact after a seek); the seek completes with the reading.
    bool landing_ = false;
    // The item reached its end, reported once its time is read (endAt).
    bool ending_ = false;
    // Raised where the time read before no longer holds (another item, a
    // seek); a reading asked for before comes back with an older epoch and
    // is dropped.
    std::uint64_t timeEpoch_ = 0;
    // One reading at a time; another asked for meanwhile follows its reply.
    mutable bool timeReadPending_ = false;
    mutable bool timeReadWanted_ = false;
    mutable std::chrono::steady_clock::time_point timeReadAsked_;
    // currentTime() never goes back from what it last said, but for a seek
    // or another item: carrying the time forward may run a little ahead of
    // the next reading.
    mutable double timeFloor_ = 0.0;
    std::optional<PendingSeek> seek_;
    std::uint64_t nextSeekReply_ = seekReplyBase;
    // Property changes whose reply has not come yet: what was set, to name
    // it when mpv refuses it.
    std::map<std::uint64_t, QByteArray> propertyWrites_;
    std::uint64_t nextPropertyReply_ = propertyReplyBase;
    std::vector<PrerollCompletion> prerolls_;
    std::map<ObserverID, TimeObserverEntry> observers_;
    bool watchingAdvance_ = false;
    QTimer* advancePoll_ = nullptr;
    int advancePolls_ = 0;
    bool restartedSincePublish_ = false;
    double advanceFrom_ = 0.0;
    bool advanceBaselinePending_ = false;
    ObserverID nextObserverID_ = 1;
};

} // namespace ferrotune::mpvplayer
