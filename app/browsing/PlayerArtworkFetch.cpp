/*
 * Adapts the artwork loader to the fetch function a player window view expects, turning a missing
 * image into a null QImage.
 */
#include <app/browsing/PlayerArtworkFetch.h>

#include <io/artwork/ArtworkLoader.h>
#include <runtime/async/Cancellation.h>

namespace ferrotune {
namespace {

QCoro::Task<QImage> loadThumbnail(ArtworkLoader* loader, QUrl url, std::stop_token stop)
{
    ArtworkLoader& source = loader ? *loader : ArtworkLoader::shared();
    QCoro::Task<ArtworkImagePtr> loading = source.image(std::move(url), stop);
    const ArtworkImagePtr image = co_await std::move(loading);
    // Checked again after the wait, so a load cancelled meanwhile does not hand over its image.
    throwIfCancelled(stop);
    co_return image ? QImage(image->image) : QImage();
}

} // namespace

PlayerWindowView::ArtworkFetch playerArtworkFetch(ArtworkLoader* loader)
{
    return [loader](QUrl url, std::stop_token stop) { return loadThumbnail(loader, std::move(url), std::move(stop)); };
}

} // namespace ferrotune
