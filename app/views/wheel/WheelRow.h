#pragma once

// One of the nine pooled row records of a reel. A record is rebound to a new
// row only while rendering (pool slot = logical row modulo 9), so a row keeps
// its record while the reel turns; it carries the row's place for clicks and
// accessibility and the state of a press on it.

#include <runtime/support/Clock.h>

#include <core/wheel/WheelPhysics.h>

#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace ferrotune {

struct WheelRow {
    // Display index shown; -1 for none, which forces a relabel.
    std::int64_t representedIndex = -1;
    bool representedCentered = false;
    QString representedTitle;
    // Rows from the centre (negative above).
    double representedDistance = 0;
    bool hidden = true;
    // The row's rectangle in the picker (scaled with the row).
    QRectF frame;

    // The title read out; the row's name and value are made from the
    // picker's state when they are asked for (see rowAccessibilityLabel).
    QString accessibilityTitle;
    // Tooltip text; the picker never sets one.
    QString toolTip;

    // A press on the row: its validity check (bound at mouse down), its
    // long-press timer and where it began.
    WheelPress press;
    std::function<bool()> validity;
    std::optional<Scheduler::TimerId> timer;
    QPointF origin;
};

} // namespace ferrotune
