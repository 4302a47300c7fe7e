/*
 * Decides from an address alone whether its audio is streamed or handed to the player unchanged. A
 * streamed address gets a private scheme, while the loader given to the asset as its delegate
 * keeps the real one. Statistics and cancellation find that loader again by casting the delegate,
 * so an asset without such a loader shows up as a null result and is treated as plain.
 */
#include <io/streaming/ProgressiveAudioLoader.h>

namespace ferrotune::ProgressiveAudioAsset {

namespace {

// The extension of the address's last path component, as written.
QString pathExtension(const QUrl& url)
{
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts no extension: "/a/song.MP3/" gives "MP3", while "/a/.mp3" and "/a/song"
    // give an empty string.
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

std::shared_ptr<ProgressiveAudioLoader> loaderOf(const MediaAsset& asset)
{
    return std::dynamic_pointer_cast<ProgressiveAudioLoader>(asset.resourceLoaderDelegate());
}

} // namespace

std::optional<QUrl> streamedAddress(const QUrl& url)
{
    const QString urlScheme = url.scheme().toLower();
    if (urlScheme != QLatin1String("http") && urlScheme != QLatin1String("https")) {
        return std::nullopt;
    }
    if (pathExtension(url).toLower() != QLatin1String("mp3")) {
        return std::nullopt;
    }
    if (!url.userName().isEmpty() || !url.password().isEmpty() || !url.isValid()) {
        return std::nullopt;
    }
    QUrl rewritten = url;
    rewritten.setScheme(QString::fromLatin1(scheme));
    // Changing the scheme can make the address invalid; no result here makes item() play the
    // original address instead.
    if (!rewritten.isValid()) {
        return std::nullopt;
    }
    return rewritten;
}

std::shared_ptr<MediaItem> item(const QUrl& url)
{
    const auto rewritten = streamedAddress(url);
    if (!rewritten) {
        return MediaItem::create(url);
    }
    // The asset keeps its loader alive: the loader lives exactly as long.
    return MediaItem::create(std::make_shared<MediaAsset>(*rewritten, ProgressiveAudioLoader::create(url)));
}

std::optional<ProgressiveAudioTransferSnapshot> transferSnapshot(const MediaItem& item)
{
    if (auto loader = loaderOf(*item.asset())) {
        return loader->transferSnapshot();
    }
    return std::nullopt;
}

void cancelLoading(const std::shared_ptr<MediaAsset>& asset)
{
    if (!asset) {
        return;
    }
    if (auto loader = loaderOf(*asset)) {
        loader->cancel();
    }
    asset->cancelLoading();
}

} // namespace ferrotune::ProgressiveAudioAsset
