/*
 * Drives the two key recorders through Qt events sent to their record buttons: the panel keys menu
 * over PanelKeyboardSettings, and the global shortcut menu over ShortcutSettings with a fake
 * registrar. A test arms a row, sends a combination, then compares the button text, the footer
 * message, the settings and, for global keys, what the registrar holds. An accepted combination
 * ends the recording, a refused one leaves it armed with the reason in the footer, and Esc ends it
 * without a change. Tests of refused writes use a preferences file in a temporary directory, the
 * others a store in memory.
 */
#include <app/keyboard/GlobalShortcuts.h>
#include <app/keyboard/KeyboardDispatch.h>
#include <app/keyboard/PanelKeyboardMenu.h>
#include <app/keyboard/ShortcutMenuController.h>
#include <app/keyboard/ShortcutMenuRow.h>
#include <app/keyboard/tests/FakeShortcutRegistrar.h>
#include <app/keyboard/tests/RedPixels.h>
#include <app/keyboard/tests/RefusedPreferenceWrites.h>
#include <app/views/widgets/DesignTokens.h>
#include <platform/hotkeys/SystemShortcutTable.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/TestSupport.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <app/keyboard/tests/ModifierBits.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace ferrotune {
namespace {

using testing::FakeShortcutRegistrar;
using testing::redPixels;

using ferrotune::testing::cmd;
using ferrotune::testing::opt;
using ferrotune::testing::sft;

// Sends a key press to a widget the way the window system would.
void sendKey(QWidget* receiver, KeyboardShortcut key, bool autoRepeat = false)
{
    // The event is owned by a temporary that lives until this statement ends. That is long enough
    // because sendEvent delivers before it returns, which also lets callers check the result on
    // their next line.
    QApplication::sendEvent(receiver, makeKeyEvent(key, autoRepeat).get());
}

// A modifier's own press as the X11 platform delivers it: with the modifiers
// held so far, its own included, and its key's position as scan code.
struct ModifierPress {
    int key;
    Qt::KeyboardModifiers held;
    quint32 scanCode;
};
// Scan codes and shortcut key codes are separate numberings: 37 is Control here, while
// KeyboardShortcut{37, 0} is L.
const ModifierPress ctrlDown{Qt::Key_Control, Qt::ControlModifier, 37};
const ModifierPress shiftDownWithCtrl{Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier, 50};
const ModifierPress altDownWithCtrl{Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier, 64};

void sendModifier(QWidget* receiver, const ModifierPress& press)
{
    // The two trailing zeros are the native virtual key and native modifiers, so the receiver has
    // to recognise a modifier by its Qt key, the held modifiers or the scan code.
    QKeyEvent event(QEvent::KeyPress, press.key, press.held, press.scanCode, 0, 0);
    QApplication::sendEvent(receiver, &event);
}

// Titles come in the order of allPanelKeyboardActions, and an expected list has to follow that
// order.
QStringList rowTitles(const PanelKeyboardMenu& menu)
{
    QStringList titles;
    for (const PanelKeyboardAction action : allPanelKeyboardActions) {
        titles << menu.row(action)->record()->text();
    }
    return titles;
}

TEST(PanelKeyboardMenu, RecordsAKeyThatThePanelThenPerforms)
{
    auto store = std::make_shared<InMemoryPreferencesStore>();
    std::vector<QString> calls;
    KeyboardDispatchHooks hooks;
    // The panel counts as expanded, and lock is the one action with a hook that records its call.
    hooks.isExpanded = [] { return true; };
    hooks.togglePlaybackLock = [&](CatalogColumn) { calls.push_back("lock"); };
    KeyboardDispatch dispatch(hooks, store);
    PanelKeyboardMenu* menu = dispatch.makePanelKeyboardMenu();
    EXPECT_EQ(menu->title(), QStringLiteral("播放器快捷键"));
    EXPECT_EQ(menu->message()->text(), QStringLiteral("面板获得焦点时生效；Esc 收起"));

    menu->row(PanelKeyboardAction::lock)->record()->click();
    EXPECT_EQ(menu->row(PanelKeyboardAction::lock)->record()->text(), QStringLiteral("请按键…"));
    // Tab is reserved: the reason shows and recording goes on.
    sendKey(menu->row(PanelKeyboardAction::lock)->record(), {48, 0});
    EXPECT_EQ(menu->message()->text(), QStringLiteral("请选择普通按键或方向键；Esc、Tab 和输入编辑键保留。"));
    // Key 35 is P, which play/pause already holds. This refusal replaces the Tab message and
    // leaves the row armed, so L can follow without another click.
    sendKey(menu->row(PanelKeyboardAction::lock)->record(), {35, 0});
    EXPECT_EQ(menu->message()->text(), QStringLiteral("已用于“播放／暂停”，请先更改该项。"));
    EXPECT_TRUE(menu->isRecording());
    sendKey(menu->row(PanelKeyboardAction::lock)->record(), {37, 0}); // L
    EXPECT_FALSE(menu->isRecording());
    EXPECT_EQ(menu->row(PanelKeyboardAction::lock)->record()->text(), QStringLiteral("L"));
    EXPECT_EQ(menu->message()->text(), QStringLiteral("面板获得焦点时生效；Esc 收起"));

    EXPECT_TRUE(dispatch.handlePanelKey(*makeKeyEvent({37, 0})));
    // Space was the built-in lock key. Recording L moved the action instead of adding a second
    // key, so Space now does nothing and the hook has run once.
    EXPECT_FALSE(dispatch.handlePanelKey(*makeKeyEvent({49, 0})));
    EXPECT_EQ(calls, std::vector<QString>{"lock"});

    // A new status menu brings a new panel keys menu that reads the store.
    menu = dispatch.makePanelKeyboardMenu();
    EXPECT_EQ(menu->row(PanelKeyboardAction::lock)->record()->text(), QStringLiteral("L"));
    menu->resetItem()->trigger();
    EXPECT_EQ(rowTitles(*menu), (QStringList{"Left", "Right", "Up", "Down", "Space", "X", "F", "S", "P", "[", "]", "Ctrl+Shift+T"}));
    // Read through new settings over the same store, which shows that the reset was saved and not
    // just displayed.
    EXPECT_EQ(PanelKeyboardSettings(store).action(49, 0), PanelKeyboardAction::lock);
}

TEST(PanelKeyboardMenu, EscAndClosingStopRecordingWithoutChanges)
{
    auto store = std::make_shared<InMemoryPreferencesStore>();
    PanelKeyboardSettings settings(store);
    PanelKeyboardMenu menu(settings);
    menu.record(PanelKeyboardAction::next);
    sendKey(menu.row(PanelKeyboardAction::next)->record(), {30, 0}, true); // a repeat is ignored
    EXPECT_TRUE(menu.isRecording());
    sendKey(menu.row(PanelKeyboardAction::next)->record(), {53, 0});
    EXPECT_FALSE(menu.isRecording());

    menu.record(PanelKeyboardAction::next);
    // Only a menu that is on screen can be hidden, so it is opened before the close that has to
    // end the recording.
    menu.popup(QPoint(10, 10));
    menu.close();
    EXPECT_FALSE(menu.isRecording());
    // Neither way of stopping may write: the store still has no key table at all, not even one
    // with the built-in keys.
    EXPECT_FALSE(store->data(PanelKeyboardSettings::storageKey).has_value());
}

TEST(PanelKeyboardMenu, HeldModifiersWaitForTheKeyOfTheCombination)
{
    auto store = std::make_shared<InMemoryPreferencesStore>();
    PanelKeyboardSettings settings(store);
    PanelKeyboardMenu menu(settings);
    menu.record(PanelKeyboardAction::lock);
    ShortcutRecordButton* button = menu.row(PanelKeyboardAction::lock)->record();
    // A modifier arrives as a key press of its own before the real key. Accepting it would end the
    // recording, and refusing it would replace the hint, so both are checked after each press.
    for (const ModifierPress& press : {ctrlDown, shiftDownWithCtrl}) {
        sendModifier(button, press);
        EXPECT_TRUE(menu.isRecording()) << press.key;
        EXPECT_EQ(menu.message()->text(), QStringLiteral("面板获得焦点时生效；Esc 收起")) << press.key;
    }
    sendKey(button, {37, cmd | sft}); // L with both held
    EXPECT_FALSE(menu.isRecording());
    EXPECT_EQ(button->text(), QStringLiteral("Ctrl+Shift+L"));
    EXPECT_EQ(settings.action(37, cmd | sft), PanelKeyboardAction::lock);
}

TEST(PanelKeyboardMenu, KeysTheStoreRefusesShowWhyInTheErrorColour)
{
    // Declared before the store so that the folder is still there for as long as the store is.
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const auto store = std::make_shared<JsonFilePreferencesStore>(QStringLiteral("panel-keys"), directory.path());
    PanelKeyboardSettings settings(store);
    // Saved while writes still work. L differs from the built-in Space, so the text tells kept
    // keys from reset ones.
    ASSERT_EQ(settings.assign(37, PanelKeyboardAction::lock, 0), std::nullopt); // L
    PanelKeyboardMenu menu(settings);
    ShortcutRecordButton* lock = menu.row(PanelKeyboardAction::lock)->record();
    const QString hint = QStringLiteral("面板获得焦点时生效；Esc 收起");
    const QString notSaved = QStringLiteral("快捷键没能保存，请检查磁盘空间和设置文件夹的写入权限后重试。");
    EXPECT_EQ(menu.message()->text(), hint);
    EXPECT_EQ(redPixels(*menu.message()), 0);
    // The footer row is 382 by 54 points, its two lines inset 16 by 5.
    EXPECT_EQ(menu.message()->parentWidget()->minimumSize(), QSize(382, 54));
    // The insets come off both sides: 382 - 2 * 16 = 350 wide and 54 - 2 * 5 = 44 high.
    EXPECT_EQ(menu.message()->geometry(), QRect(16, 5, 350, 44));

    // An optional lets the refusal end in the middle of the test with reset(), without a nested
    // scope. std::in_place is needed to construct it now, since a plain optional would start empty
    // and refuse nothing.
    std::optional<testing::RefusedPreferenceWrites> refused(std::in_place);
    // A recorded key the store refuses is refused like any other: recording
    // goes on.
    menu.record(PanelKeyboardAction::lock);
    // K is an ordinary key that no action holds, so the store is the only thing that can refuse
    // it.
    sendKey(lock, {40, 0}); // K
    EXPECT_TRUE(menu.isRecording());
    EXPECT_EQ(menu.message()->text(), notSaved);
    EXPECT_GT(redPixels(*menu.message()), 0);
    // Esc also clears the error: the old key, the hint and its normal colour all return.
    sendKey(lock, {53, 0});
    EXPECT_EQ(lock->text(), QStringLiteral("L"));
    EXPECT_EQ(menu.message()->text(), hint);
    EXPECT_EQ(redPixels(*menu.message()), 0);

    // A reset the store refuses keeps the keys and says why after the reset
    // put the hint back.
    menu.resetItem()->trigger();
    EXPECT_FALSE(menu.isRecording());
    EXPECT_EQ(lock->text(), QStringLiteral("L"));
    EXPECT_EQ(settings.action(37, 0), PanelKeyboardAction::lock);
    EXPECT_EQ(menu.message()->text(), notSaved);
    EXPECT_GT(redPixels(*menu.message()), 0);
    refused.reset();

    // The same reset now goes through and replaces the error with the hint, so the earlier failure
    // left nothing behind that blocks a retry.
    menu.resetItem()->trigger();
    EXPECT_EQ(lock->text(), QStringLiteral("Space"));
    EXPECT_EQ(menu.message()->text(), hint);
    EXPECT_EQ(PanelKeyboardSettings(store).action(49, 0), PanelKeyboardAction::lock);
}

// Reports Control+L as the only enabled system shortcut, so the conflict check gives the same
// answer on every machine.
class ControlLTable final : public SystemShortcutTable {
public:
    std::vector<SystemShortcut> enabledShortcuts() const override { return {{37, KeyboardShortcut::control}}; }
};

// Members are built in the order written, and the order matters: settings needs the store and
// registrar state, its conflict check reads the table, and the controller is built on the
// settings. The conflict check also keeps the fixture's address, so a fixture must stay where it
// was created and not be copied or moved.
struct GlobalFixture {
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    // The settings own the registrar itself. This shared state is how a test sees what is
    // registered at the moment.
    std::shared_ptr<FakeShortcutRegistrar::State> registrar = std::make_shared<FakeShortcutRegistrar::State>();
    ControlLTable table;
    ShortcutSettings settings{store, std::make_unique<FakeShortcutRegistrar>(registrar), ProductLexicon{},
                              [this](const KeyboardShortcut& s) { return GlobalShortcuts::conflict(s, table); }};
    ShortcutMenuController controller{settings, ProductLexicon{}};

    ShortcutRecordButton* button(ShortcutAction action) const { return controller.row(action)->record(); }
    void key(ShortcutAction action, KeyboardShortcut shortcut) { sendKey(button(action), shortcut); }
};

TEST(ShortcutMenuController, RefusedCombinationsKeepRecordingWithTheirReason)
{
    GlobalFixture f;
    EXPECT_EQ(f.controller.menu()->title(), ProductLexicon{}[VocabularyTerm::shortcuts]);
    EXPECT_FALSE(f.controller.isFooterVisible());
    EXPECT_EQ(f.button(ShortcutAction::playPause)->text(), QStringLiteral("未设置"));
    // Gives the first case below a combination that another action already holds.
    ASSERT_EQ(f.settings.assign(KeyboardShortcut{79, 0x1B00}, ShortcutAction::playPause), std::nullopt);

    f.button(ShortcutAction::nextTrack)->click();
    EXPECT_EQ(f.button(ShortcutAction::nextTrack)->text(), QStringLiteral("请按快捷键…"));
    EXPECT_TRUE(f.settings.isRecording());
    // Recording withdraws every registration, including the one playPause just got. Its binding
    // stays in the settings, which is why the first case is still refused as taken.
    EXPECT_TRUE(f.registrar->registered.empty());

    struct Case {
        KeyboardShortcut shortcut;
        QString text;
    };
    // The text asks for Ctrl, Alt or Super together with an ordinary key. {0, 0} holds no modifier
    // and Shift alone does not count, so both cases get it.
    const QString invalid = QStringLiteral("请同时按住 Ctrl、Alt 或 Super，再按一个普通按键。");
    // Each kind of refusal has its own text: taken by another action, used by the application's
    // quit command, enabled in the system table, or not a valid combination. The action name in
    // the first text comes from the default lexicon; the standard style calls the same action
    // 播放／暂停.
    const Case cases[] = {
        {{79, 0x1B00}, QStringLiteral("已用于「走菜」，请选择其他组合。")},
        {{12, cmd}, QStringLiteral("与「退出应用」冲突，请使用其他组合。")},
        {{37, KeyboardShortcut::control}, QStringLiteral("与已启用的系统快捷键冲突，请换一个。")},
        {{0, 0}, invalid},
        {{51, sft}, invalid}, // shift-Delete is a combination like any other
    };
    // One click serves all the cases, because each refusal must leave the same row armed for the
    // next.
    for (const Case& c : cases) {
        f.key(ShortcutAction::nextTrack, c.shortcut);
        EXPECT_EQ(f.controller.message()->text(), c.text) << c.shortcut.keyCode;
        EXPECT_TRUE(f.controller.isFooterVisible());
        EXPECT_EQ(f.controller.recording(), ShortcutAction::nextTrack);
    }
    EXPECT_FALSE(f.settings.bindings().count(ShortcutAction::nextTrack));

    f.key(ShortcutAction::nextTrack, {45, cmd | opt});
    EXPECT_FALSE(f.controller.isRecording());
    EXPECT_FALSE(f.settings.isRecording());
    EXPECT_EQ(f.button(ShortcutAction::nextTrack)->text(), QStringLiteral("Ctrl+Alt+N"));
    // Two registrations: playPause is back after the recording, and nextTrack is new.
    EXPECT_EQ(f.registrar->registered.size(), 2u);
    EXPECT_FALSE(f.controller.isFooterVisible());
}

TEST(ShortcutMenuController, HeldModifiersWaitForTheKeyOfTheCombination)
{
    GlobalFixture f;
    f.button(ShortcutAction::nextTrack)->click();
    // The footer appears only with a message, so a hidden footer shows that the bare modifier was
    // not judged as a combination and refused.
    for (const ModifierPress& press : {ctrlDown, altDownWithCtrl}) {
        sendModifier(f.button(ShortcutAction::nextTrack), press);
        EXPECT_EQ(f.controller.recording(), ShortcutAction::nextTrack) << press.key;
        EXPECT_FALSE(f.controller.isFooterVisible()) << f.controller.message()->text().toStdString();
    }
    f.key(ShortcutAction::nextTrack, {45, cmd | opt}); // N with both held
    EXPECT_FALSE(f.controller.isRecording());
    EXPECT_EQ(f.button(ShortcutAction::nextTrack)->text(), QStringLiteral("Ctrl+Alt+N"));
    EXPECT_EQ(f.settings.bindings().at(ShortcutAction::nextTrack), (KeyboardShortcut{45, cmd | opt}));
}

TEST(ShortcutMenuController, EscKeepsDeleteUnbindsAndAClickElsewhereStops)
{
    GlobalFixture f;
    ASSERT_EQ(f.settings.assign(KeyboardShortcut{45, cmd | opt}, ShortcutAction::favorite), std::nullopt);

    // Tag 3 is the favorite row, as the keys sent to that row's button confirm.
    f.controller.recordClicked(3);
    f.key(ShortcutAction::favorite, {53, 0});
    EXPECT_FALSE(f.controller.isRecording());
    // The recording had withdrawn this registration, so finding it here means that Esc registered
    // the old binding again.
    EXPECT_EQ(f.registrar->registered.at(ShortcutAction::favorite), (KeyboardShortcut{45, cmd | opt}));

    f.controller.recordClicked(3);
    // This widget has no tie to the menu. The recording can end only if the controller also
    // notices presses that go to other widgets.
    QWidget elsewhere;
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&elsewhere, &click);
    EXPECT_FALSE(f.controller.isRecording());
    EXPECT_EQ(f.registrar->registered.size(), 1u);

    f.controller.recordClicked(3);
    // Delete without modifiers is a command to unbind, not a key to record. The binding and its
    // registration both go, and the clear button has nothing left to act on.
    f.key(ShortcutAction::favorite, {117, 0});
    EXPECT_FALSE(f.controller.isRecording());
    EXPECT_TRUE(f.settings.bindings().empty());
    EXPECT_TRUE(f.registrar->registered.empty());
    EXPECT_EQ(f.button(ShortcutAction::favorite)->text(), QStringLiteral("未设置"));
    EXPECT_FALSE(f.controller.row(ShortcutAction::favorite)->clear()->isEnabled());

    // Tags outside the list are ignored.
    f.controller.recordClicked(5);
    f.controller.clearClicked(-1);
    EXPECT_FALSE(f.controller.isRecording());
}

TEST(ShortcutMenuController, OpeningTheMenuShowsTheBindingsAndClosingRegistersThemAgain)
{
    GlobalFixture f;
    // Bound while the menu is closed: the menu shows it when it opens.
    ASSERT_EQ(f.settings.assign(KeyboardShortcut{45, cmd | opt}, ShortcutAction::favorite), std::nullopt);
    f.controller.menu()->popup(QPoint(10, 10));
    EXPECT_EQ(f.button(ShortcutAction::favorite)->text(), QStringLiteral("Ctrl+Alt+N"));
    EXPECT_TRUE(f.controller.row(ShortcutAction::favorite)->clear()->isEnabled());
    f.controller.menu()->close();

    // Arming row 0 withdraws the registration of favorite as well, although that is a different
    // row.
    f.controller.recordClicked(0);
    EXPECT_TRUE(f.registrar->registered.empty());
    f.controller.menu()->popup(QPoint(10, 10));
    f.controller.menu()->close();
    EXPECT_FALSE(f.settings.isRecording());
    // Closing the menu ends the recording, and the single favorite binding is registered again.
    EXPECT_EQ(f.registrar->registered.size(), 1u);
}

TEST(ShortcutMenuController, AStoredFailureShowsInTheFooter)
{
    GlobalFixture f;
    // Written after the fixture's own settings were built, so a second set of settings and a
    // second controller are made below to load it. Key 12 with 256 is Ctrl+Q, which quits the
    // application; key 1 with 256 is Ctrl+S, which is free.
    f.store->setData(ShortcutSettings::storageKey,
                     R"({"playPause":{"keyCode":12,"modifiers":256},"nextTrack":{"keyCode":1,"modifiers":256}})");
    ShortcutSettings settings(f.store, std::make_unique<FakeShortcutRegistrar>(f.registrar),
                              ProductLexicon{VocabularyStyle::standard},
                              [&f](const KeyboardShortcut& s) { return GlobalShortcuts::conflict(s, f.table); });
    ShortcutMenuController controller(settings, ProductLexicon{VocabularyStyle::standard});
    EXPECT_TRUE(controller.isFooterVisible());
    // Outside a recording no row is armed, so the footer puts the action's name before the reason.
    EXPECT_EQ(controller.message()->text(), QStringLiteral("播放／暂停：与「退出应用」冲突，请使用其他组合。"));
    // The conflicting binding can still be cleared from its row, and it does not stop the valid
    // one beside it from loading.
    EXPECT_TRUE(controller.row(ShortcutAction::playPause)->clear()->isEnabled());
    EXPECT_EQ(controller.row(ShortcutAction::nextTrack)->record()->text(), QStringLiteral("Ctrl+S"));
}

TEST(ShortcutMenuController, AnUnbindingTheStoreRefusesShowsWhyAndKeepsTheBinding)
{
    const QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const auto store = std::make_shared<JsonFilePreferencesStore>(QStringLiteral("shortcuts"), directory.path());
    const auto registrar = std::make_shared<FakeShortcutRegistrar::State>();
    // The last argument leaves out the conflict check, so a refusal in this test comes from the
    // store.
    ShortcutSettings settings(store, std::make_unique<FakeShortcutRegistrar>(registrar), ProductLexicon{}, {});
    ShortcutMenuController controller(settings, ProductLexicon{});
    const KeyboardShortcut ctrlAltN{45, cmd | opt};
    ASSERT_EQ(settings.assign(ctrlAltN, ShortcutAction::favorite), std::nullopt);
    ShortcutMenuRow* row = controller.row(ShortcutAction::favorite);
    const QString notSaved = QStringLiteral("快捷键没能保存，请检查磁盘空间和设置文件夹的写入权限后重试。");

    std::optional<testing::RefusedPreferenceWrites> refused(std::in_place);
    // Both ways to unbind: the row's clear button, and Delete during a recording. A refused
    // attempt must leave everything as it was, so the second starts from the same state as the
    // first.
    const std::function<void()> unbindings[] = {
        [&] { controller.clearClicked(3); },
        [&] {
            controller.recordClicked(3);
            sendKey(row->record(), {51, 0}); // Delete
        },
    };
    for (const auto& unbind : unbindings) {
        unbind();
        // Unlike a refused combination, a refused unbinding does not leave the row armed.
        EXPECT_FALSE(controller.isRecording());
        EXPECT_TRUE(controller.isFooterVisible());
        EXPECT_EQ(controller.message()->text(), notSaved);
        EXPECT_EQ(controller.message()->palette().color(QPalette::WindowText), DesignTokens::Color::error());
        EXPECT_EQ(settings.bindings().at(ShortcutAction::favorite), ctrlAltN);
        // The Delete path withdrew this registration when its recording began, so it has to be
        // restored even though the change failed.
        EXPECT_EQ(registrar->registered.at(ShortcutAction::favorite), ctrlAltN);
        EXPECT_EQ(row->record()->text(), QStringLiteral("Ctrl+Alt+N"));
        EXPECT_TRUE(row->clear()->isEnabled());
    }
    // A new combination the store refuses keeps recording, like any refusal.
    controller.recordClicked(3);
    sendKey(row->record(), {35, cmd | opt});
    EXPECT_EQ(controller.recording(), ShortcutAction::favorite);
    EXPECT_EQ(controller.message()->text(), notSaved);
    EXPECT_EQ(settings.bindings().at(ShortcutAction::favorite), ctrlAltN);
    refused.reset();

    // The refused combination left the row armed. Once that recording has ended, the clear that
    // failed earlier succeeds and the old error leaves the footer.
    controller.stopRecording();
    controller.clearClicked(3);
    EXPECT_FALSE(controller.isFooterVisible());
    EXPECT_TRUE(settings.bindings().empty());
}

} // namespace
} // namespace ferrotune
