/*
 * Draws named symbols from vector paths and recolours them. symbolImage looks the name up in a
 * table of drawing functions, makes a transparent square image and runs the function through a
 * painter scaled so that the unit box fills the image. tintedSymbol then uses the finished image
 * as a stencil for a colour, so one black image serves for every tint.
 */
#include <app/views/widgets/SymbolImages.h>

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <functional>
#include <map>

namespace ferrotune {

namespace {

// Each drawing works in a box of 0...1 on both axes, y down.
using Drawing = std::function<void(QPainter&, double lineWidth)>;

// The width is a fraction of the unit box and grows with the painter's scale: 0.11 in a box 20
// points wide gives a stroke of 2.2 points. The pen is passed along with the path, so the
// painter's own pen stays as it was.
void strokePath(QPainter& painter, const QPainterPath& path, double lineWidth)
{
    QPen pen(Qt::black, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.strokePath(path, pen);
}

// Runs from the bottom tip up the left side to the notch at (0.5, 0.26) and back down the right.
// The right half mirrors the left with x becoming 1 - x, for example 0.36 and 0.64, so a change to
// one side needs its twin on the other.
QPainterPath heartPath()
{
    QPainterPath path;
    path.moveTo(0.5, 0.9);
    path.cubicTo(0.1, 0.62, 0.04, 0.42, 0.07, 0.3);
    path.cubicTo(0.11, 0.12, 0.36, 0.05, 0.5, 0.26);
    path.cubicTo(0.64, 0.05, 0.89, 0.12, 0.93, 0.3);
    path.cubicTo(0.96, 0.42, 0.9, 0.62, 0.5, 0.9);
    path.closeSubpath();
    return path;
}

// Symmetrical about x = 0.5. The bottom edge lies at y = 0.6, where the needle in drawPin starts,
// so the two must move together.
QPainterPath pinPath()
{
    QPainterPath path;
    path.moveTo(0.34, 0.08);
    path.lineTo(0.66, 0.08);
    path.lineTo(0.6, 0.18);
    path.lineTo(0.62, 0.42);
    path.lineTo(0.78, 0.6);
    path.lineTo(0.22, 0.6);
    path.lineTo(0.38, 0.42);
    path.lineTo(0.4, 0.18);
    path.closeSubpath();
    return path;
}

// The pushpin: head and body outlined (or filled), then the needle.
void drawPin(QPainter& painter, double lineWidth, bool filled)
{
    if (filled) {
        painter.fillPath(pinPath(), Qt::black);
    }
    // Stroked for the filled pin too: half of the line lies outside the path, so both variants
    // come out the same size.
    strokePath(painter, pinPath(), lineWidth);
    QPainterPath needle;
    needle.moveTo(0.5, 0.6);
    needle.lineTo(0.5, 0.95);
    strokePath(painter, needle, lineWidth);
}

const std::map<QString, Drawing>& drawings()
{
    // Built on the first call and kept until the program ends, so the iterators that symbolImage
    // takes from separate calls belong to the same map and can be compared.
    static const std::map<QString, Drawing> table{
        {QStringLiteral("heart"), [](QPainter& p, double w) { strokePath(p, heartPath(), w); }},
        {QStringLiteral("heart.fill"), [](QPainter& p, double) { p.fillPath(heartPath(), Qt::black); }},
        {QStringLiteral("list.bullet"),
         [](QPainter& p, double w) {
             for (int row = 0; row < 3; ++row) {
                 // The rows lie at 0.22, 0.5 and 0.78, evenly spaced about the middle of the box.
                 const double y = 0.22 + row * 0.28;
                 p.setPen(Qt::NoPen);
                 p.setBrush(Qt::black);
                 p.drawEllipse(QPointF(0.14, y), 0.07, 0.07);
                 QPainterPath line;
                 line.moveTo(0.34, y);
                 line.lineTo(0.92, y);
                 strokePath(p, line, w);
             }
         }},
        {QStringLiteral("play.fill"),
         [](QPainter& p, double) {
             QPainterPath path;
             path.moveTo(0.24, 0.1);
             path.lineTo(0.88, 0.5);
             path.lineTo(0.24, 0.9);
             path.closeSubpath();
             p.fillPath(path, Qt::black);
         }},
        {QStringLiteral("pause.fill"),
         [](QPainter& p, double) {
             QPainterPath path;
             path.addRoundedRect(QRectF(0.2, 0.1, 0.2, 0.8), 0.05, 0.05);
             path.addRoundedRect(QRectF(0.6, 0.1, 0.2, 0.8), 0.05, 0.05);
             p.fillPath(path, Qt::black);
         }},
        {QStringLiteral("pin"), [](QPainter& p, double w) { drawPin(p, w, false); }},
        {QStringLiteral("pin.fill"), [](QPainter& p, double w) { drawPin(p, w, true); }},
        {QStringLiteral("opticaldisc"),
         [](QPainter& p, double w) {
             QPainterPath outer;
             outer.addEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
             strokePath(p, outer, w);
             QPainterPath inner;
             inner.addEllipse(QPointF(0.5, 0.5), 0.1, 0.1);
             strokePath(p, inner, w);
             QPainterPath gleam;
             // arcTo draws a line from the current point to the start of its arc, so the path must
             // first move there. The arc runs counter-clockwise from 100 to 160 degrees, at the
             // upper left, with radius 0.28 between the two circles.
             gleam.arcMoveTo(QRectF(0.22, 0.22, 0.56, 0.56), 100);
             gleam.arcTo(QRectF(0.22, 0.22, 0.56, 0.56), 100, 60);
             strokePath(p, gleam, w * 0.8);
         }},
        {QStringLiteral("chevron.left"),
         [](QPainter& p, double w) {
             QPainterPath path;
             path.moveTo(0.64, 0.14);
             path.lineTo(0.3, 0.5);
             path.lineTo(0.64, 0.86);
             strokePath(p, path, w * 1.2);
         }},
        {QStringLiteral("xmark"),
         [](QPainter& p, double w) {
             QPainterPath path;
             path.moveTo(0.2, 0.2);
             path.lineTo(0.8, 0.8);
             // A second moveTo begins a new subpath, so no line joins the two diagonals.
             path.moveTo(0.8, 0.2);
             path.lineTo(0.2, 0.8);
             strokePath(p, path, w * 1.2);
         }},
    };
    return table;
}

} // namespace

QImage symbolImage(const QString& name, double pointSize, qreal devicePixelRatio)
{
    const auto found = drawings().find(name);
    if (found == drawings().end() || !std::isfinite(pointSize) || pointSize <= 0 || devicePixelRatio <= 0) {
        return {};
    }
    // The side is rounded to whole points before the pixels are worked out: size 13 gives 16.25,
    // so 16 points, and 24 pixels at ratio 1.5. The lower limit of 1 keeps tiny sizes from giving
    // an empty image.
    const int side = std::max(1, int(std::lround(pointSize * 1.25)));
    const int pixels = std::max(1, int(std::lround(side * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so it must be cleared before drawing.
    image.fill(Qt::transparent);
    // Must be set before the painter opens: the painter then counts in points, and scaling by
    // side, not pixels, fits the unit box to the image.
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side, side);
    // Medium weight: a stroke of about a tenth of the point size.
    found->second(painter, 0.11);
    painter.end();
    return image;
}

QImage tintedSymbol(const QImage& symbol, const QColor& color)
{
    if (symbol.isNull()) {
        return {};
    }
    // Shares its pixels with symbol until the painter opens and detaches the copy, so the caller's
    // image is unchanged.
    QImage tinted = symbol;
    QPainter painter(&tinted);
    // SourceIn keeps the fill in proportion to the alpha already there: clear pixels stay clear
    // and soft edges stay soft. The colour's own alpha multiplies in, so half-transparent ink on
    // an opaque pixel gives half alpha.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in points here as well, so the pixel size is divided by the ratio to cover
    // the image exactly.
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(tinted.size()) / tinted.devicePixelRatio()), color);
    painter.end();
    return tinted;
}

} // namespace ferrotune
