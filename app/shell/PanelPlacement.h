#pragma once

// Where the panel goes: under the tray icon, kept inside the available area
// of the icon's screen (Qt coordinates, y down).
//   x   = min(V.right - w - 12, max(V.left + 12, anchor.midX - w / 2))
//   top = max(V.top + 8, min(V.bottom - 12 - h, anchor.bottom + 8))
// With no tray the panel sits at the top right of the available area.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace ferrotune {

struct PanelPlacement {
    // Margin to the left, right and bottom edges of the available area.
    static constexpr int screenMargin = 12;
    // Gap between the icon and the panel, and margin to the top edge.
    static constexpr int gap = 8;

    // Top-left corner of a panel of the given size under the anchor.
    static QPoint underAnchor(const QRect& anchor, const QRect& available, const QSize& panel);
    // Top-left corner at the top right of the available area.
    static QPoint topRight(const QRect& available, const QSize& panel);
};

} // namespace ferrotune
