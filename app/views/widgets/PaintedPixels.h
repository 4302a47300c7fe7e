#pragma once

// What a widget really draws, read back as pixels: the widget's own paint
// event is run into an image (the screen is not touched), and a pixel counts
// as ink where it differs from what the widget stands on. The probes of the
// self-check modes and the tests look here rather than at the state a paint
// is drawn from, so a paint that goes its own way shows.

#include <QImage>
#include <QRect>
#include <QRectF>

class QWidget;

namespace ferrotune {

class PaintedPixels {
public:
    // A difference from the background up to this (of 1) is no ink: the
    // faint wash of a focus mark, the last fringe of a soft edge.
    static constexpr double faint = 0.1;

    // Paints widget now, with its children but without the window's
    // background behind it, at the widget's device pixel ratio.
    explicit PaintedPixels(QWidget& widget);

    const QImage& image() const { return image_; }
    double ratio() const { return ratio_; }
    // The device pixels whose centres lie in area (logical coordinates), and
    // the logical area of device pixels.
    QRect pixelsIn(const QRectF& area) const;
    QRectF logicalOf(const QRect& pixels) const;
    // How much a device pixel differs from the background, from 0 to 1: the
    // largest difference of its premultiplied channels from the top left
    // pixel's, which the widgets read here leave blank. 0 up to faint, and
    // outside the image.
    double ink(int x, int y) const;
    // The sum of ink of the pixels in area (logical coordinates).
    double inkIn(const QRectF& area) const;
    // The smallest rectangle of device pixels that holds every inked pixel
    // of area (logical coordinates); empty when there is none.
    QRect inkBounds(const QRectF& area) const;
    QRect inkBounds() const { return inkBounds(logicalOf(image_.rect())); }
    // Whether the ink of other's device pixels shows here too, moved by
    // offset, give or take a fraction of a pixel sideways (as text drawn at
    // another fractional position): each row of them holds the same ink here,
    // within a tenth and half a pixel, counting a pixel more on either side.
    bool matches(const PaintedPixels& other, const QRect& pixels, QPoint offset) const;

private:
    QImage image_;
    double ratio_ = 1;
    QRgb background_ = 0;
};

} // namespace ferrotune
