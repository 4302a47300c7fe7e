/*
 * Paints a logo of a ring, an arc and an optional dot, and produces it as images, a tray icon and
 * SVG text. The painted forms go through draw(), which maps the design box onto a target
 * rectangle; svg() writes the same constants out as text, so a change of shape must be made in
 * both drawOutline() and svg(). statusAccentFrame() places the dot without a painter transform,
 * for the tray images and for the overlay widget. The two widgets at the end paint the dot alone
 * and the whole logo on a tile.
 */
#include <app/views/widgets/ProductLogo.h>

#include <app/views/widgets/DesignTokens.h>

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QRegularExpression>

#include <array>
#include <cmath>
#include <numbers>

namespace ferrotune {

namespace ProductLogo {

namespace {

// Both widths are in design units and grow with the painter's scale: in a box of 36 the ring's
// stroke is 3 wide.
constexpr double ringWidth = 1.5;
constexpr double arcWidth = 1;
constexpr std::array<int, 5> traySizes{16, 22, 24, 32, 48};

QRectF arcBox()
{
    return QRectF(centre.x() - arcRadius, centre.y() - arcRadius, 2 * arcRadius, 2 * arcRadius);
}

// Gives svg() the arc's end points, which the painter finds by itself. At 115 degrees the result
// is about (5.76, 5.62).
QPointF arcPoint(double degrees)
{
    const double radians = degrees * std::numbers::pi / 180;
    // Counter-clockwise on screen: y grows downwards.
    return QPointF(centre.x() + arcRadius * std::cos(radians), centre.y() - arcRadius * std::sin(radians));
}

// Cuts trailing zeros and a bare point: 7.4500 becomes 7.45 and 4.0000 becomes 4.
// QString::number() writes a decimal point in any locale, as SVG needs.
QString number(double value)
{
    return QString::number(value, 'f', 4).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

} // namespace

const QColor& accent()
{
    return DesignTokens::Color::brand();
}

void drawOutline(QPainter& painter, const QColor& ink)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this the caller's brush would fill the ring.
    painter.setBrush(Qt::NoBrush);
    QPen ring(ink, ringWidth);
    painter.setPen(ring);
    painter.drawEllipse(ringRect);
    QPen arc(ink, arcWidth);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    QPainterPath path;
    // Moves to the arc's start first; arcTo() alone would add a line from the path's origin to the
    // arc.
    path.arcMoveTo(arcBox(), arcStartDegrees);
    path.arcTo(arcBox(), arcStartDegrees, arcSweepDegrees);
    painter.drawPath(path);
    painter.restore();
}

void draw(QPainter& painter, const QRectF& box, const QColor& ink, bool includesAccent)
{
    painter.save();
    // Translate before scale, so the offset itself is not scaled. For a box at (6, 6) of side 36,
    // design point (1, 1) lands on (8, 8).
    painter.translate(box.topLeft());
    painter.scale(box.width() / designSize, box.height() / designSize);
    drawOutline(painter, ink);
    if (includesAccent) {
        // Needed again, because the restore() in drawOutline() has undone the hint set there.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent());
        painter.drawEllipse(accentRect);
    }
    painter.restore();
}

QImage image(const QColor& ink, bool includesAccent, double size, double devicePixelRatio)
{
    const double ratio = devicePixelRatio > 0 && std::isfinite(devicePixelRatio) ? devicePixelRatio : 1;
    const double side = size > 0 && std::isfinite(size) ? size : designSize;
    // Rounded up so the last partial pixel has room: 18 at ratio 1.25 is 22.5, which gives 23
    // pixels.
    const int pixels = std::max(1, static_cast<int>(std::ceil(side * ratio)));
    QImage result(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter works in logical units, so the box below uses side and not
    // pixels.
    result.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels until it is filled.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    draw(painter, QRectF(0, 0, side, side), ink, includesAccent);
    return result;
}

QImage trayImage(int pixels, const QColor& ink)
{
    // A size of 0 or less would give a null image that cannot be painted on.
    const int side = std::max(pixels, 1);
    QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    const QRectF box(0, 0, side, side);
    draw(painter, box, ink, false);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent());
    painter.drawEllipse(statusAccentFrame(box, box));
    return result;
}

QIcon trayIcon(const QColor& ink)
{
    QIcon icon;
    // Each size is drawn afresh from the shapes, not scaled from one bitmap.
    for (const int size : traySizes) {
        icon.addPixmap(QPixmap::fromImage(trayImage(size, ink)));
    }
    return icon;
}

QByteArray svg(const QColor& ink, bool includesAccent)
{
    const QString inkName = ink.name(QColor::HexRgb);
    // The HexRgb name leaves out alpha, so opacity is written as its own attribute: an alpha of
    // 128 gives 0.502.
    const QString inkOpacity = number(ink.alphaF());
    const QPointF start = arcPoint(arcStartDegrees);
    // Ends at 115 + 60 = 175 degrees. The path's large-arc flag of 0 fits only a sweep below 180
    // degrees.
    const QPointF end = arcPoint(arcStartDegrees + arcSweepDegrees);
    QString text;
    text += QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    // The 18s are literals here and must be changed together with designSize.
    text += QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"18\" height=\"18\" viewBox=\"0 0 18 18\">\n");
    text += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"none\" stroke=\"%4\" stroke-opacity=\"%5\" "
                           "stroke-width=\"%6\"/>\n")
                .arg(number(centre.x()), number(centre.y()), number(ringRect.width() / 2), inkName, inkOpacity,
                     number(ringWidth));
    // Sweep flag 0: counter-clockwise on screen.
    text += QStringLiteral("  <path d=\"M %1 %2 A %3 %3 0 0 0 %4 %5\" fill=\"none\" stroke=\"%6\" "
                           "stroke-opacity=\"%7\" stroke-width=\"%8\" stroke-linecap=\"round\"/>\n")
                .arg(number(start.x()), number(start.y()), number(arcRadius), number(end.x()), number(end.y()),
                     inkName, inkOpacity, number(arcWidth));
    if (includesAccent) {
        text += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\"/>\n")
                    .arg(number(accentRect.center().x()), number(accentRect.center().y()),
                         number(accentRect.width() / 2), accent().name(QColor::HexRgb));
    }
    text += QStringLiteral("</svg>\n");
    return text.toUtf8();
}

} // namespace ProductLogo

QRectF statusAccentFrame(const std::optional<QRectF>& imageBox, const QRectF& bounds)
{
    QRectF box;
    if (imageBox && !imageBox->isEmpty()) {
        box = *imageBox;
    } else {
        box = QRectF(0, 0, ProductLogo::designSize, ProductLogo::designSize);
        box.moveCenter(bounds.center());
    }
    const double unitX = box.width() / ProductLogo::designSize;
    const double unitY = box.height() / ProductLogo::designSize;
    const QRectF& dot = ProductLogo::accentRect;
    return QRectF(box.x() + dot.x() * unitX, box.y() + dot.y() * unitY, dot.width() * unitX, dot.height() * unitY);
}

StatusLogoAccentView::StatusLogoAccentView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // These keep the widget from filling its own area, which would hide the logo beneath.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void StatusLogoAccentView::setImageBox(std::optional<QRectF> box)
{
    imageBox_ = box;
    update();
}

// Worked out on each call, so without an image box the dot stays centred on the view's current
// size.
QRectF StatusLogoAccentView::accentFrame() const
{
    return statusAccentFrame(imageBox_, QRectF(rect()));
}

void StatusLogoAccentView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ProductLogo::accent());
    painter.drawEllipse(accentFrame());
}

WelcomeArtworkView::WelcomeArtworkView(AppearanceProvider& appearance, QWidget* parent)
    : QWidget(parent), appearance_(&appearance)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Colours are looked up at paint time, so a repaint is enough to follow a change.
    connect(&appearance, &AppearanceProvider::appearanceChanged, this, [this] { update(); });
}

void WelcomeArtworkView::paintEvent(QPaintEvent*)
{
    // The QPointer turns null if the provider is destroyed before this widget; the light look then
    // stands in.
    const Appearance look = appearance_ ? appearance_->appearance() : Appearance::light;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(DesignTokens::Color::resolved(DesignTokens::Color::coverPlaceholder(), look));
    painter.drawRoundedRect(QRectF(rect()), 5, 5);
    const QRectF inner = QRectF(rect()).adjusted(6, 6, -6, -6);
    // The margins take 12 from each side length, so a tile 12 wide or less shows no logo.
    if (inner.isValid()) {
        ProductLogo::draw(painter, inner,
                          DesignTokens::Color::resolved(DesignTokens::Color::textSecondary(), look), true);
    }
}

} // namespace ferrotune
