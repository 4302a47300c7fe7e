/*
 * Paints a hairline that is strongest in the middle and fades towards both ends; its colour is
 * resolved on each paint, so an appearance change needs just a repaint.
 */
#include <app/views/window/PlayerSectionDividerView.h>

#include <app/views/widgets/DesignTokens.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QLinearGradient>
#include <QPainter>

namespace ferrotune {

PlayerSectionDividerView::PlayerSectionDividerView(AppearanceProvider& appearance, QWidget* parent)
    : QWidget(parent), appearance_(&appearance)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(&appearance, &AppearanceProvider::appearanceChanged, this, [this] { update(); });
}

void PlayerSectionDividerView::paintEvent(QPaintEvent*)
{
    const Appearance look = appearance_ ? appearance_->appearance() : Appearance::light;
    const QColor ink = DesignTokens::Color::resolved(DesignTokens::Color::textSecondary(), look);
    // Both ends keep the ink's colour and drop its alpha alone, so along the line only the opacity
    // varies: 0, then 0.3, then 0.
    QColor clear = ink;
    clear.setAlphaF(0);
    QColor middle = ink;
    middle.setAlphaF(0.3);
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, clear);
    gradient.setColorAt(0.5, middle);
    gradient.setColorAt(1, clear);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    // In a view 1 unit high the trim leaves a band of 0.6, which the radius of 0.3 rounds off
    // completely.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0, 0.2, 0, -0.2), 0.3, 0.3);
}

} // namespace ferrotune
