/*
 * Paints the panel's rounded surface, hosts its material view, and lets small widgets paint an
 * opaque colour beneath themselves. A backdrop stores its colour, and from that and the effects
 * above its widget derives Qt's opaque-paint attribute. The attribute is not updated by itself
 * when an effect changes, so refreshWithin must follow such a change. The surface view funnels
 * both resize and show into one layout step that reports new sizes.
 */
#include <app/views/widgets/DesignSurface.h>

#include <app/views/widgets/DesignTokens.h>

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

namespace ferrotune {

// Being the widget's child lets refreshWithin find the backdrop and ties its lifetime to the
// widget.
OpaqueBackdrop::OpaqueBackdrop(QWidget& widget) : QObject(&widget), widget_(widget)
{
}

void OpaqueBackdrop::set(std::optional<QColor> color)
{
    // Done before the comparison, so going from no colour to a translucent one is no change and
    // causes no repaint.
    if (color && color->alpha() != 255) {
        color.reset();
    }
    if (color == color_) {
        return;
    }
    color_ = color;
    apply();
    widget_.update();
}

bool OpaqueBackdrop::isOpaque() const
{
    if (!color_) {
        return false;
    }
    for (const QWidget* widget = &widget_; widget; widget = widget->parentWidget()) {
        // Tested before the window check, so an effect on the window itself counts too.
        if (widget->graphicsEffect()) {
            return false;
        }
        if (widget->isWindow()) {
            break;
        }
    }
    return true;
}

void OpaqueBackdrop::apply()
{
    widget_.setAttribute(Qt::WA_OpaquePaintEvent, isOpaque());
}

void OpaqueBackdrop::refreshWithin(QWidget& root)
{
    for (OpaqueBackdrop* backdrop : root.findChildren<OpaqueBackdrop*>()) {
        backdrop->apply();
    }
}

void OpaqueBackdrop::paint(QPainter& painter, const QPaintEvent& event) const
{
    // Under an effect too: the colour is the one beneath, so the field looks
    // the same at any opacity.
    if (color_) {
        painter.fillRect(event.rect(), *color_);
    }
}

TokenSurfaceView::TokenSurfaceView(AppearanceProvider& appearance, QWidget* parent)
    : QWidget(parent), appearance_(&appearance)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    connect(&appearance, &AppearanceProvider::appearanceChanged, this, [this] { applyAppearance(); });
    applyAppearance();
}

void TokenSurfaceView::applyAppearance()
{
    // The provider is held by a guarded pointer; once it is gone the light look is used.
    const Appearance look = appearance_ ? appearance_->appearance() : Appearance::light;
    fill_ = DesignTokens::Color::resolved(DesignTokens::Color::surface(), look);
    update();
}

void TokenSurfaceView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawRoundedRect(QRectF(rect()), surfaceCornerRadius, surfaceCornerRadius);
}

PlayerSurfaceView::PlayerSurfaceView(QWidget* material, QWidget* parent) : QWidget(parent), material_(material)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    if (material_) {
        // The geometry is copied before the material is adopted, because afterwards its position
        // is relative to this view.
        setGeometry(material_->geometry());
        material_->setParent(this);
        material_->setGeometry(rect());
        // Qt hides a widget when its parent changes, so it has to be shown again.
        material_->show();
    }
}

QPainterPath PlayerSurfaceView::outline() const
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), surfaceCornerRadius, surfaceCornerRadius);
    return path;
}

void PlayerSurfaceView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutSurface();
}

void PlayerSurfaceView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    layoutSurface();
}

void PlayerSurfaceView::layoutSurface()
{
    if (material_ && material_->geometry() != rect()) {
        material_->setGeometry(rect());
    }
    if (!shadowSize_ || *shadowSize_ != size()) {
        // Stored before the callback, so a layout triggered from inside it at the same size does
        // not call it again. A resize followed by a show at that size also reports once.
        shadowSize_ = size();
        if (onShadowInvalidated) {
            onShadowInvalidated();
        }
    }
}

} // namespace ferrotune
