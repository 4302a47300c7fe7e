/*
 * Translates keys and modifier masks between the stored numbering and X11's, in both directions.
 * One table serves both key lookups, and the two mask functions mirror each other bit by bit, so a
 * change to one direction needs the same change in the other. The functions keep no state.
 */
#include <platform/hotkeys/KeyCodeTable.h>

#include <array>
#include <utility>

namespace ferrotune::keys {
namespace {

// (stored key code, evdev code). Keys without an evdev code (function) are
// left out.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 116> table{{
    {0, 30},   {1, 31},   {2, 32},   {3, 33},   {4, 35},   {5, 34},   {6, 44},   {7, 45},
    {8, 46},   {9, 47},   {10, 86},  {11, 48},  {12, 16},  {13, 17},  {14, 18},  {15, 19},
    {16, 21},  {17, 20},  {18, 2},   {19, 3},   {20, 4},   {21, 5},   {22, 7},   {23, 6},
    {24, 13},  {25, 10},  {26, 8},   {27, 12},  {28, 9},   {29, 11},  {30, 27},  {31, 24},
    {32, 22},  {33, 26},  {34, 23},  {35, 25},  {36, 28},  {37, 38},  {38, 36},  {39, 40},
    {40, 37},  {41, 39},  {42, 43},  {43, 51},  {44, 53},  {45, 49},  {46, 50},  {47, 52},
    {48, 15},  {49, 57},  {50, 41},  {51, 14},  {53, 1},   {54, 97},  {55, 29},  {56, 42},
    {57, 58},  {58, 56},  {59, 125}, {60, 54},  {61, 100}, {62, 126}, {64, 187}, {65, 83},
    {67, 55},  {69, 78},  {72, 115}, {73, 114}, {74, 113}, {75, 98},  {76, 96},
    {78, 74},  {79, 188}, {80, 189}, {81, 117}, {82, 82},  {83, 79},  {84, 80},  {85, 81},
    {86, 75},  {87, 76},  {88, 77},  {89, 71},  {90, 190}, {91, 72},  {92, 73},  {93, 124},
    {94, 89},  {95, 121}, {96, 63},  {97, 64},  {98, 65},  {99, 61},  {100, 66}, {101, 67},
    {103, 87}, {105, 183}, {106, 186}, {107, 184}, {109, 68}, {110, 127}, {111, 88}, {113, 185},
    {114, 110}, {115, 102}, {116, 104}, {117, 111}, {118, 62}, {119, 107}, {120, 60}, {121, 109},
    {122, 59}, {123, 105}, {124, 106}, {125, 108}, {126, 103},
}};

// Being 32 bits wide, it makes the sums below 32-bit too. The largest evdev code in the table is
// 190, so the largest X11 code is 198 and still fits the 8-bit result.
constexpr std::uint32_t evdevOffset = 8;

// X11 core modifier bits.
constexpr std::uint16_t x11Shift = 1 << 0;
constexpr std::uint16_t x11Control = 1 << 2;
constexpr std::uint16_t x11Mod1 = 1 << 3;
constexpr std::uint16_t x11Mod4 = 1 << 6;

} // namespace

std::optional<std::uint8_t> x11KeyCode(std::uint32_t keyCode)
{
    for (const auto& [stored, evdev] : table) {
        if (stored == keyCode) {
            // Stored code 0 pairs with evdev 30 and gives 38; 123 pairs with 105 and gives 113.
            return static_cast<std::uint8_t>(evdev + evdevOffset);
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> keyCodeOfX11(std::uint32_t x11Code)
{
    // Codes up to 8 would mean evdev 0 or less, which no key has.
    if (x11Code <= evdevOffset) {
        return std::nullopt;
    }
    for (const auto& [stored, evdev] : table) {
        if (evdev + evdevOffset == x11Code) {
            // May be 0, as for X11 code 38, so callers must test whether the optional holds a
            // value, not whether the value is nonzero.
            return stored;
        }
    }
    return std::nullopt;
}

std::uint16_t x11Modifiers(std::uint32_t modifiers)
{
    // Command with shift, 0x100 | 0x200, becomes 4 | 1 = 5. A mask with none of the four bits
    // gives 0.
    std::uint16_t state = 0;
    if (modifiers & command) state |= x11Control;
    if (modifiers & shift) state |= x11Shift;
    if (modifiers & option) state |= x11Mod1;
    if (modifiers & control) state |= x11Mod4;
    return state;
}

std::uint32_t modifiersOfX11(std::uint16_t state)
{
    // State 0x15, which is Shift, Control and Mod2, gives 0x300: Mod2 has no stored counterpart.
    // Masks made of the four modifiers survive a round trip through both functions.
    std::uint32_t modifiers = 0;
    if (state & x11Control) modifiers |= command;
    if (state & x11Shift) modifiers |= shift;
    if (state & x11Mod1) modifiers |= option;
    if (state & x11Mod4) modifiers |= control;
    return modifiers;
}

} // namespace ferrotune::keys
