// Combinations a global hot key must never take, refused where the user binds
// one: every standard editing command, and every shortcut of the built-in
// list that stands in for the desktop's own bindings when those cannot be
// read. The key codes and modifier masks are written out here as stored.

#include <app/keyboard/GlobalShortcuts.h>
#include <app/keyboard/ShortcutSettings.h>
#include <app/keyboard/tests/FakeShortcutRegistrar.h>
#include <platform/hotkeys/SystemShortcutTable.h>
#include <platform/preferences/PreferencesStore.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <optional>

namespace ferrotune {
namespace {

// Stored modifier masks: Ctrl, Shift, Alt, Super.
constexpr std::uint32_t ctrl = 0x100;
constexpr std::uint32_t shift = 0x200;
constexpr std::uint32_t alt = 0x800;
constexpr std::uint32_t super = 0x1000;

// Settings that check conflicts as the application does, against the
// desktop's table read from a folder without any binding schema: the
// built-in list answers.
struct RefusalFixture {
    RefusalFixture()
    {
        const DesktopBindingsReading reading = table.read();
        EXPECT_EQ(reading.source, DesktopBindingsReading::Source::noSchemas);
    }

    // The answer to binding the combination to play/pause; a combination
    // taken is let go again, so every case starts from no binding.
    std::optional<QString> bind(std::uint32_t keyCode, std::uint32_t modifiers)
    {
        const KeyboardShortcut shortcut{keyCode, modifiers};
        std::optional<QString> answer = settings.assign(shortcut, ShortcutAction::playPause);
        if (answer) {
            EXPECT_TRUE(settings.bindings().empty());
            EXPECT_TRUE(registrar->registered.empty());
        } else {
            EXPECT_EQ(registrar->registered.at(ShortcutAction::playPause), shortcut);
            EXPECT_EQ(settings.assign(std::nullopt, ShortcutAction::playPause), std::nullopt);
        }
        return answer;
    }

    QTemporaryDir noSchemas;
    DesktopShortcutTable table{noSchemas.path()};
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    std::shared_ptr<testing::FakeShortcutRegistrar::State> registrar =
        std::make_shared<testing::FakeShortcutRegistrar::State>();
    ShortcutSettings settings{store, std::make_unique<testing::FakeShortcutRegistrar>(registrar), ProductLexicon{},
                              [this](const KeyboardShortcut& s) { return GlobalShortcuts::conflict(s, table); }};
};

QString commandConflict(const char16_t* name)
{
    return QStringLiteral("与「") + QString::fromUtf16(name) + QStringLiteral("」冲突，请使用其他组合。");
}

TEST(GlobalKeyRefusal, EveryEditingCommandIsRefusedAndTheSameKeyWithAnotherModifierIsFree)
{
    RefusalFixture f;
    struct Row {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        const char16_t* name;
    };
    const Row rows[] = {
        {0, ctrl, u"全选"},         // Ctrl+A
        {6, ctrl, u"撤销"},         // Ctrl+Z
        {7, ctrl, u"剪切"},         // Ctrl+X
        {8, ctrl, u"复制"},         // Ctrl+C
        {9, ctrl, u"粘贴"},         // Ctrl+V
        {12, ctrl, u"退出应用"},    // Ctrl+Q
        {13, ctrl, u"关闭窗口"},    // Ctrl+W
        {4, ctrl, u"隐藏应用"},     // Ctrl+H
        {46, ctrl, u"最小化窗口"},  // Ctrl+M
        {6, ctrl | shift, u"重做"}, // Ctrl+Shift+Z
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.keyCode);
        EXPECT_EQ(f.bind(row.keyCode, row.modifiers), commandConflict(row.name));
        // Only the exact combination is an editing command.
        EXPECT_EQ(f.bind(row.keyCode, row.modifiers | alt), std::nullopt);
    }
    // Ctrl+Shift with any other of the keys is not redo.
    for (const std::uint32_t keyCode : {0u, 7u, 8u, 9u, 12u, 13u, 4u, 46u}) {
        EXPECT_EQ(f.bind(keyCode, ctrl | shift), std::nullopt) << keyCode;
    }
}

TEST(GlobalKeyRefusal, EveryBuiltInDesktopShortcutIsRefusedWhereTheDesktopsOwnCannotBeRead)
{
    RefusalFixture f;
    struct Entry {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        const char* name;
    };
    const Entry entries[] = {
        {37, super, "Super+L"},
        {48, alt, "Alt+Tab"},
        {48, alt | shift, "Alt+Shift+Tab"},
        {50, alt, "Alt+`"},
        {118, alt, "Alt+F4"},
        {99, alt, "Alt+F2"},
        {109, alt, "Alt+F10"},
        {17, ctrl | alt, "Ctrl+Alt+T"},
        {117, ctrl | alt, "Ctrl+Alt+Delete"},
        {123, ctrl | alt, "Ctrl+Alt+Left"},
        {124, ctrl | alt, "Ctrl+Alt+Right"},
        {125, ctrl | alt, "Ctrl+Alt+Down"},
        {126, ctrl | alt, "Ctrl+Alt+Up"},
        {2, super, "Super+D"},
        {0, super, "Super+A"},
        {49, super, "Super+Space"},
        {123, super, "Super+Left"},
        {124, super, "Super+Right"},
        {126, super, "Super+Up"},
        {125, super, "Super+Down"},
    };
    const QString desktop = QStringLiteral("与已启用的系统快捷键冲突，请换一个。");
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(f.bind(entry.keyCode, entry.modifiers), desktop);
        // With one more modifier it is another combination, and free.
        const std::uint32_t more = (entry.modifiers & super) ? shift : super;
        EXPECT_EQ(f.bind(entry.keyCode, entry.modifiers | more), std::nullopt);
    }
}

} // namespace
} // namespace ferrotune
