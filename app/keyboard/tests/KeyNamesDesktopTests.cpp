/*
 * Checks that keys are named by what they type on the current keyboard layout, both in a
 * combination's display name and in the panel keys menu. The fixture installs a process-wide
 * lookup that reads the private display's layout, and the tests switch that layout with setxkbmap
 * while the lookup stays in place. Names must therefore follow a layout change without the lookup
 * being set again.
 */
#include <app/keyboard/KeyboardShortcut.h>
#include <app/keyboard/PanelKeyboardMenu.h>
#include <app/keyboard/ShortcutMenuRow.h>
#include <platform/hotkeys/KeyboardLayout.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/PrivateDisplay.h>

#include <gtest/gtest.h>

#include <memory>

namespace ferrotune {
namespace {

// The names do not match the keys shown: command is written as Ctrl, option as Alt and control as
// Super, as the expected names below spell out.
constexpr std::uint32_t cmd = KeyboardShortcut::command;
constexpr std::uint32_t sft = KeyboardShortcut::shift;
constexpr std::uint32_t opt = KeyboardShortcut::option;
constexpr std::uint32_t ctl = KeyboardShortcut::control;

// Names keys by the private display's keyboard layout for as long as it
// lives, then by the US names again.
class LayoutOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.isRunning());
        layout = std::make_shared<KeyboardLayout>(display.name());
        ASSERT_TRUE(layout->isAvailable());
        // The lambda holds its own shared pointer, so the layout object lives as long as the
        // process-wide lookup uses it.
        setDisplayNameLayout([layout = layout](std::uint32_t keyCode) { return layout->keyText(keyCode); });
    }
    // The lookup belongs to the process, not to the fixture; left in place, it would go on naming
    // keys for later tests from a display that has ended.
    void TearDown() override { setDisplayNameLayout({}); }

    bool useLayout(const char* name) const
    {
        return display.run(QStringLiteral("setxkbmap"), {"-layout", QString::fromLatin1(name)});
    }

    testing::PrivateDisplay display;
    std::shared_ptr<KeyboardLayout> layout;
};

TEST_F(LayoutOnDisplay, CombinationsAreNamedByWhatTheirKeysTypeOnTheLayout)
{
    struct Case {
        KeyboardShortcut shortcut;
        const char16_t* us;
        const char16_t* german;
        const char16_t* french;
    };
    // A row is one key position and its name on each layout. Key 6 with Ctrl and Shift is Z on the
    // US layout, Y on the German and W on the French, while keys with a fixed name, such as Space
    // or Left, stay the same.
    const Case cases[] = {
        {{0, cmd}, u"Ctrl+A", u"Ctrl+A", u"Ctrl+Q"},
        {{12, opt}, u"Alt+Q", u"Alt+Q", u"Alt+A"},
        {{6, cmd | sft}, u"Ctrl+Shift+Z", u"Ctrl+Shift+Y", u"Ctrl+Shift+W"},
        {{16, ctl}, u"Super+Y", u"Super+Z", u"Super+Y"},
        {{46, cmd | opt}, u"Ctrl+Alt+M", u"Ctrl+Alt+M", u"Ctrl+Alt+,"},
        {{41, cmd}, u"Ctrl+;", u"Ctrl+\u00D6", u"Ctrl+M"},
        {{18, cmd}, u"Ctrl+1", u"Ctrl+1", u"Ctrl+&"},
        {{27, ctl}, u"Super+-", u"Super+\u00DF", u"Super+)"},
        {{24, cmd}, u"Ctrl+=", u"Ctrl+\u00B4", u"Ctrl+="},
        {{33, 0}, u"[", u"\u00DC", u"^"},
        {{30, 0}, u"]", u"+", u"$"},
        {{50, 0}, u"`", u"^", u"\u00B2"},
        {{10, 0}, u"<", u"<", u"<"},
        {{17, cmd | sft}, u"Ctrl+Shift+T", u"Ctrl+Shift+T", u"Ctrl+Shift+T"},
        {{49, 0}, u"Space", u"Space", u"Space"},
        {{36, cmd}, u"Ctrl+Enter", u"Ctrl+Enter", u"Ctrl+Enter"},
        {{123, opt}, u"Alt+Left", u"Alt+Left", u"Alt+Left"},
        {{79, cmd | opt | sft | ctl}, u"Ctrl+Alt+Shift+Super+F18", u"Ctrl+Alt+Shift+Super+F18",
         u"Ctrl+Alt+Shift+Super+F18"},
    };
    // Pairs a layout with the member that holds its expected names, so one loop reads the right
    // column of the table through c.*column.
    for (const auto& [name, column] : {std::pair{"us", &Case::us}, std::pair{"de", &Case::german},
                                       std::pair{"fr", &Case::french}}) {
        ASSERT_TRUE(useLayout(name)) << name;
        for (const Case& c : cases) {
            EXPECT_EQ(c.shortcut.displayName(), QString::fromUtf16(c.*column)) << name << " key " << c.shortcut.keyCode;
        }
    }
}

TEST_F(LayoutOnDisplay, ThePanelKeysMenuShowsTheLayoutsKeys)
{
    auto store = std::make_shared<InMemoryPreferencesStore>();
    PanelKeyboardSettings settings(store);
    // Builds a new menu on each call, so the titles are made under the layout set just before;
    // they come in the order of allPanelKeyboardActions.
    const auto rowTitles = [&settings] {
        PanelKeyboardMenu menu(settings);
        QStringList titles;
        for (const PanelKeyboardAction action : allPanelKeyboardActions) {
            titles << menu.row(action)->record()->text();
        }
        return titles;
    };
    ASSERT_TRUE(useLayout("de"));
    // Only the two bracket keys differ between the layouts here: positions 33 and 30 type Ü and +
    // on the German one.
    EXPECT_EQ(rowTitles(), (QStringList{"Left", "Right", "Up", "Down", "Space", "X", "F", "S", "P", "\u00DC", "+",
                                        "Ctrl+Shift+T"}));
    ASSERT_TRUE(useLayout("fr"));
    EXPECT_EQ(rowTitles(), (QStringList{"Left", "Right", "Up", "Down", "Space", "X", "F", "S", "P", "^", "$",
                                        "Ctrl+Shift+T"}));
    // A Cyrillic layout alone names nothing: the US names stand in.
    ASSERT_TRUE(useLayout("ru"));
    EXPECT_EQ(rowTitles(), (QStringList{"Left", "Right", "Up", "Down", "Space", "X", "F", "S", "P", "[", "]",
                                        "Ctrl+Shift+T"}));
}

} // namespace
} // namespace ferrotune
