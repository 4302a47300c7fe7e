#pragma once

// Helpers shared by every test suite.

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <ostream>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

class QThreadPool;

namespace ferrotune::testing {

// Raw values that sanitising rules must cope with.
inline constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
inline constexpr double infinity = std::numeric_limits<double>::infinity();

// Thrown by runTask when the task does not finish in time.
class TaskTimeout : public std::runtime_error {
public:
    TaskTimeout() : std::runtime_error("task did not finish before the time-out") {}
};

namespace detail {

template <typename T>
struct RunState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->value = true;
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop) {
        state->loop->quit();
    }
}

} // namespace detail

// Runs the event loop until the task finishes, then returns its value or
// rethrows its error. Throws TaskTimeout when it takes longer than timeout;
// the task is then left running detached (its state is kept alive).
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    auto state = std::make_shared<detail::RunState<T>>();
    detail::drive<T>(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout);
        loop.exec();
        state->loop = nullptr;
        if (!state->done) {
            throw TaskTimeout{};
        }
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state->value);
    }
}

// The ids of this process's threads.
QSet<QString> threadIds();
// How many threads of this process have a name that starts with prefix (as
// the kernel keeps a name: its first 15 bytes; a thread names itself once
// it runs).
int threadsNamed(const QByteArray& prefix);

// Keeps every thread of a pool busy, with extra jobs queued behind, until it
// goes: a job handed to that pool meanwhile waits until then.
// Made once every thread runs one of its jobs; gone once all of them ended.
class PoolHeld {
public:
    explicit PoolHeld(QThreadPool& pool, int extraJobs = 0);
    ~PoolHeld();
    PoolHeld(const PoolHeld&) = delete;
    PoolHeld& operator=(const PoolHeld&) = delete;

private:
    struct Gate;
    std::shared_ptr<Gate> gate_;
};

// Qt's global pool held. Work of the program must not wait on it: it has a
// pool of its own.
class QtPoolHeld : public PoolHeld {
public:
    QtPoolHeld();
};

// Runs the event loop until predicate() holds or timeout passes; returns the
// last answer of predicate.
bool waitUntil(const std::function<bool()>& predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A task started now and left running while the test goes on; its outcome is
// kept for the test to look at later. Copies share the same task.
template <typename T>
class StartedTask {
public:
    explicit StartedTask(QCoro::Task<T> task) : state_(std::make_shared<detail::RunState<T>>())
    {
        detail::drive<T>(std::move(task), state_);
    }

    bool isDone() const { return state_->done; }
    // Runs the event loop until the task has finished; false on time-out.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const
    {
        return waitUntil([state = state_] { return state->done; }, timeout);
    }
    // The error the task ended with; null while it runs or when it succeeded.
    std::exception_ptr error() const { return state_->error; }
    // The value, once the task has succeeded.
    const auto& value() const { return *state_->value; }

private:
    std::shared_ptr<detail::RunState<T>> state_;
};

// Processes pending events (posted resumptions, queued calls) for a short while.
void drainEvents(std::chrono::milliseconds duration = std::chrono::milliseconds(0));

// A private temporary directory that is also the XDG home of the test: config,
// cache and data locations point into it for as long as it lives.
class IsolatedHome {
public:
    IsolatedHome();
    ~IsolatedHome();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray savedConfig_, savedCache_, savedData_;
};

// Collects every message Qt and the program log while it lives, with every
// category's debug output switched on. One at a time.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Each message as "<category> <text>". Read it only while nothing logs on
    // another thread; lines() may be read at any time.
    static QStringList& messages();
    // A copy of the messages so far, taken while no other thread adds one.
    static QStringList lines();

private:
    QtMessageHandler previous_ = nullptr;
};

} // namespace ferrotune::testing

// Readable Qt texts in GoogleTest's failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
