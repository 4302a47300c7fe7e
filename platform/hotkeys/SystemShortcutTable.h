#pragma once

// The desktop's own enabled key bindings, so a hot key the user records does
// not silently shadow one of them. Where GNOME's settings schemas are
// installed the table reads the window manager's, the shell's and the media
// keys' bindings through GSettings; elsewhere it answers a built-in list of
// common desktop shortcuts, and where the schemas cannot be read in full
// (or hold nothing the program can express) it adds that list to what it
// read. The answer is therefore never empty; the desktop's table also says
// which of these it answered, and why.
//
// Whether the schemas are installed is not left to the GSettings lookup
// alone: the schema sources ("*.gschema.xml") in the folders GLib reads
// schemas from say which binding schemas the desktop has, so a lookup that
// breaks shows as a reading that failed, never as a desktop without schemas.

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
        // Read from every binding schema the desktop has.
        desktop,
        // No binding schema is installed (neither the lookup nor the schema
        // files know one), so there is nothing to read: the built-in list
        // stands in.
        noSchemas,
        // Binding schemas are installed, yet the lookup missed some of those
        // the schema files define, or not one binding could be read: the
        // built-in list joins whatever was read.
        unreadable,
    };
    Source source = Source::noSchemas;
    // How many of the binding schemas the GSettings lookup found.
    int schemas = 0;
    // How many of them the schema files define, read from the files.
    int defined = 0;
    // What the table answers: the bindings read, the built-in list, or both.
    std::vector<SystemShortcut> shortcuts;
};

// The desktop's table: GSettings where GNOME's schemas exist, else the
// built-in list.
class DesktopShortcutTable final : public SystemShortcutTable {
public:
    // The schemas of the given directory (its compiled "gschemas.compiled",
    // and its schema files), or the installed ones when empty.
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
