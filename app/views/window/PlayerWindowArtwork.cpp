// The cover of the player's header: one artwork load at a time.

#include <app/texts/PlayerWindowTexts.h>
#include <app/views/widgets/ViewThread.h>
#include <app/views/window/CoverView.h>
#include <app/views/window/Logging.h>
#include <app/views/window/PlayerWindowView.h>
#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>

namespace ferrotune {

// Loads the artwork for one address. A cancelled load, or one whose address
// is no longer the cover's, or that ends after the view is gone, changes
// nothing.
QCoro::Task<void> loadCover(QPointer<PlayerWindowView> view, PlayerWindowView::ArtworkFetch fetch, QUrl url,
                            QString address, std::stop_token stop)
{
    QImage image;
    std::exception_ptr failure;
    try {
        QCoro::Task<QImage> load = fetch(url, stop);
        image = co_await std::move(load);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stop.stop_requested() || isCancellation(failure)) {
        co_return;
    }
    if (!view || view->representedArtwork_ != address) {
        co_return;
    }
    if (failure || image.isNull()) {
        // The cover shows its placeholder; playback goes on.
        qCWarning(lcViewsWindow) << "cover artwork could not be loaded:"
                                 << (failure ? errorDescription(failure) : QStringLiteral("empty image"));
        view->coverFailed();
        co_return;
    }
    view->coverLoaded(image);
}

void PlayerWindowView::showArtwork(const std::optional<QString>& address)
{
    requireViewThread(this);
    if (address == representedArtwork_) {
        return;
    }
    representedArtwork_ = address;
    coverTask_.cancel();
    cover_->setArtwork(QImage());
    artworkLoaded_ = false;
    cover_->setAccessibleName(texts::player::coverLoading());
    if (!address) {
        return;
    }
    const QUrl url(*address, QUrl::StrictMode);
    if (!url.isValid() || !address->startsWith(QLatin1String("https:")) || url.scheme() != QLatin1String("https") ||
        !artworkFetch_) {
        return;
    }
    QPointer<PlayerWindowView> view(this);
    ArtworkFetch fetch = artworkFetch_;
    const QString& wanted = *address;
    coverTask_.start([view, fetch, url, wanted](std::stop_token stop) {
        return loadCover(view, fetch, url, wanted, std::move(stop));
    });
}

void PlayerWindowView::coverLoaded(const QImage& image)
{
    cover_->setArtwork(image);
    artworkLoaded_ = true;
    cover_->setAccessibleName(texts::player::coverLoaded());
}

void PlayerWindowView::coverFailed()
{
    // Forgotten, so the same address can be tried again.
    representedArtwork_.reset();
    cover_->setAccessibleName(texts::player::coverFailed());
}

} // namespace ferrotune
