/*
 * Launches complete application objects and checks that the keyboard parts are joined to the rest
 * of the program: which preferences the global bindings come from, which panel keys menu the
 * status menu carries, and whether a key handed to the panel changes both the listening state and
 * the song wheel. Each test isolates its home first, gets a started delegate from launchReady,
 * acts on the parts that delegate owns, and ends with applicationWillTerminate. Keys go in through
 * the panel's onPlayerKey hook, not through a focused window.
 */
#include <app/selfcheck/SelfCheckRunner.h>
#include <app/keyboard/KeyboardDispatch.h>
#include <app/keyboard/PanelKeyboardMenu.h>
#include <app/keyboard/ShortcutMenuController.h>
#include <app/keyboard/tests/LaunchReady.h>
#include <app/browsing/ListeningFacts.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/AppDelegate.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QKeyEvent>
#include <QMenu>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

using testing::launchReady;

// One binding, hence the size of 1 that the normal run expects. 6912 is 0x1B00, the mask that
// RecordingMenuTests pairs with key 79.
const QByteArray userBindings = R"({"nextTrack":{"keyCode":79,"modifiers":6912}})";

TEST(KeyboardWiring, SelfChecksStartWithoutGlobalBindingsAndLeaveTheUsersAlone)
{
    // Declared first so that it is destroyed last, after the stores and the delegate.
    testing::IsolatedHome home;
    JsonFilePreferencesStore standard;
    JsonFilePreferencesStore shortcutsTest(QString::fromLatin1(AppDelegate::shortcutsTestSuite));
    standard.setData(ShortcutSettings::storageKey, userBindings);
    shortcutsTest.setData(ShortcutSettings::storageKey, userBindings);
    // A second key of another kind, so that the empty key list below proves the whole test suite
    // store was cleared and not just its bindings.
    shortcutsTest.setString("left over", "from the last run");

    // Both stores hold a binding at this point, so an empty table after the launch means that the
    // self-check run took it from neither.
    auto delegate = launchReady({"ferrotune", "--ui-test"});
    ASSERT_NE(delegate->keyboard(), nullptr);
    ASSERT_NE(delegate->keyboard()->shortcutSettings(), nullptr);
    EXPECT_TRUE(delegate->keyboard()->shortcutSettings()->bindings().empty());
    EXPECT_TRUE(shortcutsTest.keys().isEmpty());
    EXPECT_EQ(standard.data(ShortcutSettings::storageKey), userBindings);
    // Terminating comes before the next launch because the assignment below starts the new
    // delegate first and destroys this one only afterwards. The user's bindings are compared again
    // since shutting down could write them too.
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
    // Twelve rows, one for each panel action, and three further entries.
    EXPECT_EQ(keys->actions().size(), 12 + 3);

    // The panel hands its keys to the keyboard: Esc is taken, a plain T is not.
    ASSERT_NE(delegate->panel(), nullptr);
    ASSERT_TRUE(delegate->panel()->onPlayerKey);
    // Key 53 is Esc. Key 17 is T, which the built-in table binds only with Ctrl+Shift, so the
    // plain key is reported as not handled.
    EXPECT_TRUE(delegate->panel()->onPlayerKey(*makeKeyEvent({53, 0})));
    EXPECT_FALSE(delegate->panel()->onPlayerKey(*makeKeyEvent({17, 0})));
    delegate->applicationWillTerminate();
}

// The start-up warm-up draws a status menu of its own: the live panel keys
// menu stays the one the status menu shown holds, and a recording under way
// there or in the global key recorder goes on through every step.
TEST(KeyboardWiring, TheStartupWarmupLeavesTheLiveKeyMenusAndTheirRecordingsAlone)
{
    testing::IsolatedHome home;
    auto delegate = launchReady({"ferrotune", "--ui-test"});
    ASSERT_NE(delegate->keyboard(), nullptr);
    KeyboardDispatch& keyboard = *delegate->keyboard();
    ASSERT_NE(keyboard.shortcutSettings(), nullptr);
    const auto shown = delegate->makeStatusMenu();
    // A QPointer turns null when its object is deleted, so the check after the steps can tell a
    // replaced menu from a surviving one.
    const QPointer<PanelKeyboardMenu> live = keyboard.panelKeyboardMenu();
    ASSERT_NE(live, nullptr);
    ShortcutMenuController globalKeys(*keyboard.shortcutSettings(), delegate->vocabulary());
    // The keyboard gets a plain pointer to a local object, so it is detached again before the test
    // ends.
    keyboard.setShortcutMenuController(&globalKeys);
    // Both recorders are armed at once, so a step that disturbs either one shows in the checks
    // below.
    live->record(PanelKeyboardAction::next);
    globalKeys.beginRecording(ShortcutAction::nextTrack);

    const std::vector<std::function<void()>> steps = delegate->warmUpSteps();
    ASSERT_FALSE(steps.empty());
    for (const auto& step : steps) {
        step();
    }

    EXPECT_EQ(globalKeys.recording(), ShortcutAction::nextTrack);
    ASSERT_NE(live, nullptr) << "the live panel keys menu went";
    EXPECT_EQ(keyboard.panelKeyboardMenu(), live.data());
    EXPECT_EQ(live->recording(), PanelKeyboardAction::next);
    EXPECT_TRUE(keyboard.shortcutSettings()->isRecording());
    QMenu* keys = nullptr;
    for (QAction* action : shown->actions()) {
        if (action->text() == QStringLiteral("播放器快捷键")) {
            keys = action->menu();
        }
    }
    EXPECT_EQ(keys, live.data());
    globalKeys.stopRecording();
    keyboard.setShortcutMenuController(nullptr);
    delegate->applicationWillTerminate();
}

TEST(KeyboardWiring, ThePanelsLockAndExclusionKeysReachTheListeningRules)
{
    testing::IsolatedHome home;
    // Declared before the delegate so that the service outlives the application that talks to it.
    testing::SourceTestService source;
    auto delegate = launchReady({"ferrotune", "--ui-test", "--muted"});
    delegate->testAndSaveSourceConnection(source.configuration());
    ListeningSession& listening = *delegate->listening();
    // Songs arrive some time after the connection is saved, and the wheels may still be turning
    // then. The bookmark read next is a settled choice only once both are done.
    ASSERT_TRUE(testing::waitUntil([&] {
        return !listening.state().isLoading && !listening.state().songs.empty() &&
               !listening.facts().anyWheelInMotion();
    }));
    const auto selected = listening.facts().selectedBookmark();
    ASSERT_TRUE(selected.has_value());
    ASSERT_TRUE(delegate->panel()->onPlayerKey);

    struct Case {
        const char* name;
        KeyboardShortcut key;
        // Looks at the listening state and at the song wheel, so a key that reaches only one of
        // them fails.
        std::function<bool()> applied;
    };
    const std::vector<Case> cases = {
        {"space locks the song", {49, 0},
         [&] {
             return listening.state().playbackLock.column() == CatalogColumn::track &&
                    delegate->windowView()->songWheel()->isRangeLocked();
         }},
        {"X excludes the song", {7, 0},
         [&] {
             return !listening.state().playbackExclusions.allows(*selected) &&
                    delegate->windowView()->songWheel()->excludedIndices().count(listening.state().songIndex) == 1;
         }},
    };
    // The cases share one delegate: X is pressed with whatever Space changed still in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testing::waitUntil([&] { return !listening.facts().anyWheelInMotion(); }));
        // False before the press, so that a true result afterwards is the work of this key. There
        // is no wait in between: the change must be complete when onPlayerKey returns.
        ASSERT_FALSE(c.applied());
        EXPECT_TRUE(delegate->panel()->onPlayerKey(*makeKeyEvent(c.key)));
        EXPECT_TRUE(c.applied());
    }
    delegate->applicationWillTerminate();
}

} // namespace
} // namespace ferrotune
