/*
 * Holds the answer to one byte-range request as a buffer between a producer, which appends through
 * respond(), and a consumer, which waits in waitForAnswer() and removes bytes with takeData(). One
 * mutex guards the state that changes. Finishing and cancelling exclude each other: whichever
 * comes first stays, and either one wakes the waiting threads. Callbacks run after the mutex is
 * released, so they may call back into the request.
 */
#include <platform/media/MediaResourceLoading.h>

#include <atomic>
#include <utility>

namespace ferrotune {

namespace {

std::uint64_t nextRequestID()
{
    // Starts at 1, so 0 is not handed out first; the atomic increment keeps IDs distinct when
    // several threads make requests at once.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1);
}

} // namespace

MediaLoadingRequest::MediaLoadingRequest(bool wantsContentInformation, std::optional<DataRequest> dataRequest)
    : id_(nextRequestID()), wantsContentInformation_(wantsContentInformation), dataRequest_(dataRequest),
      currentOffset_(dataRequest ? dataRequest->requestedOffset : 0)
{
}

std::int64_t MediaLoadingRequest::currentOffset() const
{
    std::lock_guard guard(mutex_);
    return currentOffset_;
}

void MediaLoadingRequest::setContentInformation(const MediaContentInformation& information)
{
    std::lock_guard guard(mutex_);
    if (finished_ || cancelled_ || !wantsContentInformation_) {
        return;
    }
    information_ = information;
}

void MediaLoadingRequest::respond(QByteArrayView data)
{
    std::function<void()> overflow;
    {
        std::lock_guard guard(mutex_);
        if (finished_ || cancelled_ || !dataRequest_ || data.isEmpty()) {
            return;
        }
        unread_.append(data);
        currentOffset_ += data.size();
        // Only unread bytes count, and reaching the limit is still allowed: with a limit of 100
        // and 80 unread, a 20-byte answer passes and a 21-byte one cancels the request. A negative
        // limit, the initial value, turns the check off.
        if (bufferLimit_ >= 0 && unread_.size() - readPosition_ > bufferLimit_) {
            cancelled_ = true;
            overflow = std::move(onOverflow_);
            onRoom_ = nullptr;
        }
    }
    changed_.notify_all();
    if (overflow) {
        overflow();
    }
}

void MediaLoadingRequest::finishLoading()
{
    {
        std::lock_guard guard(mutex_);
        if (finished_ || cancelled_) {
            return;
        }
        finished_ = true;
        onRoom_ = nullptr;
    }
    changed_.notify_all();
}

void MediaLoadingRequest::finishLoading(const MediaError& error)
{
    {
        std::lock_guard guard(mutex_);
        if (finished_ || cancelled_) {
            return;
        }
        finished_ = true;
        error_ = error;
        onRoom_ = nullptr;
    }
    changed_.notify_all();
}

bool MediaLoadingRequest::isFinished() const
{
    std::lock_guard guard(mutex_);
    return finished_;
}

bool MediaLoadingRequest::isCancelled() const
{
    std::lock_guard guard(mutex_);
    return cancelled_;
}

std::optional<MediaError> MediaLoadingRequest::error() const
{
    std::lock_guard guard(mutex_);
    return error_;
}

std::optional<MediaContentInformation> MediaLoadingRequest::contentInformation() const
{
    std::lock_guard guard(mutex_);
    return information_;
}

void MediaLoadingRequest::cancel()
{
    {
        std::lock_guard guard(mutex_);
        if (finished_ || cancelled_) {
            return;
        }
        cancelled_ = true;
        onOverflow_ = nullptr;
        onRoom_ = nullptr;
    }
    changed_.notify_all();
}

QByteArray MediaLoadingRequest::takeData(std::int64_t maximum)
{
    std::function<void()> room;
    QByteArray taken;
    {
        std::lock_guard guard(mutex_);
        taken = takeUnread(maximum);
        // With a threshold of 50 and 120 bytes unread, taking 60 leaves 60 and keeps the callback;
        // taking 10 more leaves 50 and releases it.
        if (onRoom_ && unread_.size() - readPosition_ <= roomThreshold_) {
            room = std::exchange(onRoom_, nullptr);
        }
    }
    if (room) {
        room();
    }
    return taken;
}

QByteArray MediaLoadingRequest::takeUnread(std::int64_t maximum)
{
    // The minimum caps the count at what is unread, but sliced() also needs it to be at least 0,
    // so maximum must not be negative.
    const qsizetype count = std::min<std::int64_t>(maximum, unread_.size() - readPosition_);
    QByteArray taken = unread_.sliced(readPosition_, count);
    readPosition_ += count;
    // Drop what was read once it is most of the buffer, so a long answer is
    // not moved on every small read.
    if (readPosition_ == unread_.size()) {
        unread_.clear();
        readPosition_ = 0;
    } else if (readPosition_ > unread_.size() / 2) {
        // With 100 bytes held, reading the first 50 moves nothing; once 51 are read, the remaining
        // 49 move to the front.
        unread_.remove(0, readPosition_);
        readPosition_ = 0;
    }
    return taken;
}

std::int64_t MediaLoadingRequest::unreadBytes() const
{
    std::lock_guard guard(mutex_);
    return unread_.size() - readPosition_;
}

void MediaLoadingRequest::notifyWhenUnreadAtMost(std::int64_t threshold, std::function<void()> onRoom)
{
    {
        std::lock_guard guard(mutex_);
        if (finished_ || cancelled_) {
            return;
        }
        if (unread_.size() - readPosition_ > threshold) {
            roomThreshold_ = threshold;
            onRoom_ = std::move(onRoom);
            return;
        }
        onRoom_ = nullptr;
    }
    onRoom();
}

void MediaLoadingRequest::waitForAnswer()
{
    std::unique_lock guard(mutex_);
    // The condition is tested under the mutex, so an answer given just before the sleep is not
    // missed. Returning does not promise bytes: a finished or cancelled request may have none.
    changed_.wait(guard, [this] { return unread_.size() > readPosition_ || finished_ || cancelled_; });
}

void MediaLoadingRequest::setBufferLimit(std::int64_t limit, std::function<void()> onOverflow)
{
    std::lock_guard guard(mutex_);
    // Takes effect at the next respond(); bytes already waiting are not checked here.
    bufferLimit_ = limit;
    onOverflow_ = std::move(onOverflow);
}

} // namespace ferrotune
