#include <io/streaming/ProgressiveAudioLoader.h>

#include <io/streaming/Logging.h>

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <limits>

namespace ferrotune {

namespace {

constexpr std::int64_t largestOffset = std::numeric_limits<std::int64_t>::max();

// A decimal number of digits only, as a signed 64-bit value.
std::optional<std::int64_t> decimal(QByteArrayView text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const int digit = c - '0';
        if (value > (largestOffset - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Keeps no cookies and sends none.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

ProgressiveAudioResponseHead headOf(QNetworkReply& reply)
{
    ProgressiveAudioResponseHead head;
    head.status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply.hasRawHeader("Content-Type")) {
        const QByteArray type = reply.rawHeader("Content-Type");
        const QByteArray mime = type.left(type.indexOf(';') < 0 ? type.size() : type.indexOf(';')).trimmed();
        if (!mime.isEmpty()) {
            head.mimeType = QString::fromLatin1(mime);
        }
    }
    if (reply.hasRawHeader("Content-Encoding")) {
        head.contentEncoding = reply.rawHeader("Content-Encoding");
    }
    if (reply.hasRawHeader("Content-Range")) {
        head.contentRange = reply.rawHeader("Content-Range");
    }
    if (reply.hasRawHeader("Content-Length")) {
        head.expectedContentLength = decimal(reply.rawHeader("Content-Length").trimmed()).value_or(-1);
    }
    return head;
}

} // namespace

std::optional<ProgressiveAudioResponse> ProgressiveAudioResponse::accept(const ProgressiveAudioResponseHead& head,
                                                                         std::int64_t requestedOffset)
{
    static const QStringList acceptedTypes = {
        QStringLiteral("audio/mpeg"),           QStringLiteral("audio/mp3"),
        QStringLiteral("audio/x-mp3"),          QStringLiteral("application/octet-stream"),
        QStringLiteral("binary/octet-stream"),
    };
    if (!head.mimeType || !acceptedTypes.contains(head.mimeType->toLower())) {
        return std::nullopt;
    }
    if (head.contentEncoding && head.contentEncoding->toLower() != "identity") {
        return std::nullopt;
    }
    if (head.status == 206) {
        if (!head.contentRange || !head.contentRange->startsWith("bytes ")) {
            return std::nullopt;
        }
        const QList<QByteArray> parts = head.contentRange->mid(6).split('/');
        if (parts.size() != 2) {
            return std::nullopt;
        }
        const auto total = decimal(parts[1]);
        const QList<QByteArray> bounds = parts[0].split('-');
        if (!total || *total <= 0 || bounds.size() != 2) {
            return std::nullopt;
        }
        const auto first = decimal(bounds[0]);
        const auto last = decimal(bounds[1]);
        if (!first || !last || *first != requestedOffset || *last < requestedOffset || *last >= *total) {
            return std::nullopt;
        }
        if (head.expectedContentLength >= 0 && head.expectedContentLength != *last - *first + 1) {
            return std::nullopt;
        }
        return ProgressiveAudioResponse{requestedOffset, *total, *last, true};
    }
    if (head.status == 200 && head.expectedContentLength > 0) {
        return ProgressiveAudioResponse{0, head.expectedContentLength, head.expectedContentLength - 1, false};
    }
    return std::nullopt;
}

struct ProgressiveAudioLoader::Run {
    int id = 0;
    std::int64_t requestedOffset = 0;
    std::int64_t start = 0;
    std::int64_t next = 0;
    std::optional<ProgressiveAudioResponse> response;
    int redirects = 0;
    QByteArray prefix;
    QNetworkReply* task = nullptr;
    bool headSeen = false;
    bool reapCheckPending = false;
    std::optional<Scheduler::TimerId> resourceTimer;
    // Fires when the transfer brought nothing (no answer head, no body
    // bytes) for the request time-out.
    std::optional<Scheduler::TimerId> idleTimer;
};

std::shared_ptr<ProgressiveAudioLoader> ProgressiveAudioLoader::create(QUrl url, Clock& clock, Scheduler* scheduler)
{
    return std::shared_ptr<ProgressiveAudioLoader>(new ProgressiveAudioLoader(std::move(url), clock, scheduler));
}

ProgressiveAudioLoader::ProgressiveAudioLoader(QUrl url, Clock& clock, Scheduler* scheduler)
    : queue_(QStringLiteral("app.ferrotune.progressive-audio")), url_(std::move(url)), clock_(clock),
      scheduler_(scheduler), createdAt_(clock.uptime())
{
    if (!scheduler_) {
        ownScheduler_ = std::make_unique<QtScheduler>();
        scheduler_ = ownScheduler_.get();
    }
    queue_.sync([this] { sessionContext_ = new QObject(queue_.context()); });
}

ProgressiveAudioLoader::~ProgressiveAudioLoader()
{
    // Work queued from now on finds the loader gone. Network work stops on
    // the queue, after the job running now; pending reads are left as they are.
    alive_->store(false);
    queue_.sync([this] {
        for (auto& [id, run] : runs_) {
            cancelTask(*run);
        }
        runs_.clear();
        delete sessionContext_; // and the session with its transfers
        sessionContext_ = nullptr;
        session_ = nullptr;
        ownScheduler_.reset();
    });
}

void ProgressiveAudioLoader::onQueue(const std::function<void()>& work)
{
    if (queue_.isCurrent()) {
        work();
    } else {
        queue_.sync(work);
    }
}

void ProgressiveAudioLoader::cancel()
{
    onQueue([this] { terminate(URLError(URLError::Code::cancelled)); });
}

ProgressiveAudioTransferSnapshot ProgressiveAudioLoader::transferSnapshot()
{
    ProgressiveAudioTransferSnapshot snapshot;
    onQueue([&] { snapshot = {firstRequestMS_, firstResponseMS_, firstDataMS_, receivedBytes_, requests_}; });
    return snapshot;
}

std::optional<URLError> ProgressiveAudioLoader::failure()
{
    std::optional<URLError> result;
    onQueue([&] { result = failure_; });
    return result;
}

bool ProgressiveAudioLoader::shouldWaitForLoadingOfRequestedResource(std::shared_ptr<MediaLoadingRequest> request)
{
    queue_.async([this, alive = alive_, request] {
        if (alive->load()) {
            accept(request);
        }
    });
    return true;
}

void ProgressiveAudioLoader::didCancel(std::shared_ptr<MediaLoadingRequest> request)
{
    queue_.async([this, alive = alive_, request] {
        if (alive->load()) {
            cancelled(request);
        }
    });
}

bool ProgressiveAudioLoader::allowsRedirect(const QUrl& original, const QUrl& target, int redirectsFollowed)
{
    if (redirectsFollowed >= maximumRedirects || !target.isValid() || target.isEmpty()) {
        return false;
    }
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        return false;
    }
    if (target.host().toLower() != original.host().toLower() || target.port() != original.port()) {
        return false;
    }
    if (!target.userName().isEmpty() || !target.password().isEmpty()) {
        return false;
    }
    return original.scheme().toLower() != QLatin1String("https") || scheme == QLatin1String("https");
}

MediaError ProgressiveAudioLoader::mediaError(const URLError& error)
{
    return MediaError{QStringLiteral("URLError"), static_cast<int>(error.code()), error.description()};
}

void ProgressiveAudioLoader::accept(const std::shared_ptr<MediaLoadingRequest>& request)
{
    if (failure_) {
        request->finishLoading(mediaError(*failure_));
        return;
    }
    if (reads_.size() >= maximumPendingReads) {
        request->finishLoading(mediaError(URLError(URLError::Code::resourceUnavailable)));
        return;
    }
    reads_.emplace(request->id(), Read{request, std::nullopt});
    pump();
}

void ProgressiveAudioLoader::cancelled(const std::shared_ptr<MediaLoadingRequest>& request)
{
    reads_.erase(request->id());
    reapIdleRuns();
    pump();
}

QNetworkAccessManager& ProgressiveAudioLoader::networkSession()
{
    if (!session_) {
        session_ = new QNetworkAccessManager(sessionContext_);
        session_->setCookieJar(new NoCookieJar(session_));
        session_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        session_->setAutoDeleteReplies(false);
        session_->setTransferTimeout(int(sessionRequestTimeout * 1000));
    }
    return *session_;
}

void ProgressiveAudioLoader::pump(const Chunk* chunk)
{
    if (pumping_) {
        return;
    }
    pumping_ = true;
    std::vector<std::uint64_t> ids;
    ids.reserve(reads_.size());
    for (const auto& [id, read] : reads_) {
        ids.push_back(id);
    }
    for (std::uint64_t id : ids) {
        if (reads_.contains(id)) {
            serve(id, chunk);
        }
    }
    pumping_ = false;
    reapIdleRuns();
}

void ProgressiveAudioLoader::serve(std::uint64_t readID, const Chunk* chunk)
{
    Read& read = reads_.at(readID);
    const std::shared_ptr<MediaLoadingRequest> request = read.request;
    if (failure_) {
        fail(readID, *failure_);
        return;
    }
    if (request->isCancelled()) {
        return; // the player's cancellation is on its way
    }
    if (total_ && request->wantsContentInformation()) {
        request->setContentInformation({QStringLiteral("public.mp3"), *total_, byteRanges_});
    }
    const auto& data = request->dataRequest();
    if (!data) {
        if (total_) {
            finish(readID);
        } else if (!read.runID) {
            if (!runs_.empty()) {
                read.runID = runs_.begin()->first;
            } else if (Run* run = newRun(0)) {
                read.runID = run->id;
            }
        }
        return;
    }
    const std::int64_t offset = data->requestedOffset;
    const std::int64_t length = data->requestedLength;
    if (offset < 0 || length < 0 || length > largestOffset - offset) {
        fail(readID, URLError(URLError::Code::badServerResponse));
        return;
    }
    std::int64_t end = 0;
    if (data->requestsAllDataToEndOfResource) {
        end = total_.value_or(largestOffset);
    } else {
        end = total_ ? std::min(offset + length, *total_) : offset + length;
    }

    std::int64_t position = 0;
    for (;;) {
        position = std::max(offset, request->currentOffset());
        if (total_ && position >= end) {
            finish(readID);
            return;
        }
        const auto answer = [&](const QByteArray& bytes, std::int64_t start) {
            const std::int64_t count = std::min<std::int64_t>(start + bytes.size() - position, end - position);
            if (count < 1) {
                return false;
            }
            request->respond(QByteArrayView(bytes).sliced(position - start, count));
            return true;
        };
        bool answered = false;
        for (const auto& [id, run] : runs_) {
            if (run->start <= position && position < run->start + run->prefix.size()) {
                answered = answer(run->prefix, run->start);
                break;
            }
        }
        if (!answered && chunk && chunk->start <= position && position < chunk->start + chunk->data.size()) {
            answered = answer(chunk->data, chunk->start);
        }
        if (!answered) {
            break;
        }
        if (request->isCancelled()) {
            return;
        }
    }

    // Keep the read with a run that will bring its next byte, or start one.
    std::optional<int> runID;
    if (!byteRanges_) {
        for (const auto& [id, run] : runs_) {
            if (run->task && run->start == 0 && run->next <= position) {
                runID = id;
                break;
            }
        }
    }
    if (!runID) {
        for (const auto& [id, run] : runs_) {
            if (run->task && run->next <= position && position - run->next <= prefixLimit) {
                runID = id;
                break;
            }
        }
    }
    if (runID) {
        read.runID = runID;
        return;
    }
    read.runID.reset();
    if (position == 0 || byteRanges_) {
        if (Run* run = newRun(position)) {
            read.runID = run->id;
        }
    } else {
        fail(readID, URLError(URLError::Code::cannotLoadFromNetwork));
    }
}

ProgressiveAudioLoader::Run* ProgressiveAudioLoader::newRun(std::int64_t offset)
{
    if (failure_) {
        return nullptr;
    }
    if (runs_.size() >= maximumRuns) {
        for (auto it = runs_.begin(); it != runs_.end(); ++it) {
            if (!it->second->task || !isAttached(it->first)) {
                cancelTask(*it->second);
                runs_.erase(it);
                break;
            }
        }
    }
    if (runs_.size() > 1) {
        return nullptr;
    }
    auto run = std::make_shared<Run>();
    run->id = nextTaskID_++;
    run->requestedOffset = offset;
    run->start = offset;
    run->next = offset;
    ++requests_;
    if (!firstRequestMS_) {
        firstRequestMS_ = elapsedMS();
    }
    runs_.emplace(run->id, run);
    startTransfer(*run, url_);

    run->resourceTimer = scheduler_->schedule(
        sessionResourceTimeout, [this, alive = alive_, weakRun = std::weak_ptr<Run>(run)] {
            if (alive->load()) {
                timedOut(weakRun, &Run::resourceTimer);
            }
        });
    return run.get();
}

void ProgressiveAudioLoader::armIdleTimer(Run& run)
{
    if (run.idleTimer) {
        scheduler_->cancel(*run.idleTimer);
        run.idleTimer.reset();
    }
    const auto stored = runs_.find(run.id);
    if (stored == runs_.end() || stored->second.get() != &run) {
        return;
    }
    run.idleTimer = scheduler_->schedule(std::min(requestTimeout, sessionRequestTimeout),
                                         [this, alive = alive_, weakRun = std::weak_ptr<Run>(stored->second)] {
                                             if (alive->load()) {
                                                 timedOut(weakRun, &Run::idleTimer);
                                             }
                                         });
}

void ProgressiveAudioLoader::timedOut(const std::weak_ptr<Run>& weakRun, std::optional<Scheduler::TimerId> Run::*timer)
{
    auto run = weakRun.lock();
    const auto stored = run ? runs_.find(run->id) : runs_.end();
    if (stored == runs_.end() || stored->second != run || !run->task) {
        return;
    }
    ((*run).*timer).reset();
    cancelTask(*run);
    terminate(URLError(URLError::Code::timedOut));
    pump();
}

void ProgressiveAudioLoader::startTransfer(Run& run, const QUrl& address)
{
    QNetworkRequest request(address);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(run.requestedOffset) + '-');
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // The session's limit on waiting for data is the shorter of the two.
    request.setTransferTimeout(int(std::min(requestTimeout, sessionRequestTimeout) * 1000));
    QNetworkReply* reply = networkSession().get(request);
    run.task = reply;
    run.headSeen = false;
    armIdleTimer(run);
    const int id = run.id;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, sessionContext_,
                     [this, id, reply] { receivedResponse(id, reply); });
    QObject::connect(reply, &QNetworkReply::readyRead, sessionContext_, [this, id, reply] { receivedData(id, reply); });
    QObject::connect(reply, &QNetworkReply::finished, sessionContext_, [this, id, reply] { completed(id, reply); });
}

void ProgressiveAudioLoader::cancelTimers(Run& run)
{
    for (auto* timer : {&run.resourceTimer, &run.idleTimer}) {
        if (*timer) {
            scheduler_->cancel(**timer);
            timer->reset();
        }
    }
}

void ProgressiveAudioLoader::cancelTask(Run& run)
{
    cancelTimers(run);
    QNetworkReply* reply = std::exchange(run.task, nullptr);
    if (!reply) {
        return;
    }
    QObject::disconnect(reply, nullptr, sessionContext_, nullptr);
    reply->abort();
    reply->deleteLater();
}

bool ProgressiveAudioLoader::isAttached(int runID) const
{
    return std::any_of(reads_.begin(), reads_.end(), [runID](const auto& entry) { return entry.second.runID == runID; });
}

void ProgressiveAudioLoader::reapIdleRuns()
{
    for (const auto& [id, run] : runs_) {
        if (!run->task || isAttached(id) || run->reapCheckPending) {
            continue;
        }
        // One check at a time per run: an earlier pending one finds it idle
        // at least as early as a later one would.
        run->reapCheckPending = true;
        std::weak_ptr<Run> weakRun = run;
        scheduler_->schedule(idleRunDelay, [this, alive = alive_, weakRun] {
            auto run = weakRun.lock();
            if (!alive->load() || !run) {
                return;
            }
            run->reapCheckPending = false;
            const auto stored = runs_.find(run->id);
            if (stored == runs_.end() || stored->second != run || isAttached(run->id)) {
                return;
            }
            cancelTask(*run);
            pump();
        });
    }
}

void ProgressiveAudioLoader::terminate(const URLError& error)
{
    if (failure_) {
        return;
    }
    failure_ = error;
    qCInfo(lcIoStreaming, "stream of %s ended: %s", qPrintable(logSafe(url_.toDisplayString())),
           qPrintable(logSafe(QString::fromUtf8(error.what()))));
    for (auto& [id, run] : runs_) {
        cancelTask(*run);
    }
    runs_.clear();
    if (session_) {
        // Not deleted at once: this may run inside one of its replies' signals.
        session_->deleteLater();
        session_ = nullptr;
    }
    const MediaError failure = mediaError(error);
    for (auto& [id, read] : std::exchange(reads_, {})) {
        read.request->finishLoading(failure);
    }
}

void ProgressiveAudioLoader::fail(std::uint64_t readID, const URLError& error)
{
    auto node = reads_.extract(readID);
    if (!node.empty()) {
        node.mapped().request->finishLoading(mediaError(error));
    }
}

void ProgressiveAudioLoader::finish(std::uint64_t readID)
{
    auto node = reads_.extract(readID);
    if (!node.empty()) {
        node.mapped().request->finishLoading();
    }
}

double ProgressiveAudioLoader::elapsedMS() const { return (clock_.uptime() - createdAt_) * 1000.0; }

void ProgressiveAudioLoader::receivedResponse(int runID, QNetworkReply* reply)
{
    const auto it = runs_.find(runID);
    if (it == runs_.end() || it->second->task != reply || it->second->headSeen) {
        return;
    }
    Run& run = *it->second;
    run.headSeen = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isRedirectStatus(status) && reply->hasRawHeader("Location")) {
        followRedirect(run, reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location"))));
        return;
    }
    if (!firstResponseMS_) {
        firstResponseMS_ = elapsedMS();
    }
    const auto response = ProgressiveAudioResponse::accept(headOf(*reply), run.requestedOffset);
    if (response && (!total_ || *total_ == response->total)) {
        total_ = response->total;
        byteRanges_ = response->byteRanges;
        run.start = response->offset;
        run.next = response->offset;
        run.response = response;
        armIdleTimer(run);
        pump();
        return;
    }
    cancelTask(run);
    terminate(URLError(URLError::Code::badServerResponse));
    pump();
}

bool ProgressiveAudioLoader::followRedirect(Run& run, const QUrl& target)
{
    if (!allowsRedirect(url_, target, run.redirects)) {
        cancelTask(run);
        terminate(URLError(URLError::Code::redirectToNonExistentLocation));
        pump();
        return false;
    }
    ++run.redirects;
    QNetworkReply* previous = std::exchange(run.task, nullptr);
    QObject::disconnect(previous, nullptr, sessionContext_, nullptr);
    previous->abort();
    previous->deleteLater();
    startTransfer(run, target);
    return true;
}

void ProgressiveAudioLoader::receivedData(int runID, QNetworkReply* reply)
{
    const auto it = runs_.find(runID);
    if (it == runs_.end() || it->second->task != reply || !total_) {
        return;
    }
    Run& run = *it->second;
    const QByteArray data = reply->readAll();
    if (data.isEmpty()) {
        return;
    }
    if (!firstDataMS_) {
        firstDataMS_ = elapsedMS();
    }
    receivedBytes_ += data.size();
    if (!run.response || run.next < run.response->offset || run.next > run.response->end ||
        data.size() > run.response->end - run.next + 1) {
        terminate(URLError(URLError::Code::badServerResponse));
        pump();
        return;
    }
    const Chunk chunk{run.next, data};
    run.next += data.size();
    armIdleTimer(run);
    if (run.prefix.size() < prefixLimit) {
        run.prefix.append(data.first(std::min<qsizetype>(data.size(), prefixLimit - run.prefix.size())));
    }
    pump(&chunk);
}

void ProgressiveAudioLoader::completed(int runID, QNetworkReply* reply)
{
    reply->deleteLater();
    const auto it = runs_.find(runID);
    if (it == runs_.end() || it->second->task != reply) {
        return;
    }
    Run& run = *it->second;
    // Data that came with the end.
    if (reply->bytesAvailable() > 0) {
        receivedData(runID, reply);
        if (!runs_.contains(runID)) {
            return;
        }
    }
    run.task = nullptr;
    cancelTimers(run);
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError) {
        // Only the transfer time-out aborts a run we still want.
        terminate(URLError(URLError::Code::timedOut));
    } else if (error != QNetworkReply::NoError) {
        terminate(URLError::fromReply(error, reply->errorString()));
    } else if (run.response && run.response->end >= run.next) {
        terminate(URLError(URLError::Code::networkConnectionLost));
    }
    pump();
}

} // namespace ferrotune
