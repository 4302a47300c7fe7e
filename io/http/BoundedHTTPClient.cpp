/*
 * Runs bounded GET requests as awaitable calls over one QNetworkAccessManager. data() checks the
 * limit and the URL, then OperationAwaiter suspends the caller and hands an HTTPDataOperation to
 * the Session, which waits for a host slot, launches the request and judges head and body as the
 * reply's signals arrive. The outcome may be set from any thread, so it sits behind the
 * operation's lock and the first one wins. Replies, timers, slots and queues belong to the
 * client's thread; a stop request from elsewhere therefore sets the outcome at once and posts the
 * cleanup there.
 */
#include <io/http/BoundedHTTPClient.h>

#include <runtime/async/Async.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>
#include <runtime/async/LibraryLoads.h>
#include <io/http/HTTPSupport.h>
#include <runtime/support/Precondition.h>
#include <core/urls/URLError.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace ferrotune {

namespace {

using Outcome = std::variant<QByteArray, std::exception_ptr>;

Outcome failure(RemoteRequestError::Kind kind)
{
    return std::make_exception_ptr(RemoteRequestError(kind));
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Requests to one scheme, host and port share the connection limit.
QString hostKey(const QUrl& url)
{
    // The port is filled in when the URL leaves it out, so both spellings count against one limit:
    // scheme HTTPS, host CDN and no port give the same key as https, cdn and port 443.
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ? 80 : 443));
}

// Where a Location header leads, when the policy allows it. An absolute or
// scheme-relative target is checked as written as well, so that a host or
// user part that QUrl would quietly normalise is refused.
std::optional<QUrl> redirectTarget(const QUrl& current, const QByteArray& location, const RemoteURLPolicy& policy)
{
    const QString text = QString::fromUtf8(location).trimmed();
    const QUrl reference(text, QUrl::StrictMode);
    if (text.isEmpty() || !reference.isValid()) {
        return std::nullopt;
    }
    // A relative reference takes its missing parts from the current hop: "/y" keeps scheme, host
    // and port and replaces the path.
    QUrl target = current.resolved(reference);
    if (!policy.allows(target)) {
        return std::nullopt;
    }
    const bool namesAuthority = !reference.scheme().isEmpty() || text.startsWith(QLatin1String("//"));
    if (namesAuthority) {
        const QString absolute = reference.scheme().isEmpty() ? current.scheme() + QLatin1Char(':') + text : text;
        if (!policy.allows(absolute)) {
            return std::nullopt;
        }
    }
    return target;
}

} // namespace

// One call of data(): its limits, its outcome and the reply of its current hop.
struct HTTPDataOperation {
    HTTPDataOperation(const QNetworkRequest& request, RemoteURLPolicy policy, qint64 maximumBytes,
                      const QSet<QString>& acceptedMIMETypes)
        : request(request), policy(std::move(policy)), maximumBytes(maximumBytes), url(this->request.url())
    {
        for (const QString& type : acceptedMIMETypes) {
            this->acceptedMIMETypes.insert(type.toLower());
        }
        // The request can shorten the idle limit but not lengthen it. Its time-out is in
        // milliseconds: 5000 gives 5 s, 60000 stays at 20 s, and 0 counts as not set.
        idleTimeout = BoundedHTTPClient::requestTimeout;
        const int requested = this->request.transferTimeout();
        if (requested > 0) {
            idleTimeout = std::min(idleTimeout, requested / 1000.0);
        }
    }

    // Sets the outcome when none is set yet and resumes the caller if it is
    // waiting. Returns true for the one call that set it. Any thread.
    bool finish(Outcome outcome)
    {
        std::shared_ptr<ResumeOnce> resume;
        {
            std::lock_guard guard(lock);
            if (terminal) {
                return false;
            }
            terminal = std::move(outcome);
            // The continuation is taken out under the lock but fired after it is released, because
            // await_resume takes the same lock.
            resume.swap(continuation);
        }
        if (resume) {
            resume->fire();
        }
        return true;
    }

    bool isFinished()
    {
        std::lock_guard guard(lock);
        return terminal.has_value();
    }

    const QNetworkRequest request;
    const RemoteURLPolicy policy;
    const qint64 maximumBytes;
    QSet<QString> acceptedMIMETypes;
    double idleTimeout;

    // Guarded by lock: the first outcome wins; the waiting caller is resumed once.
    std::mutex lock;
    // Stays engaged once set, even after await_resume has moved the value out, so a late finish()
    // still returns false.
    std::optional<Outcome> terminal;
    std::shared_ptr<ResumeOnce> continuation;

    // Touched only on the client's thread.
    QUrl url;
    // Null between hops and after detachReply; handlers compare it with the reply they started
    // with to notice that the hop has ended.
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QObject> listener; // context of our connections to the reply
    QList<QSslError> sslErrors;
    QByteArray bytes;
    // Per hop, reset by launch(). It keeps a repeated metaDataChanged from judging the same head
    // twice.
    bool headSeen = false;
    // Set once a head has passed the checks in receiveHead; body bytes are dropped until then.
    bool acceptedResponse = false;
    int redirects = 0;
    // Key of the host whose slot this operation holds; empty while it waits in a queue. retire()
    // relies on this to choose between leaving the queue and giving back the slot.
    QString slotHost;
    std::optional<Scheduler::TimerId> idleTimer;
    std::optional<Scheduler::TimerId> totalTimer;
};

using OperationPtr = std::shared_ptr<HTTPDataOperation>;

// Per-client state and the life of its operations: begin, acquireSlot, launch, the reply handlers,
// then finish and retire. It is held by shared pointer so that signal handlers, timers and posted
// work can keep weak references and do nothing once the client is gone.
struct BoundedHTTPClient::Session : std::enable_shared_from_this<Session> {
    explicit Session(const Configuration& configuration)
        : ssl(configuration.sslConfiguration),
          scheduler(configuration.scheduler ? *configuration.scheduler : Scheduler::qt()),
          thread(QThread::currentThread())
    {
        nam.setCookieJar(new RefusingCookieJar(&nam));
        // Replies are deleted by detachReply, which first queues an abort on them.
        nam.setAutoDeleteReplies(false);
        nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    ~Session()
    {
        // Walks a copy, because retire() erases from live and would invalidate the iteration.
        for (const OperationPtr& op : std::vector<OperationPtr>(live.begin(), live.end())) {
            op->finish(std::make_exception_ptr(CancellationError{}));
            retire(op);
        }
    }

    void begin(const OperationPtr& op)
    {
        precondition(QThread::currentThread() == thread, "BoundedHTTPClient used off its own thread");
        // An operation that already has its outcome must not enter live: its posted retire() may
        // have nothing left to do. One stopped from another thread after this check is still
        // cleaned up, since that retire() runs on this thread after begin() returns.
        if (op->isFinished()) {
            return;
        }
        live.insert(op);
        // Both timers start before the slot is asked for, so time spent queued or held for library
        // loads counts. With the default limits, a call that waits 20 s for a slot ends as
        // timedOut without being sent. The total timer is set just this once, so the hops of a
        // redirect chain share its 35 s.
        op->totalTimer = scheduler.schedule(resourceTimeout, timeoutHandler(op));
        armIdleTimer(op);
        acquireSlot(op);
    }

    // Ends the operation with this outcome unless it has one already.
    void finish(const OperationPtr& op, Outcome outcome)
    {
        if (op->finish(std::move(outcome))) {
            retire(op);
        }
    }

    // Releases everything a finished operation holds: its reply, its timers
    // and its connection slot, which goes to the next waiting request.
    void retire(const OperationPtr& op)
    {
        // Membership in live makes this safe to call again: finish(), a posted cancellation and
        // the destructor can each get here for the same operation, and the later ones return.
        if (!live.erase(op)) {
            return;
        }
        for (auto* timer : {&op->idleTimer, &op->totalTimer}) {
            if (*timer) {
                scheduler.cancel(**timer);
                timer->reset();
            }
        }
        detachReply(op);
        op->bytes.clear();
        if (op->slotHost.isEmpty()) {
            // Without a slot the operation sits in the queue of its current URL's host, the same
            // key acquireSlot used.
            auto host = hosts.find(hostKey(op->url));
            if (host != hosts.end()) {
                std::erase(host->second.waiting, op);
            }
        } else {
            releaseSlot(op);
        }
    }

    // Qt starts the client's HTTP thread, on this thread, with its first
    // request; a thread started while the program loads a library waits for
    // the whole load. Until then, requests wait for the loads under way and
    // go out once they end. True when op waits.
    bool holdForLibraryLoads(const OperationPtr& op)
    {
        if (launchedOnce) {
            return false;
        }
        // postWhenDone is asked when the first request is held; later ones join the list and go
        // out with the same launchHeld call. A false result means there is nothing to wait for,
        // and from then on launches skip this check.
        if (heldForLoads.empty() && !libraryloads::postWhenDone(thread, [weak = weak_from_this()] {
                if (auto session = weak.lock()) {
                    session->launchHeld();
                }
            })) {
            launchedOnce = true;
            return false;
        }
        heldForLoads.push_back(op);
        return true;
    }

    void launchHeld()
    {
        // The list is emptied before launching, because launch() comes back through
        // holdForLibraryLoads. If another load has started by then, the empty list makes it ask
        // postWhenDone again; with a filled list the requests would be appended and nothing would
        // wake them. Operations that ended while held are skipped here, as retire() leaves them in
        // the list.
        for (const OperationPtr& op : std::exchange(heldForLoads, {})) {
            if (!op->isFinished()) {
                launch(op);
            }
        }
    }

    void acquireSlot(const OperationPtr& op)
    {
        const QString key = hostKey(op->url);
        Host& host = hosts[key];
        // The slot is counted and recorded before launch(), so an operation held for library loads
        // occupies one as well. With a limit of 3, the fourth request to a host joins the end of
        // its queue.
        if (host.active < maximumConnectionsPerHost) {
            ++host.active;
            op->slotHost = key;
            launch(op);
        } else {
            host.waiting.push_back(op);
        }
    }

    void releaseSlot(const OperationPtr& op)
    {
        auto found = hosts.find(op->slotHost);
        op->slotHost.clear();
        if (found == hosts.end()) {
            return;
        }
        Host& host = found->second;
        --host.active;
        // Hands the free slot to waiting requests in order of arrival. With 3 active and two
        // queued, active drops to 2, the first in the queue brings it back to 3 and the second
        // keeps waiting. An entry stopped from another thread may still be queued before its
        // retire() runs, so finished ones are passed over.
        while (host.active < maximumConnectionsPerHost && !host.waiting.empty()) {
            OperationPtr next = host.waiting.front();
            host.waiting.pop_front();
            if (next->isFinished()) {
                continue;
            }
            ++host.active;
            next->slotHost = found->first;
            launch(next);
        }
        // Idle hosts leave the map, so it holds entries just for hosts with requests running or
        // queued.
        if (host.active == 0 && host.waiting.empty()) {
            hosts.erase(found);
        }
    }

    // Sends the operation's current hop. The caller must have taken a slot for the host of
    // op->url. Each hop starts from the caller's request, with only the URL, the isolation
    // attributes, the time-out and the TLS settings replaced.
    void launch(const OperationPtr& op)
    {
        if (holdForLibraryLoads(op)) {
            return;
        }
        QNetworkRequest request = op->request;
        request.setUrl(op->url);
        isolateRequest(request);
        request.setTransferTimeout(0); // the client runs its own time-outs
        request.setSslConfiguration(ssl);

        QNetworkReply* reply = nam.get(request);
        op->reply = reply;
        // A fresh context object per hop: destroying it in detachReply cuts all four connections
        // at once, so a replaced reply can no longer reach the operation.
        op->listener = std::make_unique<QObject>();
        op->headSeen = false;
        op->sslErrors.clear();
        const std::weak_ptr<Session> weak = weak_from_this();
        QObject* listener = op->listener.get();
        QObject::connect(reply, &QNetworkReply::metaDataChanged, listener, [weak, op] {
            if (auto session = weak.lock()) {
                session->receiveHead(op);
            }
        });
        QObject::connect(reply, &QNetworkReply::readyRead, listener, [weak, op] {
            if (auto session = weak.lock()) {
                session->receiveBody(op);
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, listener, [weak, op] {
            if (auto session = weak.lock()) {
                session->complete(op);
            }
        });
        // Kept for complete(), which passes them on to URLError::fromReply along with the reply's
        // error.
        QObject::connect(reply, &QNetworkReply::sslErrors, listener,
                         [op](const QList<QSslError>& errors) { op->sslErrors = errors; });
    }

    void detachReply(const OperationPtr& op)
    {
        // The connections go first, so the finished signal that the queued abort causes is not
        // handled as an ending of this operation.
        op->listener.reset();
        if (QNetworkReply* reply = op->reply.data()) {
            op->reply = nullptr;
            // Queued: this often runs inside one of the reply's own signals,
            // where aborting makes Qt report its error a second time.
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            reply->deleteLater();
        }
    }

    // The response head: a redirect to check and follow, or the final response
    // to check against the status, the policy, the length and the type.
    void receiveHead(const OperationPtr& op)
    {
        QNetworkReply* reply = op->reply.data();
        if (!reply || op->headSeen || op->isFinished()) {
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status yet means no head to judge. headSeen stays false, so receiveBody, also when
        // called from complete(), tries again.
        if (!status.isValid()) {
            return;
        }
        op->headSeen = true;
        armIdleTimer(op);
        // A redirect status without a Location falls through to the check below and ends as
        // invalidResponse.
        if (isRedirectStatus(status.toInt()) && reply->hasRawHeader("Location")) {
            redirect(op, reply->rawHeader("Location"));
            return;
        }
        if (status.toInt() != 200 || !reply->url().isValid() || !op->policy.allows(reply->url())) {
            finish(op, failure(RemoteRequestError::Kind::invalidResponse));
        } else if (expectedContentLength(*reply) > op->maximumBytes) {
            finish(op, failure(RemoteRequestError::Kind::tooLarge));
        } else if (!op->acceptedMIMETypes.contains(mimeTypeOf(*reply))) {
            finish(op, failure(RemoteRequestError::Kind::unexpectedContentType));
        } else {
            op->acceptedResponse = true;
        }
    }

    void redirect(const OperationPtr& op, const QByteArray& location)
    {
        ++op->redirects;
        // With a limit of 5 the counter may reach 5; the sixth redirect makes it 6 and ends the
        // call before its target is looked at.
        if (op->redirects > maximumRedirects) {
            finish(op, failure(RemoteRequestError::Kind::tooManyRedirects));
            return;
        }
        const std::optional<QUrl> target = redirectTarget(op->url, location, op->policy);
        if (!target) {
            finish(op, failure(RemoteRequestError::Kind::disallowedURL));
            return;
        }
        detachReply(op);
        op->bytes.clear();
        const QString previousHost = op->slotHost;
        op->url = *target;
        // On the same host the slot is kept and reused for the next hop. Otherwise the old slot is
        // released first, which can start a request waiting there, and the operation queues like a
        // newcomer at the new host.
        if (hostKey(op->url) == previousHost) {
            launch(op);
        } else {
            releaseSlot(op);
            acquireSlot(op);
        }
    }

    void receiveBody(const OperationPtr& op)
    {
        QNetworkReply* reply = op->reply.data();
        if (!reply) {
            return;
        }
        // Body bytes may be signalled before the head was handled, so the head is judged first. If
        // it is refused, op->reply is null afterwards and the check below returns too.
        if (!op->headSeen) {
            receiveHead(op);
        }
        if (op->reply != reply) {
            return; // the head was a redirect
        }
        const QByteArray chunk = reply->readAll();
        if (op->isFinished() || !op->acceptedResponse || chunk.isEmpty()) {
            return;
        }
        // Subtracting keeps the sum from overflowing, and the stored size never exceeds the limit.
        // With a limit of 10 and 8 bytes held, a chunk of 2 fits exactly and a chunk of 3 ends the
        // call.
        if (chunk.size() > op->maximumBytes - op->bytes.size()) {
            finish(op, failure(RemoteRequestError::Kind::tooLarge));
            return;
        }
        op->bytes.append(chunk);
        armIdleTimer(op);
    }

    void complete(const OperationPtr& op)
    {
        QNetworkReply* reply = op->reply.data();
        if (!reply) {
            return;
        }
        // Collects what is still unread and judges a head not seen so far. This may end the
        // operation or move it to the next hop, hence the check that follows. A 404 thus ends as
        // invalidResponse before Qt's own error for it is considered.
        receiveBody(op);
        if (op->reply != reply || op->isFinished()) {
            return;
        }
        // A transport error wins over bytes already received, so a body cut short is never
        // returned as a success.
        if (reply->error() != QNetworkReply::NoError) {
            finish(op,
                   std::make_exception_ptr(URLError::fromReply(reply->error(), reply->errorString(), op->sslErrors)));
        } else if (op->acceptedResponse) {
            finish(op, std::move(op->bytes));
        } else {
            finish(op, failure(RemoteRequestError::Kind::invalidResponse));
        }
    }

    // Restarts the idle period. It is called at the start, on each head and on each accepted
    // chunk, so just progress on the network extends the call.
    void armIdleTimer(const OperationPtr& op)
    {
        if (op->idleTimer) {
            scheduler.cancel(*op->idleTimer);
        }
        op->idleTimer = scheduler.schedule(op->idleTimeout, timeoutHandler(op));
    }

    std::function<void()> timeoutHandler(const OperationPtr& op)
    {
        // Weak references on both sides: a pending timer keeps neither the session nor a finished
        // operation alive.
        return [weak = weak_from_this(), weakOp = std::weak_ptr<HTTPDataOperation>(op)] {
            auto session = weak.lock();
            auto timedOut = weakOp.lock();
            if (session && timedOut) {
                session->finish(timedOut, std::make_exception_ptr(URLError(URLError::Code::timedOut)));
            }
        };
    }

    struct Host {
        int active = 0;
        std::deque<OperationPtr> waiting;
    };

    QSslConfiguration ssl;
    // A reference to the caller's scheduler, which is why that one has to outlive the client.
    Scheduler& scheduler;
    QThread* thread;
    QNetworkAccessManager nam;
    bool launchedOnce = false;
    std::vector<OperationPtr> heldForLoads;
    std::set<OperationPtr> live;
    std::map<QString, Host> hosts;
};

namespace {

// Suspends the caller until the operation finishes. A stop request finishes
// it with CancellationError at once, from whichever thread asked; the
// operation's reply is then released on the client's thread.
class OperationAwaiter {
public:
    OperationAwaiter(OperationPtr op, std::shared_ptr<BoundedHTTPClient::Session> session, std::stop_token stop)
        : op_(std::move(op)), session_(std::move(session)), stop_(std::move(stop))
    {
    }

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> handle)
    {
        std::weak_ptr<BoundedHTTPClient::Session> weak = session_;
        // Registered before the continuation is stored. If stop was already requested, the
        // callback runs inside this constructor and the check of terminal below resumes the caller
        // without sending anything. The callback locks the session only in the posted part, so
        // replies and timers are not touched from the stopping thread.
        onStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
            stop_, std::function<void()>([op = op_, weak, thread = session_->thread] {
                if (op->finish(std::make_exception_ptr(CancellationError{}))) {
                    postToThread(thread, [op, weak] {
                        if (auto session = weak.lock()) {
                            session->retire(op);
                        }
                    });
                }
            }));
        {
            std::lock_guard guard(op_->lock);
            if (op_->terminal) {
                return false;
            }
            op_->continuation = std::make_shared<ResumeOnce>(handle);
        }
        session_->begin(op_);
        // A suspended call must not keep the session alive: destroying the client would otherwise
        // not run ~Session, which ends the running calls.
        session_.reset();
        return true;
    }

    QByteArray await_resume()
    {
        // Destroying the callback waits for a run in progress on another thread, so no stop
        // handling overlaps the rest of this function.
        onStop_.reset();
        Outcome outcome;
        {
            std::lock_guard guard(op_->lock);
            if (!op_->terminal) {
                preconditionFailure("an HTTP request resumed before it ended");
            }
            outcome = std::move(*op_->terminal);
        }
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
            std::rethrow_exception(*error);
        }
        return std::get<QByteArray>(std::move(outcome));
    }

private:
    OperationPtr op_;
    std::shared_ptr<BoundedHTTPClient::Session> session_;
    std::stop_token stop_;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop_;
};

} // namespace

BoundedHTTPClient::BoundedHTTPClient() : BoundedHTTPClient(Configuration{})
{
}

BoundedHTTPClient::BoundedHTTPClient(const Configuration& configuration)
    : session_(std::make_shared<Session>(configuration))
{
}

BoundedHTTPClient::~BoundedHTTPClient() = default;

QCoro::Task<QByteArray> BoundedHTTPClient::data(QNetworkRequest request, RemoteURLPolicy policy, qint64 maximumBytes,
                                                QSet<QString> acceptedMIMETypes, std::stop_token stop)
{
    // A limit below 1 is reported with the same kind as a refused URL. As this is a coroutine, the
    // error reaches the caller when the task is awaited.
    if (maximumBytes < 1) {
        throw RemoteRequestError(RemoteRequestError::Kind::disallowedURL);
    }
    if (request.url().isEmpty() || !policy.allows(request.url())) {
        throw RemoteRequestError(RemoteRequestError::Kind::disallowedURL);
    }
    auto op =
        std::make_shared<HTTPDataOperation>(request, std::move(policy), maximumBytes, acceptedMIMETypes);
    QByteArray body = co_await OperationAwaiter(std::move(op), session_, stop);
    // A stop that comes after the body was complete but before the caller resumed still ends the
    // call as cancelled. Past the await only the coroutine's own copies are used, so the client
    // may be gone by now.
    throwIfCancelled(stop);
    co_return body;
}

} // namespace ferrotune
