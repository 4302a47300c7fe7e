#pragma once

// A connection of our own to an X display, for the layers that talk to the
// X server beside Qt (the tray-host watch, the hot-key grabs): what they set
// on it (event masks, grabs, per-client flags) stays theirs alone.

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace ferrotune {

struct X11Display {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    int screenNumber = 0;
};

// Connects to the named display (the session's DISPLAY when empty) and finds
// the root window of its screen. None when the display cannot be opened or
// has no such screen; nothing is left open then. The caller disconnects.
std::optional<X11Display> openX11Display(const QByteArray& display);

// Qt's own connection to the X server; none off X11 (offscreen, Wayland).
// Requests sent on it stay in order with Qt's own.
xcb_connection_t* qtX11Connection();

// An xcb reply, freed with the pointer.
struct FreeX11Reply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using X11Reply = std::unique_ptr<Reply, FreeX11Reply>;

} // namespace ferrotune
