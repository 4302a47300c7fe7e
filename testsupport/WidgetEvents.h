#pragma once

// Synthetic input for widget tests: mouse, key and wheel events delivered
// straight to a widget (or a window), as the windowing system would send them.

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

namespace ferrotune::testing {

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
