// The network side of the loader: each run's ranged request, its time-outs,
// redirects, and the answer's head, bytes and end.

#include <io/streaming/ProgressiveAudioLoaderInternal.h>

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace ferrotune {

namespace {

// Keeps no cookies and sends none.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

} // namespace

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

void ProgressiveAudioLoader::receivedResponse(int runID, QNetworkReply* reply)
{
    const auto it = runs_.find(runID);
    if (it == runs_.end() || it->second->task != reply || it->second->headSeen) {
        return;
    }
    Run& run = *it->second;
    run.headSeen = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (progressiveaudio::isRedirectStatus(status) && reply->hasRawHeader("Location")) {
        followRedirect(run, reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location"))));
        return;
    }
    if (!firstResponseMS_) {
        firstResponseMS_ = elapsedMS();
    }
    const auto response = ProgressiveAudioResponse::accept(progressiveaudio::headOf(*reply), run.requestedOffset);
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
