#pragma once

// The five global hot-key actions and one key combination. Combinations keep
// the stored key codes and modifier masks of platform/hotkeys/KeyCodeTable.h
// (command 0x100 is Ctrl here, control 0x1000 is Super, option 0x800 is Alt,
// shift 0x200); key events are translated into them at the edge.

#include <core/library/Vocabulary.h>
#include <platform/hotkeys/KeyCodeTable.h>

#include <QString>
#include <QtCore/qnamespace.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QKeyEvent;

namespace ferrotune {

enum class ShortcutAction { playPause, previousTrack, nextTrack, favorite, listeningScope };

// Every action in order; an action's position plus 1 is its hot-key
// identifier.
inline constexpr std::array<ShortcutAction, 5> allShortcutActions{
    ShortcutAction::playPause, ShortcutAction::previousTrack, ShortcutAction::nextTrack, ShortcutAction::favorite,
    ShortcutAction::listeningScope};

QString toRaw(ShortcutAction action);
std::optional<ShortcutAction> shortcutActionFromRaw(const QString& raw);
// 1 to 5.
int hotKeyIdentifier(ShortcutAction action);
std::optional<ShortcutAction> shortcutActionOfIdentifier(int identifier);
// The action's title in the style; the two-state actions join their two
// titles with "/". title(action) is the restaurant style.
QString title(ShortcutAction action, VocabularyStyle style = VocabularyStyle::restaurant);

// What a letter or symbol key (a stored key code) types on a keyboard
// layout, unshifted; none where the layout does not say.
using KeyTextLookup = std::function<std::optional<QString>(std::uint32_t keyCode)>;

// What a typed character reads as in a key's name: letters in upper case,
// one character for one ("ß" stays "ß").
QString keyLabel(const QString& typed);

struct KeyboardShortcut {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    static constexpr std::uint32_t command = keys::command;
    static constexpr std::uint32_t shift = keys::shift;
    static constexpr std::uint32_t option = keys::option;
    static constexpr std::uint32_t control = keys::control;
    static constexpr std::uint32_t allowedModifiers = keys::allModifiers;

    // A plain key (at most 127, not a modifier key) with command, option or
    // control, and no bit outside the four modifiers. Shift alone is not
    // enough.
    bool isValid() const;
    // The combination as Linux desktops write it: the modifiers in the order
    // Ctrl, Alt, Shift, Super, then the key, joined with "+"
    // ("Ctrl+Alt+Shift+Super+F18", "Ctrl+A", "Space"). A key that types no
    // character has a fixed name ("Enter", "Left", "F5"); a letter or symbol
    // key is named by what it types on the desktop's keyboard layout
    // (displayNameLayout), else by what it types on a US layout, else
    // texts::keyboard::unnamedKey.
    QString displayName() const;
    // The same with the given layout (none: the US names).
    QString displayName(const KeyTextLookup& layout) const;

    bool operator==(const KeyboardShortcut&) const = default;
};

// The layout display names use. Unless set, the X session's keyboard layout
// (platform/hotkeys/KeyboardLayout.h) when the program runs on X11, read
// from the first name on; none otherwise (the offscreen tests, Wayland).
const KeyTextLookup& displayNameLayout();
// Replaces it; an empty lookup names keys by the US layout. For tests that
// name keys by a layout of their own.
void setDisplayNameLayout(KeyTextLookup layout);

// Whether the key event is a press of a modifier or lock key (Ctrl, Shift,
// Alt, AltGr, Super, CapsLock, NumLock): one that is held while a
// combination is built, never a combination's key.
bool isModifierKeyEvent(const QKeyEvent& event);

// The stored mask of Qt's keyboard modifiers: Ctrl to command, Shift to
// shift, Alt to option, Super (Meta) to control; others are dropped.
std::uint32_t shortcutModifiers(Qt::KeyboardModifiers modifiers);
// The stored key code of a key event: by key position (the native scan code),
// or where an event carries none (a synthesized one) by its Qt key; none for
// a key outside the table.
std::optional<std::uint32_t> shortcutKeyCode(const QKeyEvent& event);
// The combination of a key event; none for a key outside the table.
std::optional<KeyboardShortcut> keyboardShortcut(const QKeyEvent& event);

// The Qt key event of a stored combination, as a press, with the native scan
// code set: for tests and for the self-checks, which press keys themselves.
std::unique_ptr<QKeyEvent> makeKeyEvent(KeyboardShortcut shortcut, bool autoRepeat = false);

} // namespace ferrotune

template <>
struct std::hash<ferrotune::KeyboardShortcut> {
    std::size_t operator()(const ferrotune::KeyboardShortcut& shortcut) const noexcept
    {
        return (std::size_t(shortcut.keyCode) << 32) ^ shortcut.modifiers;
    }
};
