#pragma once

// Synthetic input for widget tests: mouse, key and wheel events delivered
// straight to a widget (or a window), as the windowing system would send them,
// and pointer moves that go through the window's own dispatch; and a recorder
// of the paints a widget gets.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <vector>

// The window system's entry for pointer input (QtGui's own, as QtTest uses
// it): the event goes to the window as a real one does.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
QT_END_NAMESPACE

namespace ferrotune::testing {

// Records the paint events a widget receives.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }

    // Each paint's bounding rectangle, and the region it really covers.
    std::vector<QRect> rects;
    std::vector<QRegion> regions;

    void clear()
    {
        rects.clear();
        regions.clear();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            rects.push_back(static_cast<QPaintEvent*>(event)->rect());
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        }
        return false;
    }
};

// Moves the pointer, without a button held, to pos in a shown top-level
// widget, through the window as the windowing system does: the window picks
// the widget under the pointer, sends the enter, leave and hover events, and
// drops the move on a widget that does not track the mouse.
inline void movePointer(QWidget* window, QPoint pos)
{
    static int timestamp = 0;
    QWindow* handle = window->windowHandle();
    Q_ASSERT(handle && window->isWindow());
    timestamp += 10;
    qt_handleMouseEvent(handle, pos, handle->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, QEvent::MouseMove,
                        Qt::NoModifier, timestamp);
}

// Sends one mouse event at pos (in the widget's coordinates); answers whether
// the widget accepted it.
inline bool sendMouse(QWidget* widget, QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    const QPointF global = widget->mapToGlobal(pos);
    QMouseEvent event(type, pos, global, type == QEvent::MouseMove ? Qt::NoButton : button,
                      type == QEvent::MouseMove ? Qt::MouseButtons(button) : held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

inline bool mousePress(QWidget* widget, QPointF pos)
{
    return sendMouse(widget, QEvent::MouseButtonPress, pos);
}
inline bool mouseDrag(QWidget* widget, QPointF pos)
{
    return sendMouse(widget, QEvent::MouseMove, pos);
}
inline bool mouseRelease(QWidget* widget, QPointF pos)
{
    return sendMouse(widget, QEvent::MouseButtonRelease, pos);
}
inline void click(QWidget* widget, QPointF pos)
{
    mousePress(widget, pos);
    mouseRelease(widget, pos);
}

// Sends a key press to a widget or a window; answers whether it was accepted.
inline bool pressKey(QObject* receiver, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = QString())
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(receiver, &event);
    return event.isAccepted();
}

} // namespace ferrotune::testing
