#include <app/keyboard/GlobalShortcuts.h>
#include <app/keyboard/KeyboardShortcut.h>
#include <platform/hotkeys/SystemShortcutTable.h>

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

constexpr std::uint32_t cmd = KeyboardShortcut::command;
constexpr std::uint32_t sft = KeyboardShortcut::shift;
constexpr std::uint32_t opt = KeyboardShortcut::option;
constexpr std::uint32_t ctl = KeyboardShortcut::control;

TEST(KeyboardShortcut, DisplayNames)
{
    struct Case {
        KeyboardShortcut shortcut;
        const char16_t* name;
    };
    const Case cases[] = {
        {{79, cmd | sft | opt | ctl}, u"⌃⌥⇧⌘F18"},
        {{49, 0}, u"空格"},
        {{0, cmd}, u"⌘A"},
        {{17, cmd | sft}, u"⇧⌘T"},
        {{33, 0}, u"["},
        {{30, 0}, u"]"},
        {{123, 0}, u"←"},
        {{126, opt}, u"⌥↑"},
        {{111, ctl}, u"⌃F12"},
        {{53, 0}, u"⎋"},
        {{117, 0}, u"⌦"},
        {{83, 0}, u"1"},
        {{102, 0}, u"键 102"},
        {{0x12345, cmd}, u"⌘键 74565"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shortcut.displayName(), QString::fromUtf16(c.name)) << c.shortcut.keyCode;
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
