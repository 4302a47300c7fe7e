#pragma once

// Short names for the modifier bits of a shortcut, as the tables write them.

#include <app/keyboard/KeyboardShortcut.h>

#include <cstdint>

namespace ferrotune::testing {

inline constexpr std::uint32_t cmd = KeyboardShortcut::command;
inline constexpr std::uint32_t sft = KeyboardShortcut::shift;
inline constexpr std::uint32_t opt = KeyboardShortcut::option;
inline constexpr std::uint32_t ctl = KeyboardShortcut::control;

} // namespace ferrotune::testing
