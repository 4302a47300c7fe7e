#pragma once

#include <QColor>
#include <QImage>
#include <QString>

namespace ferrotune {

// The small pictograms of the views, drawn in code: "heart", "list.bullet",
// "play.fill", "pause.fill", "pin", "pin.fill", "opticaldisc",
// "chevron.left" and "xmark". An image is square, about 1.25 times the point
// size a side, drawn for the given device pixel ratio in opaque black on
// transparent, so it can be tinted. A name without a drawing gives a null
// image.
QImage symbolImage(const QString& name, double pointSize, qreal devicePixelRatio = 1);

// The image with every pixel's colour replaced by color, keeping its alpha.
QImage tintedSymbol(const QImage& symbol, const QColor& color);

} // namespace ferrotune
