/*
 * Paints the header's cover in layers: a rounded clip, the placeholder colour, then either the
 * artwork or a tinted disc pictogram. New artwork and appearance changes just request a repaint,
 * because each paint resolves its colours afresh.
 */
#include <app/views/window/CoverView.h>

#include <app/texts/PlayerWindowTexts.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/SymbolImages.h>
#include <app/views/widgets/ViewThread.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QPainter>
#include <QPainterPath>

namespace ferrotune {

CoverView::CoverView(AppearanceProvider& appearance, QWidget* parent) : QWidget(parent), appearance_(&appearance)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleDescription(texts::player::coverPlaceholder());
    QObject::connect(&appearance, &AppearanceProvider::appearanceChanged, this, [this] { update(); });
}

void CoverView::setArtwork(const QImage& artwork)
{
    requireViewThread(this);
    artwork_ = artwork;
    update();
}

void CoverView::paintEvent(QPaintEvent*)
{
    // The QPointer turns null if the provider is destroyed first; painting then falls back to the
    // light look.
    const Appearance look = appearance_ ? appearance_->appearance() : Appearance::light;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.setClipPath(outline);
    // The colour goes down even under artwork, so transparent parts of an image show it.
    painter.fillRect(rect(), DesignTokens::Color::resolved(DesignTokens::Color::coverPlaceholder(), look));
    if (!artwork_.isNull()) {
        // Fill the square, cropping the longer side evenly.
        const QSizeF source = artwork_.size();
        // The larger ratio makes the image cover both sides. A 64x32 image in a 32x32 view has
        // ratios 0.5 and 1, so the crop is 32x32 starting at x 16.
        const double scale = std::max(width() / source.width(), height() / source.height());
        const QSizeF shown(width() / scale, height() / scale);
        const QRectF crop(QPointF((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2), shown);
        painter.drawImage(QRectF(rect()), artwork_, crop);
        return;
    }
    const QImage disc = symbolImage(QStringLiteral("opticaldisc"), 16, devicePixelRatioF());
    const QImage tinted = tintedSymbol(disc, DesignTokens::Color::resolved(DesignTokens::Color::textSecondary(), look));
    painter.drawImage(QRectF(placeholderFrame()), tinted);
}

} // namespace ferrotune
