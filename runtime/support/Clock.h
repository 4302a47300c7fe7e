#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace ferrotune {

// Uptime (seconds from a steady clock) and the wall clock (UTC), injectable so
// time-driven logic runs on virtual time in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double uptime() const = 0;
    virtual QDateTime now() const = 0;

    // The process-wide real clock.
    static Clock& system();
};

class SystemClock final : public Clock {
public:
    double uptime() const override;
    QDateTime now() const override;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double uptime = 1000.0,
                         QDateTime now = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));

    double uptime() const override { return uptime_; }
    QDateTime now() const override { return now_; }

    // Moves both clocks forward (never backward) by seconds.
    void advance(double seconds);
    void setNow(const QDateTime& now) { now_ = now; }

private:
    double uptime_;
    QDateTime now_;
};

// Runs callbacks after a delay. Ids are never reused; cancelling an unknown or
// finished id does nothing.
class Scheduler {
public:
    using TimerId = std::uint64_t;
    virtual ~Scheduler() = default;
    virtual TimerId schedule(double delaySeconds, std::function<void()> callback) = 0;
    virtual void cancel(TimerId id) = 0;

    // The Qt event-loop scheduler of the calling thread.
    static Scheduler& qt();
};

// Schedules on the Qt event loop of the thread that calls schedule().
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    TimerId schedule(double delaySeconds, std::function<void()> callback) override;
    void cancel(TimerId id) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Virtual time for tests: callbacks run only inside advance(), in due order
// (ties in scheduling order), with the clock set to each callback's due time.
class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(ManualClock& clock) : clock_(clock) {}

    TimerId schedule(double delaySeconds, std::function<void()> callback) override;
    void cancel(TimerId id) override;

    // Advances the clock by seconds, running every callback that falls due,
    // including ones scheduled by callbacks within the window.
    void advance(double seconds);
    std::size_t pendingCount() const { return pending_.size(); }

private:
    struct Key {
        double due;
        TimerId id;
        bool operator<(const Key& other) const { return due != other.due ? due < other.due : id < other.id; }
    };
    ManualClock& clock_;
    std::map<Key, std::function<void()>> pending_;
    TimerId nextId_ = 1;
};

// Sanitises a delay: non-finite or negative values become zero.
double sanitizedDelay(double seconds) noexcept;

} // namespace ferrotune
