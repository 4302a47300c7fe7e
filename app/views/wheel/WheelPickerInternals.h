#pragma once

// Shared by the WheelPicker sources only.

#include <app/views/wheel/Logging.h>
#include <app/views/wheel/WheelPicker.h>

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>

namespace ferrotune {

// A title styled for drawing: font, colour, the text elided to the width it
// was last laid out for, and that text drawn once at full scale, which each
// paint then scales and fades without laying the text out again.
struct WheelPicker::StyledTitle {
    QString text;
    QFont font;
    QColor color;
    // Line height, rounded up.
    double height = 0;
    double elidedFor = -1;
    QString elided;

    QImage image;
    QString imageText;
    QColor imageColor;
    double imageWidth = -1;
    double imageRatio = 0;
};

// Installs the accessibility factory of the reels (once per process).
void installWheelAccessibility();

} // namespace ferrotune
