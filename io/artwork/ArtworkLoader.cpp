#include <io/artwork/ArtworkLoader.h>

#include <runtime/async/Async.h>
#include <io/artwork/Logging.h>
#include <io/http/BoundedHTTPClient.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Precondition.h>
#include <runtime/async/SharedTask.h>
#include <runtime/errors/ErrorDescription.h>
#include <core/urls/URLError.h>

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QList>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <latch>
#include <mutex>
#include <optional>

namespace ferrotune {

namespace {

URLError undecodable()
{
    return URLError(URLError::Code::cannotDecodeContentData);
}

// Decoding runs here, at most three at a time, below normal priority.
QThreadPool& decodePool()
{
    static QThreadPool* pool = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(ArtworkLoader::maximumPendingFetches);
        created->setThreadPriority(QThread::LowPriority);
        // Kept once started: see prepareDecoding.
        created->setExpiryTimeout(-1);
        return created;
    }();
    return *pool;
}

std::optional<ArtworkImage> tryDecode(const QByteArray& encoded) noexcept
{
    try {
        return decodeArtworkThumbnail(encoded);
    } catch (...) {
        qCInfo(lcIoArtwork) << "artwork could not be decoded:" << errorLogText(std::current_exception());
        return std::nullopt;
    }
}

QCoro::Task<QByteArray> fetchWithClient(std::shared_ptr<BoundedHTTPClient> client, QUrl url, RemoteURLPolicy policy,
                                        std::stop_token stop)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(ArtworkLoader::fetchTimeout * 1000));
    QByteArray bytes = co_await client->data(request, std::move(policy), ArtworkLoader::maximumFetchBytes,
                                             ArtworkLoader::acceptedMIMETypes(), stop);
    throwIfCancelled(stop);
    co_return bytes;
}

// The background task of one pending URL: fetch, then decode off the loader's
// thread. It touches none of the loader's state.
QCoro::Task<ArtworkImagePtr> fetchAndDecode(ArtworkLoader::Fetch fetch, QUrl url, RemoteURLPolicy policy,
                                            std::stop_token stop)
{
    const QByteArray encoded = co_await fetch(std::move(url), std::move(policy), stop);
    throwIfCancelled(stop);
    // Made in a statement of its own: g++ 12 destroys a capturing lambda
    // temporary inside a co_await expression twice.
    QFuture<std::optional<ArtworkImage>> decoding = QtConcurrent::run(&decodePool(), &tryDecode, encoded);
    const std::optional<ArtworkImage> decoded = co_await decoding;
    throwIfCancelled(stop);
    if (!decoded) {
        throw undecodable();
    }
    co_return std::make_shared<const ArtworkImage>(*decoded);
}

} // namespace

ArtworkImage decodeArtworkThumbnail(QIODevice& encoded)
{
    QImageReader reader(&encoded);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    // Qt's own guard is set below the largest image allowed here (64,000,000
    // pixels at 4 bytes each); the pixel-size check below is the bound.
    reader.setAllocationLimit(256);
    // The header's pixel size, before any pixel is decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > ArtworkLoader::maximumImageSide ||
        size.height() > ArtworkLoader::maximumImageSide ||
        qint64(size.width()) * size.height() > ArtworkLoader::maximumImagePixels) {
        throw undecodable();
    }
    const int side = ArtworkLoader::maximumThumbnailSide;
    QSize target = size;
    if (size.width() > side || size.height() > side) {
        target = size.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    // JPEG scales while decoding and never holds the full image. (Other
    // decoders that take a scaled size decode in full and then scale at 32
    // bits a pixel; the steps below are lighter.)
    if (target != size && reader.format() == "jpeg") {
        reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull()) {
        throw undecodable();
    }
    if (image.width() > side || image.height() > side) {
        const QSize bounded = image.size().scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        // Nearest-neighbour down to twice the size first, in the image's own
        // format, so a large one-bit or indexed image is never widened to 32
        // bits a pixel at full size.
        if (image.width() > 2 * bounded.width() || image.height() > 2 * bounded.height()) {
            image = image.scaled(bounded * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        }
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                    .scaled(bounded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || image.width() > side || image.height() > side) {
        throw undecodable();
    }
    return ArtworkImage{std::move(image)};
}

ArtworkImage decodeArtworkThumbnail(const QByteArray& encoded)
{
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    return decodeArtworkThumbnail(buffer);
}

struct ArtworkLoader::State {
    struct Pending {
        QUuid id;
        SharedTask<ArtworkImagePtr> task;
        QSet<QUuid> subscribers;
    };

    State(int capacity, Fetch fetch) : capacity(std::max(capacity, 1)), fetch(std::move(fetch)) {}

    ~State() { cancelAll(); }

    void cancelAll()
    {
        for (const Pending& entry : std::as_const(pending)) {
            entry.task.cancel();
        }
        pending.clear();
        requestOrder.clear();
    }

    void touch(const QUrl& url)
    {
        recency.removeAll(url);
        recency.append(url);
    }

    void removePending(const QUrl& url, bool cancel)
    {
        const auto entry = pending.constFind(url);
        if (entry != pending.cend()) {
            if (cancel) {
                entry->task.cancel();
            }
            pending.erase(entry);
        }
        requestOrder.removeAll(url);
    }

    void release(const QUrl& url, const QUuid& id, const QUuid& subscriber)
    {
        const auto entry = pending.find(url);
        if (entry == pending.end() || entry->id != id) {
            return;
        }
        entry->subscribers.remove(subscriber);
        if (entry->subscribers.isEmpty()) {
            removePending(url, true);
        }
    }

    bool isCurrent(const QUrl& url, const QUuid& id) const
    {
        const auto entry = pending.constFind(url);
        return entry != pending.cend() && entry->id == id;
    }

    // Starts the shared fetch of url, first cancelling the oldest fetch when
    // three are already running.
    void startFetch(const QUrl& url)
    {
        while (pending.size() >= maximumPendingFetches && !requestOrder.isEmpty()) {
            const QUrl oldest = requestOrder.first();
            removePending(oldest, true);
        }
        Pending entry;
        entry.id = QUuid::createUuid();
        entry.task = SharedTask<ArtworkImagePtr>::start([fetch = fetch, url, policy = policy](std::stop_token stop) {
            return fetchAndDecode(fetch, url, policy, std::move(stop));
        });
        pending.insert(url, entry);
        requestOrder.append(url);
    }

    void insert(const QUrl& url, const ArtworkImagePtr& image)
    {
        if (cache.contains(url) || image->byteCost() > maximumCacheBytes) {
            return;
        }
        cache.insert(url, image);
        cachedBytes += image->byteCost();
        touch(url);
        while ((cache.size() > capacity || cachedBytes > maximumCacheBytes) && !recency.isEmpty()) {
            const QUrl oldest = recency.takeFirst();
            if (const auto evicted = cache.constFind(oldest); evicted != cache.cend()) {
                cachedBytes -= evicted.value()->byteCost();
                cache.erase(evicted);
            }
        }
    }

    const int capacity;
    const Fetch fetch;
    QThread* const thread = QThread::currentThread();
    RemoteURLPolicy policy;
    QHash<QUrl, ArtworkImagePtr> cache;
    QList<QUrl> recency; // least recently used first
    QHash<QUrl, Pending> pending;
    QList<QUrl> requestOrder;
    qint64 cachedBytes = 0;
};

namespace {

QCoro::Task<ArtworkImagePtr> loadImage(std::shared_ptr<ArtworkLoader::State> state, QUrl url, std::stop_token stop)
{
    throwIfCancelled(stop);
    precondition(QThread::currentThread() == state->thread, "ArtworkLoader used off its own thread");
    if (!state->policy.allows(url)) {
        throw RemoteRequestError(RemoteRequestError::Kind::disallowedURL);
    }
    if (const auto cached = state->cache.constFind(url); cached != state->cache.cend()) {
        state->touch(url);
        co_return cached.value();
    }
    const QUuid subscriber = QUuid::createUuid();
    if (!state->pending.contains(url)) {
        state->startFetch(url);
    }
    auto& entry = state->pending[url];
    entry.subscribers.insert(subscriber);
    const QUuid id = entry.id;
    const SharedTask<ArtworkImagePtr> task = entry.task;

    // A cancelled caller leaves the fetch on the loader's thread; the last
    // one to leave cancels it.
    std::stop_callback leaveOnCancel(stop, [weak = std::weak_ptr(state), url, id, subscriber] {
        if (auto alive = weak.lock()) {
            postToThread(alive->thread, [weak, url, id, subscriber] {
                if (auto current = weak.lock()) {
                    current->release(url, id, subscriber);
                }
            });
        }
    });

    ArtworkImagePtr image;
    try {
        image = co_await waitForSharedTask(task, stop);
    } catch (...) {
        state->release(url, id, subscriber);
        throw;
    }
    if (stop.stop_requested() || !state->isCurrent(url, id)) {
        // A superseded fetch puts nothing into the cache.
        state->release(url, id, subscriber);
        throw CancellationError{};
    }
    state->insert(url, image);
    state->release(url, id, subscriber);
    co_return image;
}

} // namespace

const QSet<QString>& ArtworkLoader::acceptedMIMETypes()
{
    static const QSet<QString> types{QStringLiteral("image/jpeg"), QStringLiteral("image/png"),
                                     QStringLiteral("image/webp"), QStringLiteral("image/gif"),
                                     QStringLiteral("image/heic"), QStringLiteral("image/avif")};
    return types;
}

void ArtworkLoader::prepareDecoding()
{
    static std::once_flag started;
    std::call_once(started, [] {
        // Each job holds its thread until every other has one too, so the
        // pool starts a thread for each, here.
        const auto arrived = std::make_shared<std::latch>(maximumPendingFetches);
        for (int job = 0; job < maximumPendingFetches; ++job) {
            decodePool().start([arrived] { arrived->arrive_and_wait(); });
        }
        // Data no plugin reads: each is asked in turn, and so loaded. Here, on
        // the caller's worker, which the program waits for as it ends.
        QByteArray nothing(16, '\0');
        QBuffer buffer(&nothing);
        QImageReader reader(&buffer);
        static_cast<void>(reader.canRead());
    });
}

ArtworkLoader& ArtworkLoader::shared()
{
    // Never destroyed: its network client must not outlive the application object.
    static ArtworkLoader* loader = new ArtworkLoader(16);
    return *loader;
}

ArtworkLoader::Fetch ArtworkLoader::makeFetch(std::shared_ptr<BoundedHTTPClient> client)
{
    return [client = std::move(client)](QUrl url, RemoteURLPolicy policy, std::stop_token stop) {
        return fetchWithClient(client, std::move(url), std::move(policy), std::move(stop));
    };
}

ArtworkLoader::ArtworkLoader(int capacity, Fetch fetch)
    : state_(std::make_shared<State>(capacity,
                                     fetch ? std::move(fetch) : makeFetch(std::make_shared<BoundedHTTPClient>())))
{
}

ArtworkLoader::~ArtworkLoader()
{
    state_->cancelAll();
}

void ArtworkLoader::configure(const QSet<QString>& allowedHosts)
{
    state_->cancelAll();
    state_->cache.clear();
    state_->recency.clear();
    state_->cachedBytes = 0;
    state_->policy = RemoteURLPolicy(allowedHosts);
}

QCoro::Task<ArtworkImagePtr> ArtworkLoader::image(QUrl url, std::stop_token stop)
{
    return loadImage(state_, std::move(url), std::move(stop));
}

int ArtworkLoader::capacity() const
{
    return state_->capacity;
}

qint64 ArtworkLoader::cachedBytes() const
{
    return state_->cachedBytes;
}

bool ArtworkLoader::isCached(const QUrl& url) const
{
    return state_->cache.contains(url);
}

int ArtworkLoader::pendingCount() const
{
    return int(state_->pending.size());
}

} // namespace ferrotune
