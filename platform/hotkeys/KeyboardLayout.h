#pragma once

// What the keys type on the X display's keyboard layout, for naming letter
// and symbol keys the way the user's keyboard labels them (the key in the Q
// position reads "A" on a French layout).
//
// The layout is an XKB group of the keyboard's keymap. The active group is
// used when it can type Latin text (its keys, unshifted, type every letter
// a to z); otherwise the first group that can. A keymap of Cyrillic or Greek
// groups alone has no such group, and no key has a text here then.
//
// The layout keeps a connection of its own and follows the server: a new
// keymap (setxkbmap, a keyboard plugged in) is read again the next time a
// key is asked for, and the active group is asked of the server every time.
//
// Main thread only. Without an X display (a Wayland session without
// XWayland, a headless run) the layout is unavailable and has no texts.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace ferrotune {

class KeyboardLayout final {
public:
    // Connects to the named display, or the session's (DISPLAY) when empty.
    explicit KeyboardLayout(const QByteArray& display = {});
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    bool isAvailable() const noexcept;

    // The text of a stored key code (platform/hotkeys/KeyCodeTable.h) pressed
    // without modifiers, in the group described above: "a", "ß", "<", "^"
    // for a dead circumflex. None for a key outside the table, a key that
    // types no character (a function key, Return), or no Latin group.
    std::optional<QString> keyText(std::uint32_t keyCode);

    // The index of the group the texts come from; none without a Latin group.
    std::optional<std::uint32_t> namingGroup();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace ferrotune
