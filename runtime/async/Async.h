#pragma once

// The asynchronous runtime: coroutine tasks (QCoro) cancelled through
// std::stop_token, resumption on the thread that awaited, a handle for a task
// kept in a field, cancellable sleeps and network replies that abort on stop.

#include <runtime/async/Cancellation.h>

#include <QCoro/QCoroTask>

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QThread;
class QNetworkReply;

namespace ferrotune {

class Scheduler;

// Runs fn on the event loop of thread (queued, never inline). Falls back to
// the application's thread when the thread has no event dispatcher yet.
void postToThread(QThread* thread, std::function<void()> fn);

// Makes sure the program's worker pool (workPool) has a thread waiting, so
// that the next job given to it does not pay for starting one (a new
// thread's stack and first pages) on the thread that hands the job over.
// Starts at most one thread, which the pool keeps for as long as it keeps
// its idle threads (for good once the start-up's warm-up has run). Any
// thread.
void warmUpWorkerPool();

// Resumes a suspended coroutine at most once, on the thread that suspended it,
// from whichever source fires first (a timer, a stop request, a signal).
class ResumeOnce {
public:
    explicit ResumeOnce(std::coroutine_handle<> handle);

    // Returns true for the one call that wins and schedules the resumption.
    bool fire();
    bool fired() const noexcept { return fired_.load(); }

private:
    std::coroutine_handle<> handle_;
    QThread* thread_;
    std::atomic<bool> fired_{false};
};

// Suspends for the given number of seconds on the scheduler (the Qt event
// loop when none is given). A stop request ends the wait within one event-loop
// turn with CancellationError. Non-finite or negative delays count as zero.
QCoro::Task<void> sleepFor(double seconds, std::stop_token stop, Scheduler* scheduler = nullptr);

// Waits for the reply to finish. A stop request aborts the reply (on the
// reply's thread) and ends the wait with CancellationError. The reply is not
// deleted; the caller owns it.
QCoro::Task<void> awaitReply(QNetworkReply* reply, std::stop_token stop);

// A task kept in a field: starting a new one cancels the one before, and the
// handle cancels its task when destroyed. Tasks are never destroyed to cancel
// them; they are asked to stop and finish on their own.
class TaskHandle {
public:
    using Factory = std::function<QCoro::Task<void>(std::stop_token)>;

    TaskHandle() = default;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle();

    // Cancels the running task, if any, and starts a new one. The factory is
    // kept alive until its task ends. A task ending in
    // CancellationError ends quietly; any other escaping error is logged.
    void start(Factory factory);

    // Requests stop of the current task; the handle becomes idle.
    void cancel();

    // True while the most recently started task has not finished.
    bool isRunning() const;

private:
    std::stop_source source_{std::nostopstate};
    std::shared_ptr<std::atomic<bool>> running_;
};

} // namespace ferrotune
