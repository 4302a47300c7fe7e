#pragma once

// The SHORTCUTS suite: the real global-shortcut machinery against the X
// server and the running program, on objects and a preferences suite of its
// own ("app.ferrotune.player.shortcuts-smoke." + a fresh UUID), so the
// user's bindings are neither read nor changed. Two registrars A and B hold
// F18 to F20 with all four modifiers: registration and its conflicts, the
// desktop's own shortcuts, display names, the recording menu and its keys,
// the routing of pressed and released hot keys delivered inside the process,
// and the scope action on the live application. Every fixture is released
// and the suite's preferences removed on every path.
//
// Synchronous; main thread only. Throws SmokeFailure with the failed check's
// text (or the registrar's own error for a refused fixture key).

#include <platform/hotkeys/SystemShortcutTable.h>

#include <QPointer>

#include <vector>

namespace ferrotune {

class AppDelegate;

void runShortcutChecks(const QPointer<AppDelegate>& application);

// Two of the suite's steps, on their own so they can be fed a broken input.
//
// The desktop's key bindings, read through the table and said in the log.
// Where the desktop has binding schemas, a reading that failed fails the
// step; a desktop without any answers the built-in list.
std::vector<SystemShortcut> readDesktopBindings(const DesktopShortcutTable& system);
// Key code 0 with Ctrl is named by the display-name layout: the layout is
// set, names the key, and the name is "Ctrl+" followed by that key's label.
// (The US names display names fall back on read the same on a US layout, so
// the name alone cannot show that the layout was asked.)
void checkLayoutKeyName();

} // namespace ferrotune
