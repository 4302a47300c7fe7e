#include <app/keyboard/PanelKeyboardMenu.h>
#include <app/keyboard/PanelKeyboardSettings.h>
#include <app/keyboard/ShortcutMenuRow.h>
#include <app/keyboard/tests/RedPixels.h>
#include <app/keyboard/tests/RefusedPreferenceWrites.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/TestSupport.h>
#include <testsupport/WidgetEvents.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProxyStyle>
#include <QStyle>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

namespace ferrotune {
namespace {

using testing::redPixels;

// How the user chooses the reset item in the open menu.
struct Gesture {
    const char* name;
    void (*choose)(PanelKeyboardMenu& menu);
};

// Points at the item and clicks it.
void clickReset(PanelKeyboardMenu& menu)
{
    const QPoint at = menu.actionGeometry(menu.resetItem()).center();
    testing::movePointer(&menu, at);
    testing::click(&menu, at);
}

// Highlights the item and presses a key on the menu's window, which hands it
// to the open menu as the window system's key presses are.
template <Qt::Key key>
void pressOnReset(PanelKeyboardMenu& menu)
{
    menu.setActiveAction(menu.resetItem());
    testing::pressKey(menu.windowHandle(), key);
}

void PrintTo(const Gesture& gesture, std::ostream* out)
{
    *out << gesture.name;
}

const Gesture gestures[] = {
    {"Click", &clickReset},
    {"Return", &pressOnReset<Qt::Key_Return>},
    {"Enter", &pressOnReset<Qt::Key_Enter>},
    {"Space", &pressOnReset<Qt::Key_Space>},
};

bool isOpen(const QMenu& menu)
{
    return menu.isVisible() && menu.windowHandle() && menu.windowHandle()->isExposed();
}

// The desktop's style with its say on whether Space chooses the highlighted
// menu item as Return does (some styles let it, the test desktop's does not).
class SpaceChoiceStyle final : public QProxyStyle {
public:
    bool spaceChooses = true;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override
    {
        if (hint == SH_Menu_SpaceActivatesItem) {
            return spaceChooses ? 1 : 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

// The panel keys menu, under a style that lets Space choose, opened as the
// submenu of a status menu on the session's X display, over a preferences
// file that holds L for the lock.
class OpenPanelKeysMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ctest runs these on the session's X display.
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "run with QT_QPA_PLATFORM=xcb";
        ASSERT_TRUE(directory.isValid());
        ASSERT_EQ(settings.assign(37, PanelKeyboardAction::lock, 0), std::nullopt); // L
        menu = std::make_unique<PanelKeyboardMenu>(settings);
        menu->setStyle(&style);
        statusMenu.addMenu(menu.get());
        statusMenu.popup(QPoint(200, 200));
        ASSERT_TRUE(testing::waitUntil([&] { return isOpen(statusMenu); }));
        testing::click(&statusMenu, statusMenu.actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(testing::waitUntil([&] { return isOpen(*menu); }));
        ASSERT_EQ(QApplication::activePopupWidget(), menu.get());
    }

    // The action the preferences file on disk gives a key without modifiers.
    std::optional<PanelKeyboardAction> storedAction(std::uint32_t key) const
    {
        return PanelKeyboardSettings(std::make_shared<JsonFilePreferencesStore>(name, directory.path()))
            .action(key, 0);
    }

    const QString name = QStringLiteral("panel-keys");
    QTemporaryDir directory;
    std::shared_ptr<JsonFilePreferencesStore> store =
        std::make_shared<JsonFilePreferencesStore>(name, directory.path());
    PanelKeyboardSettings settings{store};
    SpaceChoiceStyle style;
    std::unique_ptr<PanelKeyboardMenu> menu;
    QMenu statusMenu;
};

class ResetKeysInTheOpenMenu : public OpenPanelKeysMenu, public ::testing::WithParamInterface<Gesture> {};

TEST_P(ResetKeysInTheOpenMenu, ARefusedResetStaysOpenWithItsReasonAndAKeptOneCloses)
{
    const Gesture& gesture = GetParam();
    ShortcutRecordButton* lock = menu->row(PanelKeyboardAction::lock)->record();

    std::optional<testing::RefusedPreferenceWrites> refused(std::in_place);
    gesture.choose(*menu);
    // Whatever the choice left queued has run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(menu->isVisible()) << "the refusal closed the menu";
    EXPECT_TRUE(statusMenu.isVisible()) << "the refusal closed the status menu";
    EXPECT_EQ(QApplication::activePopupWidget(), menu.get());
    EXPECT_EQ(menu->message()->text(),
              QStringLiteral("快捷键没能保存，请检查磁盘空间和设置文件夹的写入权限后重试。"));
    EXPECT_GT(redPixels(*menu->message()), 0) << "the reason is not in the error colour";
    EXPECT_EQ(lock->text(), QStringLiteral("L"));
    EXPECT_EQ(settings.action(37, 0), PanelKeyboardAction::lock);
    EXPECT_EQ(storedAction(37), PanelKeyboardAction::lock);

    // The same choice once the preferences can be written again.
    refused.reset();
    gesture.choose(*menu);
    EXPECT_EQ(lock->text(), QStringLiteral("Space"));
    EXPECT_EQ(storedAction(49), PanelKeyboardAction::lock);
    EXPECT_EQ(storedAction(37), std::nullopt);
    EXPECT_TRUE(testing::waitUntil([&] { return !menu->isVisible() && !statusMenu.isVisible(); }));
}

TEST_P(ResetKeysInTheOpenMenu, EscClosesTheMenuThatARefusedResetKeptOpenAndLeavesTheKeys)
{
    ShortcutRecordButton* lock = menu->row(PanelKeyboardAction::lock)->record();
    {
        const testing::RefusedPreferenceWrites refused;
        GetParam().choose(*menu);
        QCoreApplication::processEvents();
        ASSERT_TRUE(menu->isVisible()) << "the refusal closed the menu";
    }
    testing::pressKey(menu->windowHandle(), Qt::Key_Escape);
    // Esc closes this submenu only: the status menu stays, with the keyboard.
    EXPECT_TRUE(testing::waitUntil([&] { return !menu->isVisible(); }));
    EXPECT_TRUE(statusMenu.isVisible());
    EXPECT_EQ(QApplication::activePopupWidget(), &statusMenu);
    EXPECT_EQ(lock->text(), QStringLiteral("L"));
    EXPECT_EQ(storedAction(37), PanelKeyboardAction::lock);
    EXPECT_EQ(storedAction(49), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Gestures, ResetKeysInTheOpenMenu, ::testing::ValuesIn(gestures),
                         [](const ::testing::TestParamInfo<Gesture>& info) { return info.param.name; });

// Where the style keeps Space from choosing menu items, Space on the reset
// item neither resets the keys nor closes the menu.
TEST_F(OpenPanelKeysMenu, SpaceDoesNothingOnTheResetItemWhereTheStyleSaysItDoesNotChoose)
{
    style.spaceChooses = false;
    pressOnReset<Qt::Key_Space>(*menu);
    testing::drainEvents(std::chrono::milliseconds(50));
    EXPECT_TRUE(menu->isVisible());
    EXPECT_TRUE(statusMenu.isVisible());
    EXPECT_EQ(menu->row(PanelKeyboardAction::lock)->record()->text(), QStringLiteral("L"));
    EXPECT_EQ(storedAction(37), PanelKeyboardAction::lock);
    EXPECT_EQ(menu->message()->text(), QStringLiteral("面板获得焦点时生效；Esc 收起"));
}

} // namespace
} // namespace ferrotune
