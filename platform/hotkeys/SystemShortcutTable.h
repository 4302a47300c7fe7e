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
#include <functional>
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

// A table whose readings are made on a worker: reading the desktop's table
// opens its settings database and reads every schema file, which the main
// thread must not wait for. It answers the bindings of the latest reading
// that has come back, and the built-in list before the first. Made, shared,
// and asked on one thread (the main thread); the readings run elsewhere.
class ReadAheadShortcutTable final : public SystemShortcutTable,
                                    public std::enable_shared_from_this<ReadAheadShortcutTable> {
public:
    using Reader = std::function<std::vector<SystemShortcut>()>;
    // Runs work on a worker; the global thread pool unless given.
    using Runner = std::function<void(std::function<void()>)>;

    static std::shared_ptr<ReadAheadShortcutTable> make(Reader reader, Runner runner = {});

    // Reads afresh on the worker; once this reading has come back, and
    // unless a later one came back first, its bindings are the table's and
    // then runs on this thread. A reading that comes back after a later one
    // is dropped (its then with it).
    void refresh(std::function<void()> then = {});
    std::vector<SystemShortcut> enabledShortcuts() const override;

private:
    ReadAheadShortcutTable(Reader reader, Runner runner);

    const Reader reader_;
    const Runner runner_;
    // Numbers the readings asked for; the one whose bindings are held.
    unsigned asked_ = 0;
    unsigned held_ = 0;
    std::optional<std::vector<SystemShortcut>> latest_;
};

// Common desktop shortcuts: Super+L, Alt+Tab, Alt+F4, Ctrl+Alt+T,
// Ctrl+Alt+Delete and a few more.
const std::vector<SystemShortcut>& builtInSystemShortcuts();

// A GTK accelerator ("<Primary><Alt>t", "<Super>Left") as a stored
// combination; none for an empty or disabled binding, an unknown modifier or
// a key without a stored key code.
std::optional<SystemShortcut> parseAccelerator(QStringView accelerator);

} // namespace ferrotune
