#pragma once

// Shared by the transport's own sources only: the transport's state, one call
// of exchange() and the request body it sends.

#include <service-client/transport/SourceHTTPTransport.h>

#include <runtime/async/Async.h>
#include <runtime/support/Clock.h>
#include <runtime/support/Precondition.h>
#include <service-protocol/errors/SourceServiceError.h>

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslError>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

class QThread;

namespace ferrotune {

namespace sourcehttp {

// An answer is taken in by pieces, at most a slice of them or a millisecond's
// worth at one turn of the transport's thread, which then goes back to its
// events. The time bound matters where the first touch of each page the
// network wrote is slow (a fault per 4 KiB on some virtual machines).
inline constexpr qint64 readPieceBytes = 16384;
inline constexpr qint64 readSliceBytes = 262144;
inline constexpr qint64 readTurnNanoseconds = 1000000;

// From this declared length on, the body's buffer is made ready on a worker
// before the answer is taken in: the first write to fresh memory costs a page
// fault per 4 KiB, several milliseconds per slice on a loaded machine, and
// the worker pays them instead of the transport's thread. Until the buffer
// arrives the answer waits in the reply.
inline constexpr qint64 preparedBodyBytes = 1048576;

// A buffer for a body of the declared length and the slack after it, every
// page of it written once. Any thread.
QByteArray preparedBody(qint64 declared);

using Outcome = std::variant<QByteArray, std::exception_ptr>;

inline Outcome failure(SourceServiceError error)
{
    return std::make_exception_ptr(std::move(error));
}

// The body, or the failure rethrown.
QByteArray take(Outcome& outcome);

// A request body that can be read once and never rewound. Qt's HTTP client
// sends a request again by itself when its connection closes before any byte
// of the answer; with a body it cannot rewind (and upload buffering off) it
// ends the reply with an error instead, so every exchange puts exactly one
// request on the wire.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes);

    bool isSequential() const override { return true; }
    // Not the base class's seek, which would warn about a sequential device.
    bool seek(qint64) override { return false; }
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maximum) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray bytes_;
    qint64 position_ = 0;
};

} // namespace sourcehttp

// One call of exchange(): the suspended caller, the request's data task and
// the body received so far. The first result wins; the caller is resumed
// exactly once, never while the lock is held.
class SourceHTTPExchange {
public:
    using Outcome = sourcehttp::Outcome;

    SourceHTTPExchange(std::weak_ptr<SourceHTTPTransport::State> transport, QThread* thread)
        : transport_(std::move(transport)), thread_(thread)
    {
    }

    // Any thread. A failure cancels the data task.
    void finish(Outcome outcome);
    // Transport thread. Reads at most most bytes of the reply straight onto
    // the end of the body (no copy of its own in between) and answers how
    // many; fails the exchange when the body would pass the limit. Once the
    // exchange has ended, what the reply holds is read and dropped.
    qint64 receive(QIODevice& reply, qint64 most);
    // Transport thread. Makes room for a body of the declared length (within
    // the limit) and the slack after it, so that it is received without being
    // copied as it grows and decoded where it lies.
    void reserve(qint64 declared)
    {
        std::lock_guard guard(lock);
        const qint64 needed = declared + SourceHTTPTransport::bodySlackBytes;
        if (!finished && needed > data.capacity()) {
            data.reserve(needed);
        }
    }
    // Transport thread. Nothing is taken in until adoptBody() gives the body
    // its buffer.
    void awaitBody()
    {
        std::lock_guard guard(lock);
        bodyPending = !finished;
    }
    bool isBodyPending()
    {
        std::lock_guard guard(lock);
        return bodyPending;
    }
    // Transport thread. Takes the buffer made ready on a worker; answers it
    // back (to be freed elsewhere) when the exchange has ended meanwhile.
    QByteArray adoptBody(QByteArray buffer)
    {
        std::lock_guard guard(lock);
        bodyPending = false;
        if (finished || !data.isEmpty()) {
            return buffer;
        }
        data = std::move(buffer);
        return {};
    }

    // Whether the body taken so far and waiting bytes more pass the limit.
    bool passesLimit(qint64 waiting)
    {
        std::lock_guard guard(lock);
        return data.size() + waiting > SourceHTTPTransport::maximumResponseBytes;
    }

    // Called once the data task has completed without error.
    QByteArray bufferedBytes()
    {
        std::lock_guard guard(lock);
        return data;
    }

    bool isFinished()
    {
        std::lock_guard guard(lock);
        return finished;
    }

    // The result the caller resumes with; only after it was resumed.
    Outcome takeResult()
    {
        std::lock_guard guard(lock);
        if (!result) {
            preconditionFailure("an exchange resumed before its result was set");
        }
        return std::move(*result);
    }

    std::mutex lock;
    std::shared_ptr<ResumeOnce> continuation;
    std::optional<quint64> task;
    QByteArray data;
    // A buffer for the body is being made ready on a worker.
    bool bodyPending = false;
    bool finished = false;
    std::optional<Outcome> result;

private:
    std::weak_ptr<SourceHTTPTransport::State> transport_;
    QThread* thread_;
};

using ExchangePtr = std::shared_ptr<SourceHTTPExchange>;

struct SourceHTTPTransport::State : std::enable_shared_from_this<State> {
    State(QUrl endpoint, const Configuration& configuration);
    ~State() { discardTasks(); }

    // Lock order: lifecycleLock, then an exchange's lock, then lock.
    std::mutex lock;          // guards operations
    std::mutex lifecycleLock; // guards closed and the start of every exchange
    bool closed = false;
    std::map<quint64, ExchangePtr> operations;
    const QUrl endpoint;

    // A data task: one reply of the HTTP client, on a connection of its own.
    // Touched only on the transport's thread.
    struct Task {
        // The request until the task goes on the wire.
        std::optional<ServiceHTTPRequest> prepared;
        // A client of its own per task: Qt reuses an idle connection for the
        // next request, and one the service is closing (as it does after
        // every answer) would make that request fail.
        QPointer<QNetworkAccessManager> session;
        QPointer<QNetworkReply> reply;
        std::unique_ptr<QObject> listener; // context of our connections to the reply
        QList<QSslError> sslErrors;
        double idleTimeout = requestTimeout;
        bool headChecked = false;
        bool headAllowed = false;
        // The answer states no length and is not chunked: the end of its
        // connection is the end of its body.
        bool unframed = false;
        // A read step is due on the next turn: the answer is taken in by
        // these steps only, one share per turn.
        bool readScheduled = false;
        std::optional<Scheduler::TimerId> idleTimer;
        std::optional<Scheduler::TimerId> totalTimer;
    };

    QThread* const thread;
    const QSslConfiguration ssl;
    Scheduler& scheduler;
    const std::function<void(std::function<void()>)> worker;
    std::map<quint64, Task> tasks;
    quint64 nextTaskID = 1;
    // Tasks on the wire, and those waiting for one of them to end (or for a
    // library's load to end, see holdForLibraryLoads).
    std::size_t connected = 0;
    std::deque<quint64> waiting;
    // Launches wait for the end of the loads under way. Transport thread only.
    bool heldForLoads = false;

    // The client of the next task to go on the wire, made on a turn of its
    // own ahead of it: making a client (and, the first time in the program,
    // Qt's network set-up) is then not part of the turn that sends a
    // request. Never used for more than one task. Transport thread only.
    QPointer<QNetworkAccessManager> spare;

    // Whether launches wait: each client starts an HTTP thread of its own
    // for its request, on the transport's thread, and a thread started while
    // the program loads a library waits for the whole load. True while a
    // load is under way; the waiting tasks go on the wire once it ends.
    bool holdForLibraryLoads();

    static QNetworkAccessManager* makeSession();
    // The spare client, or a new one when there is none.
    QNetworkAccessManager* takeSession();
    // On a later turn of the transport's thread: makes the spare client
    // unless there is one or the transport has closed; with warmWorkers, also
    // has the global worker pool start a thread (a large body's buffer, and
    // the caller's handling of the answer, run there).
    void prepareSpareLater(bool warmWorkers);

    ExchangePtr exchangeOf(quint64 id);

    // Runs on the transport's thread; the exchange's lock is held by the
    // caller, and lifecycleLock too. The task goes on the wire at once, or
    // when one of the tasks there ends.
    quint64 createTask(const ServiceHTTPRequest& prepared);

    // Puts waiting tasks on the wire while there is room, skipping those
    // whose exchange has ended meanwhile.
    void launchWaiting();
    void launch(quint64 id, Task& task);

    std::function<void()> timeoutHandler(quint64 id);
    void armIdleTimer(quint64 id, Task& task);

    // The response head: allowed only from the endpoint, with status 200, as
    // JSON and announcing at most the limit. Checked once, when the status is
    // first known.
    void receiveResponse(quint64 id);
    // Has the body's buffer made ready on a worker (preparedBodyBytes), then
    // takes the answer in and completes the task if the reply has finished.
    void prepareBody(quint64 id, qint64 declared, const ExchangePtr& exchange);
    // Answers the buffer back when the exchange no longer wants it.
    QByteArray receiveBody(quint64 id, QByteArray buffer);
    // Takes in a turn's share of the answer (readSliceBytes or
    // readTurnNanoseconds, whichever comes first), and asks for the next
    // read step while more is waiting.
    void receiveData(quint64 id);
    // Asks for one read step on a later turn, unless one is due already.
    void scheduleRead(quint64 id);
    void readStep(quint64 id);

    // Runs step on a later turn of the transport's thread's event loop (a
    // zero timer: after the events waiting now), unless the task is stopped
    // first.
    void later(const Task& task, void (State::*step)(quint64), quint64 id);

    // The task completed and its body is whole: without error, or with the
    // close that ends an unframed body reported as an error.
    static bool bodyEnded(const Task& task);
    void complete(quint64 id);

    // Stops a data task: the reply is aborted without further events, and
    // the task completes here, leaving operations. Transport thread only.
    void cancelTask(quint64 id);

    // Releases a task's timers and reply.
    void retireTask(quint64 id);
    // Ends a task's client on the worker once its reply is gone: deleting a
    // client waits for its HTTP thread to end, tens of milliseconds on a busy
    // machine, which the transport's thread does not wait for.
    void endSession(QNetworkAccessManager* session, QNetworkReply* reply) const;

    // Ends every task at once (the transport is going away): the clients
    // are deleted here, with their replies, not left to the event loop.
    void discardTasks();
};

namespace sourcehttp {

// Suspends the caller for one exchange. The caller's cancellation finishes
// the exchange with CancellationError from whichever thread asked.
class ExchangeAwaiter {
public:
    ExchangeAwaiter(std::shared_ptr<SourceHTTPTransport::State> transport, ExchangePtr exchange,
                    ServiceHTTPRequest request, std::stop_token stop);

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle);
    QByteArray await_resume();

private:
    std::shared_ptr<SourceHTTPTransport::State> transport_;
    ExchangePtr exchange_;
    ServiceHTTPRequest request_;
    std::stop_token stop_;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop_;
    std::optional<Outcome> immediate_;
};

} // namespace sourcehttp

} // namespace ferrotune
