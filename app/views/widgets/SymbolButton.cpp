/*
 * Draws an icon button whose setters store state and schedule a repaint, so all drawing happens in
 * paintEvent. That paints from back to front: the disc, then the symbol or the text, then the
 * ring. Adaptive colours are kept as tokens and resolved while painting, so a change of appearance
 * needs nothing but another paint.
 */
#include <app/views/widgets/SymbolButton.h>

#include <app/views/widgets/SymbolImages.h>
#include <app/views/widgets/ViewThread.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace ferrotune {

SymbolButton::SymbolButton(AppearanceProvider& appearance, QWidget* parent)
    : QAbstractButton(parent), appearance_(&appearance), tint_(DesignTokens::Color::textPrimary())
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // With this as the context object, Qt drops the connection when the button is destroyed, so
    // the lambda cannot run on a dead button.
    QObject::connect(&appearance, &AppearanceProvider::appearanceChanged, this, [this] { update(); });
}

void SymbolButton::setSymbol(const QImage& symbol)
{
    requireViewThread(this);
    symbol_ = symbol;
    update();
}

void SymbolButton::setTint(const Tint& tint)
{
    requireViewThread(this);
    tint_ = tint;
    update();
}

QColor SymbolButton::tintColor() const
{
    if (const auto* fixed = std::get_if<QColor>(&tint_)) {
        return *fixed;
    }
    // appearance_ is a QPointer and turns null if the provider is destroyed first; light then
    // stands in.
    const Appearance look = appearance_ ? appearance_->appearance() : Appearance::light;
    return DesignTokens::Color::resolved(std::get<DesignTokens::AdaptiveColor>(tint_), look);
}

void SymbolButton::setDisc(std::optional<DesignTokens::AdaptiveColor> disc)
{
    disc_ = std::move(disc);
    update();
}

void SymbolButton::setRingHidden(bool hidden)
{
    requireViewThread(this);
    if (hidden != ringHidden_) {
        ringHidden_ = hidden;
        update();
    }
}

void SymbolButton::setRingStrokeEnd(double strokeEnd)
{
    requireViewThread(this);
    // std::clamp would pass NaN through, so NaN and the infinities become 0 first. A finite 1.7
    // becomes 1.
    const double clamped = std::isfinite(strokeEnd) ? std::clamp(strokeEnd, 0.0, 1.0) : 0.0;
    if (clamped != ringStrokeEnd_) {
        ringStrokeEnd_ = clamped;
        update();
    }
}

void SymbolButton::setRingColor(const DesignTokens::AdaptiveColor& color)
{
    ringColor_ = color;
    update();
}

void SymbolButton::setLabel(const QString& label)
{
    requireViewThread(this);
    setAccessibleName(label);
    // Escaping makes a label such as "<b>" show literally instead of as rich text. An empty label
    // must bypass the conversion, which would wrap it in paragraph tags and leave a tooltip that
    // isn't empty.
    setToolTip(label.isEmpty() ? QString() : Qt::convertFromPlainText(label));
}

QSize SymbolButton::sizeHint() const
{
    return QSize(24, 24);
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance look = appearance_ ? appearance_->appearance() : Appearance::light;
    const QRectF bounds = rect();
    if (disc_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(DesignTokens::Color::resolved(*disc_, look));
        painter.drawEllipse(bounds);
    }
    const QColor tint = tintColor();
    if (!symbol_.isNull()) {
        const QImage image = tintedSymbol(symbol_, tint);
        // Pixels to points: 40 pixels at ratio 2 are drawn 20 wide.
        const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
        const QRectF target(bounds.center() - QPointF(size.width() / 2, size.height() / 2), size);
        painter.drawImage(target, image);
    } else if (!text().isEmpty()) {
        painter.setFont(font());
        painter.setPen(tint);
        painter.drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    if (!ringHidden_ && ringColor_ && ringStrokeEnd_ > 0) {
        QPen pen(DesignTokens::Color::resolved(*ringColor_, look), 1.5);
        // The default square cap would carry the arc past its end.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // drawArc counts sixteenths of a degree, counter-clockwise from three o'clock: 0.25 gives
        // 1440, a quarter turn.
        painter.drawArc(bounds.adjusted(1, 1, -1, -1), 0, int(std::lround(ringStrokeEnd_ * 360 * 16)));
    }
}

} // namespace ferrotune
