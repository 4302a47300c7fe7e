#pragma once

// Byte-range loading of media whose address the player cannot fetch itself.
// The player asks a resource-loader delegate for bytes through loading
// requests; the delegate answers them with content information and data, in
// order, then finishes or fails them. Requests are thread-safe: the player
// waits on them on its own threads while the delegate answers on its own.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ferrotune {

// An error the media layer reports for an item: where it comes from, its code
// there, and the text the user sees.
struct MediaError {
    QString domain;
    int code = 0;
    QString description;

    bool operator==(const MediaError&) const = default;
};

struct MediaContentInformation {
    QString contentType;
    std::int64_t contentLength = 0;
    bool byteRangeAccessSupported = false;

    bool operator==(const MediaContentInformation&) const = default;
};

class MediaLoadingRequest {
public:
    // The bytes a request wants: from requestedOffset, requestedLength bytes,
    // or everything to the end of the resource.
    struct DataRequest {
        std::int64_t requestedOffset = 0;
        std::int64_t requestedLength = 0;
        bool requestsAllDataToEndOfResource = false;
    };

    MediaLoadingRequest(bool wantsContentInformation, std::optional<DataRequest> dataRequest);
    MediaLoadingRequest(const MediaLoadingRequest&) = delete;
    MediaLoadingRequest& operator=(const MediaLoadingRequest&) = delete;

    // Unique in the process; the request's identity.
    std::uint64_t id() const noexcept { return id_; }
    bool wantsContentInformation() const noexcept { return wantsContentInformation_; }
    const std::optional<DataRequest>& dataRequest() const noexcept { return dataRequest_; }

    // The offset of the next byte the request expects: the requested offset
    // plus every byte answered so far.
    std::int64_t currentOffset() const;

    // Answers. Each is ignored once the request was finished or cancelled.
    void setContentInformation(const MediaContentInformation& information);
    void respond(QByteArrayView data);
    void finishLoading();
    void finishLoading(const MediaError& error);

    bool isFinished() const;
    bool isCancelled() const;
    std::optional<MediaError> error() const;
    std::optional<MediaContentInformation> contentInformation() const;

    // The player's side. cancel() drops the request: later answers are
    // ignored; bytes already answered stay readable.
    void cancel();
    // Removes and returns up to maximum answered bytes not read yet.
    QByteArray takeData(std::int64_t maximum);
    // Answered bytes not read yet.
    std::int64_t unreadBytes() const;
    // Calls onRoom once, outside any lock, as soon as no more than threshold
    // answered bytes wait to be read: at once when that holds already, else
    // inside the takeData() that makes it hold. A later call replaces an
    // earlier one; finishing or cancelling the request drops it.
    void notifyWhenUnreadAtMost(std::int64_t threshold, std::function<void()> onRoom);
    // Waits until unread bytes exist, or the request is finished or cancelled.
    void waitForAnswer();
    // When more than limit answered bytes are waiting to be read, the request
    // cancels itself and calls onOverflow (outside any lock, inside that
    // respond() call). Bytes answered in that call are kept.
    void setBufferLimit(std::int64_t limit, std::function<void()> onOverflow);

private:
    // takeData's work, under the lock.
    QByteArray takeUnread(std::int64_t maximum);

    const std::uint64_t id_;
    const bool wantsContentInformation_;
    const std::optional<DataRequest> dataRequest_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t currentOffset_;
    QByteArray unread_;
    qsizetype readPosition_ = 0;
    std::optional<MediaContentInformation> information_;
    std::optional<MediaError> error_;
    bool finished_ = false;
    bool cancelled_ = false;
    std::int64_t bufferLimit_ = -1;
    std::function<void()> onOverflow_;
    std::int64_t roomThreshold_ = 0;
    std::function<void()> onRoom_;
};

// Answers the loading requests of one asset. Both calls may come from any of
// the player's threads (didCancel also from inside the delegate's own
// respond()); the delegate does its work on its own thread and must not call
// back into the player from inside them.
class MediaResourceLoaderDelegate {
public:
    virtual ~MediaResourceLoaderDelegate() = default;

    // Returns true when the delegate will answer the request; false fails it.
    virtual bool shouldWaitForLoadingOfRequestedResource(std::shared_ptr<MediaLoadingRequest> request) = 0;
    // The player no longer wants the request.
    virtual void didCancel(std::shared_ptr<MediaLoadingRequest> request) = 0;
};

} // namespace ferrotune
