#pragma once

// A task many callers can await. The owner holds a SharedTask and decides
// whether to cancel it; callers wait through waitForSharedTask, and a caller's
// cancellation releases only that caller.

#include <runtime/async/Async.h>
#include <runtime/support/Precondition.h>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ferrotune {

// The outcome of a task: its value or its error.
template <typename T>
struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    std::variant<Value, std::exception_ptr> content;

    bool hasValue() const { return content.index() == 0; }
    const std::exception_ptr& error() const { return std::get<1>(content); }

    T get() const
    {
        if (!hasValue()) {
            std::rethrow_exception(error());
        }
        if constexpr (!std::is_void_v<T>) {
            return std::get<0>(content);
        }
    }
};

template <typename T>
class SharedTask {
public:
    using Factory = std::function<QCoro::Task<T>(std::stop_token)>;
    using Listener = std::function<void(const TaskOutcome<T>&)>;

    SharedTask() = default;

    // Starts factory(stop) at once (tasks start eagerly) and keeps its outcome.
    // The factory is kept alive until the task ends, so a capturing lambda
    // coroutine may serve as factory.
    static SharedTask start(Factory factory)
    {
        SharedTask shared;
        shared.state_ = std::make_shared<State>();
        shared.state_->factory = std::move(factory);
        drive(shared.state_, shared.state_->factory(shared.state_->source.get_token()));
        return shared;
    }

    // A shared task that has already finished with this outcome.
    static SharedTask finished(TaskOutcome<T> outcome)
    {
        SharedTask shared;
        shared.state_ = std::make_shared<State>();
        shared.state_->outcome = std::move(outcome);
        return shared;
    }

    bool isValid() const noexcept { return state_ != nullptr; }

    bool isFinished() const
    {
        std::lock_guard guard(state_->mutex);
        return state_->outcome.has_value();
    }

    // Asks the underlying task to stop. Only the owner should call this.
    void cancel() const { state_->source.request_stop(); }

    // Calls listener once with the outcome: at once (outside any lock) when
    // the task has finished, else when it finishes, on the finishing thread.
    void onFinish(Listener listener) const
    {
        std::unique_lock guard(state_->mutex);
        if (state_->outcome) {
            auto outcome = *state_->outcome;
            guard.unlock();
            listener(outcome);
            return;
        }
        state_->listeners.push_back(std::move(listener));
    }

    bool operator==(const SharedTask& other) const noexcept { return state_ == other.state_; }

private:
    struct State {
        std::mutex mutex;
        std::optional<TaskOutcome<T>> outcome;
        std::vector<Listener> listeners;
        std::stop_source source;
        Factory factory;
    };

    static QCoro::Task<void> drive(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        TaskOutcome<T> outcome{std::exception_ptr{}};
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                outcome.content.template emplace<0>();
            } else {
                outcome.content.template emplace<0>(co_await std::move(task));
            }
        } catch (...) {
            outcome.content.template emplace<1>(std::current_exception());
        }
        std::vector<Listener> listeners;
        {
            std::lock_guard guard(state->mutex);
            state->outcome = outcome;
            listeners.swap(state->listeners);
        }
        state->factory = nullptr;
        for (auto& listener : listeners) {
            listener(outcome);
        }
    }

    std::shared_ptr<State> state_;
};

// One caller's wait on a shared task. The first outcome wins: the shared
// task's end or the caller's cancellation; the continuation is resumed at most
// once and never while the lock is held.
template <typename T>
class SharedTaskWaiter : public std::enable_shared_from_this<SharedTaskWaiter<T>> {
public:
    // Returns true when the caller should resume at once (already finished).
    bool start(std::coroutine_handle<> continuation, const SharedTask<T>& task)
    {
        {
            std::lock_guard guard(lock_);
            if (result_) {
                return true;
            }
            continuation_ = std::make_shared<ResumeOnce>(continuation);
        }
        task.onFinish([self = this->shared_from_this()](const TaskOutcome<T>& outcome) { self->finish(outcome); });
        return false;
    }

    void finish(TaskOutcome<T> outcome)
    {
        std::shared_ptr<ResumeOnce> continuation;
        {
            std::lock_guard guard(lock_);
            if (result_) {
                return;
            }
            result_ = std::move(outcome);
            continuation.swap(continuation_);
        }
        if (continuation) {
            continuation->fire();
        }
    }

    // The outcome; only once the waiter has finished (its caller resumed).
    TaskOutcome<T> result() const
    {
        std::lock_guard guard(lock_);
        if (!result_) {
            preconditionFailure("a shared task's waiter asked for its outcome before it finished");
        }
        return *result_;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<ResumeOnce> continuation_;
    std::optional<TaskOutcome<T>> result_;
};

namespace detail {

template <typename T>
class SharedTaskAwaiter {
public:
    SharedTaskAwaiter(SharedTask<T> task, std::stop_token stop)
        : task_(std::move(task)), stop_(std::move(stop)), waiter_(std::make_shared<SharedTaskWaiter<T>>())
    {
    }

    // A caller cancelled on entry fails at once, without starting a watcher.
    bool await_ready() const noexcept { return stop_.stop_requested(); }

    bool await_suspend(std::coroutine_handle<> handle)
    {
        suspended_ = true;
        cancelHandler_ = std::make_unique<CancelHandler>(stop_, [waiter = waiter_] {
            waiter->finish(TaskOutcome<T>{std::make_exception_ptr(CancellationError{})});
        });
        return !waiter_->start(handle, task_);
    }

    T await_resume()
    {
        cancelHandler_.reset();
        if (!suspended_) {
            throw CancellationError{};
        }
        return waiter_->result().get();
    }

private:
    struct CancelHandler {
        template <typename F>
        CancelHandler(std::stop_token token, F fn) : callback(std::move(token), std::function<void()>(std::move(fn)))
        {
        }
        std::stop_callback<std::function<void()>> callback;
    };

    SharedTask<T> task_;
    std::stop_token stop_;
    std::shared_ptr<SharedTaskWaiter<T>> waiter_;
    std::unique_ptr<CancelHandler> cancelHandler_;
    bool suspended_ = false;
};

} // namespace detail

// Awaits the shared task's outcome: its value, or its error. When stop is
// requested before the task ends, this caller alone ends with
// CancellationError; the shared task and its other callers go on.
template <typename T>
QCoro::Task<T> waitForSharedTask(SharedTask<T> task, std::stop_token stop)
{
    co_return co_await detail::SharedTaskAwaiter<T>(std::move(task), std::move(stop));
}

} // namespace ferrotune
