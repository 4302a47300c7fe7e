#include <service-client/transport/SourceHTTPTransport.h>

#include <runtime/async/Async.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>
#include <io/http/HTTPSupport.h>
#include <runtime/support/Precondition.h>
#include <core/urls/URLError.h>
#include <service-protocol/errors/SourceServiceError.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace ferrotune {

namespace {

// The most of an answer taken in at one turn of the transport's thread.
constexpr qint64 readSliceBytes = 262144;

using Outcome = std::variant<QByteArray, std::exception_ptr>;

Outcome failure(SourceServiceError error)
{
    return std::make_exception_ptr(std::move(error));
}

QByteArray take(Outcome& outcome)
{
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        std::rethrow_exception(*error);
    }
    return std::get<QByteArray>(std::move(outcome));
}

// A request body that can be read once and never rewound. Qt's HTTP client
// sends a request again by itself when its connection closes before any byte
// of the answer; with a body it cannot rewind (and upload buffering off) it
// ends the reply with an error instead, so every exchange puts exactly one
// request on the wire.
class OneShotBody final : public QIODevice {
public:
    explicit OneShotBody(QByteArray bytes) : bytes_(std::move(bytes)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    // Not the base class's seek, which would warn about a sequential device.
    bool seek(qint64) override { return false; }
    bool atEnd() const override { return position_ >= bytes_.size() && QIODevice::bytesAvailable() == 0; }
    qint64 bytesAvailable() const override { return bytes_.size() - position_ + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maximum) override
    {
        const qint64 count = std::min(maximum, qint64(bytes_.size()) - position_);
        if (count <= 0) {
            return position_ >= bytes_.size() ? -1 : 0;
        }
        std::memcpy(data, bytes_.constData() + position_, std::size_t(count));
        position_ += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray bytes_;
    qint64 position_ = 0;
};

} // namespace

// One call of exchange(): the suspended caller, the request's data task and
// the body received so far. The first result wins; the caller is resumed
// exactly once, never while the lock is held.
class SourceHTTPExchange {
public:
    SourceHTTPExchange(std::weak_ptr<SourceHTTPTransport::State> transport, QThread* thread)
        : transport_(std::move(transport)), thread_(thread)
    {
    }

    // Any thread. A failure cancels the data task.
    void finish(Outcome outcome);
    // Transport thread. Fails the exchange when the body would pass the limit.
    void append(const QByteArray& chunk);
    // Transport thread. Makes room for a body of the declared length (within
    // the limit), so that it is received without being copied as it grows.
    void reserve(qint64 declared)
    {
        std::lock_guard guard(lock);
        if (!finished && declared > data.capacity()) {
            data.reserve(declared);
        }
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
        return std::move(*result);
    }

    std::mutex lock;
    std::shared_ptr<ResumeOnce> continuation;
    std::optional<quint64> task;
    QByteArray data;
    bool finished = false;
    std::optional<Outcome> result;

private:
    std::weak_ptr<SourceHTTPTransport::State> transport_;
    QThread* thread_;
};

using ExchangePtr = std::shared_ptr<SourceHTTPExchange>;

struct SourceHTTPTransport::State : std::enable_shared_from_this<State> {
    State(QUrl endpoint, const Configuration& configuration)
        : endpoint(std::move(endpoint)), thread(QThread::currentThread()),
          ssl(configuration.sslConfiguration),
          scheduler(configuration.scheduler ? *configuration.scheduler : Scheduler::qt())
    {
    }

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
        std::optional<Scheduler::TimerId> idleTimer;
        std::optional<Scheduler::TimerId> totalTimer;
    };

    QThread* const thread;
    const QSslConfiguration ssl;
    Scheduler& scheduler;
    std::map<quint64, Task> tasks;
    quint64 nextTaskID = 1;
    // Tasks on the wire, and those waiting for one of them to end.
    std::size_t connected = 0;
    std::deque<quint64> waiting;

    static QNetworkAccessManager* makeSession()
    {
        auto* session = new QNetworkAccessManager;
        session->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        session->setCookieJar(new RefusingCookieJar(session));
        session->setAutoDeleteReplies(false);
        session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        session->setStrictTransportSecurityEnabled(false);
        return session;
    }

    ExchangePtr exchangeOf(quint64 id)
    {
        std::lock_guard guard(lock);
        auto found = operations.find(id);
        return found == operations.end() ? nullptr : found->second;
    }

    // Runs on the transport's thread; the exchange's lock is held by the
    // caller, and lifecycleLock too. The task goes on the wire at once, or
    // when one of the tasks there ends.
    quint64 createTask(const ServiceHTTPRequest& prepared)
    {
        const quint64 id = nextTaskID++;
        Task& task = tasks[id];
        task.prepared = prepared;
        task.idleTimeout = prepared.timeout > 0 ? prepared.timeout : requestTimeout;
        task.totalTimer = scheduler.schedule(resourceTimeout, timeoutHandler(id));
        if (connected < maximumConnections) {
            launch(id, task);
        } else {
            waiting.push_back(id);
        }
        return id;
    }

    // Puts waiting tasks on the wire while there is room, skipping those
    // whose exchange has ended meanwhile.
    void launchWaiting()
    {
        while (connected < maximumConnections && !waiting.empty()) {
            const quint64 id = waiting.front();
            waiting.pop_front();
            auto found = tasks.find(id);
            if (found == tasks.end()) {
                continue;
            }
            ExchangePtr exchange = exchangeOf(id);
            if (!exchange || exchange->isFinished()) {
                retireTask(id);
                continue;
            }
            launch(id, found->second);
        }
    }

    void launch(quint64 id, Task& task)
    {
        const ServiceHTTPRequest prepared = std::move(*task.prepared);
        task.prepared.reset();
        ++connected;
        QNetworkRequest request(prepared.url);
        for (const auto& [name, value] : prepared.headers) {
            request.setRawHeader(name, value);
        }
        isolateRequest(request);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setTransferTimeout(0); // the transport runs its own time-outs
        request.setSslConfiguration(ssl);
        // One request on the wire, never a resend (see OneShotBody).
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        request.setHeader(QNetworkRequest::ContentLengthHeader, qint64(prepared.body.size()));

        task.session = makeSession();
        auto* body = new OneShotBody(prepared.body);
        QNetworkReply* reply = task.session->sendCustomRequest(request, prepared.method, body);
        body->setParent(reply);
        task.reply = reply;
        task.listener = std::make_unique<QObject>();
        QObject* listener = task.listener.get();

        const std::weak_ptr<State> weak = weak_from_this();
        QObject::connect(reply, &QNetworkReply::metaDataChanged, listener, [weak, id] {
            if (auto self = weak.lock()) {
                self->receiveResponse(id);
            }
        });
        QObject::connect(reply, &QNetworkReply::readyRead, listener, [weak, id] {
            if (auto self = weak.lock()) {
                self->receiveData(id);
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, listener, [weak, id] {
            if (auto self = weak.lock()) {
                self->complete(id);
            }
        });
        QObject::connect(reply, &QNetworkReply::sslErrors, listener, [weak, id](const QList<QSslError>& errors) {
            if (auto self = weak.lock()) {
                if (auto found = self->tasks.find(id); found != self->tasks.end()) {
                    found->second.sslErrors = errors;
                }
            }
        });
        armIdleTimer(id, task);
    }

    std::function<void()> timeoutHandler(quint64 id)
    {
        return [weak = weak_from_this(), id] {
            if (auto self = weak.lock()) {
                if (ExchangePtr exchange = self->exchangeOf(id)) {
                    exchange->finish(std::make_exception_ptr(URLError(URLError::Code::timedOut)));
                }
            }
        };
    }

    void armIdleTimer(quint64 id, Task& task)
    {
        if (task.idleTimer) {
            scheduler.cancel(*task.idleTimer);
        }
        task.idleTimer = scheduler.schedule(task.idleTimeout, timeoutHandler(id));
    }

    // The response head: allowed only from the endpoint, with status 200, as
    // JSON and announcing at most the limit. Checked once, when the status is
    // first known.
    void receiveResponse(quint64 id)
    {
        auto found = tasks.find(id);
        if (found == tasks.end() || found->second.headChecked || !found->second.reply) {
            return;
        }
        Task& task = found->second;
        QNetworkReply& reply = *task.reply;
        const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            return;
        }
        task.headChecked = true;
        const qint64 declared = expectedContentLength(reply);
        task.headAllowed = reply.url() == endpoint && status.toInt() == 200 &&
                           mimeTypeOf(reply) == QLatin1String("application/json") && declared <= maximumResponseBytes;
        if (!task.headAllowed) {
            if (ExchangePtr exchange = exchangeOf(id)) {
                exchange->finish(failure(SourceServiceError::invalidResponse()));
            }
            return;
        }
        if (declared > 0) {
            if (ExchangePtr exchange = exchangeOf(id)) {
                exchange->reserve(declared);
            }
        }
        armIdleTimer(id, task);
    }

    void receiveData(quint64 id)
    {
        receiveResponse(id);
        auto found = tasks.find(id);
        if (found == tasks.end() || !found->second.reply || !found->second.headAllowed) {
            return;
        }
        QNetworkReply& reply = *found->second.reply;
        const QByteArray chunk = reply.read(readSliceBytes);
        if (chunk.isEmpty()) {
            return;
        }
        armIdleTimer(id, found->second);
        if (ExchangePtr exchange = exchangeOf(id)) {
            exchange->append(chunk);
        }
        if (reply.bytesAvailable() > 0 && !reply.isFinished()) {
            later(found->second, &State::receiveData, id);
        }
    }

    // Runs step on a later turn of the transport's thread's event loop (a
    // zero timer: after the events waiting now), unless the task is stopped
    // first.
    void later(const Task& task, void (State::*step)(quint64), quint64 id)
    {
        QTimer::singleShot(0, task.listener.get(), [weak = weak_from_this(), step, id] {
            if (auto self = weak.lock()) {
                ((*self).*step)(id);
            }
        });
    }

    void complete(quint64 id)
    {
        auto found = tasks.find(id);
        if (found == tasks.end() || !found->second.reply) {
            return;
        }
        receiveData(id);
        found = tasks.find(id);
        if (found == tasks.end() || !found->second.reply) {
            return;
        }
        QNetworkReply* reply = found->second.reply.data();
        if (found->second.headAllowed && reply->bytesAvailable() > 0) {
            // The rest of the body is taken in over the next turns.
            later(found->second, &State::complete, id);
            return;
        }
        const QNetworkReply::NetworkError error = reply->error();
        const QString detail = reply->errorString();
        const QList<QSslError> sslErrors = found->second.sslErrors;
        const bool headAllowed = found->second.headAllowed;
        retireTask(id);

        ExchangePtr exchange;
        {
            std::lock_guard guard(lock);
            auto registered = operations.find(id);
            if (registered == operations.end()) {
                return;
            }
            exchange = registered->second;
            operations.erase(registered);
        }
        if (error != QNetworkReply::NoError) {
            exchange->finish(std::make_exception_ptr(URLError::fromReply(error, detail, sslErrors)));
        } else if (!headAllowed) {
            exchange->finish(failure(SourceServiceError::invalidResponse()));
        } else {
            exchange->finish(exchange->bufferedBytes());
        }
    }

    // Stops a data task: the reply is aborted without further events, and
    // the task completes here, leaving operations. Transport thread only.
    void cancelTask(quint64 id)
    {
        auto found = tasks.find(id);
        if (found == tasks.end()) {
            return;
        }
        found->second.listener.reset();
        if (QNetworkReply* reply = found->second.reply.data()) {
            // Queued: aborting inside one of the reply's own signals makes Qt
            // report an error twice.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
        retireTask(id);
        std::lock_guard guard(lock);
        operations.erase(id);
    }

    // Releases a task's timers and reply.
    void retireTask(quint64 id)
    {
        auto found = tasks.find(id);
        if (found == tasks.end()) {
            return;
        }
        Task task = std::move(found->second);
        tasks.erase(found);
        for (auto* timer : {&task.idleTimer, &task.totalTimer}) {
            if (*timer) {
                scheduler.cancel(**timer);
            }
        }
        if (QNetworkReply* reply = task.reply.data()) {
            reply->deleteLater();
        }
        if (task.prepared) {
            std::erase(waiting, id); // it never went on the wire
            return;
        }
        if (QNetworkAccessManager* session = task.session.data()) {
            session->deleteLater();
        }
        --connected;
        launchWaiting();
    }

    // Ends every task at once (the transport is going away): the clients
    // are deleted here, with their replies, not left to the event loop.
    void discardTasks()
    {
        waiting.clear();
        while (!tasks.empty()) {
            const quint64 id = tasks.begin()->first;
            Task& task = tasks.begin()->second;
            task.listener.reset();
            if (QNetworkReply* reply = task.reply.data()) {
                reply->abort();
            }
            delete task.session.data();
            retireTask(id);
        }
    }
};

void SourceHTTPExchange::finish(Outcome outcome)
{
    std::shared_ptr<ResumeOnce> resume;
    std::optional<quint64> taken;
    const bool failed = std::holds_alternative<std::exception_ptr>(outcome);
    {
        std::lock_guard guard(lock);
        if (finished) {
            return;
        }
        finished = true;
        resume.swap(continuation);
        taken.swap(task);
        data.clear();
        result = std::move(outcome);
    }
    if (failed && taken) {
        const quint64 id = *taken;
        if (QThread::currentThread() == thread_) {
            if (auto transport = transport_.lock()) {
                transport->cancelTask(id);
            }
        } else {
            postToThread(thread_, [weak = transport_, id] {
                if (auto transport = weak.lock()) {
                    transport->cancelTask(id);
                }
            });
        }
    }
    if (resume) {
        resume->fire();
    }
}

void SourceHTTPExchange::append(const QByteArray& chunk)
{
    {
        std::lock_guard guard(lock);
        if (finished) {
            return;
        }
        if (chunk.size() <= SourceHTTPTransport::maximumResponseBytes - data.size()) {
            data.append(chunk);
            return;
        }
    }
    finish(failure(SourceServiceError::invalidResponse()));
}

namespace {

// Suspends the caller for one exchange. The caller's cancellation finishes
// the exchange with CancellationError from whichever thread asked.
class ExchangeAwaiter {
public:
    ExchangeAwaiter(std::shared_ptr<SourceHTTPTransport::State> transport, ExchangePtr exchange,
                    ServiceHTTPRequest request, std::stop_token stop)
        : transport_(std::move(transport)), exchange_(std::move(exchange)), request_(std::move(request)),
          stop_(std::move(stop))
    {
    }

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle)
    {
        onStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
            stop_, std::function<void()>(
                       [exchange = exchange_] { exchange->finish(std::make_exception_ptr(CancellationError{})); }));
        auto transport = std::move(transport_);
        std::lock_guard lifecycle(transport->lifecycleLock);
        if (transport->closed) {
            immediate_ = failure(SourceServiceError::unavailable());
            return false;
        }
        std::lock_guard exchangeGuard(exchange_->lock);
        if (exchange_->finished) {
            return false; // cancelled before the start: the result is set
        }
        exchange_->continuation = std::make_shared<ResumeOnce>(handle);
        const quint64 id = transport->createTask(request_);
        exchange_->task = id;
        std::lock_guard guard(transport->lock);
        transport->operations.emplace(id, exchange_);
        return true;
    }

    QByteArray await_resume()
    {
        onStop_.reset();
        if (immediate_) {
            return take(*immediate_);
        }
        Outcome outcome = exchange_->takeResult();
        return take(outcome);
    }

private:
    std::shared_ptr<SourceHTTPTransport::State> transport_;
    ExchangePtr exchange_;
    ServiceHTTPRequest request_;
    std::stop_token stop_;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop_;
    std::optional<Outcome> immediate_;
};

} // namespace

SourceHTTPTransport::SourceHTTPTransport(QUrl endpoint, const Configuration& configuration)
    : state_(std::make_shared<State>(std::move(endpoint), configuration))
{
}

SourceHTTPTransport::~SourceHTTPTransport()
{
    close();
    state_->discardTasks();
}

const QUrl& SourceHTTPTransport::endpoint() const noexcept
{
    return state_->endpoint;
}

bool SourceHTTPTransport::isClosed() const
{
    std::lock_guard guard(state_->lifecycleLock);
    return state_->closed;
}

QCoro::Task<QByteArray> SourceHTTPTransport::exchange(ServiceHTTPRequest request, std::stop_token stop)
{
    precondition(QThread::currentThread() == state_->thread, "SourceHTTPTransport used off its own thread");
    if (request.url.isEmpty() || !request.url.isValid() || request.url != state_->endpoint) {
        throw SourceServiceError::invalidResponse();
    }
    auto exchange = std::make_shared<SourceHTTPExchange>(state_, state_->thread);
    co_return co_await ExchangeAwaiter(state_, std::move(exchange), std::move(request), std::move(stop));
}

void SourceHTTPTransport::close()
{
    {
        std::lock_guard lifecycle(state_->lifecycleLock);
        if (state_->closed) {
            return;
        }
        state_->closed = true;
    }
    std::vector<ExchangePtr> running;
    {
        std::lock_guard guard(state_->lock);
        for (const auto& [id, exchange] : state_->operations) {
            running.push_back(exchange);
        }
    }
    // Each exchange ends as the HTTP client reports a cancelled task, and its
    // task is stopped on the transport's thread.
    for (const ExchangePtr& exchange : running) {
        exchange->finish(std::make_exception_ptr(URLError(URLError::Code::cancelled)));
    }
}

} // namespace ferrotune
