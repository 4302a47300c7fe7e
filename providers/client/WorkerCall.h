#pragma once

// Work the site client hands to a worker so that its own thread goes on with
// its events meanwhile (a large directory read and decoded, or encoded and
// stored): the awaiting coroutine resumes on the thread it awaited from, with
// the work's value or the error it threw.

#include <runtime/async/Async.h>
#include <runtime/async/Cancellation.h>
#include <runtime/async/SharedTask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ferrotune::indie {

// Runs a job on some thread, at once or later; never throws.
using Worker = std::function<void(std::function<void()>)>;

// A thread of Qt's global pool.
Worker poolWorker();

// Awaited, runs work through worker and answers on the awaiting thread with
// the work's value, or rethrows its error there. A job the worker drops
// without running it ends the wait with CancellationError. No stop token is
// looked at here (the work cannot be interrupted): the caller checks its own
// after the wait. Named in a statement of its own, then awaited as an rvalue:
//     OnWorker<int> counting(worker, [] { return 1; });
//     const int count = co_await std::move(counting);
template <typename T>
class OnWorker {
    static_assert(!std::is_void_v<T>, "a worker call answers a value");

    // What the job and the awaiting coroutine share.
    struct Shared {
        std::shared_ptr<ResumeOnce> resume;
        std::optional<TaskOutcome<T>> outcome;
    };

    // Owned by the function given to the worker: it runs the work once, and
    // when the worker drops it unrun, the wait ends with CancellationError.
    class Job {
    public:
        Job(std::shared_ptr<Shared> shared, std::function<T()> work)
            : shared_(std::move(shared)), work_(std::move(work))
        {
        }
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;
        ~Job()
        {
            if (shared_) {
                finish(TaskOutcome<T>{std::make_exception_ptr(CancellationError{})});
            }
        }

        void run()
        {
            if (!shared_) {
                return;
            }
            TaskOutcome<T> outcome{std::exception_ptr{}};
            try {
                outcome.content.template emplace<0>(work_());
            } catch (...) {
                outcome.content.template emplace<1>(std::current_exception());
            }
            // What the work held is freed here, on the worker.
            work_ = nullptr;
            finish(std::move(outcome));
        }

    private:
        void finish(TaskOutcome<T> outcome)
        {
            const std::shared_ptr<Shared> shared = std::exchange(shared_, nullptr);
            shared->outcome = std::move(outcome);
            // The resumption is queued to the awaiting thread's event loop,
            // which orders it after the write above.
            shared->resume->fire();
        }

        std::shared_ptr<Shared> shared_;
        std::function<T()> work_;
    };

public:
    OnWorker(Worker worker, std::function<T()> work) : worker_(std::move(worker)), work_(std::move(work)) {}
    // g++ 12 copies an awaiter awaited as an lvalue inside a task, which would
    // keep a second copy of the work (and what it holds) until the wait ends:
    // it is awaited as an rvalue, moved, and a copy does not compile.
    OnWorker(OnWorker&&) noexcept = default;
    OnWorker(const OnWorker&) = delete;
    OnWorker& operator=(const OnWorker&) = delete;
    OnWorker& operator=(OnWorker&&) = delete;

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        shared_ = std::make_shared<Shared>();
        shared_->resume = std::make_shared<ResumeOnce>(handle);
        auto job = std::make_shared<Job>(shared_, std::exchange(work_, nullptr));
        worker_([job = std::move(job)] { job->run(); });
    }

    T await_resume()
    {
        // The outcome was set before the resumption was queued.
        std::optional<TaskOutcome<T>> finished = std::exchange(shared_->outcome, std::nullopt);
        shared_.reset();
        if (!finished) {
            throw CancellationError{};
        }
        TaskOutcome<T> outcome = std::move(*finished);
        if (!outcome.hasValue()) {
            std::rethrow_exception(outcome.error());
        }
        return std::move(std::get<0>(outcome.content));
    }

private:
    Worker worker_;
    std::function<T()> work_;
    std::shared_ptr<Shared> shared_;
};

} // namespace ferrotune::indie
