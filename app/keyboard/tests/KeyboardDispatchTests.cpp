/*
 * Checks how key presses in the panel and global hot keys turn into calls on the application. The
 * hooks given to the dispatch write one line per call into a shared log, so a test presses keys,
 * takes the log and compares both the calls and their order. Panel keys go through handlePanelKey,
 * whose answer says whether the key was consumed; hot keys enter through a fake registrar once
 * configureShortcuts has been called. The layout, the busy flag and the favourite column are plain
 * fields that the hooks read at the time of the call.
 */
#include <app/keyboard/KeyboardDispatch.h>
#include <app/keyboard/PanelKeyboardMenu.h>
#include <app/keyboard/tests/FakeShortcutRegistrar.h>
#include <platform/preferences/PreferencesStore.h>

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <vector>

namespace ferrotune {
namespace {

constexpr std::uint32_t cmdShift = KeyboardShortcut::command | KeyboardShortcut::shift;

QString columnName(CatalogColumn column)
{
    // Uses the column's raw value as an index, so the names must stay in the order of the
    // enumeration's values.
    return QStringList{"group", "collection", "track"}.at(static_cast<int>(toRaw(column)));
}

// The application's side, recorded as one line per call.
struct Application {
    std::vector<QString> calls;
    bool expanded = true;
    bool busy = false;
    CatalogColumn favoriteColumn = CatalogColumn::track;

    // The hooks capture this, so the object must stay where it is and outlive the dispatch that
    // holds them.
    KeyboardDispatchHooks hooks()
    {
        KeyboardDispatchHooks hooks;
        // A command of another kind leaves no line in the log.
        hooks.sendPlaybackCommand = [this](const PlaybackCommand& command) {
            if (command.is<PlaybackCommand::TogglePlayPause>()) calls.push_back("command togglePlayPause");
            if (command.is<PlaybackCommand::Next>()) calls.push_back("command next");
            if (command.is<PlaybackCommand::Previous>()) calls.push_back("command previous");
        };
        hooks.toggleFavoriteTarget = [this] { calls.push_back("favourite target"); };
        hooks.toggleFavoriteAt = [this](CatalogColumn c) { calls.push_back("favourite " + columnName(c)); };
        hooks.toggleScope = [this] { calls.push_back("scope"); };
        hooks.togglePlaybackLock = [this](CatalogColumn c) { calls.push_back("lock " + columnName(c)); };
        hooks.togglePlaybackExclusion = [this](CatalogColumn c) { calls.push_back("exclude " + columnName(c)); };
        hooks.togglePin = [this] { calls.push_back("pin"); };
        hooks.hidePanel = [this] { calls.push_back("hide"); };
        hooks.isExpanded = [this] { return expanded; };
        hooks.isFavoriteBusy = [this] { return busy; };
        hooks.finishWheelForScrollHandoff = [this](CatalogColumn c) { calls.push_back("finish " + columnName(c)); };
        hooks.stepWheel = [this](CatalogColumn c, int d) {
            calls.push_back("step " + columnName(c) + " " + QString::number(d));
        };
        hooks.setWheelKeyboardFocus = [this](CatalogColumn c, bool focused) {
            // Only setting the mark is logged; taking it away from a column leaves no line, so the
            // expected lists show just the column that gains it.
            if (focused) calls.push_back("mark " + columnName(c));
        };
        hooks.makeWheelFirstResponder = [this](CatalogColumn c) { calls.push_back("responder " + columnName(c)); };
        hooks.favoriteColumn = [this] { return favoriteColumn; };
        hooks.setFavoriteColumn = [this](CatalogColumn c) {
            // Stored as well as logged, because the dispatch reads the column back through the
            // favoriteColumn hook.
            favoriteColumn = c;
            calls.push_back("favourite column " + columnName(c));
        };
        hooks.trace = [this](const QString& line) { calls.push_back("trace " + line); };
        return hooks;
    }
};

struct Fixture {
    Application app;
    std::shared_ptr<InMemoryPreferencesStore> store = std::make_shared<InMemoryPreferencesStore>();
    // Declared last: it is built from the two members above and destroyed before them, while its
    // hooks still point into app.
    KeyboardDispatch dispatch{app.hooks(), store};

    // Presses a key in the panel; answers whether it was consumed.
    bool press(std::uint32_t key, std::uint32_t modifiers = 0, bool autoRepeat = false)
    {
        return dispatch.handlePanelKey(*makeKeyEvent(KeyboardShortcut{key, modifiers}, autoRepeat));
    }
    // Empties the log as it returns it, so the next check sees only the calls made since.
    std::vector<QString> take() { return std::exchange(app.calls, {}); }
};

TEST(KeyboardDispatch, PanelKeysInTheExpandedLayout)
{
    struct Case {
        std::uint32_t key;
        std::uint32_t modifiers;
        bool consumed;
        std::vector<QString> calls;
    };
    // The wheel keys act on the track column, where a fresh dispatch starts, and mark it before
    // they act. Up steps by -1 and Down by 1.
    const Case cases[] = {
        {35, 0, true, {"command togglePlayPause"}},
        {30, 0, true, {"command next"}},
        {33, 0, true, {"command previous"}},
        {1, 0, true, {"scope"}},
        {17, cmdShift, true, {"pin"}},
        {17, 0, false, {}},                         // a plain T is not bound
        {53, 0, true, {"hide"}},                    // Esc hides the panel
        {53, KeyboardShortcut::shift, false, {}},   // shift-Esc is passed on
        {49, 0, true, {"mark track", "lock track"}},
        {7, 0, true, {"mark track", "exclude track"}},
        {3, 0, true, {"mark track", "favourite track"}},
        {126, 0, true, {"mark track", "step track -1"}},
        {125, 0, true, {"mark track", "step track 1"}},
        {0x7f, 0, false, {}},
    };
    for (const Case& c : cases) {
        // A new fixture for each case keeps the focused column and the log of one key from
        // reaching the next.
        Fixture fixture;
        EXPECT_EQ(fixture.press(c.key, c.modifiers), c.consumed) << c.key;
        EXPECT_EQ(fixture.take(), c.calls) << c.key;
    }
}

TEST(KeyboardDispatch, TheCompactLayoutConsumesWheelKeysAndDoesNothing)
{
    Fixture fixture;
    fixture.app.expanded = false;
    for (const std::uint32_t key : {123u, 124u, 126u, 125u, 49u, 7u}) {
        EXPECT_TRUE(fixture.press(key)) << key;
    }
    EXPECT_TRUE(fixture.take().empty());
    // F still works in this layout, but goes to the favourite target instead of a wheel's column,
    // and marks nothing.
    EXPECT_TRUE(fixture.press(3));
    EXPECT_TRUE(fixture.press(17, cmdShift));
    EXPECT_EQ(fixture.take(), (std::vector<QString>{"favourite target", "pin"}));
}

TEST(KeyboardDispatch, ColumnsMoveWithTheArrowsAndStopAtTheEdges)
{
    Fixture fixture;
    EXPECT_TRUE(fixture.press(124)); // right in the track column stays there
    EXPECT_EQ(fixture.take(), (std::vector<QString>{"finish track", "mark track", "responder track"}));
    EXPECT_EQ(fixture.dispatch.keyboardColumn(), CatalogColumn::track);

    // Three presses from the track column: the first two move to collection and then group, and
    // the third stays at the edge. It still finishes, marks and focuses the group wheel, but sets
    // no favourite column because that did not change.
    fixture.press(123);
    fixture.press(123);
    fixture.press(123);
    EXPECT_EQ(fixture.dispatch.keyboardColumn(), CatalogColumn::group);
    EXPECT_EQ(fixture.dispatch.favoriteColumn(), CatalogColumn::group);
    EXPECT_EQ(fixture.take(),
              (std::vector<QString>{"finish track", "favourite column collection", "mark collection",
                                    "responder collection", "finish collection", "favourite column group",
                                    "mark group", "responder group", "finish group", "mark group",
                                    "responder group"}));
    // Space now locks the group, which shows that the wheel keys follow the moved focus.
    fixture.press(49);
    EXPECT_EQ(fixture.take(), (std::vector<QString>{"mark group", "lock group"}));

    // A touch of a wheel moves the focus without the mark.
    fixture.dispatch.focusKeyboardColumn(CatalogColumn::collection, false);
    EXPECT_EQ(fixture.take(), std::vector<QString>{"favourite column collection"});
}

TEST(KeyboardDispatch, RepeatsActOnlyForTheWheelSteps)
{
    Fixture fixture;
    fixture.press(125);
    // The repeats go on stepping, so one press and two repeats give three steps, each with its
    // mark.
    fixture.press(125, 0, true);
    fixture.press(125, 0, true);
    fixture.press(3);
    EXPECT_TRUE(fixture.press(3, 0, true)); // swallowed, still consumed
    EXPECT_TRUE(fixture.press(35, 0, true));
    EXPECT_EQ(fixture.take(), (std::vector<QString>{"mark track", "step track 1", "mark track", "step track 1",
                                                    "mark track", "step track 1", "mark track", "favourite track"}));
}

TEST(KeyboardDispatch, FavouriteWaitsWhileTheCatalogueOrAWheelMoves)
{
    Fixture fixture;
    fixture.app.busy = true;
    // In the expanded layout too nothing is logged, not even the mark, yet the key counts as
    // consumed.
    EXPECT_TRUE(fixture.press(3));
    fixture.app.expanded = false;
    EXPECT_TRUE(fixture.press(3));
    EXPECT_TRUE(fixture.take().empty());
}

// Both kinds of recording, of a panel key in the menu and of a global hot key, make the dispatch
// pass keys on unconsumed, Esc included, so that they can be recorded instead of acting.
TEST(KeyboardDispatch, KeysAreDeclinedWhileAMenuRecords)
{
    Fixture fixture;
    PanelKeyboardMenu* menu = fixture.dispatch.makePanelKeyboardMenu();
    menu->record(PanelKeyboardAction::lock);
    EXPECT_FALSE(fixture.press(35));
    EXPECT_FALSE(fixture.press(53));
    menu->stop();
    EXPECT_TRUE(fixture.press(35));

    auto registrar = std::make_shared<testing::FakeShortcutRegistrar::State>();
    fixture.dispatch.configureShortcuts(fixture.store, ProductLexicon{},
                                        std::make_unique<testing::FakeShortcutRegistrar>(registrar), {});
    fixture.dispatch.shortcutSettings()->beginRecording();
    EXPECT_FALSE(fixture.press(35));
    fixture.dispatch.shortcutSettings()->endRecording();
    // P was pressed three times, but only the press between the two recordings acted; the declined
    // Esc left no "hide" either.
    EXPECT_EQ(fixture.take(), std::vector<QString>{"command togglePlayPause"});
}

TEST(KeyboardDispatch, GlobalHotKeysTraceThenAct)
{
    Fixture fixture;
    auto registrar = std::make_shared<testing::FakeShortcutRegistrar::State>();
    fixture.dispatch.configureShortcuts(fixture.store, ProductLexicon{},
                                        std::make_unique<testing::FakeShortcutRegistrar>(registrar), {});
    ShortcutSettings& settings = *fixture.dispatch.shortcutSettings();
    const std::uint32_t all = KeyboardShortcut::allowedModifiers;
    // The fake registrar ignores a press of an action that is not registered, so the bindings have
    // to be assigned before the presses below.
    ASSERT_EQ(settings.assign(KeyboardShortcut{111, all}, ShortcutAction::nextTrack), std::nullopt);
    ASSERT_EQ(settings.assign(KeyboardShortcut{103, all}, ShortcutAction::favorite), std::nullopt);
    ASSERT_EQ(settings.assign(KeyboardShortcut{109, all}, ShortcutAction::listeningScope), std::nullopt);
    // The state points back to the fake registrar that the settings now own, which is how the test
    // can still press a hot key.
    registrar->registrar->press(ShortcutAction::nextTrack);
    registrar->registrar->press(ShortcutAction::favorite);
    registrar->registrar->press(ShortcutAction::listeningScope);
    // Stopped in the fake registrar itself, so not even a trace line is expected for it.
    registrar->registrar->press(ShortcutAction::playPause); // not bound
    EXPECT_EQ(fixture.take(),
              (std::vector<QString>{"trace SHORTCUT action=nextTrack", "command next", "trace SHORTCUT action=favorite",
                                    "favourite target", "trace SHORTCUT action=listeningScope", "scope"}));

    // Shutting down releases the hot keys but leaves the stored bindings in the preferences.
    fixture.dispatch.shutdown();
    EXPECT_TRUE(registrar->registered.empty());
    EXPECT_TRUE(fixture.store->data(ShortcutSettings::storageKey).has_value());
}

} // namespace
} // namespace ferrotune
