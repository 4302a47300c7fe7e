/*
 * Works out the panel's top-left corner from plain rectangles, touching no window. Both entry
 * points end in underAnchor, so the margins are applied in one place.
 */
#include <app/shell/PanelPlacement.h>

#include <algorithm>
#include <cmath>

namespace ferrotune {

QPoint PanelPlacement::underAnchor(const QRect& anchor, const QRect& available, const QSize& panel)
{
    // Edges as coordinates (QRect::right() and bottom() are one short).
    const int left = available.x();
    const int right = available.x() + available.width();
    const int top = available.y();
    const int bottom = available.y() + available.height();
    const int w = panel.width();
    const int h = panel.height();

    const double midX = anchor.x() + anchor.width() / 2.0;
    const int centred = static_cast<int>(std::lround(midX - w / 2.0));
    // The right edge wins over the left one when the panel is too wide for both margins; below,
    // the top edge wins in the same way.
    const int x = std::min(right - w - screenMargin, std::max(left + screenMargin, centred));
    const int anchorBottom = anchor.y() + anchor.height();
    const int y = std::max(top + gap, std::min(bottom - screenMargin - h, anchorBottom + gap));
    return {x, y};
}

QPoint PanelPlacement::topRight(const QRect& available, const QSize& panel)
{
    // An empty anchor one gap above the area gives y = top + 8 and pushes x to right - w - 12.
    const QRect corner(available.x() + available.width(), available.y() - gap, 0, 0);
    return underAnchor(corner, available, panel);
}

} // namespace ferrotune
