#pragma once

// The key codes and modifier masks the program stores and compares, and their
// translation to X11 at the edge. Stored key codes name a key by its position
// on the keyboard (the numbering of the original keyboard layout the bindings
// were designed on: A is 0, the left arrow 123); X11 key codes are the kernel's
// evdev codes plus 8. Translating by position keeps a binding on the same key
// whatever the layout, and works for keys that have no key symbol in the
// server's map (F18 under Xvfb, say).

#include <array>
#include <cstdint>
#include <optional>

namespace ferrotune::keys {

// Modifier masks of stored combinations. On this desktop command is Ctrl,
// control is Super, option is Alt.
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
inline constexpr std::uint32_t allModifiers = command | shift | option | control;

// Key codes the program names.
inline constexpr std::uint32_t returnKey = 36;
inline constexpr std::uint32_t tabKey = 48;
inline constexpr std::uint32_t spaceKey = 49;
inline constexpr std::uint32_t deleteKey = 51;
inline constexpr std::uint32_t escapeKey = 53;
inline constexpr std::uint32_t keypadEnterKey = 76;
inline constexpr std::uint32_t forwardDeleteKey = 117;
// The function keys F1 to F20, in order.
inline constexpr std::array<std::uint32_t, 20> functionKeys = {122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                                               103, 111, 105, 107, 113, 106, 64, 79,  80,  90};

// Whether the stored key code is one of the modifier keys (Shift, Ctrl, Alt,
// Super on either side, CapsLock): a key that is held with another, never a
// key of a combination itself.
constexpr bool isModifierKey(std::uint32_t keyCode)
{
    return keyCode >= 54 && keyCode <= 63;
}

// The X11 key code of a stored key code; none for a key that has no X11 key
// code (never 0, which X11 reads as any key).
std::optional<std::uint8_t> x11KeyCode(std::uint32_t keyCode);
// The stored key code of an X11 key code; none for a key outside the table.
std::optional<std::uint32_t> keyCodeOfX11(std::uint32_t x11KeyCode);

// X11 core modifier bits of a stored mask (bits outside the four are dropped).
std::uint16_t x11Modifiers(std::uint32_t modifiers);
// The stored mask of X11 core modifier bits; lock and NumLock are dropped.
std::uint32_t modifiersOfX11(std::uint16_t state);

} // namespace ferrotune::keys
