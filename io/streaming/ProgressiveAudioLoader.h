#pragma once

// Progressive streaming of remote MP3 files. The media player gets an item
// whose address uses the private scheme "ferrotune-stream"; it cannot fetch
// that scheme and asks the item's ProgressiveAudioLoader for every byte range.
// The loader answers from its own ranged HTTP requests (runs) to the real
// address: at most two at a time, the first and the last 256 KiB each took
// kept in memory (a player that looks at the end of the file and comes back
// finds what it read before there), idle runs cancelled after a quarter of a
// second, seeks served by a new run at the sought offset when the server
// honours ranges. A run takes bytes from the network only while a read it
// serves has room (at most 128 KiB answered and not yet taken by the player);
// the rest waits in the connection, whose flow control paces the server.
// A file that starts straight with audio frames (no tag at its start) has its
// last 128 bytes fetched as soon as its first bytes arrive: the player looks
// for a tag there before it plays, and finds the bytes waiting.

#include <runtime/support/Clock.h>
#include <runtime/async/SerialQueue.h>
#include <core/urls/URLError.h>
#include <platform/media/MediaItem.h>
#include <platform/media/MediaResourceLoading.h>

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace ferrotune {

struct ProgressiveAudioTransferSnapshot {
    std::optional<double> firstRequestMS;
    std::optional<double> firstResponseMS;
    std::optional<double> firstDataMS;
    std::int64_t receivedBytes = 0;
    int requests = 0;

    bool operator==(const ProgressiveAudioTransferSnapshot&) const = default;
};

// The parts of an HTTP response head a run's response is judged by.
struct ProgressiveAudioResponseHead {
    int status = 0;
    // The Content-Type without parameters; none when the header is missing.
    std::optional<QString> mimeType;
    std::optional<QByteArray> contentEncoding;
    std::optional<QByteArray> contentRange;
    // The Content-Length, or -1 when the response does not state one.
    std::int64_t expectedContentLength = -1;
};

// The accepted form of one run's response.
struct ProgressiveAudioResponse {
    std::int64_t offset = 0;
    std::int64_t total = 0;
    std::int64_t end = 0;
    bool byteRanges = false;

    bool operator==(const ProgressiveAudioResponse&) const = default;

    // The response to a request for the bytes from requestedOffset on, or
    // none when it is refused.
    static std::optional<ProgressiveAudioResponse> accept(const ProgressiveAudioResponseHead& head,
                                                          std::int64_t requestedOffset);
};

namespace progressiveaudio {
class Worker;
}

// Feeds one streamed asset. Its state lives on the serial queue all loaders
// share; the media player's requests and the network's callbacks are
// handled there. Each loader has a network session of its own, made with its
// first run and dropped when the loader ends: a failed TLS handshake, a
// closed connection or the trust settings of one stream never carry over to
// another.
class ProgressiveAudioLoader final : public MediaResourceLoaderDelegate,
                                     public std::enable_shared_from_this<ProgressiveAudioLoader> {
public:
    // Each run keeps its first and its last bytes taken, this many of each.
    static constexpr std::int64_t prefixLimit = 262144;
    static constexpr std::int64_t recentLimit = 262144;
    // Answered bytes a read may hold that the player has not taken yet.
    static constexpr std::int64_t readAheadLimit = 131072;
    // Bytes the HTTP layer buffers for a run beyond what the loader took.
    static constexpr std::int64_t transferBufferLimit = 65536;
    // The last bytes fetched ahead: where a tag at the end would be.
    static constexpr std::int64_t tailBytes = 128;
    static constexpr std::size_t maximumRuns = 2;
    static constexpr std::size_t maximumPendingReads = 16;
    static constexpr int maximumRedirects = 5;
    static constexpr double idleRunDelay = 0.25;
    static constexpr double requestTimeout = 60.0;
    static constexpr double sessionRequestTimeout = 15.0;
    static constexpr double sessionResourceTimeout = 3600.0;

    // url is the http(s) address to fetch. Time comes from clock; the delayed
    // checks go to scheduler, which must run them on the loader's queue (null:
    // timers on the queue's own event loop). A loader with timers of its own
    // ends on its queue once its last reference goes, after the work queued
    // for it, and whoever lets it go does not wait; one given a scheduler ends
    // before the last reference is gone, waiting for the queue's running job,
    // so that it never reaches the caller's scheduler or clock afterwards.
    static std::shared_ptr<ProgressiveAudioLoader> create(QUrl url, Clock& clock = Clock::system(),
                                                          Scheduler* scheduler = nullptr);
    // Starts the thread every loader shares, here and now, rather than with
    // the first loader: on a worker while the program starts, so that the
    // main thread never starts it at the first stream, when the audio
    // library may be loading (a thread started meanwhile waits for the load).
    // Any thread; the thread lives until the application object goes.
    static void prepareWorker();
    ~ProgressiveAudioLoader() override;

    const QUrl& url() const noexcept { return url_; }
    SerialQueue& queue() noexcept { return queue_; }

    // Ends the loader with the cancellation error: pending requests fail with
    // it, and so does every later one. Returns at once, without waiting for
    // the queue: the end is carried out there, before any other work for this
    // loader that reaches the queue after the call (requests handed over
    // earlier and not yet taken up, network callbacks, delayed checks), so
    // from the moment cancel() returns no read is answered but with the
    // cancellation error. Only a piece of work already running on the queue
    // then ends as it was.
    void cancel();
    ProgressiveAudioTransferSnapshot transferSnapshot();
    // The error the loader ended with, if it did.
    std::optional<URLError> failure();

    bool shouldWaitForLoadingOfRequestedResource(std::shared_ptr<MediaLoadingRequest> request) override;
    void didCancel(std::shared_ptr<MediaLoadingRequest> request) override;

    // Whether a run that followed redirectsFollowed redirects may follow one
    // from original's host to target.
    static bool allowsRedirect(const QUrl& original, const QUrl& target, int redirectsFollowed);

    // The media error a loading request is failed with for a URL error.
    static MediaError mediaError(const URLError& error);

private:
    struct Run;
    struct Read {
        std::shared_ptr<MediaLoadingRequest> request;
        std::optional<int> runID;
    };
    struct Chunk {
        std::int64_t start = 0;
        QByteArray data;
    };

    ProgressiveAudioLoader(QUrl url, Clock& clock, Scheduler* scheduler);
    // Deletes the loader on the worker's queue.
    static void endOnQueue(ProgressiveAudioLoader* loader, std::shared_ptr<progressiveaudio::Worker> worker);

    // Runs work on the queue and waits: directly when already there.
    void onQueue(const std::function<void()>& work);
    // On the queue, first in every piece of work for the loader: carries out
    // a cancel asked for from another thread, if it is not yet done.
    void settleCancel();

    void accept(const std::shared_ptr<MediaLoadingRequest>& request);
    void cancelled(const std::shared_ptr<MediaLoadingRequest>& request);
    // Answers every read from the kept bytes, then gives each one a run.
    void pump();
    void serve(std::uint64_t readID);
    // Once the first bytes of the file are here: fetches its end at once if
    // it starts straight with audio frames.
    void considerTail(Run& first);
    // Takes bytes from every live run's transfer while its reads have room.
    void feed();
    void feedRun(int runID);
    // The bytes a run should take now: up to the furthest room of its reads.
    std::int64_t wanted(const Run& run) const;
    // Asks the run's full reads to tell when the player has taken enough.
    void awaitRoom(const Run& run);
    // Hands bytes taken from a run's transfer on; false when the stream ended.
    bool take(Run& run, const QByteArray& data);
    // The end of a run's transfer, once every byte it brought was taken.
    void finishTransfer(Run& run);
    Run* newRun(std::int64_t offset);
    // The loader's network session, made on first use.
    QNetworkAccessManager& networkSession();
    // Lets the session go (after the runs' tasks were cancelled): it is
    // deleted on a later turn of the queue, never inside one of its replies'
    // signals.
    void dropSession();
    void startTransfer(Run& run, const QUrl& address);
    void reapIdleRuns();
    bool isAttached(int runID) const;
    void cancelTask(Run& run);
    void cancelTimers(Run& run);
    // (Re)starts the run's request time-out: the stream ends with timedOut
    // when the transfer brings no answer and no bytes for that long.
    void armIdleTimer(Run& run);
    // The end of a run's time-out, unless the run finished or went meanwhile.
    void timedOut(const std::weak_ptr<Run>& weakRun, std::optional<Scheduler::TimerId> Run::*timer);
    void terminate(const URLError& error);
    // A run's failure ends the stream, unless the run only fetched ahead and
    // no read waits on it: then it just goes.
    void failRun(Run& run, const URLError& error);
    void fail(std::uint64_t readID, const URLError& error);
    void finish(std::uint64_t readID);

    // Network callbacks of one run's transfer.
    void receivedResponse(int runID, QNetworkReply* reply);
    void receivedData(int runID, QNetworkReply* reply);
    void cancelIdleTimer(Run& run);
    void completed(int runID, QNetworkReply* reply);
    bool followRedirect(Run& run, const QUrl& target);
    double elapsedMS() const;

    const std::shared_ptr<progressiveaudio::Worker> worker_;
    SerialQueue& queue_;
    // Cleared when the loader starts going away: work queued for it (and the
    // delayed checks) then does nothing.
    const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    // Set by cancel(); the queue ends the loader when it next works for it.
    std::atomic<bool> cancelRequested_{false};
    const QUrl url_;
    Clock& clock_;
    Scheduler* scheduler_;
    std::unique_ptr<Scheduler> ownScheduler_;
    const double createdAt_;

    std::optional<double> firstRequestMS_;
    std::optional<double> firstResponseMS_;
    std::optional<double> firstDataMS_;
    std::int64_t receivedBytes_ = 0;
    int requests_ = 0;
    std::map<std::uint64_t, Read> reads_;
    std::map<int, std::shared_ptr<Run>> runs_;
    std::optional<std::int64_t> total_;
    bool byteRanges_ = true;
    bool pumping_ = false;
    bool feeding_ = false;
    bool tailConsidered_ = false;
    std::optional<URLError> failure_;
    // Lives on the queue: the context of the transfers' connections.
    QObject* sessionContext_ = nullptr;
    // The loader's own network session, on the queue; none before the first
    // run and once the loader has ended.
    QNetworkAccessManager* session_ = nullptr;
    int nextTaskID_ = 1;
};

// Which addresses are streamed, and the items for them.
namespace ProgressiveAudioAsset {

inline constexpr const char* scheme = "ferrotune-stream";

// The private address an address is streamed under, or none when it is
// handed to the player as it is: only http(s) addresses of a path ending in
// ".mp3" (any case) without user or password are streamed.
std::optional<QUrl> streamedAddress(const QUrl& url);

// The player item for an address: streamed through a new loader, or plain.
std::shared_ptr<MediaItem> item(const QUrl& url);

// The loader's counters, or none when the item is not streamed.
std::optional<ProgressiveAudioTransferSnapshot> transferSnapshot(const MediaItem& item);

// Ends the asset's loader (if it has one) with the cancellation error, then
// cancels the asset's own loading. Neither waits for the loader's queue.
void cancelLoading(const std::shared_ptr<MediaAsset>& asset);

} // namespace ProgressiveAudioAsset

} // namespace ferrotune
