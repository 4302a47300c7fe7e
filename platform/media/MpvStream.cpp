/*
 * Lets mpv read a media item through its asset's resource-loader delegate, by way of mpv's stream
 * callbacks. The registry's open finds the target by the token in the address, makes a Stream and
 * waits for the content information before mpv gets its callbacks, so scheme and target must be
 * registered before the load. Reads then block on mpv's threads, drawing on one loading request at
 * a time; a seek out of its reach drops that request, and the next read makes another. Locks go
 * registry first, then stream, since remove and close cancel streams under the registry's lock: a
 * stream must not call the registry while holding its own.
 */
#include "MpvStream.h"

#include <platform/media/Logging.h>

#include <platform/texts/PlatformTexts.h>

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <QUrlQuery>

#include <cstring>
#include <limits>

namespace ferrotune::mpvstream {

namespace {

// Written by addressFor and looked for by open, so both must keep to the same text.
constexpr const char* tokenMarker = "ferrotune-item=";

// Answered bytes a stream keeps waiting for mpv before it gives its request
// up (when the resource can be read from any offset, a new request picks up
// where mpv continues), so a player that buffers only a little ahead does not
// make a long resource pile up in memory. Large enough that a song arriving
// faster than mpv takes it in is not asked for twice.
constexpr std::int64_t bufferLimit = std::int64_t{8} * 1024 * 1024;

// Stands in where the delegate gave no error of its own: it is absent, refused the request or
// named no usable length.
MediaError unavailableError()
{
    return MediaError{QStringLiteral("MediaPlayer"), MPV_ERROR_LOADING_FAILED, texts::platform::loadingFailed()};
}

} // namespace

void StreamTarget::recordFailure(const MediaError& error)
{
    std::lock_guard guard(mutex_);
    // The first failure is kept, so a later one that merely follows from it cannot hide the cause.
    if (!failure_) {
        failure_ = error;
    }
}

std::optional<MediaError> StreamTarget::failure() const
{
    std::lock_guard guard(mutex_);
    return failure_;
}

// One stream mpv opened: reads run on mpv's threads and may block until the
// delegate answers; cancel() releases them.
class Stream {
public:
    // Members are initialised in declaration order, target_ before delegate_, so the delegate is
    // read through the member: the parameter has been moved from by then.
    Stream(StreamRegistry& registry, std::shared_ptr<StreamTarget> target)
        : registry_(registry), target_(std::move(target)), delegate_(target_->asset()->resourceLoaderDelegate())
    {
    }

    // Asks for the content information; false when the item cannot be read.
    bool open()
    {
        auto request = std::make_shared<MediaLoadingRequest>(true, std::nullopt);
        if (!begin(request)) {
            return false;
        }
        // Checked again after every wake-up, as an answer may leave the request unfinished.
        while (!request->isFinished() && !request->isCancelled()) {
            request->waitForAnswer();
        }
        std::lock_guard guard(mutex_);
        request_.reset();
        // A stopped stream records no failure: being cancelled says nothing about the item.
        if (cancelled_ || request->isCancelled()) {
            return false;
        }
        if (auto error = request->error()) {
            target_->recordFailure(*error);
            return false;
        }
        const auto information = request->contentInformation();
        // A length of zero is accepted; the first read then reports the end at once.
        if (!information || information->contentLength < 0) {
            target_->recordFailure(unavailableError());
            return false;
        }
        total_ = information->contentLength;
        byteRanges_ = information->byteRangeAccessSupported;
        return true;
    }

    bool seekable() const { return byteRanges_; }

    // Returns the number of bytes copied, 0 at the end and -1 on failure or cancellation. The
    // stream's lock is not held while waiting, or cancel could not get in to release the read.
    std::int64_t read(char* buffer, std::uint64_t size)
    {
        // The unsigned size is capped before it becomes signed: a request for 5 GiB asks for
        // 2147483647 bytes, and mpv accepts a short read.
        const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::int32_t>::max()));
        for (;;) {
            std::shared_ptr<MediaLoadingRequest> request;
            bool fresh = false;
            {
                std::lock_guard guard(mutex_);
                if (cancelled_) {
                    return -1;
                }
                if (position_ >= total_) {
                    return 0;
                }
                if (!request_) {
                    // Asks for all that is left: at position 1000 of 5000, for 4000 bytes from
                    // offset 1000.
                    request_ = std::make_shared<MediaLoadingRequest>(
                        false, MediaLoadingRequest::DataRequest{position_, total_ - position_, true});
                    fresh = true;
                }
                request = request_;
            }
            if (fresh) {
                // Without byte ranges a request given up could not be resumed midway, so it gets
                // no limit.
                if (byteRanges_) {
                    // Called inside respond(), which only the delegate itself
                    // calls: it is alive then.
                    MediaResourceLoaderDelegate* delegate = delegate_.get();
                    // Weak, because the request keeps this callback: a strong pointer would make
                    // it own itself and never be freed.
                    std::weak_ptr<MediaLoadingRequest> weakRequest = request;
                    request->setBufferLimit(bufferLimit, [delegate, weakRequest] {
                        if (auto strongRequest = weakRequest.lock()) {
                            delegate->didCancel(strongRequest);
                        }
                    });
                }
                if (!begin(request)) {
                    return -1;
                }
            }
            // Bytes are taken before the request's state is looked at, so what arrived ahead of a
            // finish, an error or a cancellation still reaches mpv.
            const QByteArray data = request->takeData(wanted);
            if (!data.isEmpty()) {
                std::lock_guard guard(mutex_);
                if (request_ != request) {
                    continue; // a seek moved on meanwhile
                }
                memcpy(buffer, data.constData(), static_cast<size_t>(data.size()));
                position_ += data.size();
                return data.size();
            }
            if (request->isFinished()) {
                if (auto error = request->error()) {
                    target_->recordFailure(*error);
                    return -1;
                }
                dropIf(request); // all it asked for arrived; continue with a new one
                continue;
            }
            if (request->isCancelled()) {
                // The next round tells the two apart: a stopped stream returns -1, otherwise a new
                // request starts at position_.
                dropIf(request); // given up while full, or the stream was stopped
                continue;
            }
            request->waitForAnswer();
        }
    }

    std::int64_t seek(std::int64_t offset)
    {
        std::shared_ptr<MediaLoadingRequest> abandoned;
        {
            std::lock_guard guard(mutex_);
            // An offset equal to the length is valid; the next read then returns 0.
            if (cancelled_ || offset < 0 || offset > total_) {
                return MPV_ERROR_GENERIC;
            }
            if (offset == position_) {
                return offset;
            }
            // With 300 bytes waiting at position 1000, a seek to 1200 discards 200 and keeps the
            // request; a seek to 2000 uses up all 300, falls short and abandons it.
            if (request_ && offset > position_) {
                // A short step forward is taken from the bytes already here.
                const QByteArray skipped = request_->takeData(offset - position_);
                position_ += skipped.size();
                if (position_ == offset) {
                    return offset;
                }
            }
            abandoned = std::exchange(request_, nullptr);
            position_ = offset;
        }
        abandon(abandoned);
        return offset;
    }

    // Without byte ranges the length is withheld from mpv though it is known; read still stops at
    // it.
    std::int64_t size() const { return byteRanges_ ? total_ : std::int64_t(MPV_ERROR_UNSUPPORTED); }

    // May come from another thread during a read, and more than once. The flag is set before the
    // request is cancelled, so a read woken by that finds it and returns.
    void cancel()
    {
        std::shared_ptr<MediaLoadingRequest> request;
        {
            std::lock_guard guard(mutex_);
            cancelled_ = true;
            request = request_;
        }
        abandon(request);
    }

    void close()
    {
        std::shared_ptr<MediaLoadingRequest> request;
        {
            std::lock_guard guard(mutex_);
            cancelled_ = true;
            request = std::exchange(request_, nullptr);
        }
        abandon(request);
    }

    const std::shared_ptr<StreamTarget>& target() const noexcept { return target_; }
    StreamRegistry& registry() const noexcept { return registry_; }

    // Set by the registry's open; the observer holds a bare pointer to this stream and must be
    // removed before the stream is deleted.
    std::uint64_t cancellationObserver = 0;

private:
    // Hands a new request to the delegate; false when the stream cannot go on.
    bool begin(const std::shared_ptr<MediaLoadingRequest>& request)
    {
        {
            // Checking the flag and storing the request under one lock means a cancel is either
            // seen here or finds the request to abandon.
            std::lock_guard guard(mutex_);
            if (cancelled_) {
                return false;
            }
            request_ = request;
        }
        if (!delegate_ || !delegate_->shouldWaitForLoadingOfRequestedResource(request)) {
            target_->recordFailure(unavailableError());
            // Marks the refused request finished, so abandon later skips it and the delegate gets
            // no didCancel for it.
            request->finishLoading(unavailableError());
            return false;
        }
        return true;
    }

    // Leaves request_ alone when a seek has already taken this one out.
    void dropIf(const std::shared_ptr<MediaLoadingRequest>& request)
    {
        std::lock_guard guard(mutex_);
        if (request_ == request) {
            request_.reset();
        }
    }

    void abandon(const std::shared_ptr<MediaLoadingRequest>& request)
    {
        if (!request || request->isFinished() || request->isCancelled()) {
            return;
        }
        // Cancelled first, so a blocked read is released without waiting for the delegate. Callers
        // hold no stream lock here, as the delegate runs code of its own.
        request->cancel();
        if (delegate_) {
            delegate_->didCancel(request);
        }
    }

    StreamRegistry& registry_;
    const std::shared_ptr<StreamTarget> target_;
    const std::shared_ptr<MediaResourceLoaderDelegate> delegate_;

    // Guards cancelled_, position_ and request_. The length and byteRanges_ are set in open,
    // before mpv has the callbacks, and then stay fixed, so size and seekable read them without
    // it.
    std::mutex mutex_;
    bool cancelled_ = false;
    std::int64_t position_ = 0;
    std::int64_t total_ = 0;
    bool byteRanges_ = false;
    std::shared_ptr<MediaLoadingRequest> request_;
};

// The cookie mpv holds for a stream. mpv may still call the cancel callback
// while (or just after) it closes the stream, so the cookie outlives the
// close: the registry keeps it, empty, until the player is gone.
struct StreamHandle {
    // Keeps a cancel and the close apart, so the stream is not deleted in the middle of a cancel.
    std::mutex mutex;
    std::unique_ptr<Stream> stream;
};

namespace {

// Takes no lock: mpv does not read, seek or ask the size after closing, and a lock held through a
// blocked read would shut out cancelStream.
Stream& streamOf(void* cookie) { return *static_cast<StreamHandle*>(cookie)->stream; }

std::int64_t readStream(void* cookie, char* buffer, std::uint64_t size) { return streamOf(cookie).read(buffer, size); }

std::int64_t seekStream(void* cookie, std::int64_t offset) { return streamOf(cookie).seek(offset); }

std::int64_t streamSize(void* cookie) { return streamOf(cookie).size(); }

void cancelStream(void* cookie)
{
    auto* handle = static_cast<StreamHandle*>(cookie);
    std::lock_guard guard(handle->mutex);
    if (handle->stream) {
        handle->stream->cancel();
    }
}

void closeStream(void* cookie)
{
    auto* handle = static_cast<StreamHandle*>(cookie);
    std::unique_ptr<Stream> stream;
    {
        std::lock_guard guard(handle->mutex);
        // From here a late cancel finds the handle empty. The stream itself is deleted when this
        // function returns, after the asset and the registry have let go of it.
        stream = std::move(handle->stream);
    }
    stream->target()->asset()->removeCancellationObserver(stream->cancellationObserver);
    stream->close();
    stream->registry().detach(stream.get());
}

} // namespace

int StreamRegistry::open(void* userData, char* uri, void* infoPointer)
{
    auto* registry = static_cast<StreamRegistry*>(userData);
    auto* info = static_cast<mpv_stream_cb_info*>(infoPointer);
    const QString address = QString::fromUtf8(uri);
    // Searched from the end, as the fragment comes last: one reading ferrotune-item=42 gives the
    // token 42.
    const qsizetype marker = address.lastIndexOf(QLatin1String(tokenMarker));
    if (marker < 0) {
        return MPV_ERROR_LOADING_FAILED;
    }
    auto target = registry->find(address.mid(marker + qsizetype(strlen(tokenMarker))));
    if (!target || !target->asset()->resourceLoaderDelegate()) {
        return MPV_ERROR_LOADING_FAILED;
    }
    auto stream = std::make_unique<Stream>(*registry, target);
    Stream* raw = stream.get();
    // Attached before the delegate is asked, so remove or close can release a stream still waiting
    // for its content information.
    if (!registry->attach(raw)) {
        return MPV_ERROR_LOADING_FAILED;
    }
    raw->cancellationObserver = target->asset()->addCancellationObserver([raw] { raw->cancel(); });
    if (!raw->open()) {
        target->asset()->removeCancellationObserver(raw->cancellationObserver);
        registry->detach(raw);
        raw->close();
        return MPV_ERROR_LOADING_FAILED;
    }
    auto handle = std::make_unique<StreamHandle>();
    handle->stream = std::move(stream);
    info->cookie = handle.get();
    info->read_fn = readStream;
    // mpv treats a stream without a seek function as unseekable.
    info->seek_fn = raw->seekable() ? seekStream : nullptr;
    info->size_fn = streamSize;
    info->cancel_fn = cancelStream;
    info->close_fn = closeStream;
    // Locked only now, since find, attach and detach take the same lock themselves. Moving the
    // pointer leaves the handle in place, so the cookie stays valid.
    std::lock_guard guard(registry->mutex_);
    registry->handles_.push_back(std::move(handle));
    return 0;
}

StreamRegistry::StreamRegistry() = default;

// Defined here, where StreamHandle is complete, as destroying the handles requires.
StreamRegistry::~StreamRegistry() = default;

bool StreamRegistry::registerScheme(mpv_handle* mpv, const QString& scheme)
{
    std::lock_guard guard(mutex_);
    // Schemes are remembered per registry, not per handle, so a registry serves a single mpv
    // instance. mpv keeps the pointer to it, and it must outlive that instance.
    if (schemes_.contains(scheme)) {
        return true;
    }
    const QByteArray name = scheme.toUtf8();
    const int result = mpv_stream_cb_add_ro(mpv, name.constData(), this, [](void* userData, char* uri,
                                                                             mpv_stream_cb_info* info) {
        return StreamRegistry::open(userData, uri, info);
    });
    if (result < 0) {
        qCWarning(lcPlatformMedia, "mpv refused the stream scheme %s: %s", name.constData(), mpv_error_string(result));
        return false;
    }
    // Noted only on success, so a refused scheme is tried again next time.
    schemes_.insert(scheme);
    return true;
}

void StreamRegistry::add(const QString& token, std::shared_ptr<StreamTarget> target)
{
    std::lock_guard guard(mutex_);
    targets_[token] = std::move(target);
}

void StreamRegistry::remove(const QString& token)
{
    // Gathered before the erase, which destroys the map's pointer they are compared with. Each
    // stream holds its target itself, so the target outlives the entry while in use.
    std::vector<Stream*> stopping;
    {
        std::lock_guard guard(mutex_);
        auto it = targets_.find(token);
        if (it == targets_.end()) {
            return;
        }
        for (Stream* stream : streams_) {
            if (stream->target() == it->second) {
                stopping.push_back(stream);
            }
        }
        targets_.erase(it);
        // Cancelled under the lock: a stream is detached (and then deleted)
        // only under it too.
        for (Stream* stream : stopping) {
            stream->cancel();
        }
    }
}

void StreamRegistry::close()
{
    std::lock_guard guard(mutex_);
    // Makes attach refuse newcomers. Streams already open are only cancelled, and stay listed
    // until they are detached.
    closed_ = true;
    targets_.clear();
    for (Stream* stream : streams_) {
        stream->cancel();
    }
}

QString StreamRegistry::addressFor(const QUrl& url, const QString& token)
{
    QUrl address = url;
    // Replaces any fragment the address had. The token is read back without decoding, so it must
    // consist of characters that URL encoding leaves unchanged.
    address.setFragment(QLatin1String(tokenMarker) + token);
    return address.toString(QUrl::FullyEncoded);
}

std::shared_ptr<StreamTarget> StreamRegistry::find(const QString& token)
{
    std::lock_guard guard(mutex_);
    auto it = targets_.find(token);
    return it == targets_.end() ? nullptr : it->second;
}

bool StreamRegistry::attach(Stream* stream)
{
    std::lock_guard guard(mutex_);
    if (closed_) {
        return false;
    }
    streams_.insert(stream);
    return true;
}

// Once this returns, neither remove nor close can reach the stream, so its owner may delete it.
void StreamRegistry::detach(Stream* stream)
{
    std::lock_guard guard(mutex_);
    streams_.erase(stream);
}

} // namespace ferrotune::mpvstream
