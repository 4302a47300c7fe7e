#include <app/listening/PlayerLayout.h>

#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>

#include <QLayout>
#include <QWidget>

namespace ferrotune {

void PlayerLayout::setLayout(bool expanded)
{
    PlayerWindowView& view = s_.view;
    if (view.isExpanded() == expanded) {
        return;
    }
    // A long press begun before the change must not fire afterwards.
    for (WheelPicker* wheel : {view.groupWheel(), view.collectionWheel(), view.songWheel()}) {
        wheel->cancelPresses();
    }
    view.setExpanded(expanded);
    QWidget* panel = s_.panel ? s_.panel() : nullptr;
    const bool playerPage = !s_.showsPlayerPage || s_.showsPlayerPage();
    if (panel && playerPage) {
        const int height = expanded ? PlayerWindowView::fullHeight : PlayerWindowView::compactHeight;
        const QRect frame = panel->geometry();
        if (frame.height() != height) {
            // The same x, y and width: the top edge stays in place.
            panel->setGeometry(frame.x(), frame.y(), frame.width(), height);
            if (panel->isVisible()) {
                panel->update();
            }
        }
    }
    if (QLayout* layout = view.layout()) {
        layout->activate();
    }
}

void PlayerLayout::toggleLayout()
{
    setLayout(!s_.view.isExpanded());
}

} // namespace ferrotune
