#pragma once

#include <core/urls/RemoteURLPolicy.h>

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <stop_token>

class QIODevice;

namespace ferrotune {

class BoundedHTTPClient;

// A decoded cover thumbnail, shared by the loader's cache and every caller.
struct ArtworkImage {
    QImage image; // 32 bits a pixel, at most 512 pixels a side

    qint64 byteCost() const { return qint64(image.bytesPerLine()) * image.height(); }
};

using ArtworkImagePtr = std::shared_ptr<const ArtworkImage>;

// Makes a thumbnail of the first image in the encoded bytes: the pixel size is
// read from the header and must be 1 to 16,384 a side and at most 64,000,000
// in all before anything is decoded; the thumbnail keeps the aspect ratio with
// its longest side at most 512 (smaller images keep their size) and has the
// image's orientation applied. Throws URLError::cannotDecodeContentData for
// anything else.
ArtworkImage decodeArtworkThumbnail(QIODevice& encoded);
ArtworkImage decodeArtworkThumbnail(const QByteArray& encoded);

// Turns cover-art URLs into thumbnails: refuses URLs outside the artwork hosts,
// keeps the most recently used images (by count and by decoded bytes), lets
// every caller of one URL share one background fetch-and-decode, and runs at
// most three of those at once (a fourth cancels the oldest).
//
// Used on one thread (the main thread), where image() is awaited; fetching
// runs there too, decoding on a small background pool.
class ArtworkLoader {
public:
    using Fetch = std::function<QCoro::Task<QByteArray>(QUrl url, RemoteURLPolicy policy, std::stop_token stop)>;

    static constexpr qint64 maximumCacheBytes = 8388608;
    static constexpr int maximumPendingFetches = 3;
    static constexpr qint64 maximumFetchBytes = 5242880;
    static constexpr double fetchTimeout = 60.0;
    static constexpr int maximumThumbnailSide = 512;
    static constexpr int maximumImageSide = 16384;
    static constexpr qint64 maximumImagePixels = 64000000;

    // The MIME types the default fetch accepts.
    static const QSet<QString>& acceptedMIMETypes();

    // The process-wide loader (capacity 16, default fetch); first used on the
    // main thread.
    static ArtworkLoader& shared();

    // Starts every decoding thread, kept from then on, and loads the image
    // formats' plugins on the calling thread, ahead of the first cover: a
    // thread started, or a library loaded, while the program is in use can
    // make the thread that starts one wait for the dynamic loader's lock.
    // Call it on a worker the program waits for as it ends; once.
    static void prepareDecoding();

    // capacity is raised to 1 if smaller; without fetch, the default fetch over
    // a BoundedHTTPClient of the loader's own.
    explicit ArtworkLoader(int capacity, Fetch fetch = {});
    ~ArtworkLoader();
    ArtworkLoader(const ArtworkLoader&) = delete;
    ArtworkLoader& operator=(const ArtworkLoader&) = delete;

    // The default fetch over client: a GET with a 60-second time-out, at most
    // 5 MiB, one of acceptedMIMETypes().
    static Fetch makeFetch(std::shared_ptr<BoundedHTTPClient> client);

    // Cancels every fetch in flight, empties the cache and allows these hosts
    // (compared in lower case) from now on. Does all of it on every call.
    void configure(const QSet<QString>& allowedHosts);

    // The thumbnail of the image at url. Fails with
    // RemoteRequestError::disallowedURL for a URL outside the artwork hosts
    // (nothing fetched), the fetch's own error, URLError::cannotDecodeContentData,
    // or CancellationError when this caller is cancelled, its fetch is
    // cancelled as the oldest of four, or configure() runs meanwhile.
    QCoro::Task<ArtworkImagePtr> image(QUrl url, std::stop_token stop);

    int capacity() const;
    qint64 cachedBytes() const;
    bool isCached(const QUrl& url) const;
    int pendingCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace ferrotune
