/*
 * Checks on the live player view that the reels keep their text attributes and height through a
 * range lock and a change of layout. Everything runs in one pass without waiting, so pending
 * layout work is forced through before the reels are measured. A failed requirement ends the run
 * there.
 */
#include <app/selfcheck/WheelAppearanceChecks.h>

#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/shell/AppDelegate.h>
#include <app/views/window/PlayerWindowView.h>

#include <QLayout>

namespace ferrotune {
namespace {

// The view's layout done now rather than at the next event-loop pass.
void layOutNow(PlayerWindowView& view)
{
    if (QLayout* layout = view.layout()) {
        layout->activate();
    }
}

} // namespace

void runWheelProjectionChecks(AppDelegate& application)
{
    PlayerWindowView* view = application.windowView();
    require(view != nullptr, QStringLiteral("ordinary centered text keeps the same typography as adjacent rows"));
    layOutNow(*view);
    const std::array<WheelPicker*, 3> wheels = liveWheels(*view);

    for (const WheelPicker* wheel : wheels) {
        require(wheel->neutralAttributesAreUniformForTest(),
                QStringLiteral("ordinary centered text keeps the same typography as adjacent rows"));
    }

    WheelPicker& group = *view->groupWheel();
    // Only the group reel is locked, and it is unlocked again before the layout changes, so the
    // later readings see no lock.
    group.setRangeLocked(true);
    require(group.lockedTextMatchesRegularForTest() && group.showsColumnFocusForTest(),
            QStringLiteral("column focus remains independent from drawing perspective"));
    group.setRangeLocked(false);

    // isExpanded() is read anew for each call: an expanded view goes to compact and back to
    // expanded, a compact one the other way round.
    application.setLayout(!view->isExpanded());
    application.setLayout(!view->isExpanded());
    layOutNow(*view);
    // Uses the pointers taken before the switch, which relies on the view keeping the same reel
    // objects across both layouts.
    for (const WheelPicker* wheel : wheels) {
        require(wheel->height() == 54 && wheel->neutralAttributesAreUniformForTest(),
                QStringLiteral("compact/full restores wheel geometry without changing fonts"));
    }

    smokeLog(QStringLiteral("APPEARANCE shape-free wheel; symmetric drawing-only perspective; unchanged text; lock "
                            "independent; compact/full PASS"));
}

} // namespace ferrotune
