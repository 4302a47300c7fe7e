#pragma once

// The desktop's own enabled key bindings, so a hot key the user records does
// not silently shadow one of them. Where GNOME's settings schemas are
// installed the table reads the window manager's, the shell's and the media
// keys' bindings through GSettings; elsewhere (or when those hold nothing the
// program can express) it answers a built-in list of common desktop shortcuts.
// The answer is therefore never empty.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune {

// A combination in the stored key codes and modifier masks (KeyCodeTable.h).
struct SystemShortcut {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    bool operator==(const SystemShortcut&) const = default;
};

class SystemShortcutTable {
public:
    virtual ~SystemShortcutTable() = default;
    // The enabled bindings of this moment, in no particular order.
    virtual std::vector<SystemShortcut> enabledShortcuts() const = 0;
};

// The desktop's table: GSettings where GNOME's schemas exist, else the
// built-in list.
std::unique_ptr<SystemShortcutTable> makeDesktopShortcutTable();

// Common desktop shortcuts: Super+L, Alt+Tab, Alt+F4, Ctrl+Alt+T,
// Ctrl+Alt+Delete and a few more.
const std::vector<SystemShortcut>& builtInSystemShortcuts();

// A GTK accelerator ("<Primary><Alt>t", "<Super>Left") as a stored
// combination; none for an empty or disabled binding, an unknown modifier or
// a key without a stored key code.
std::optional<SystemShortcut> parseAccelerator(QStringView accelerator);

} // namespace ferrotune
