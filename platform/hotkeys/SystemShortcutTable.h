#pragma once

// The desktop's own enabled key bindings, so a hot key the user records does
// not silently shadow one of them. Where GNOME's settings schemas are
// installed the table reads the window manager's, the shell's and the media
// keys' bindings through GSettings; elsewhere (or when those hold nothing the
// program can express) it answers a built-in list of common desktop shortcuts.
// The answer is therefore never empty; the desktop's table also says which of
// the two it answered, and why.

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

// One reading of the desktop's key bindings.
struct DesktopBindingsReading {
    enum class Source {
        // Read from the desktop's binding schemas.
        desktop,
        // No binding schema is installed, so there is nothing to read: the
        // built-in list stands in.
        noSchemas,
        // Binding schemas are installed, yet not one binding could be read
        // from them: the built-in list stands in.
        unreadable,
    };
    Source source = Source::noSchemas;
    // How many of the binding schemas are installed.
    int schemas = 0;
    // What the table answers: the bindings read, or the built-in list.
    std::vector<SystemShortcut> shortcuts;
};

// The desktop's table: GSettings where GNOME's schemas exist, else the
// built-in list.
class DesktopShortcutTable final : public SystemShortcutTable {
public:
    // The schemas of the given directory (its compiled "gschemas.compiled"),
    // or the installed ones when empty.
    explicit DesktopShortcutTable(QString schemaDirectory = {});

    // Reads the bindings afresh each time.
    DesktopBindingsReading read() const;
    std::vector<SystemShortcut> enabledShortcuts() const override { return read().shortcuts; }

private:
    QString schemaDirectory_;
};

std::unique_ptr<DesktopShortcutTable> makeDesktopShortcutTable();

// Common desktop shortcuts: Super+L, Alt+Tab, Alt+F4, Ctrl+Alt+T,
// Ctrl+Alt+Delete and a few more.
const std::vector<SystemShortcut>& builtInSystemShortcuts();

// A GTK accelerator ("<Primary><Alt>t", "<Super>Left") as a stored
// combination; none for an empty or disabled binding, an unknown modifier or
// a key without a stored key code.
std::optional<SystemShortcut> parseAccelerator(QStringView accelerator);

} // namespace ferrotune
