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

// One of the suite's steps, on its own so it can be fed a broken input: the
// desktop's key bindings, read through the table and said in the log.
// Where the desktop has binding schemas, a reading that failed fails the
// step; a desktop without any answers the built-in list.
std::vector<SystemShortcut> readDesktopBindings(const DesktopShortcutTable& system);

} // namespace ferrotune
