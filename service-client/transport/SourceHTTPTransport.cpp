/*
 * Sends requests to one endpoint, with a separate network client per request, and hands the answer
 * body to the exchange that asked. createTask() launches a task or queues it; the reply's signals
 * then lead through receiveResponse(), which checks the head, and readStep(), which takes the body
 * in by turns, to complete(), which settles the exchange. tasks, waiting and connected carry no
 * lock and belong to the transport's thread, while operations is guarded by lock because close()
 * reads it. Ending an exchange can erase its entry in tasks, so code looks the entry up again
 * after such calls.
 */
#include <service-client/transport/SourceHTTPTransportState.h>

#include <core/urls/URLError.h>
#include <io/http/HTTPSupport.h>
#include <runtime/async/Async.h>
#include <runtime/support/Clock.h>
#include <runtime/async/LibraryLoads.h>
#include <runtime/async/WorkPool.h>
#include <runtime/support/Precondition.h>
#include <service-protocol/errors/SourceServiceError.h>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <vector>

namespace ferrotune {

using sourcehttp::failure;
using sourcehttp::readPieceBytes;
using sourcehttp::readSliceBytes;
using sourcehttp::readTurnNanoseconds;

// The thread that constructs the state becomes the transport's thread, and exchange() insists on
// it. Without a configured worker, jobs go to the worker pool.
SourceHTTPTransport::State::State(QUrl endpoint, const Configuration& configuration)
    : endpoint(std::move(endpoint)), thread(QThread::currentThread()), ssl(configuration.sslConfiguration),
      scheduler(configuration.scheduler ? *configuration.scheduler : Scheduler::qt()),
      worker(configuration.worker ? configuration.worker : [](std::function<void()> work) {
          static_cast<void>(QtConcurrent::run(&workPool(), std::move(work)));
      })
{
}

QNetworkAccessManager* SourceHTTPTransport::State::makeSession()
{
    auto* session = new QNetworkAccessManager;
    session->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    session->setCookieJar(new RefusingCookieJar(session));
    // retireTask() deletes the reply itself, and endSession() waits for that deletion.
    session->setAutoDeleteReplies(false);
    // A redirect is not followed, so it arrives as a status other than 200 and receiveResponse()
    // refuses it.
    session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    session->setStrictTransportSecurityEnabled(false);
    return session;
}

QNetworkAccessManager* SourceHTTPTransport::State::takeSession()
{
    if (QNetworkAccessManager* ready = spare.data()) {
        spare.clear();
        return ready;
    }
    return makeSession();
}

// Posted to a later turn, so the request being launched does not pay for the next one's client. A
// closed or destroyed state makes none, and a spare that is already there is kept.
void SourceHTTPTransport::State::prepareSpareLater(bool warmWorkers)
{
    postToThread(thread, [weak = weak_from_this(), warmWorkers] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        {
            std::lock_guard lifecycle(self->lifecycleLock);
            if (self->closed) {
                return;
            }
        }
        if (!self->spare) {
            self->spare = makeSession();
        }
        if (warmWorkers) {
            warmUpWorkerPool();
        }
    });
}

ExchangePtr SourceHTTPTransport::State::exchangeOf(quint64 id)
{
    std::lock_guard guard(lock);
    auto found = operations.find(id);
    return found == operations.end() ? nullptr : found->second;
}

// Runs while ExchangeAwaiter holds the exchange's lock, so nothing here may finish that exchange
// directly. Ids are drawn from a growing counter, so a late callback carrying an old id finds no
// entry.
quint64 SourceHTTPTransport::State::createTask(const ServiceHTTPRequest& prepared)
{
    const quint64 id = nextTaskID++;
    Task& task = tasks[id];
    task.prepared = prepared;
    task.idleTimeout = prepared.timeout > 0 ? prepared.timeout : requestTimeout;
    // The total time runs from here, waiting included; the idle timer is first armed in launch().
    task.totalTimer = scheduler.schedule(resourceTimeout, timeoutHandler(id));
    if (connected < maximumConnections && !holdForLibraryLoads()) {
        launch(id, task);
    } else {
        waiting.push_back(id);
    }
    return id;
}

// True while library loads hold launches back. The flag is set from the answer of postWhenDone(),
// whose callback clears it and launches the queue, so tasks queued meanwhile do not depend on
// another task ending.
bool SourceHTTPTransport::State::holdForLibraryLoads()
{
    if (heldForLoads) {
        return true;
    }
    heldForLoads = libraryloads::postWhenDone(thread, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->heldForLoads = false;
            self->launchWaiting();
        }
    });
    return heldForLoads;
}

void SourceHTTPTransport::State::launchWaiting()
{
    while (connected < maximumConnections && !waiting.empty() && !holdForLibraryLoads()) {
        const quint64 id = waiting.front();
        waiting.pop_front();
        auto found = tasks.find(id);
        if (found == tasks.end()) {
            continue;
        }
        ExchangePtr exchange = exchangeOf(id);
        if (!exchange || exchange->isFinished()) {
            // The exchange ended while queued. Its task still has its prepared request, so
            // retireTask() returns before calling launchWaiting() again and this loop is not
            // nested.
            retireTask(id);
            continue;
        }
        launch(id, found->second);
    }
}

void SourceHTTPTransport::State::launch(quint64 id, Task& task)
{
    if (!task.prepared) {
        preconditionFailure("a transport task launched twice");
    }
    // Emptying prepared marks the task as launched: retireTask() gives a connection back only for
    // such a task, matching the increment here.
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
    // With upload buffering off, Qt relies on the length given here for a sequential body.
    request.setHeader(QNetworkRequest::ContentLengthHeader, qint64(prepared.body.size()));

    task.session = takeSession();
    prepareSpareLater(false);
    auto* body = new sourcehttp::OneShotBody(prepared.body);
    QNetworkReply* reply = task.session->sendCustomRequest(request, prepared.method, body);
    body->setParent(reply);
    task.reply = reply;
    // The receiver of the reply's signals and of the steps queued by later(); resetting it
    // silences both at once.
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
            self->scheduleRead(id);
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, listener, [weak, id] {
        if (auto self = weak.lock()) {
            self->complete(id);
        }
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, listener, [weak, id](const QList<QSslError>& errors) {
        if (auto self = weak.lock()) {
            // Kept for the error report in complete(); the errors are not ignored, so the
            // handshake fails.
            if (auto found = self->tasks.find(id); found != self->tasks.end()) {
                found->second.sslErrors = errors;
            }
        }
    });
    armIdleTimer(id, task);
}

// Shared by both timers. finish() also cancels the task, and an exchange that has already ended is
// left alone.
std::function<void()> SourceHTTPTransport::State::timeoutHandler(quint64 id)
{
    return [weak = weak_from_this(), id] {
        if (auto self = weak.lock()) {
            if (ExchangePtr exchange = self->exchangeOf(id)) {
                exchange->finish(std::make_exception_ptr(URLError(URLError::Code::timedOut)));
            }
        }
    };
}

// Moves the deadline on: called at launch, when an allowed head arrives and when body bytes are
// there to read.
void SourceHTTPTransport::State::armIdleTimer(quint64 id, Task& task)
{
    if (task.idleTimer) {
        scheduler.cancel(*task.idleTimer);
    }
    task.idleTimer = scheduler.schedule(task.idleTimeout, timeoutHandler(id));
}

// Checks the head once. Several signals lead here, so whichever comes first does the check; while
// no status is known yet nothing is marked and a later call tries again.
void SourceHTTPTransport::State::receiveResponse(quint64 id)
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
        // finish() may have erased the entry that task refers to, so it is not touched again.
        return;
    }
    // No declared length and no chunked coding means that the close of the connection marks the
    // end of the body; bodyEnded() needs to know this.
    task.unframed = declared < 0 && !reply.rawHeader("Transfer-Encoding").toLower().contains("chunked");
    if (declared > 0) {
        if (ExchangePtr exchange = exchangeOf(id)) {
            if (declared >= sourcehttp::preparedBodyBytes) {
                prepareBody(id, declared, exchange);
            } else {
                exchange->reserve(declared);
            }
        }
    }
    armIdleTimer(id, task);
}

QByteArray sourcehttp::preparedBody(qint64 declared)
{
    QByteArray buffer(declared + SourceHTTPTransport::bodySlackBytes, '\0');
    buffer.resize(0); // keeps the capacity, and the pages it has touched
    return buffer;
}

// The body is marked pending before the worker starts, so receiveData() and complete() leave the
// bytes in the reply until receiveBody() hands the buffer over.
void SourceHTTPTransport::State::prepareBody(quint64 id, qint64 declared, const ExchangePtr& exchange)
{
    exchange->awaitBody();
    auto prepare = [weak = weak_from_this(), id, declared, thread = thread] {
        QByteArray buffer = sourcehttp::preparedBody(declared);
        postToThread(thread, [weak, id, buffer = std::move(buffer)]() mutable {
            QByteArray unwanted = std::move(buffer);
            if (auto self = weak.lock()) {
                unwanted = self->receiveBody(id, std::move(unwanted));
            }
            // isNull() and not isEmpty(): a prepared buffer has size 0 yet holds memory, so
            // isEmpty() would not tell it from nothing left to free.
            if (!unwanted.isNull()) {
                // The exchange ended meanwhile: freed on a worker too.
                static_cast<void>(QtConcurrent::run(&workPool(), [freed = std::move(unwanted)] {}));
            }
        });
    };
    worker(std::move(prepare));
}

// Returns what the exchange did not take, for the caller to free. The reply's signals may have
// fired while the buffer was pending, so the step they skipped is started again here: complete()
// for a finished reply, otherwise a read.
QByteArray SourceHTTPTransport::State::receiveBody(quint64 id, QByteArray buffer)
{
    ExchangePtr exchange = exchangeOf(id);
    if (!exchange) {
        return buffer;
    }
    QByteArray unwanted = exchange->adoptBody(std::move(buffer));
    auto found = tasks.find(id);
    if (found != tasks.end() && found->second.reply) {
        if (found->second.reply->isFinished()) {
            complete(id);
        } else {
            scheduleRead(id);
        }
    }
    return unwanted;
}

void SourceHTTPTransport::State::receiveData(quint64 id)
{
    receiveResponse(id);
    auto found = tasks.find(id);
    if (found == tasks.end() || !found->second.reply || !found->second.headAllowed) {
        return;
    }
    QPointer<QNetworkReply> reply = found->second.reply;
    if (reply->bytesAvailable() <= 0) {
        return;
    }
    // Re-armed before the pending check, since arriving bytes count as activity even while they
    // stay in the reply.
    armIdleTimer(id, found->second);
    const ExchangePtr exchange = exchangeOf(id);
    if (exchange && exchange->isBodyPending()) {
        return; // taken in once the buffer is ready
    }
    // Pieces until the turn's share is taken or its time is up.
    QElapsedTimer turn;
    turn.start();
    qint64 taken = 0;
    // The limits are tested before a piece is read, so a turn can pass its share by at most one
    // piece less a byte. Without an exchange the bytes are skipped.
    while (taken < readSliceBytes && turn.nsecsElapsed() < readTurnNanoseconds && reply &&
           reply->bytesAvailable() > 0) {
        const qint64 read = exchange ? exchange->receive(*reply, readPieceBytes) : reply->skip(readPieceBytes);
        if (read <= 0) {
            break; // a failure ends the exchange, and may have ended the task
        }
        taken += read;
    }
    if (reply && reply->bytesAvailable() > 0 && !reply->isFinished()) {
        scheduleRead(id);
    }
}

// Many readyRead signals become one queued step. The head is checked at once, so a refused answer
// ends without waiting for that step.
void SourceHTTPTransport::State::scheduleRead(quint64 id)
{
    receiveResponse(id);
    auto found = tasks.find(id);
    if (found == tasks.end() || found->second.readScheduled) {
        return;
    }
    found->second.readScheduled = true;
    later(found->second, &State::readStep, id);
}

void SourceHTTPTransport::State::readStep(quint64 id)
{
    if (auto found = tasks.find(id); found != tasks.end()) {
        // Cleared before the read, because receiveData() may schedule the next step.
        found->second.readScheduled = false;
        receiveData(id);
    }
}

void SourceHTTPTransport::State::later(const Task& task, void (State::*step)(quint64), quint64 id)
{
    QTimer::singleShot(0, task.listener.get(), [weak = weak_from_this(), step, id] {
        if (auto self = weak.lock()) {
            ((*self).*step)(id);
        }
    });
}

// Can run several times for one reply: on its finished signal, from receiveBody(), and again by
// later() until the body has been read. The early returns leave the exchange open for the next
// run.
void SourceHTTPTransport::State::complete(quint64 id)
{
    auto found = tasks.find(id);
    if (found == tasks.end() || !found->second.reply) {
        return;
    }
    receiveResponse(id);
    found = tasks.find(id);
    if (found == tasks.end() || !found->second.reply) {
        return;
    }
    QNetworkReply* reply = found->second.reply.data();
    // After a failure the rest of the body does not matter, unless it passes
    // the limit (below).
    if (bodyEnded(found->second)) {
        if (ExchangePtr exchange = exchangeOf(id); exchange && exchange->isBodyPending()) {
            return; // completed once the buffer is ready
        }
        if (reply->bytesAvailable() > 0) {
            // A turn's share now, unless a read of its own is due this turn;
            // the rest over the next turns.
            if (!found->second.readScheduled) {
                receiveData(id);
            }
            found = tasks.find(id);
            if (found == tasks.end() || !found->second.reply) {
                return;
            }
            if (reply->bytesAvailable() > 0) {
                later(found->second, &State::complete, id);
                return;
            }
        }
    }
    // Copied out first, because retireTask() erases the entry that found points to.
    const bool ended = bodyEnded(found->second);
    const QNetworkReply::NetworkError error = reply->error();
    const QString detail = reply->errorString();
    const QList<QSslError> sslErrors = found->second.sslErrors;
    const bool headAllowed = found->second.headAllowed;
    const qint64 waiting = reply->bytesAvailable();
    // Retired before the exchange is finished: the connection is freed for a waiting task, and a
    // failing finish() finds no task left to cancel.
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
    // A body that grew past the limit is refused, whether or not the transfer
    // then failed, and whichever of the two was seen first.
    const bool pastLimit = headAllowed && exchange->passesLimit(waiting);
    // Bytes still unread count towards the limit too: a reply that failed with its excess unread
    // ends as invalidResponse, not as the network error.
    if (!pastLimit && !ended && error != QNetworkReply::NoError) {
        exchange->finish(std::make_exception_ptr(URLError::fromReply(error, detail, sslErrors)));
    } else if (pastLimit || !headAllowed) {
        exchange->finish(failure(SourceServiceError::invalidResponse()));
    } else {
        exchange->finish(exchange->bufferedBytes());
    }
}

bool SourceHTTPTransport::State::bodyEnded(const Task& task)
{
    if (!task.headAllowed || !task.reply) {
        return false;
    }
    switch (task.reply->error()) {
    case QNetworkReply::NoError:
        return true;
    // Qt's HTTP client can take the close that ends an unframed answer for a
    // connection lost before the answer when the answer came in before it
    // had noted its request as sent: it hands over the whole body and then
    // ends the reply with one of these. The close is the body's end all the
    // same.
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::RemoteHostClosedError:
        return task.unframed;
    default:
        return false;
    }
}

void SourceHTTPTransport::State::cancelTask(quint64 id)
{
    auto found = tasks.find(id);
    if (found == tasks.end()) {
        return;
    }
    // Dropped first, so the finished signal that the abort sets off does not lead into complete().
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

void SourceHTTPTransport::State::retireTask(quint64 id)
{
    auto found = tasks.find(id);
    if (found == tasks.end()) {
        return;
    }
    // Moved out and erased before anything else, so a nested call for this id finds nothing to
    // retire.
    Task task = std::move(found->second);
    tasks.erase(found);
    for (auto* timer : {&task.idleTimer, &task.totalTimer}) {
        if (*timer) {
            scheduler.cancel(**timer);
        }
    }
    QNetworkReply* reply = task.reply.data();
    if (reply) {
        reply->deleteLater();
    }
    if (task.prepared) {
        std::erase(waiting, id); // it never went on the wire
        return;
    }
    if (QNetworkAccessManager* session = task.session.data()) {
        endSession(session, reply);
    }
    --connected;
    launchWaiting();
}

// Hands the client to a worker for deletion once the reply is gone. handOver carries its own copy
// of worker, so it does not need the state to be alive.
void SourceHTTPTransport::State::endSession(QNetworkAccessManager* session, QNetworkReply* reply) const
{
    auto handOver = [session, worker = worker] {
        // Its events stop here; from now on the job owns it.
        session->moveToThread(nullptr);
        worker([session] { delete session; });
    };
    if (!reply) {
        QMetaObject::invokeMethod(session, handOver, Qt::QueuedConnection);
        return;
    }
    // The reply is the client's child: the client goes on the turn after it.
    QObject::connect(reply, &QObject::destroyed, session, [session, handOver] {
        QMetaObject::invokeMethod(session, handOver, Qt::QueuedConnection);
    });
}

void SourceHTTPTransport::State::discardTasks()
{
    if (QNetworkAccessManager* unused = spare.data()) {
        spare.clear();
        if (QThread::currentThread() == thread) {
            delete unused;
        } else {
            unused->deleteLater();
        }
    }
    // Emptied first: retireTask() calls launchWaiting(), which would otherwise start queued tasks
    // while the others are being discarded.
    waiting.clear();
    while (!tasks.empty()) {
        const quint64 id = tasks.begin()->first;
        Task& task = tasks.begin()->second;
        task.listener.reset();
        if (QNetworkReply* reply = task.reply.data()) {
            reply->abort();
        }
        // Takes the reply with it as its child, so retireTask() finds both pointers empty and
        // hands nothing to the worker.
        delete task.session.data();
        retireTask(id);
    }
}

SourceHTTPTransport::SourceHTTPTransport(QUrl endpoint, const Configuration& configuration)
    : state_(std::make_shared<State>(std::move(endpoint), configuration))
{
    // The first request's client, and a thread of the worker pool its answer
    // will be handled on, are made on a later turn, not in that request's.
    state_->prepareSpareLater(true);
}

SourceHTTPTransport::~SourceHTTPTransport()
{
    // close() ends the exchanges first, because discardTasks() drops the tasks without telling
    // their callers.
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

// A request for an address other than the endpoint is refused with an exception before a task
// exists.
QCoro::Task<QByteArray> SourceHTTPTransport::exchange(ServiceHTTPRequest request, std::stop_token stop)
{
    precondition(QThread::currentThread() == state_->thread, "SourceHTTPTransport used off its own thread");
    if (request.url.isEmpty() || !request.url.isValid() || request.url != state_->endpoint) {
        throw SourceServiceError::invalidResponse();
    }
    auto exchange = std::make_shared<SourceHTTPExchange>(state_, state_->thread);
    co_return co_await sourcehttp::ExchangeAwaiter(state_, std::move(exchange), std::move(request), std::move(stop));
}

void SourceHTTPTransport::close()
{
    {
        std::lock_guard lifecycle(state_->lifecycleLock);
        if (state_->closed) {
            return;
        }
        // Set before the list is copied: ExchangeAwaiter checks it under the same lock, so no
        // exchange can join operations afterwards.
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
        // Outside the lock, because finish() can reach cancelTask(), which takes it to erase the
        // entry.
        exchange->finish(std::make_exception_ptr(URLError(URLError::Code::cancelled)));
    }
}

} // namespace ferrotune
