#pragma once

// The status menu's self-checks, each on a menu of its own built with the
// application's makeStatusMenu() (the tray icon's menu is never touched):
//   - runMenuAndSettingsChecks (MENU): the thirteen titled items in order in
//     three sections, the two submenus, the toggles' marks, the provider
//     list, the source management item, the About and quit items;
//   - runMenuAndSettingsActionChecks (MENU-ACTIONS): the menu's own items
//     triggered as a click would (the provider already active, the compact
//     layout twice, system momentum twice) without touching the transport;
//     layout and momentum are put back on every path.
// Synchronous; main thread only; throw SmokeFailure on the first failed
// check.

class QAction;
class QMenu;
class QString;

namespace ferrotune {

class AppDelegate;

// The menu's item (not a separator) with that title as shown; null for none.
QAction* itemTitled(const QMenu& menu, const QString& title);

void runMenuAndSettingsChecks(AppDelegate& application);
void runMenuAndSettingsActionChecks(AppDelegate& application);

} // namespace ferrotune
