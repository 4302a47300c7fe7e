#pragma once

// Helpers for tests of the media player (header only: the test links the
// platform module).

#include <platform/media/MediaPlayer.h>
#include <platform/media/MpvLibrary.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

namespace ferrotune::testing {

inline bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// A player that plays in real time without a sound device.
inline MediaPlayerOptions nullAudioOutput()
{
    MediaPlayerOptions options;
    options.audioOutput = QStringLiteral("null");
    return options;
}

// The threads of this process that mpv started: none while no player has
// been given an item.
inline int mpvThreadCount()
{
    return threadsNamed("mpv");
}

// The mpv thread count once the instances of earlier players have ended on
// their workers (which they do a while after their players go): a count
// taken before that could drop below itself and never be reached again.
// Fails, answering -1, when some instance outlives its wait.
inline int mpvThreadsAtRest()
{
    return waitUntil([] { return mpvThreadCount() == 0; }) ? 0 : -1;
}

// Waits until the item knows whether it can play.
inline bool waitReady(const MediaItem& item)
{
    return waitUntil([&] { return item.status() != MediaItem::Status::unknown; });
}

// Records an item's end events and checks that each of its signals arrives
// on the main thread.
struct ItemEvents {
    explicit ItemEvents(MediaItem& item)
    {
        QObject::connect(&item, &MediaItem::playedToEnd, &item, [this] {
            mainThread = mainThread && onMainThread();
            ++playedToEnd;
        });
        QObject::connect(&item, &MediaItem::failedToPlayToEnd, &item, [this](const MediaError& error) {
            mainThread = mainThread && onMainThread();
            failures.push_back(error);
        });
        for (auto signal : {&MediaItem::statusChanged, &MediaItem::durationChanged, &MediaItem::loadedTimeRangesChanged,
                            &MediaItem::seekableTimeRangesChanged, &MediaItem::playbackLikelyToKeepUpChanged}) {
            QObject::connect(&item, signal, &item, [this] { mainThread = mainThread && onMainThread(); });
        }
    }

    int playedToEnd = 0;
    std::vector<MediaError> failures;
    bool mainThread = true;
};

// Records, while it lives, each time libmpv is opened, an mpv instance is
// made or ended, a command or property read waits for an instance's core, or
// a thread waits for an instance's events, and whether that happened on the
// thread that made the log (the main thread).
class MpvLifecycleLog {
public:
    MpvLifecycleLog()
    {
        observeMpvLifecycle([this](MpvLifecycleStep step) {
            std::lock_guard guard(mutex_);
            steps_.push_back({step, std::this_thread::get_id() == home_});
        });
    }
    ~MpvLifecycleLog() { observeMpvLifecycle(nullptr); }
    MpvLifecycleLog(const MpvLifecycleLog&) = delete;
    MpvLifecycleLog& operator=(const MpvLifecycleLog&) = delete;

    int count(MpvLifecycleStep step) const
    {
        std::lock_guard guard(mutex_);
        return int(std::count_if(steps_.begin(), steps_.end(), [step](const Step& seen) { return seen.step == step; }));
    }
    // The steps taken on the log's own thread.
    int onHomeThread() const
    {
        std::lock_guard guard(mutex_);
        return int(std::count_if(steps_.begin(), steps_.end(), [](const Step& seen) { return seen.onHome; }));
    }

private:
    struct Step {
        MpvLifecycleStep step;
        bool onHome;
    };
    const std::thread::id home_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::vector<Step> steps_;
};

} // namespace ferrotune::testing
