#include <app/keyboard/GlobalShortcuts.h>
#include <app/keyboard/KeyboardShortcut.h>
#include <platform/hotkeys/SystemShortcutTable.h>

#include <QKeyEvent>

#include <app/keyboard/tests/ModifierBits.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

using ferrotune::testing::cmd;
using ferrotune::testing::ctl;
using ferrotune::testing::opt;
using ferrotune::testing::sft;

TEST(KeyboardShortcut, DisplayNamesAreWrittenAsOnALinuxDesktop)
{
    struct Case {
        KeyboardShortcut shortcut;
        const char16_t* name;
    };
    // Without a desktop layout (these tests run offscreen) letters and
    // symbols are named as a US layout types them.
    const Case cases[] = {
        {{79, cmd | sft | opt | ctl}, u"Ctrl+Alt+Shift+Super+F18"},
        {{17, cmd | sft}, u"Ctrl+Shift+T"},
        {{0, cmd}, u"Ctrl+A"},
        {{126, opt}, u"Alt+Up"},
        {{111, ctl}, u"Super+F12"},
        {{37, ctl | sft}, u"Shift+Super+L"},
        {{49, 0}, u"Space"},
        {{36, cmd}, u"Ctrl+Enter"},
        {{48, 0}, u"Tab"},
        {{53, 0}, u"Esc"},
        {{51, 0}, u"Backspace"},
        {{117, 0}, u"Delete"},
        {{123, 0}, u"Left"},
        {{125, 0}, u"Down"},
        {{116, 0}, u"Page Up"},
        {{76, 0}, u"KP Enter"},
        {{83, 0}, u"KP 1"},
        {{122, 0}, u"F1"},
        {{33, 0}, u"["},
        {{30, 0}, u"]"},
        {{10, 0}, u"<"},
        {{102, 0}, u"键 102"},
        {{0x12345, cmd}, u"Ctrl+键 74565"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shortcut.displayName(), QString::fromUtf16(c.name)) << c.shortcut.keyCode;
    }
}

TEST(KeyboardShortcut, LettersAndSymbolsAreNamedByTheDesktopLayoutFirst)
{
    // A French-like layout that knows some keys only.
    const KeyTextLookup french = [](std::uint32_t keyCode) -> std::optional<QString> {
        switch (keyCode) {
        case 0: return QStringLiteral("q");
        case 12: return QStringLiteral("a");
        case 27: return QStringLiteral("\u00DF"); // a German sharp s: stays one letter
        case 33: return QStringLiteral("^");
        case 49: return QStringLiteral(" ");
        case 36: return QStringLiteral("\r");
        default: return std::nullopt;
        }
    };
    struct Case {
        KeyboardShortcut shortcut;
        const char16_t* name;
    };
    const Case cases[] = {
        {{0, cmd}, u"Ctrl+Q"},
        {{12, opt | sft}, u"Alt+Shift+A"},
        {{27, 0}, u"\u00DF"},
        {{33, 0}, u"^"},
        {{49, 0}, u"Space"},  // keys with a name keep it
        {{36, 0}, u"Enter"},
        {{1, cmd}, u"Ctrl+S"}, // a key the layout does not know: the US name
        {{102, 0}, u"键 102"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shortcut.displayName(french), QString::fromUtf16(c.name)) << c.shortcut.keyCode;
    }

    // The layout set for the process names keys everywhere until replaced.
    setDisplayNameLayout(french);
    EXPECT_EQ((KeyboardShortcut{0, cmd | sft}).displayName(), QStringLiteral("Ctrl+Shift+Q"));
    setDisplayNameLayout({});
    EXPECT_EQ((KeyboardShortcut{0, cmd | sft}).displayName(), QStringLiteral("Ctrl+Shift+A"));
}

TEST(KeyboardShortcut, ModifierAndLockPressesAreToldFromKeys)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode;
        bool modifier;
    };
    // As the X11 platform delivers them: the key's own modifier is set on a
    // press, scan codes are evdev codes plus 8.
    const Case cases[] = {
        {Qt::Key_Control, Qt::ControlModifier, 37, true},
        {Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier, 50, true},
        {Qt::Key_Alt, Qt::AltModifier, 64, true},
        {Qt::Key_AltGr, Qt::NoModifier, 108, true},
        {Qt::Key_Meta, Qt::MetaModifier, 133, true},
        {Qt::Key_Super_L, Qt::MetaModifier, 133, true},
        {Qt::Key_CapsLock, Qt::NoModifier, 66, true},
        {Qt::Key_NumLock, Qt::NoModifier, 77, true},
        {Qt::Key_unknown, Qt::NoModifier, 134, true}, // right Super by position
        {Qt::Key_Control, Qt::ControlModifier, 0, true}, // synthesized, no scan code
        {Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, 28, false},
        {Qt::Key_Space, Qt::NoModifier, 65, false},
        {Qt::Key_Escape, Qt::NoModifier, 9, false},
        {Qt::Key_F18, Qt::NoModifier, 196, false},
    };
    for (const Case& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, 0, 0);
        EXPECT_EQ(isModifierKeyEvent(event), c.modifier) << c.key << " " << c.scanCode;
    }
}

TEST(KeyboardShortcut, KeyEventsTranslateByPositionAndModifiersByRole)
{
    // By scan code: the key in the T position, whatever Qt calls it.
    QKeyEvent byPosition(QEvent::KeyPress, Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier, 28, 0, 0);
    EXPECT_EQ(keyboardShortcut(byPosition), (KeyboardShortcut{17, cmd | sft}));
    // Without a scan code, by Qt key; lock and keypad flags are dropped.
    QKeyEvent synthesized(QEvent::KeyPress, Qt::Key_F, Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier);
    EXPECT_EQ(keyboardShortcut(synthesized), (KeyboardShortcut{3, opt | ctl}));
    QKeyEvent unknown(QEvent::KeyPress, Qt::Key_MediaPlay, Qt::NoModifier);
    EXPECT_EQ(keyboardShortcut(unknown), std::nullopt);

    for (const KeyboardShortcut shortcut : {KeyboardShortcut{79, cmd | sft | opt | ctl}, KeyboardShortcut{49, 0},
                                            KeyboardShortcut{33, sft}, KeyboardShortcut{125, 0}}) {
        EXPECT_EQ(keyboardShortcut(*makeKeyEvent(shortcut)), shortcut) << shortcut.keyCode;
    }
}

class FixedTable final : public SystemShortcutTable {
public:
    std::vector<SystemShortcut> enabledShortcuts() const override { return {{37, ctl}, {17, cmd | opt | 0x10000}}; }
};

TEST(GlobalShortcuts, ConflictsWithEditingCommandsAndDesktopShortcuts)
{
    FixedTable table;
    struct Case {
        KeyboardShortcut shortcut;
        std::optional<QString> text;
    };
    const QString system = QStringLiteral("与已启用的系统快捷键冲突，请换一个。");
    const Case cases[] = {
        {{12, cmd}, QStringLiteral("与「退出应用」冲突，请使用其他组合。")},
        {{0, cmd}, QStringLiteral("与「全选」冲突，请使用其他组合。")},
        {{46, cmd}, QStringLiteral("与「最小化窗口」冲突，请使用其他组合。")},
        {{6, cmd | sft}, QStringLiteral("与「重做」冲突，请使用其他组合。")},
        {{12, cmd | sft}, std::nullopt}, // only the desktop's table is asked
        {{1, cmd}, std::nullopt},        // not an editing command
        {{37, ctl}, system},             // Super+L
        {{37, ctl | sft}, std::nullopt},
        {{17, cmd | opt}, system},       // foreign bits of the desktop's entry are masked off
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GlobalShortcuts::conflict(c.shortcut, table), c.text) << c.shortcut.keyCode;
    }
}

TEST(GlobalShortcuts, RefusalsDescribeThemselves)
{
    EXPECT_EQ(HotKeyError(HotKeyError::Kind::alreadyUsed).description(),
              QStringLiteral("此组合已被系统或其他应用占用，请换一个。"));
    EXPECT_EQ(HotKeyError(HotKeyError::Kind::unavailable).description(),
              QStringLiteral("这个快捷键暂时用不了，请换个组合。"));
}

} // namespace
} // namespace ferrotune
