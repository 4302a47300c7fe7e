/*
 * Feeds a player from a byte array, so that a test decides when data arrives, waits or fails.
 * Requests pass from the player's call into a queue and on to a single worker thread, which
 * answers one at a time and parks those the options hold back. release() hands parked data
 * requests back to the worker, which takes them before new ones. One mutex guards the queues, the
 * counters, the hold offset and the stop flag, and it is let go before a request is answered. The
 * free functions build an item over such a delegate and measure how far it has loaded.
 */
#pragma once

// A media resource served from memory for the player's tests, the way a
// network loader would serve it, and what the player reports loaded of it.

#include <platform/media/MediaPlayer.h>
#include <testsupport/TestAudio.h>

#include <QString>
#include <QUrl>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ferrotune::testing {

// Serves a resource from memory on a thread of its own, the way a network
// loader would: content information, then data in chunks. Can fail at an
// offset, or hold data requests unanswered.
class MemoryDelegate final : public MediaResourceLoaderDelegate {
public:
    struct Options {
        bool byteRanges = true;
        // The bytes before this offset are served, then the request ends with failure (-1: never).
        std::int64_t failAt = -1;
        // Parks a data request before its first byte. release() does not reset this, so a data
        // request that comes later is parked again.
        bool holdData = false;
        // Holds the request for the content information unanswered: the
        // player's stream waits before it knows the length.
        bool holdInformation = false;
        // Data from holdFrom up to holdBefore waits until release() (-1:
        // none waits).
        std::int64_t holdFrom = -1;
        // Exclusive: a request that starts here or further on is served while earlier data is
        // held.
        std::int64_t holdBefore = std::numeric_limits<std::int64_t>::max();
        // Turns every request down, as a loader without the resource does.
        bool decline = false;
        // The length the content information announces, when not the real
        // one (-1: unknown).
        std::optional<std::int64_t> announcedLength = std::nullopt;
    };

    static inline const MediaError failure{QStringLiteral("Test"), 7, QStringLiteral("数据中断")};

    MemoryDelegate(QByteArray bytes, Options options)
        : bytes_(std::move(bytes)), options_(options), holdFrom_(options.holdFrom)
    {
        // Started in the body, when the mutex, the condition and the queues that work() uses are
        // all constructed.
        worker_ = std::thread([this] { work(); });
    }

    ~MemoryDelegate() override
    {
        {
            std::lock_guard guard(mutex_);
            // Set under the mutex, so that the worker cannot miss it between testing its condition
            // and going to sleep. A request being answered is finished first; those still queued
            // or parked go unanswered.
            stopping_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }

    bool shouldWaitForLoadingOfRequestedResource(std::shared_ptr<MediaLoadingRequest> request) override
    {
        // A declined request is not counted as received. The options are const, so reading them
        // takes no lock.
        if (options_.decline) {
            return false;
        }
        {
            std::lock_guard guard(mutex_);
            queue_.push_back(std::move(request));
            ++received_;
        }
        changed_.notify_all();
        return true;
    }

    void didCancel(std::shared_ptr<MediaLoadingRequest>) override
    {
        std::lock_guard guard(mutex_);
        // Only counted: the request stays in whatever queue holds it, and answerData() stops once
        // it sees the cancellation.
        ++cancelled_;
    }

    int requestsReceived() const
    {
        std::lock_guard guard(mutex_);
        return received_;
    }

    int requestsCancelled() const
    {
        std::lock_guard guard(mutex_);
        return cancelled_;
    }

    int dataRequestsHeld() const
    {
        std::lock_guard guard(mutex_);
        // Counts requests parked by holdData as well as by holdFrom, but not those parked by
        // holdInformation.
        return int(held_.size());
    }

    // Serves the data held from Options::holdFrom, and all that follows.
    void release()
    {
        {
            std::lock_guard guard(mutex_);
            // Lifts the hold for requests still to come too, under the same lock that empties
            // held_.
            holdFrom_ = -1;
            for (auto& request : held_) {
                resumed_.push_back(std::move(request));
            }
            held_.clear();
        }
        changed_.notify_all();
    }

private:
    void work()
    {
        for (;;) {
            std::shared_ptr<MediaLoadingRequest> request;
            {
                std::unique_lock guard(mutex_);
                changed_.wait(guard, [this] { return stopping_ || !queue_.empty() || !resumed_.empty(); });
                if (stopping_) {
                    return;
                }
                if (!resumed_.empty()) {
                    request = resumed_.front();
                    resumed_.pop_front();
                    // answerData() locks the mutex itself, and std::mutex cannot be locked twice
                    // by one thread.
                    guard.unlock();
                    // Goes past answer(), which would park the request again under holdData and
                    // set its content information a second time.
                    answerData(request);
                    continue;
                }
                request = queue_.front();
                queue_.pop_front();
            }
            answer(request);
        }
    }

    void answer(const std::shared_ptr<MediaLoadingRequest>& request)
    {
        if (request->wantsContentInformation() && options_.holdInformation) {
            std::lock_guard guard(mutex_);
            // Nothing takes requests out of this list, not even release(): they wait as long as
            // the delegate lives.
            unanswered_.push_back(request);
            return;
        }
        if (request->wantsContentInformation()) {
            request->setContentInformation(
                {QStringLiteral("public.mp3"), options_.announcedLength.value_or(bytes_.size()), options_.byteRanges});
        }
        const auto& data = request->dataRequest();
        if (!data) {
            request->finishLoading();
            return;
        }
        if (options_.holdData) {
            std::lock_guard guard(mutex_);
            held_.push_back(request);
            return;
        }
        answerData(request);
    }

    void answerData(const std::shared_ptr<MediaLoadingRequest>& request)
    {
        const auto& data = request->dataRequest();
        // Clipped to the real size, whatever length was announced: 20 bytes asked from offset 90
        // of a 100-byte resource end at 100.
        const std::int64_t end = data->requestsAllDataToEndOfResource
                                     ? bytes_.size()
                                     : std::min<std::int64_t>(bytes_.size(), data->requestedOffset + data->requestedLength);
        // Not the requested offset: a request that was parked halfway goes on after the bytes it
        // already has.
        std::int64_t position = request->currentOffset();
        while (position < end && !request->isCancelled()) {
            if (options_.failAt >= 0 && position >= options_.failAt) {
                request->finishLoading(failure);
                return;
            }
            std::int64_t count = std::min<std::int64_t>(65536, end - position);
            if (options_.failAt >= 0) {
                // Ends the chunk exactly at the failure. With failAt 100000, a request from 0 gets
                // 65536 bytes, then 34464, then the error.
                count = std::min(count, options_.failAt - position);
            }
            {
                // The test and the push share one lock. If release() came between them, it would
                // empty held_ too early and this request would wait for another release().
                std::lock_guard guard(mutex_);
                if (holdFrom_ >= 0 && position >= holdFrom_ && position < options_.holdBefore) {
                    held_.push_back(request);
                    return;
                }
                if (holdFrom_ >= 0 && position < holdFrom_) {
                    count = std::min(count, holdFrom_ - position);
                }
            }
            request->respond(QByteArrayView(bytes_.constData() + position, count));
            position += count;
        }
        request->finishLoading();
    }

    const QByteArray bytes_;
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<MediaLoadingRequest>> queue_;
    std::vector<std::shared_ptr<MediaLoadingRequest>> held_;
    std::vector<std::shared_ptr<MediaLoadingRequest>> unanswered_;
    std::deque<std::shared_ptr<MediaLoadingRequest>> resumed_;
    // Starts as Options::holdFrom; a copy of its own because release() changes it while the worker
    // reads it.
    std::int64_t holdFrom_;
    int received_ = 0;
    int cancelled_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

// Builds an item whose bytes come from the file through a MemoryDelegate. Pass delegateOut to keep
// hold of the delegate, for release() or the counters.
inline std::shared_ptr<MediaItem> delegateItem(const QString& file, MemoryDelegate::Options options,
                                        std::shared_ptr<MemoryDelegate>* delegateOut = nullptr)
{
    auto delegate = std::make_shared<MemoryDelegate>(readFileBytes(file), options);
    if (delegateOut) {
        *delegateOut = delegate;
    }
    return MediaItem::create(
        std::make_shared<MediaAsset>(QUrl(QStringLiteral("test-memory://host/tone.mp3")), delegate));
}

// The furthest end of any loaded range, or 0 without one. Gaps do not count: ranges 0 to 5 and 20
// to 25 give 25.
inline double loadedEnd(const MediaItem& item)
{
    double end = 0;
    for (const auto& range : item.loadedTimeRanges()) {
        end = std::max(end, range.end());
    }
    return end;
}

} // namespace ferrotune::testing
