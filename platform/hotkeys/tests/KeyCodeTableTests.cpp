#include <platform/hotkeys/KeyCodeTable.h>
#include <platform/hotkeys/SystemShortcutTable.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

namespace ferrotune {
namespace {

using namespace keys;

TEST(KeyCodeTable, TranslatesByKeyPositionBothWays)
{
    struct Case {
        std::uint32_t stored;
        std::uint8_t x11; // the evdev keymap's code (what xev shows)
    };
    const Case cases[] = {
        {0, 38},    // A
        {1, 39},    // S
        {17, 28},   // T
        {35, 33},   // P
        {33, 34},   // [
        {30, 35},   // ]
        {12, 24},   // Q
        {6, 52},    // Z
        {49, 65},   // space
        {36, 36},   // Return
        {48, 23},   // Tab
        {53, 9},    // Escape
        {51, 22},   // Backspace
        {117, 119}, // forward delete
        {122, 67},  // F1
        {111, 96},  // F12
        {79, 196},  // F18: no key symbol under Xvfb, still a position
        {123, 113}, // left
        {124, 114}, // right
        {125, 116}, // down
        {126, 111}, // up
        {55, 37},   // command is the left Ctrl
        {59, 133},  // control is the left Super
        // The digit row, whose stored codes run out of order (5 after 6, 9
        // before 7 and 8).
        {18, 10},   // 1
        {19, 11},   // 2
        {20, 12},   // 3
        {21, 13},   // 4
        {23, 14},   // 5
        {22, 15},   // 6
        {26, 16},   // 7
        {28, 17},   // 8
        {25, 18},   // 9
        {29, 19},   // 0
        {27, 20},   // -
        {24, 21},   // =
    };
    for (const Case& c : cases) {
        EXPECT_EQ(x11KeyCode(c.stored), std::optional<std::uint8_t>(c.x11)) << c.stored;
        EXPECT_EQ(keyCodeOfX11(c.x11), std::optional<std::uint32_t>(c.stored)) << int(c.x11);
    }
}

TEST(KeyCodeTable, KeysWithoutAnX11CodeAreNeverTranslated)
{
    // The function key, gaps in the numbering and anything past the table.
    for (const std::uint32_t stored : {63u, 52u, 66u, 127u, 128u, 0x10000u}) {
        EXPECT_EQ(x11KeyCode(stored), std::nullopt) << stored;
    }
    // Key code 0 is "any key" to X11; no stored key may come out as it, and
    // nothing maps from it or from the codes below the evdev offset.
    for (std::uint32_t stored = 0; stored < 256; ++stored) {
        EXPECT_NE(x11KeyCode(stored), std::optional<std::uint8_t>(0)) << stored;
    }
    for (const std::uint32_t x11 : {0u, 8u, 255u}) {
        EXPECT_EQ(keyCodeOfX11(x11), std::nullopt) << x11;
    }
}

TEST(KeyCodeTable, ModifiersMapCommandToCtrlAndControlToSuper)
{
    constexpr std::uint16_t shiftBit = 1, lockBit = 2, ctrlBit = 4, altBit = 8, mod2Bit = 16, superBit = 64;
    EXPECT_EQ(x11Modifiers(command), ctrlBit);
    EXPECT_EQ(x11Modifiers(control), superBit);
    EXPECT_EQ(x11Modifiers(option), altBit);
    EXPECT_EQ(x11Modifiers(shift), shiftBit);
    EXPECT_EQ(x11Modifiers(allModifiers | 0x4000), shiftBit | ctrlBit | altBit | superBit);
    // Lock and NumLock never take part in a combination.
    EXPECT_EQ(modifiersOfX11(shiftBit | lockBit | ctrlBit | mod2Bit), shift | command);
    EXPECT_EQ(modifiersOfX11(altBit | superBit), option | control);
}

TEST(SystemShortcutTable, ReadsGtkAccelerators)
{
    struct Case {
        const char16_t* text;
        std::optional<SystemShortcut> expected;
    };
    const Case cases[] = {
        {u"<Super>l", SystemShortcut{37, control}},
        {u"<Primary><Alt>t", SystemShortcut{17, command | option}},
        {u"<Control><Alt>Delete", SystemShortcut{117, command | option}},
        {u"<Alt>F4", SystemShortcut{118, option}},
        {u"<Shift><Super>Page_Up", SystemShortcut{116, shift | control}},
        {u"<Alt>Above_Tab", SystemShortcut{50, option}},
        {u"<Mod4>Left", SystemShortcut{123, control}},
        {u"<Ctrl>q", SystemShortcut{12, command}},
        {u"<Ctl>w", SystemShortcut{13, command}},
        {u"<Mod1>e", SystemShortcut{14, option}},
        {u"<Meta>r", SystemShortcut{15, control}},
        {u"<Hyper>s", SystemShortcut{1, control}},
        {u"F18", SystemShortcut{79, 0}},
        {u"", std::nullopt},
        {u"disabled", std::nullopt},
        {u"<Super>XF86AudioPlay", std::nullopt},
        {u"<Bogus>a", std::nullopt},
        {u"<Super", std::nullopt},
        {u"<Super>", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parsed = parseAccelerator(QStringView(c.text));
        EXPECT_EQ(parsed.has_value(), c.expected.has_value()) << QString::fromUtf16(c.text).toStdString();
        if (parsed && c.expected) {
            EXPECT_EQ(parsed->keyCode, c.expected->keyCode) << QString::fromUtf16(c.text).toStdString();
            EXPECT_EQ(parsed->modifiers, c.expected->modifiers) << QString::fromUtf16(c.text).toStdString();
        }
    }
}

TEST(SystemShortcutTable, TheDesktopTableIsNeverEmpty)
{
    const auto& builtIn = builtInSystemShortcuts();
    const auto has = [](const std::vector<SystemShortcut>& list, SystemShortcut shortcut) {
        return std::find(list.begin(), list.end(), shortcut) != list.end();
    };
    EXPECT_TRUE(has(builtIn, {37, control}));          // Super+L
    EXPECT_TRUE(has(builtIn, {48, option}));           // Alt+Tab
    EXPECT_TRUE(has(builtIn, {118, option}));          // Alt+F4
    EXPECT_TRUE(has(builtIn, {17, command | option})); // Ctrl+Alt+T
    EXPECT_FALSE(makeDesktopShortcutTable()->enabledShortcuts().empty());
}

// The whole built-in list, entry by entry: a key or a modifier off by one
// leaves a desktop shortcut free for a global key and refuses another
// combination for nothing.
TEST(SystemShortcutTable, TheBuiltInListHoldsTheCommonDesktopShortcutsExactly)
{
    struct Entry {
        const char* name;
        SystemShortcut shortcut;
    };
    const Entry expected[] = {
        {"Super+L", {37, control}},
        {"Alt+Tab", {48, option}},
        {"Alt+Shift+Tab", {48, option | shift}},
        {"Alt+`", {50, option}},
        {"Alt+F4", {118, option}},
        {"Alt+F2", {99, option}},
        {"Alt+F10", {109, option}},
        {"Ctrl+Alt+T", {17, command | option}},
        {"Ctrl+Alt+Delete", {117, command | option}},
        {"Ctrl+Alt+Left", {123, command | option}},
        {"Ctrl+Alt+Right", {124, command | option}},
        {"Ctrl+Alt+Down", {125, command | option}},
        {"Ctrl+Alt+Up", {126, command | option}},
        {"Super+D", {2, control}},
        {"Super+A", {0, control}},
        {"Super+Space", {49, control}},
        {"Super+Left", {123, control}},
        {"Super+Right", {124, control}},
        {"Super+Up", {126, control}},
        {"Super+Down", {125, control}},
    };
    const std::vector<SystemShortcut>& builtIn = builtInSystemShortcuts();
    EXPECT_EQ(builtIn.size(), std::size(expected));
    for (const Entry& entry : expected) {
        EXPECT_EQ(std::count(builtIn.begin(), builtIn.end(), entry.shortcut), 1) << entry.name;
    }
}

} // namespace
} // namespace ferrotune
