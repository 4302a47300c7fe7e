#pragma once

// Shared by the WheelPicker sources only.

#include <app/views/wheel/Logging.h>
#include <app/views/wheel/WheelPicker.h>

#include <QColor>
#include <QFont>
#include <QString>

namespace ferrotune {

// A title styled for drawing: font, colour, and the text elided to the width
// it was last laid out for.
struct WheelPicker::StyledTitle {
    QString text;
    QFont font;
    QColor color;
    // Line height, rounded up.
    double height = 0;
    double elidedFor = -1;
    QString elided;
};

// Installs the accessibility factory of the reels (once per process).
void installWheelAccessibility();

} // namespace ferrotune
