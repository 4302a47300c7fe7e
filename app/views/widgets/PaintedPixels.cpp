/*
 * Paints a widget once into an image at its device pixel ratio and measures how far pixels stand
 * out from the top left one. The constructor does the painting and the methods just read the
 * image, so a later change of the widget needs a new object. ink() judges a single pixel, and the
 * sums, bounds and comparisons are built on it.
 */
#include <app/views/widgets/PaintedPixels.h>

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ferrotune {

PaintedPixels::PaintedPixels(QWidget& widget)
{
    const double ratio = widget.devicePixelRatioF();
    // The ratio is a divisor in logicalOf(), so it must not be 0.
    ratio_ = ratio > 0 ? ratio : 1;
    image_ = QImage((QSizeF(widget.size()) * ratio_).toSize(), QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(ratio_);
    image_.fill(Qt::transparent);
    // A widget without a size gives a null image. background_ then stays 0 and ink() returns 0
    // everywhere.
    if (!image_.isNull()) {
        widget.render(&image_, QPoint(), QRegion(), QWidget::DrawChildren);
        background_ = image_.pixel(0, 0);
    }
}

QRect PaintedPixels::pixelsIn(const QRectF& area) const
{
    // Pixel i has its centre at (i + 0.5) / ratio.
    const int left = int(std::ceil(area.left() * ratio_ - 0.5));
    const int top = int(std::ceil(area.top() * ratio_ - 0.5));
    // The far edge is exclusive, so areas that touch share no pixel: at ratio 2 an area from 1.5
    // to 3.5 takes pixels 3 to 6, and one starting at 3.5 begins at 7.
    const int right = int(std::ceil(area.right() * ratio_ - 0.5)) - 1;
    const int bottom = int(std::ceil(area.bottom() * ratio_ - 0.5)) - 1;
    return QRect(QPoint(left, top), QPoint(right, bottom)).intersected(image_.rect());
}

QRectF PaintedPixels::logicalOf(const QRect& pixels) const
{
    return QRectF(QPointF(pixels.left(), pixels.top()) / ratio_, QSizeF(pixels.size()) / ratio_);
}

double PaintedPixels::ink(int x, int y) const
{
    // matches() reads one pixel beyond its rectangle and at shifted places, so coordinates outside
    // the image are expected here.
    if (!image_.valid(x, y)) {
        return 0;
    }
    const QRgb pixel = reinterpret_cast<const QRgb*>(image_.constScanLine(y))[x];
    const int difference =
        std::max({std::abs(qAlpha(pixel) - qAlpha(background_)), std::abs(qRed(pixel) - qRed(background_)),
                  std::abs(qGreen(pixel) - qGreen(background_)), std::abs(qBlue(pixel) - qBlue(background_))});
    const double share = difference / 255.0;
    // A channel difference of 25 gives 0.098 and counts as blank; 26 gives 0.102 and is returned
    // as it is.
    return share > faint ? share : 0;
}

double PaintedPixels::inkIn(const QRectF& area) const
{
    const QRect pixels = pixelsIn(area);
    double sum = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            sum += ink(x, y);
        }
    }
    return sum;
}

QRect PaintedPixels::inkBounds(const QRectF& area) const
{
    const QRect pixels = pixelsIn(area);
    QRect bounds;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            if (ink(x, y) > 0) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

bool PaintedPixels::matches(const PaintedPixels& other, const QRect& pixels, QPoint offset) const
{
    // An empty rectangle has no rows to compare and would otherwise count as a match.
    if (!pixels.isValid()) {
        return false;
    }
    const auto rowInk = [](const PaintedPixels& painted, int left, int right, int y) {
        double sum = 0;
        for (int x = left; x <= right; ++x) {
            sum += painted.ink(x, y);
        }
        return sum;
    };
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        const double theirs = rowInk(other, pixels.left() - 1, pixels.right() + 1, y);
        const double ours =
            rowInk(*this, pixels.left() - 1 + offset.x(), pixels.right() + 1 + offset.x(), y + offset.y());
        // Rows holding 20 and 22 differ by 2 and pass, as 0.5 + 2.2 allows 2.7; 20 against 24
        // differ by 4 and fail at 2.9.
        if (std::abs(theirs - ours) > 0.5 + 0.1 * std::max(theirs, ours)) {
            return false;
        }
    }
    return true;
}

} // namespace ferrotune
