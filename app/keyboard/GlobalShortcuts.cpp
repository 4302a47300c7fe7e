/*
 * Ties each shortcut action to an integer hot-key identifier and turns the identifier of a press
 * back into the action handed to onAction. A refusal by the registrar leaves as a HotKeyError of
 * one of two kinds, which description() words for the user. The conflict check is static and reads
 * only its arguments, so it needs no registrar.
 */
#include <app/keyboard/GlobalShortcuts.h>

#include <app/keyboard/Logging.h>
#include <app/texts/KeyboardTexts.h>
#include <platform/hotkeys/HotKeyRegistrar.h>
#include <platform/hotkeys/SystemShortcutTable.h>

namespace ferrotune {
namespace {

namespace kt = texts::keyboard;

// The standard commands of a Ctrl (command) combination.
QString commandName(std::uint32_t keyCode)
{
    // These are stored key codes, not characters: 0 is the A key, 6 is Z and 12 is Q on a US
    // layout. Codes without a command give an empty string, which conflict() takes as "go on
    // checking".
    switch (keyCode) {
    case 0: return kt::selectAll();
    case 6: return kt::undo();
    case 7: return kt::cut();
    case 8: return kt::copy();
    case 9: return kt::paste();
    case 12: return kt::quitApplication();
    case 13: return kt::closeWindow();
    case 4: return kt::hideApplication();
    case 46: return kt::minimizeWindow();
    default: return {};
    }
}

} // namespace

QString HotKeyError::description() const
{
    return kind_ == Kind::alreadyUsed ? kt::hotKeyInUse() : kt::hotKeyUnavailable();
}

GlobalShortcuts::GlobalShortcuts(const QByteArray& display) : registrar_(std::make_unique<HotKeyRegistrar>(display))
{
    registrar_->onPressed = [this](int identifier) {
        const std::optional<ShortcutAction> action = shortcutActionOfIdentifier(identifier);
        if (action && onAction) {
            onAction(*action);
        }
    };
}

GlobalShortcuts::~GlobalShortcuts()
{
    // The registrar's handler captures a bare this, and registrar_ is destroyed only after this
    // body. Clearing both callbacks first keeps a late press from reaching a half-destroyed
    // object.
    onAction = nullptr;
    registrar_->onPressed = nullptr;
}

bool GlobalShortcuts::isAvailable() const
{
    return registrar_->isAvailable();
}

void GlobalShortcuts::registerShortcut(const KeyboardShortcut& shortcut, ShortcutAction action)
{
    try {
        registrar_->registerHotKey(hotKeyIdentifier(action), shortcut.keyCode, shortcut.modifiers);
    } catch (const HotKeyGrabError& error) {
        throw HotKeyError(error.reason() == HotKeyGrabError::Reason::alreadyUsed ? HotKeyError::Kind::alreadyUsed
                                                                                 : HotKeyError::Kind::unavailable);
    }
}

void GlobalShortcuts::unregisterShortcut(ShortcutAction action)
{
    registrar_->unregisterHotKey(hotKeyIdentifier(action));
}

std::optional<QString> GlobalShortcuts::conflict(const KeyboardShortcut& shortcut, const SystemShortcutTable& system)
{
    // Equality, not a bit test: Ctrl+Alt+Q does not count as Ctrl+Q.
    if (shortcut.modifiers == KeyboardShortcut::command) {
        if (const QString name = commandName(shortcut.keyCode); !name.isEmpty()) {
            return kt::conflictsWithCommand(name);
        }
    }
    if (shortcut.modifiers == (KeyboardShortcut::command | KeyboardShortcut::shift) && shortcut.keyCode == 6) {
        return kt::conflictsWithCommand(kt::redo());
    }
    // Bits outside allowedModifiers are dropped from the desktop's entry only, so an extra flag
    // there cannot hide a match.
    for (const SystemShortcut& entry : system.enabledShortcuts()) {
        if (entry.keyCode == shortcut.keyCode
            && (entry.modifiers & KeyboardShortcut::allowedModifiers) == shortcut.modifiers) {
            return kt::conflictsWithSystemShortcut();
        }
    }
    return std::nullopt;
}

} // namespace ferrotune
