#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <algorithm>

namespace ferrotune::testing {

// Pixels of a widget as drawn that are clearly red: the error colour, alone
// or blended into the background at a glyph's edge.
inline int redPixels(QWidget& widget)
{
    const QImage image = widget.grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            count += pixel.red() - std::max(pixel.green(), pixel.blue()) > 60 ? 1 : 0;
        }
    }
    return count;
}

} // namespace ferrotune::testing
