// The network side of the loader: each run's ranged request, its time-outs,
// redirects, and the answer's head, bytes and end.

#include <io/streaming/ProgressiveAudioLoaderInternal.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <utility>
#include <vector>

namespace ferrotune {

// Restarts the silence timer, replacing one that is still running. The run must be the one stored
// under its id, since the callback holds it through a weak pointer taken from that entry;
// otherwise no timer is set. A callback that fires late finds alive_ false or the run gone and
// does nothing.
void ProgressiveAudioLoader::armIdleTimer(Run& run)
{
    cancelIdleTimer(run);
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

// Serves either of a run's timers, named by the member pointer. A run that was removed, replaced
// under its id or has no transfer left is passed over. The fired timer's id is cleared before the
// run fails, so that later clean-up does not cancel a timer that is already spent.
void ProgressiveAudioLoader::timedOut(const std::weak_ptr<Run>& weakRun, std::optional<Scheduler::TimerId> Run::*timer)
{
    settleCancel();
    auto run = weakRun.lock();
    const auto stored = run ? runs_.find(run->id) : runs_.end();
    if (stored == runs_.end() || stored->second != run || !run->task) {
        return;
    }
    ((*run).*timer).reset();
    failRun(*run, URLError(URLError::Code::timedOut));
    pump();
}

// Starts a run's request, and starts it again after a redirect, which is why the head and end
// flags are reset here. The range is open-ended, from requestedOffset on; how much is really taken
// is decided later by wanted().
void ProgressiveAudioLoader::startTransfer(Run& run, const QUrl& address)
{
    QNetworkRequest request(address);
    request.setRawHeader("Range", "bytes=" + QByteArray::number(run.requestedOffset) + '-');
    // Set explicitly, which also keeps Qt from asking for compression and unpacking the body
    // itself; accept refuses any other encoding.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    QNetworkReply* reply = networkSession().get(request);
    // Bytes not taken stay with the connection: once this much waits, Qt
    // reads no more from the socket.
    reply->setReadBufferSize(transferBufferLimit);
    run.task = reply;
    run.headSeen = false;
    run.transferEnded = false;
    armIdleTimer(run);
    const int id = run.id;
    // The handlers carry the run's id and the reply, not the run: each looks the run up again and
    // compares its task, so a signal from a reply since replaced changes nothing.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, sessionContext_,
                     [this, id, reply] {
                         settleCancel();
                         receivedResponse(id, reply);
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, sessionContext_, [this, id, reply] {
        settleCancel();
        receivedData(id, reply);
    });
    QObject::connect(reply, &QNetworkReply::finished, sessionContext_, [this, id, reply] {
        settleCancel();
        completed(id, reply);
    });
}

void ProgressiveAudioLoader::cancelIdleTimer(Run& run)
{
    if (run.idleTimer) {
        scheduler_->cancel(*run.idleTimer);
        run.idleTimer.reset();
    }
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
    // Disconnected before abort(), which emits finished at once and would otherwise lead back into
    // completed() for a run being cancelled. Deletion is deferred because this may run inside one
    // of the reply's own signals.
    QObject::disconnect(reply, nullptr, sessionContext_, nullptr);
    reply->abort();
    reply->deleteLater();
}

void ProgressiveAudioLoader::receivedResponse(int runID, QNetworkReply* reply)
{
    const auto it = runs_.find(runID);
    // metaDataChanged can come more than once for a reply; headSeen lets just the first be judged.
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
    // A whole answer to a fetch ahead would bring the file again.
    if (response && (!total_ || *total_ == response->total) && (!run.fetchesAhead || response->byteRanges)) {
        total_ = response->total;
        byteRanges_ = response->byteRanges;
        run.start = response->offset;
        // The response's offset, not the requested one: a whole-file answer begins at 0, and the
        // bytes before the wanted position then have to be read past.
        run.next = response->offset;
        run.response = response;
        armIdleTimer(run);
        pump();
        return;
    }
    failRun(run, URLError(URLError::Code::badServerResponse));
    pump();
}

bool ProgressiveAudioLoader::followRedirect(Run& run, const QUrl& target)
{
    // Judged against the loader's first address, not the previous hop, so a chain can't drift to
    // another host step by step. The run's count limits the chain's length.
    if (!allowsRedirect(url_, target, run.redirects)) {
        failRun(run, URLError(URLError::Code::redirectToNonExistentLocation));
        pump();
        return false;
    }
    ++run.redirects;
    QNetworkReply* previous = std::exchange(run.task, nullptr);
    QObject::disconnect(previous, nullptr, sessionContext_, nullptr);
    previous->abort();
    previous->deleteLater();
    // The same run goes on with the same range at the new address. Its idle timer starts afresh,
    // while a running resource timer is left alone and so spans all the hops.
    startTransfer(run, target);
    return true;
}

void ProgressiveAudioLoader::receivedData(int runID, QNetworkReply* reply)
{
    const auto it = runs_.find(runID);
    if (it == runs_.end() || it->second->task != reply) {
        return;
    }
    feed();
}

// Gives every run a turn, not just the one that received bytes. A call made during a pass returns
// at once, so passes don't nest. The ids are copied first because a turn can add or remove runs,
// which would upset iterating over the map.
void ProgressiveAudioLoader::feed()
{
    if (feeding_) {
        return;
    }
    feeding_ = true;
    std::vector<int> ids;
    ids.reserve(runs_.size());
    for (const auto& [id, run] : runs_) {
        ids.push_back(id);
    }
    for (int id : ids) {
        feedRun(id);
    }
    feeding_ = false;
}

void ProgressiveAudioLoader::feedRun(int runID)
{
    // The run is looked up anew each turn, since taking bytes pumps the loader and may end it.
    // Each turn takes the smaller of what is wanted and what waits: with 100000 wanted and 16384
    // waiting it reads 16384, then asks again.
    for (;;) {
        const auto it = runs_.find(runID);
        if (it == runs_.end() || !it->second->task || !it->second->response || !total_) {
            return;
        }
        Run& run = *it->second;
        const qint64 available = run.task->bytesAvailable();
        if (!tailConsidered_ && run.response && run.response->offset == 0 && run.prefix.size() + available >= 2) {
            considerTail(run);
        }
        // Checked before the wish for bytes, so a transfer that is over and emptied ends even when
        // no read wants more.
        if (run.transferEnded && available <= 0) {
            finishTransfer(run);
            return;
        }
        const std::int64_t want = wanted(run);
        if (want <= 0) {
            // Waiting on the player, not on the network.
            cancelIdleTimer(run);
            awaitRoom(run);
            return;
        }
        if (available <= 0) {
            // Starts the silence timer again after a spell in which it was cancelled because
            // nothing was wanted. One already running is kept, so it measures from the last
            // arrival.
            if (!run.idleTimer && !run.transferEnded) {
                armIdleTimer(run);
            }
            return;
        }
        if (!take(run, run.task->read(std::min<qint64>(want, available)))) {
            return;
        }
    }
}

// Decides once per loader whether to fetch the file's end early. That takes a file opening with an
// audio frame, a server that answers ranges, a file longer than the prefix and recent limits
// together, and a free run.
void ProgressiveAudioLoader::considerTail(Run& first)
{
    tailConsidered_ = true;
    QByteArray opening = first.prefix.first(std::min<qsizetype>(first.prefix.size(), 2));
    if (opening.size() < 2) {
        // Peeked, not read: the bytes stay with the reply for feedRun to take in order.
        opening += first.task->peek(2 - opening.size());
    }
    // An MPEG audio frame begins with eleven set bits.
    const bool audioFrame = opening.size() == 2 && quint8(opening[0]) == 0xFF && (quint8(opening[1]) & 0xE0) == 0xE0;
    if (!audioFrame || !byteRanges_ || !total_ || *total_ <= prefixLimit + recentLimit || runs_.size() >= maximumRuns) {
        return;
    }
    if (Run* tail = newRun(*total_ - tailBytes)) {
        tail->fetchesAhead = true;
    }
}

// How many bytes from next on the run should take now. The result is the largest need among its
// reads, not their sum, as one stretch of bytes covers them all; 0 holds the transfer back.
std::int64_t ProgressiveAudioLoader::wanted(const Run& run) const
{
    if (!total_) {
        return 0; // only runs of a known length are pumped
    }
    std::int64_t most = 0;
    if (run.fetchesAhead && run.response) {
        most = run.response->end + 1 - run.next;
    }
    for (const auto& [id, read] : reads_) {
        const MediaLoadingRequest& request = *read.request;
        const auto& data = request.dataRequest();
        // The last test keeps offset plus length below from overflowing. A read to the end whose
        // length is largestOffset minus its offset just passes.
        if (read.runID != run.id || !data || request.isCancelled() || request.isFinished() ||
            data->requestedOffset < 0 || data->requestedLength < 0 ||
            data->requestedLength > progressiveaudio::largestOffset - data->requestedOffset) {
            continue;
        }
        const std::int64_t position = std::max(data->requestedOffset, request.currentOffset());
        const std::int64_t end = data->requestsAllDataToEndOfResource
                                     ? *total_
                                     : std::min(data->requestedOffset + data->requestedLength, *total_);
        // If the limit were 1000 with 400 bytes unread, room would be 600; with the position 300
        // past next, the run would want 900, the first 300 just to get there.
        const std::int64_t room = std::min(readAheadLimit - request.unreadBytes(), end - position);
        if (room > 0) {
            most = std::max(most, std::max<std::int64_t>(position - run.next, 0) + room);
        }
    }
    return most;
}

void ProgressiveAudioLoader::awaitRoom(const Run& run)
{
    for (const auto& [id, read] : reads_) {
        if (read.runID != run.id || !read.request->dataRequest()) {
            continue;
        }
        // Called on the player's thread, inside its read.
        read.request->notifyWhenUnreadAtMost(readAheadLimit / 2, [weak = weak_from_this()] {
            if (auto loader = weak.lock()) {
                loader->queue_.async([raw = loader.get(), alive = loader->alive_] {
                    if (alive->load()) {
                        raw->settleCancel();
                        raw->pump();
                    }
                });
            }
        });
    }
}

bool ProgressiveAudioLoader::take(Run& run, const QByteArray& data)
{
    if (data.isEmpty()) {
        return false;
    }
    if (!firstDataMS_) {
        firstDataMS_ = elapsedMS();
    }
    receivedBytes_ += data.size();
    // The end is inclusive: at next 100 and end 199, 100 bytes fit and 101 fail the run. False
    // tells feedRun to stop.
    if (!run.response || run.next < run.response->offset || run.next > run.response->end ||
        data.size() > run.response->end - run.next + 1) {
        failRun(run, URLError(URLError::Code::badServerResponse));
        pump();
        return false;
    }
    // Kept before next moves, because keep() places the data at next.
    run.keep(data);
    run.next += data.size();
    if (!run.transferEnded) {
        armIdleTimer(run);
    }
    pump();
    return true;
}

void ProgressiveAudioLoader::completed(int runID, QNetworkReply* reply)
{
    const auto it = runs_.find(runID);
    if (it == runs_.end() || it->second->task != reply) {
        reply->deleteLater();
        return;
    }
    Run& run = *it->second;
    run.transferEnded = true;
    // The network is done, so neither timer may fail the run while its remaining bytes wait for
    // the player.
    cancelTimers(run);
    if (!run.response || !total_) {
        finishTransfer(run);
        return;
    }
    // Bytes the transfer left with the reply go to the reads first; the end
    // counts once they are all taken.
    feed();
}

void ProgressiveAudioLoader::finishTransfer(Run& run)
{
    QNetworkReply* reply = std::exchange(run.task, nullptr);
    cancelTimers(run);
    // Deferred deletion leaves the reply's error readable below. The task is cleared first, so the
    // run no longer counts as transferring when it fails or the loader is pumped.
    reply->deleteLater();
    const QNetworkReply::NetworkError error = reply->error();
    if (error != QNetworkReply::NoError) {
        failRun(run, URLError::fromReply(error, reply->errorString()));
    } else if (run.response && run.response->end >= run.next) {
        failRun(run, URLError(URLError::Code::networkConnectionLost));
    }
    pump();
}

} // namespace ferrotune
