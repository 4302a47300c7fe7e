#pragma once

// The program's hot-key registrar for the global shortcut settings: one X11
// hot key per action on a connection of its own (HotKeyRegistrar), a press
// reported once to onAction until the key is released. Beside it, the check
// of a combination against the standard editing commands and the desktop's
// own enabled shortcuts.
//
// Main thread only. Destroying it releases its hot keys and drops onAction.

#include <app/keyboard/ShortcutSettings.h>
#include <runtime/errors/ErrorDescription.h>

#include <QByteArray>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ferrotune {

class HotKeyRegistrar;
class SystemShortcutTable;

// A registration the system refused.
class HotKeyError : public std::exception, public UserFacingError {
public:
    enum class Kind {
        // Another program (or another registrar) holds the combination.
        alreadyUsed,
        // Anything else: no X display, a key without an X11 key code.
        unavailable,
    };

    explicit HotKeyError(Kind kind) : kind_(kind) {}
    Kind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return "global hot key refused"; }
    QString description() const override;

private:
    Kind kind_;
};

class GlobalShortcuts final : public ShortcutRegistering {
public:
    // Connects to the named X display, or the session's when empty.
    explicit GlobalShortcuts(const QByteArray& display = {});
    ~GlobalShortcuts() override;

    // Throws HotKeyError.
    void registerShortcut(const KeyboardShortcut& shortcut, ShortcutAction action) override;
    void unregisterShortcut(ShortcutAction action) override;
    bool isAvailable() const;

    // The conflict text of a combination: a standard editing command
    // (Ctrl+Q is "quit", Ctrl+Shift+Z "redo") or an enabled desktop shortcut;
    // none when it is free.
    static std::optional<QString> conflict(const KeyboardShortcut& shortcut, const SystemShortcutTable& system);

private:
    std::unique_ptr<HotKeyRegistrar> registrar_;
};

} // namespace ferrotune
