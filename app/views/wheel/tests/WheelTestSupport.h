/*
 * Builds wheel pickers on a clock that tests move by hand, counts what their callbacks report, and
 * supplies row titles and mouse events. A test makes pickers from a bed, acts on them and calls
 * advance to let time pass. Pickers of one bed share its counters and point into it, so the bed
 * must outlive them and stay in place.
 */
#pragma once

// A reel on virtual time with a fixed appearance, and recorders of its
// callbacks.

#include <app/views/wheel/WheelPicker.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include <memory>
#include <vector>

namespace ferrotune::testing {

struct WheelBed {
    ManualClock clock;
    // Members are initialised in the order declared, so the clock has to stand before the
    // scheduler that takes it.
    ManualScheduler scheduler{clock};
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    std::vector<std::int64_t> commits;
    int interactions = 0;
    int lockToggles = 0;
    int exclusionToggles = 0;
    int pressesBegan = 0;
    int frames = 0;

    std::unique_ptr<WheelPicker> make(const QString& name = QStringLiteral("分组"), QSize size = QSize(90, 54))
    {
        auto picker = std::make_unique<WheelPicker>(name, WheelEnvironment{&clock, &scheduler, &appearance, {}});
        picker->resize(size);
        picker->onCommit = [this](std::int64_t source) { commits.push_back(source); };
        picker->onInteraction = [this] { ++interactions; };
        picker->onToggleLock = [this] { ++lockToggles; };
        picker->onToggleExclusion = [this] { ++exclusionToggles; };
        picker->onNamePressBegan = [this] { ++pressesBegan; };
        picker->onFrameForTest = [this](const WheelFrame&) { ++frames; };
        return picker;
    }

    void advance(double seconds) { scheduler.advance(seconds); }
};

inline QStringList numberedTitles(int count)
{
    // A count of 3 gives "Title 0" to "Title 2"; zero gives an empty list.
    QStringList titles;
    for (int i = 0; i < count; ++i) {
        titles.append(QStringLiteral("Title %1").arg(i));
    }
    return titles;
}

// Sends a mouse event of the left button at a point of the widget.
inline void sendMouse(QWidget& widget, QEvent::Type type, QPointF point)
{
    // Qt reports the buttons held after the event apart from the one that caused it: a release has
    // the left button as cause but none held, a move has it held but no cause.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, widget.mapToGlobal(point), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

} // namespace ferrotune::testing
