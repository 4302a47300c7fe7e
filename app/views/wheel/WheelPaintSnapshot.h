#pragma once

// What one paint of a reel draws: the frame and, for each of its rows, the
// styled title with its rectangle, scale and opacity.

#include <core/wheel/WheelPhysics.h>

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <vector>

namespace ferrotune {

struct WheelPaintSnapshot {
    struct Glyph {
        QString text;
        // The text as drawn: elided at the end to fit the rectangle.
        QString drawn;
        QFont font;
        QColor color;
        // Layout rectangle of the text, unscaled.
        QRectF rect;
        double scaleX = 1;
        double scaleY = 1;
        double opacity = 1;
        bool locked = false;
        bool favorite = false;
        bool excluded = false;
    };

    // The lock emphasis is on.
    bool isColumnFocused = false;
    bool increasedContrast = false;
    WheelFrame model;
    QRectF bounds;
    std::vector<Glyph> glyphs;
};

} // namespace ferrotune
