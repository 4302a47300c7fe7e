#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace ferrotune {

// Runs jobs one at a time, in the order they were queued, on threads of a
// worker pool (the program's, workPool, unless given). It keeps no thread of
// its own, so dropping it never waits: jobs already queued still run, in
// order, and hold what they need. The program's pool is waited for when the
// application object goes, so queued work is done before the process ends.
// Any thread may queue.
class SerialExecutor {
public:
    explicit SerialExecutor(QString label, QThreadPool* pool = nullptr);
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;
    ~SerialExecutor();

    const QString& label() const noexcept;

    // Queues the job and returns at once. A job that throws is logged; the
    // executor goes on.
    void async(std::function<void()> job);

    // Queues the job; the future carries its result or what it threw. A
    // coroutine that awaits it resumes on its own thread.
    template <typename Job> QFuture<std::invoke_result_t<Job&>> run(Job job)
    {
        using Result = std::invoke_result_t<Job&>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        async([promise, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    job();
                } else {
                    promise->addResult(job());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Queues the job and waits until it has run, so every job queued before
    // it has run too; what it throws is thrown here. Never from one of this
    // executor's jobs, and never on a thread that must not wait.
    void sync(const std::function<void()>& job);

    // True inside one of this executor's jobs.
    bool isCurrent() const noexcept;

    struct Queue;

private:
    std::shared_ptr<Queue> queue_;
};

} // namespace ferrotune
