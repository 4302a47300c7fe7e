#pragma once

// How long a process's main thread is kept from its event loop, watched from
// a thread of its own through /proc.
//
// The main thread is idle while it sleeps in its event loop's poll: state S
// with a kernel wait channel naming poll, select or epoll. Every other
// stretch is a hold: running, waiting for another thread (a futex), for the
// disk (state D) or in a sleep. A hold's own time is its span less the time
// the thread stood on a run queue waiting for a processor (the second field
// of /proc/<pid>/task/<tid>/schedstat): the machine's share, never the
// program's (MainThreadWait.h).
//
// The meter looks at the thread about once a millisecond from a sampler
// thread and keeps the holds it saw end; the smoke run's hold guard and the
// main-thread hold benchmark both read them. The parsing and the folding of
// looks into holds are free of threads and files.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ferrotune {

// One look at a thread: its state letter, its kernel wait channel and its
// run-queue wait so far in seconds.
struct ThreadLook {
    char state = '?';
    QByteArray waitChannel;
    double runQueueWait = 0;
};

// The look from the texts of the thread's stat, wchan and schedstat files;
// absent when stat or schedstat cannot be read as such.
std::optional<ThreadLook> threadLookFromProc(const QByteArray& stat, const QByteArray& waitChannel,
                                             const QByteArray& schedstat);

// Asleep in its event loop's poll: state S, the wait channel naming poll,
// select or epoll.
bool idleInPoll(const ThreadLook& look);

// One stretch away from the event loop, in system uptime seconds (the steady
// clock), with the run-queue wait at both ends.
struct MainThreadHold {
    double start = 0;
    double end = 0;
    double waitAtStart = 0;
    double waitAtEnd = 0;
    // What the thread was seen doing, the most frequent first:
    // "R", "D", "S:futex_wait_queue"…
    QString kinds;

    double span() const { return end - start; }
    double runQueueWait() const { return waitAtEnd > waitAtStart ? waitAtEnd - waitAtStart : 0; }
    // The span less the run-queue wait: what the program held itself.
    double own() const { return span() > runQueueWait() ? span() - runQueueWait() : 0; }
};

// Folds timed looks into holds. A hold starts at the first look away from
// the poll and ends at the first look back in it; both ends read the wait
// from the look taken there, so span and wait cover the same window.
class HoldTracker {
public:
    // The hold that this look ended, if it ended one.
    std::optional<MainThreadHold> look(double at, const ThreadLook& look);
    // The hold going on, up to the last look; absent while idle.
    std::optional<MainThreadHold> current() const;

private:
    std::optional<MainThreadHold> current_;
    std::map<QByteArray, int> kinds_;
};

// Where the meter reads a thread: "/proc/<pid>/task/<tid>/".
QByteArray taskFolder(pid_t process, pid_t thread);
// This process's main thread (its id is the process id), as seen by itself.
QByteArray ownMainThreadFolder();

class MainThreadHoldMeter {
public:
    // Watches the thread whose /proc folder is given; keeps the holds whose
    // span is at least keepAtLeast seconds.
    explicit MainThreadHoldMeter(QByteArray folder, double keepAtLeast = 0.004, double interval = 0.001);
    ~MainThreadHoldMeter();
    MainThreadHoldMeter(const MainThreadHoldMeter&) = delete;
    MainThreadHoldMeter& operator=(const MainThreadHoldMeter&) = delete;

    // The holds that ended since the last call, earliest first.
    std::vector<MainThreadHold> takeEnded();
    // The hold going on as of the sampler's last look.
    std::optional<MainThreadHold> current() const;
    // The sampler's looks so far; it stops when the thread's files can no
    // longer be read (the thread ended).
    std::int64_t looks() const { return looks_.load(); }
    bool threadGone() const { return gone_.load(); }
    // Stops the sampler; the holds already kept stay to be taken.
    void stop();

private:
    void sample(const std::stop_token& stop);

    const QByteArray folder_;
    const double keepAtLeast_;
    const double interval_;
    mutable std::mutex mutex_;
    std::vector<MainThreadHold> ended_;
    std::optional<MainThreadHold> current_;
    std::atomic<std::int64_t> looks_ = 0;
    std::atomic<bool> gone_ = false;
    std::jthread sampler_;
};

} // namespace ferrotune
