#pragma once

// The window-manager hints of a floating panel on X11 (EWMH): kept above
// normal windows, shown on every workspace, left out of the taskbar and the
// window switcher's pager.
//
// A window manager reads _NET_WM_STATE and _NET_WM_DESKTOP from the window
// when it maps it and takes changes of a mapped window only as client
// messages to the root window; so the hints are written onto the window
// before every map and requested again once it is mapped. Both calls queue
// their requests and flush the connection; a window or a connection that is
// gone makes them do nothing harmful (the server answers with an error).

#include <xcb/xcb.h>

#include <QByteArrayList>

class QWindow;

#include <cstdint>
#include <optional>

namespace ferrotune {

// The desktop number that means "every workspace".
inline constexpr std::uint32_t allWorkspaces = 0xFFFFFFFF;

// Writes the floating states and the all-workspaces desktop onto a window
// that is not mapped (yet or again), keeping any other state atoms it holds.
void writeFloatingHintsBeforeMap(xcb_connection_t* connection, xcb_window_t window);

// Asks the window manager to add the floating states to a mapped window and
// to put it on every workspace.
void requestFloatingHintsAfterMap(xcb_connection_t* connection, xcb_window_t window);

// The same for a Qt top-level window, on Qt's own connection so the requests
// stay in order with Qt's map. Nothing off X11 (offscreen, Wayland). On Qt's
// connection the hints' atoms are asked for once, so a show waits for the
// server once (for the window's current states) and a map not at all.
void writeFloatingHintsBeforeMap(QWindow& window);
void requestFloatingHintsAfterMap(QWindow& window);

// Asks for the hints' atoms on Qt's connection now, ahead of the first show.
void prepareFloatingHints();

// What the server holds now: the names of the window's _NET_WM_STATE atoms
// (empty without the property) and its _NET_WM_DESKTOP (none without it).
QByteArrayList readWindowStateNames(xcb_connection_t* connection, xcb_window_t window);
std::optional<std::uint32_t> readWindowDesktop(xcb_connection_t* connection, xcb_window_t window);

} // namespace ferrotune
