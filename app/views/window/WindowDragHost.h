#pragma once

// A top-level window the player view can hand the press that begins a
// window drag: the window then asks the system to move it. The player view
// hands over the press event itself, once, and never moves the window on its
// own.

class QMouseEvent;

namespace ferrotune {

class WindowDragHost {
public:
    virtual ~WindowDragHost() = default;
    // Starts the system's move of this window for the press.
    virtual void performDrag(const QMouseEvent& press) = 0;
};

} // namespace ferrotune
