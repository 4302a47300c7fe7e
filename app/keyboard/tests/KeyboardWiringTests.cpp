#include <app/keyboard/KeyboardDispatch.h>
#include <app/keyboard/PanelKeyboardMenu.h>
#include <app/shell/AppDelegate.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/TestSupport.h>

#include <QKeyEvent>
#include <QMenu>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

const QByteArray userBindings = R"({"nextTrack":{"keyCode":79,"modifiers":6912}})";

std::unique_ptr<AppDelegate> launchReady(const QStringList& arguments)
{
    auto delegate = std::make_unique<AppDelegate>(LaunchOptions::parse(arguments));
    delegate->applicationDidFinishLaunching();
    testing::waitUntil([&] { return delegate->startup().state() == ApplicationStartup::State::ready; });
    return delegate;
}

TEST(KeyboardWiring, SelfChecksStartWithoutGlobalBindingsAndLeaveTheUsersAlone)
{
    testing::IsolatedHome home;
    JsonFilePreferencesStore standard;
    JsonFilePreferencesStore shortcutsTest(QString::fromLatin1(AppDelegate::shortcutsTestSuite));
    standard.setData(ShortcutSettings::storageKey, userBindings);
    shortcutsTest.setData(ShortcutSettings::storageKey, userBindings);
    shortcutsTest.setString("left over", "from the last run");

    auto delegate = launchReady({"ferrotune", "--ui-test"});
    ASSERT_NE(delegate->keyboard(), nullptr);
    ASSERT_NE(delegate->keyboard()->shortcutSettings(), nullptr);
    EXPECT_TRUE(delegate->keyboard()->shortcutSettings()->bindings().empty());
    EXPECT_TRUE(shortcutsTest.keys().isEmpty());
    EXPECT_EQ(standard.data(ShortcutSettings::storageKey), userBindings);
    delegate->applicationWillTerminate();
    EXPECT_EQ(standard.data(ShortcutSettings::storageKey), userBindings);

    // A normal run reads the user's bindings.
    delegate = launchReady({"ferrotune"});
    ASSERT_NE(delegate->keyboard(), nullptr);
    EXPECT_EQ(delegate->keyboard()->shortcutSettings()->bindings().size(), 1u);
    delegate->applicationWillTerminate();
}

TEST(KeyboardWiring, TheStatusMenuOffersAFreshPanelKeysMenu)
{
    testing::IsolatedHome home;
    auto delegate = launchReady({"ferrotune", "--ui-test"});
    ASSERT_NE(delegate->keyboard(), nullptr);
    const auto menu = delegate->makeStatusMenu();
    QMenu* keys = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("播放器快捷键")) {
            keys = action->menu();
        }
    }
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys, delegate->keyboard()->panelKeyboardMenu());
    EXPECT_EQ(keys->actions().size(), 12 + 3);

    // The panel hands its keys to the keyboard: Esc is taken, a plain T is not.
    ASSERT_NE(delegate->panel(), nullptr);
    ASSERT_TRUE(delegate->panel()->onPlayerKey);
    EXPECT_TRUE(delegate->panel()->onPlayerKey(*makeKeyEvent({53, 0})));
    EXPECT_FALSE(delegate->panel()->onPlayerKey(*makeKeyEvent({17, 0})));
    delegate->applicationWillTerminate();
}

} // namespace
} // namespace ferrotune
