/*
 * Checks that a left press on the cover or a title reaches the panel's drag handler as the very
 * event object that was sent, once. The entry point first looks at the live panel's flags and
 * type, then builds a private recording panel with its own view. Presses are sent to that view
 * synchronously, and the panel's list of recorded pointers is compared before and after each. A
 * failed requirement ends the run by exception, so the PASS line comes last.
 */
#include <app/selfcheck/WindowDragChecks.h>

#include <app/selfcheck/SmokeLog.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/widgets/CenteredTitleLabel.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/window/CoverView.h>
#include <app/views/window/PlayerWindowView.h>
#include <app/views/window/WindowDragHost.h>
#include <runtime/support/Clock.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <memory>
#include <vector>

namespace ferrotune {
namespace {

// A borderless panel that records the presses handed to its window drag
// instead of dragging.
class RecordingDragPanel final : public QWidget, public WindowDragHost {
public:
    RecordingDragPanel() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {}

    // Keeps the address alone, so an entry may be compared with a live event but not dereferenced
    // once its sender has dropped the event.
    void performDrag(const QMouseEvent& press) override { receivedPresses.push_back(&press); }

    std::vector<const QMouseEvent*> receivedPresses;
};

// A left press at a point of the view, sent to the view as the system would
// deliver it; the event object stays alive for the caller's comparison.
std::unique_ptr<QMouseEvent> press(PlayerWindowView& view, QPointF point)
{
    auto event = std::make_unique<QMouseEvent>(QEvent::MouseButtonPress, point, view.mapTo(view.window(), point),
                                               view.mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                                               Qt::NoModifier);
    // The event time is in milliseconds while the clock gives seconds: an uptime of 12.5 becomes
    // 12500.
    event->setTimestamp(static_cast<quint64>(Clock::system().uptime() * 1000));
    // sendEvent delivers before it returns, so the panel's list is already up to date when the
    // caller gets the event.
    QCoreApplication::sendEvent(&view, event.get());
    return event;
}

QPoint centre(const QWidget* part)
{
    // geometry() is in the parent's coordinates, so the result is a point of the view for parts
    // that are its direct children.
    return part->geometry().center();
}

void checkRecordingPanel(RecordingDragPanel& panel, PlayerWindowView& view)
{
    const QRect frame = panel.geometry();

    for (const QWidget* part : {static_cast<const QWidget*>(view.cover()), static_cast<const QWidget*>(view.songTitle()),
                                static_cast<const QWidget*>(view.collectionTitle())}) {
        const QPoint point = centre(part);
        require(view.hitTest(point) == &view, QStringLiteral("passive header forwards press to native drag"));
        // The list is never cleared, so each round compares against the count it started with.
        const std::size_t before = panel.receivedPresses.size();
        const std::unique_ptr<QMouseEvent> sent = press(view, point);
        require(panel.receivedPresses.size() == before + 1 && panel.receivedPresses.back() == sent.get(),
                QStringLiteral("native drag receives original mouse-down once, not synthesized deltas"));
    }

    // The controls are hit-tested without a press: it is enough that the view itself is not the
    // answer.
    for (const QWidget* control :
         {static_cast<const QWidget*>(view.favoriteButton()), static_cast<const QWidget*>(view.scopeButton()),
          static_cast<const QWidget*>(view.playButton()), static_cast<const QWidget*>(view.progressView())}) {
        require(view.hitTest(centre(control)) != &view,
                QStringLiteral("buttons and progress retain their own pointer handling"));
    }

    const std::size_t before = panel.receivedPresses.size();
    press(view, QPointF(4, 66));
    require(panel.receivedPresses.size() == before && panel.geometry() == frame,
            QStringLiteral("lower background cannot start dragging and application does not change frame"));
}

} // namespace

void runNativeWindowDragChecks(const PlayerPanel* livePanel)
{
    // One explicit drag path: no frame of the window manager to drag by, and
    // the panel moves through the press its view hands it.
    require(livePanel && livePanel->windowFlags().testFlag(Qt::FramelessWindowHint) &&
                dynamic_cast<const WindowDragHost*>(livePanel),
            QStringLiteral("window has exactly one explicit native drag path"));

    RecordingDragPanel panel;
    auto* view = new PlayerWindowView({}, &panel);
    // The panel takes the view's size and the view sits at its origin, so view and panel
    // coordinates coincide.
    panel.resize(view->size());
    view->move(0, 0);
    checkRecordingPanel(panel, *view);
    panel.close();

    smokeLog(QStringLiteral("WINDOW native original-press handoff; passive header only; controls excluded; no "
                            "application frame accumulation PASS"));
}

} // namespace ferrotune
