/*
 * Answers the player's reads from bytes kept by up to two HTTP transfers, and starts, shares or
 * drops those transfers as reads come and go. A read enters through accept(), and pump() serves
 * each pending one: kept bytes go out first, then the read is tied to a run that will reach its
 * next byte. The state is touched on one serial queue, so it needs no locks; other threads share
 * just the alive and cancel flags. The first error that ends the stream is stored, fails the
 * pending reads and refuses later ones.
 */
#include <io/streaming/ProgressiveAudioLoaderInternal.h>

#include <io/streaming/Logging.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>

#include <algorithm>
#include <thread>
#include <utility>

namespace ferrotune {

using progressiveaudio::largestOffset;

std::shared_ptr<ProgressiveAudioLoader> ProgressiveAudioLoader::create(QUrl url, Clock& clock, Scheduler* scheduler)
{
    if (scheduler) {
        // The caller's scheduler (and clock) must be done with when the last
        // reference goes: the loader ends then, waiting for the queue.
        return std::shared_ptr<ProgressiveAudioLoader>(new ProgressiveAudioLoader(std::move(url), clock, scheduler));
    }
    // With timers of its own, the loader ends on its queue, after whatever
    // work is queued for it: the thread that lets it go never waits.
    return std::shared_ptr<ProgressiveAudioLoader>(new ProgressiveAudioLoader(std::move(url), clock, nullptr),
                                                   [worker = progressiveaudio::Worker::shared()](
                                                       ProgressiveAudioLoader* loader) mutable {
                                                       endOnQueue(loader, std::move(worker));
                                                   });
}

void ProgressiveAudioLoader::prepareWorker()
{
    static_cast<void>(progressiveaudio::Worker::shared());
}

void ProgressiveAudioLoader::endOnQueue(ProgressiveAudioLoader* loader,
                                        std::shared_ptr<progressiveaudio::Worker> worker)
{
    // Fetched before worker moves into the job below, which leaves the pointer empty; the job's
    // own hold keeps the queue in existence until it runs.
    SerialQueue& queue = worker->queue();
    auto end = [loader, worker = std::move(worker)]() mutable {
        delete loader;
        // The queue cannot end on its own thread: should this be the last
        // hold on it (only once the application is going), it ends on a
        // thread of its own, which waits for this job to return.
        if (worker.use_count() == 1) {
            std::thread([last = std::move(worker)] {}).detach();
        }
    };
    if (queue.isCurrent()) {
        end();
    } else {
        queue.async(std::move(end));
    }
}

ProgressiveAudioLoader::ProgressiveAudioLoader(QUrl url, Clock& clock, Scheduler* scheduler)
    : worker_(progressiveaudio::Worker::shared()), queue_(worker_->queue()), url_(std::move(url)), clock_(clock),
      scheduler_(scheduler), createdAt_(clock.uptime()), sessionContext_(new QObject)
{
    if (!scheduler_) {
        ownScheduler_ = std::make_unique<QtScheduler>();
        scheduler_ = ownScheduler_.get();
    }
    // The object is created on the calling thread, so it is moved to the queue's thread, where the
    // destructor later deletes it.
    sessionContext_->moveToThread(queue_.context()->thread());
}

ProgressiveAudioLoader::~ProgressiveAudioLoader()
{
    // Work queued from now on finds the loader gone. Network work stops on
    // the queue, after the job running now (at once when the loader ends
    // there); pending reads are left as they are.
    alive_->store(false);
    onQueue([this] {
        for (auto& [id, run] : runs_) {
            cancelTask(*run);
        }
        runs_.clear();
        dropSession();
        delete sessionContext_;
        sessionContext_ = nullptr;
        ownScheduler_.reset();
    });
}

// The work is finished when this returns, so callers may capture locals by reference. Running it
// directly on the queue's own thread matters: waiting there for a queued job would block the
// thread that has to run it.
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
    // Set before anything is queued, so that jobs already waiting in the queue see it in their own
    // settleCancel() call.
    cancelRequested_.store(true);
    if (queue_.isCurrent()) {
        settleCancel();
        return;
    }
    queue_.async([this, alive = alive_] {
        // The flag is captured by value and tested before any member is touched, since the loader
        // may be gone when the job runs.
        if (alive->load()) {
            settleCancel();
        }
    });
}

// Harmless to repeat: the request flag stays set, but terminate() does nothing once an error is
// stored. A cancel after another failure therefore leaves that first error in place.
void ProgressiveAudioLoader::settleCancel()
{
    if (cancelRequested_.load()) {
        terminate(URLError(URLError::Code::cancelled));
    }
}

ProgressiveAudioTransferSnapshot ProgressiveAudioLoader::transferSnapshot()
{
    ProgressiveAudioTransferSnapshot snapshot;
    onQueue([&] {
        settleCancel();
        snapshot = {firstRequestMS_, firstResponseMS_, firstDataMS_, receivedBytes_, requests_};
    });
    return snapshot;
}

std::optional<URLError> ProgressiveAudioLoader::failure()
{
    std::optional<URLError> result;
    onQueue([&] {
        settleCancel();
        result = failure_;
    });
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

void ProgressiveAudioLoader::accept(const std::shared_ptr<MediaLoadingRequest>& request)
{
    settleCancel();
    if (failure_) {
        request->finishLoading(mediaError(*failure_));
        return;
    }
    // Only the read over the limit is refused: with 16 pending, the next one fails at once while
    // the stream and the other reads go on.
    if (reads_.size() >= maximumPendingReads) {
        request->finishLoading(mediaError(URLError(URLError::Code::resourceUnavailable)));
        return;
    }
    reads_.emplace(request->id(), Read{request, std::nullopt});
    pump();
}

void ProgressiveAudioLoader::cancelled(const std::shared_ptr<MediaLoadingRequest>& request)
{
    settleCancel();
    reads_.erase(request->id());
    reapIdleRuns();
    pump();
}

void ProgressiveAudioLoader::pump()
{
    // A pump begun from inside another returns here; the outer pass carries on and does the
    // reaping and feeding at its end.
    if (pumping_) {
        return;
    }
    pumping_ = true;
    // The ids are copied because serve() can remove reads from the map, which would invalidate an
    // iterator over it. For the same reason each id is looked up again before it is served.
    std::vector<std::uint64_t> ids;
    ids.reserve(reads_.size());
    for (const auto& [id, read] : reads_) {
        ids.push_back(id);
    }
    for (std::uint64_t id : ids) {
        if (reads_.contains(id)) {
            serve(id);
        }
    }
    pumping_ = false;
    // Reaping waits until the reads have chosen their runs; done earlier, it could take a run for
    // idle that a read was about to join.
    reapIdleRuns();
    feed();
}

// Moves one read as far as the kept bytes allow. It ends the read, leaves it tied to a run, or
// leaves it without one for a later pump to try again.
void ProgressiveAudioLoader::serve(std::uint64_t readID)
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
            // Only the total size is missing here, so any existing run will do; without one, a run
            // from the start of the file is made to learn it.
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
    // Compared by subtraction so that offset + length cannot overflow: an offset 10 below the
    // largest with a length of 20 is refused, as 20 > 10.
    if (offset < 0 || length < 0 || length > largestOffset - offset) {
        fail(readID, URLError(URLError::Code::badServerResponse));
        return;
    }
    std::int64_t end = 0;
    if (data->requestsAllDataToEndOfResource) {
        end = total_.value_or(largestOffset);
    } else {
        // With a total of 1000, a request for 200 bytes from 900 ends at 1000; while the total is
        // unknown it ends at 1100.
        end = total_ ? std::min(offset + length, *total_) : offset + length;
    }

    std::int64_t position = 0;
    for (;;) {
        position = std::max(offset, request->currentOffset());
        // A read is finished only once the total is known. Until then one that has all its bytes
        // falls through with a count of zero and stays pending.
        if (total_ && position >= end) {
            finish(readID);
            return;
        }
        // Takes the first run that holds the byte at position. One view may stop short, at the end
        // of a prefix or a piece, so the loop looks again from the new position.
        QByteArrayView kept;
        for (const auto& [id, run] : runs_) {
            kept = run->keptFrom(position);
            if (!kept.isEmpty()) {
                break;
            }
        }
        const std::int64_t count = std::min<std::int64_t>(kept.size(), end - position);
        if (count < 1) {
            break;
        }
        request->respond(kept.first(count));
        if (request->isCancelled()) {
            return;
        }
    }

    // Keep the read with a run that will bring its next byte, or start one.
    std::optional<int> runID;
    // Without byte ranges a new run cannot start in the middle, so a live run from the start that
    // has not passed position is joined however far behind it is.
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
            // A run close behind is cheaper to wait for than a new request. With next at 100000, a
            // read at 300000 joins (gap 200000), but one at 400000 does not (gap 300000, over
            // 262144).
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
    // Released before newRun() looks for a run to replace, so that the run this read is leaving no
    // longer counts as attached because of it.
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
    // Makes room by dropping the first run, in id order, that has no transfer or no read; its kept
    // bytes go with it. If both runs are live and in use, nothing is dropped and the caller gets
    // null.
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

    // Limits the run's whole duration, however steadily bytes arrive. The weak pointer keeps a
    // waiting timer from holding a dropped run in memory.
    run->resourceTimer = scheduler_->schedule(
        sessionResourceTimeout, [this, alive = alive_, weakRun = std::weak_ptr<Run>(run)] {
            if (alive->load()) {
                timedOut(weakRun, &Run::resourceTimer);
            }
        });
    return run.get();
}

QNetworkAccessManager& ProgressiveAudioLoader::networkSession()
{
    if (!session_) {
        session_ = progressiveaudio::makeSession();
    }
    return *session_;
}

void ProgressiveAudioLoader::dropSession()
{
    if (QNetworkAccessManager* session = std::exchange(session_, nullptr)) {
        session->deleteLater();
    }
}

bool ProgressiveAudioLoader::isAttached(int runID) const
{
    return std::any_of(reads_.begin(), reads_.end(), [runID](const auto& entry) { return entry.second.runID == runID; });
}

void ProgressiveAudioLoader::reapIdleRuns()
{
    for (const auto& [id, run] : runs_) {
        if (!run->task || run->fetchesAhead || isAttached(id) || run->reapCheckPending) {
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
            settleCancel();
            // Much can change during the delay: the run may have been dropped, or a read may have
            // joined it, and then it is left alone.
            const auto stored = runs_.find(run->id);
            if (stored == runs_.end() || stored->second != run || isAttached(run->id)) {
                return;
            }
            // Just the transfer is cancelled. The run stays in the map, so its kept bytes can
            // still answer reads until newRun() needs the place.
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
    // Stored before the reads are failed, so that a request arriving from then on is refused with
    // the same error.
    failure_ = error;
    qCInfo(lcIoStreaming, "stream of %s ended: %s", qPrintable(logSafe(url_.toDisplayString())),
           qPrintable(logSafe(QString::fromUtf8(error.what()))));
    for (auto& [id, run] : runs_) {
        cancelTask(*run);
    }
    runs_.clear();
    dropSession();
    const MediaError failure = mediaError(error);
    // The map is emptied first, so code reached from finishLoading() finds no read that could be
    // ended twice.
    for (auto& [id, read] : std::exchange(reads_, {})) {
        read.request->finishLoading(failure);
    }
}

// The run may be destroyed on return, as both paths can remove it from the map; a caller must not
// use the reference afterwards unless it holds the run itself.
void ProgressiveAudioLoader::failRun(Run& run, const URLError& error)
{
    cancelTask(run);
    if (!run.fetchesAhead || isAttached(run.id)) {
        terminate(error);
        return;
    }
    // A read that wants these bytes later asks for them itself.
    qCInfo(lcIoStreaming, "early fetch of the end of %s failed: %s", qPrintable(logSafe(url_.toDisplayString())),
           qPrintable(logSafe(QString::fromUtf8(error.what()))));
    runs_.erase(run.id);
}

void ProgressiveAudioLoader::fail(std::uint64_t readID, const URLError& error)
{
    // Taking the entry out before finishing the request means a second call for the same id finds
    // nothing and does nothing.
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

// Expects next to be still the offset of data's first byte, and does not advance it; the caller
// has to, or keptFrom() would compute the wrong range.
void ProgressiveAudioLoader::Run::keep(const QByteArray& data)
{
    if (prefix.size() < prefixLimit) {
        prefix.append(data.first(std::min<qsizetype>(data.size(), prefixLimit - prefix.size())));
    }
    recent.push_back(Chunk{next, data});
    recentBytes += data.size();
    // The oldest piece goes only if the rest still holds the limit. With pieces of 100000 bytes,
    // the fourth makes 400000 and the first is dropped (300000 remain); dropping another would
    // leave 200000, so it stays.
    while (recentBytes - recent.front().data.size() >= recentLimit) {
        recentBytes -= recent.front().data.size();
        recent.pop_front();
    }
}

// The view points into the run's own memory, so it must be used before the run keeps more data or
// goes away. It may be shorter than what is held: with a full prefix from 0, offset 262000 yields
// 144 bytes.
QByteArrayView ProgressiveAudioLoader::Run::keptFrom(std::int64_t offset) const
{
    if (start <= offset && offset < start + prefix.size()) {
        return QByteArrayView(prefix).sliced(offset - start);
    }
    // The recent pieces cover the offsets from next - recentBytes up to, but not including, next:
    // with 500000 and 300000, 200000 is the first one held.
    if (offset < next - recentBytes || offset >= next) {
        return {};
    }
    // Mostly asked for bytes just taken: the newest pieces come first.
    for (auto piece = recent.rbegin(); piece != recent.rend(); ++piece) {
        if (piece->start <= offset) {
            return QByteArrayView(piece->data).sliced(offset - piece->start);
        }
    }
    return {};
}

double ProgressiveAudioLoader::elapsedMS() const { return (clock_.uptime() - createdAt_) * 1000.0; }

} // namespace ferrotune
