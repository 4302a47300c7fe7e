/*
 * Checks the status menu's texts, marks and callbacks, and where the panel is placed beside its
 * icon. Menus are flattened to lines of text by describe() and compared whole, so a wrong order,
 * mark or disabled state shows up as a differing line. The first tests build the menu from a
 * hand-filled StatusMenuState; the later ones launch the program's AppDelegate and build a new
 * menu for each look or click, so that it shows the settings of that moment. The panel tests are
 * plain geometry and need no launched program.
 */
#include <app/shell/PanelPlacement.h>
#include <app/shell/StatusMenu.h>
#include <app/shell/tests/UiTestApplication.h>
#include <app/sources/SourceConnector.h>
#include <core/catalog/CatalogValues.h>
#include <core/library/Vocabulary.h>
#include <core/policy/ListeningScope.h>
#include <core/service/LibraryService.h>
#include <platform/preferences/PreferencesStore.h>

#include <QAction>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace ferrotune {
namespace {

// The menu as lines: "---" for a separator, "(x)" before a checked item,
// "[off]" after a disabled one, "> " before a submenu's title.
QStringList describe(const QMenu& menu)
{
    QStringList lines;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            lines << QStringLiteral("---");
            continue;
        }
        // The prefixes come in a fixed order, submenu sign before check mark, and the expected
        // lists must be written the same way.
        QString line = action->menu() ? QStringLiteral("> ") : QString();
        if (action->isChecked()) {
            line += QStringLiteral("(x)");
        }
        // The text is taken raw, so an ampersand escaped for the menu appears doubled in the
        // expected lines.
        line += action->text();
        if (!action->isEnabled()) {
            line += QStringLiteral("[off]");
        }
        lines << line;
    }
    return lines;
}

// Finds a submenu by its exact title, which depends on the wording in use. Gives null when no item
// matches or the matching item opens no submenu, so callers assert on the result before using it.
// They also keep the menu itself alive while they use the pointer.
QMenu* submenu(const QMenu& menu, const QString& title)
{
    for (const QAction* action : menu.actions()) {
        if (action->text() == title && action->menu()) {
            return action->menu();
        }
    }
    return nullptr;
}

TEST(StatusMenu, ListsItsItemsInOrderWithExactlyThreeSeparatorsInEitherWording)
{
    // Only the excluded-content flag is set, so the other marks expected below show the state's
    // defaults: momentum and the restaurant wording on, pinning, compact layout and fewer repeats
    // off.
    StatusMenuState state;
    state.hidesExcludedContent = true;
    auto menu = makeStatusMenu(state, {});
    EXPECT_EQ(describe(*menu),
              (QStringList{"欢迎光临[off]", "固定窗口", "精简模式", "> 主厨", "---", "来点什么[off]", "(x)隐藏忌口",
                           "尽量不重样", "(x)使用系统惯性", "---", "谢谢惠顾[off]", "(x)青梅用词", "播放器快捷键[off]",
                           "关于", "退出"}));
    EXPECT_EQ(menu->actions().last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    // Every switch is now the reverse of the first menu's, so each checkable item must change its
    // mark as well as its wording: the three marked before are clear, and the three clear before
    // are marked.
    state.vocabulary.style = VocabularyStyle::standard;
    state.panelPinned = true;
    state.compactLayout = true;
    state.lessRepetition = true;
    state.systemMomentum = false;
    state.hidesExcludedContent = false;
    auto standard = makeStatusMenu(state, {});
    EXPECT_EQ(describe(*standard),
              (QStringList{"播放器[off]", "(x)固定窗口", "(x)精简模式", "> 音乐平台", "---", "播放偏好[off]",
                           "隐藏屏蔽项", "(x)少重复随机", "使用系统惯性", "---", "应用[off]", "青梅用词",
                           "播放器快捷键[off]", "关于", "退出"}));
}

TEST(StatusMenu, TheProviderSubmenuTellsWhetherAChefIsChosenOrReachable)
{
    struct Case {
        const char* name;
        std::vector<StatusMenuState::Provider> providers;
        std::optional<QString> selected;
        bool configured;
        QStringList expected;
    };
    const QString unconfigured = ProviderDescriptor::unconfigured().id;
    // The line after the providers depends on two things. With the catalog configured there is
    // none, and the selected provider is checked. Without it, a stored id gives the "cannot be
    // reached" line and leaves even that provider unchecked, while no id gives the "choose one"
    // line. With no providers that line comes first, with no separator above it. "A&B" must come
    // out as "A&&B", since a menu takes a single ampersand as a mnemonic marker.
    const std::vector<Case> cases = {
        {"nothing registered", {}, std::nullopt, false, {"选位主厨…[off]", "---", "管理…"}},
        {"registered, stored id, not configured",
         {{"a", "A&B 台"}, {"b", "乙"}},
         QString("a"),
         false,
         {"A&&B 台", "乙", "---", "这位主厨暂时联系不上[off]", "---", "管理…"}},
        {"configured: the active one is checked",
         {{"a", "甲"}, {"b", "乙"}},
         QString("b"),
         true,
         {"甲", "(x)乙", "---", "管理…"}},
        {"the unconfigured descriptor is named by the vocabulary",
         {{unconfigured, "ignored"}},
         std::nullopt,
         false,
         {"还没选主厨", "---", "选位主厨…[off]", "---", "管理…"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        StatusMenuState state;
        state.providers = test.providers;
        state.selectedProviderID = test.selected;
        state.catalogConfigured = test.configured;
        auto menu = makeStatusMenu(state, {});
        QMenu* providers = submenu(*menu, QStringLiteral("主厨"));
        ASSERT_NE(providers, nullptr);
        EXPECT_EQ(describe(*providers), test.expected);
    }
}

TEST(StatusMenu, ItemsCallTheirActionsAndProviderItemsCarryTheirID)
{
    StatusMenuState state;
    state.providers = {{"one", "一"}, {"two", "二"}};
    std::vector<QString> calls;
    StatusMenuActions actions;
    actions.switchPlatform = [&](const QString& id) { calls.push_back("switch " + id); };
    actions.quit = [&] { calls.push_back("quit"); };
    actions.toggleRestaurantVocabulary = [&] { calls.push_back("wording"); };
    actions.manageSourceConnections = [&] { calls.push_back("manage"); };
    auto menu = makeStatusMenu(state, actions);
    QMenu* providers = submenu(*menu, QStringLiteral("主厨"));
    ASSERT_NE(providers, nullptr);
    // Index 1 is the second provider; the id in the action's data, not its title, is what reaches
    // switchPlatform.
    providers->actions().at(1)->trigger();
    EXPECT_EQ(providers->actions().at(1)->data().toString(), QStringLiteral("two"));
    providers->actions().last()->trigger();
    // The items are triggered in menu order, so "wording" is recorded before "quit".
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("青梅用词") || action->text() == QStringLiteral("退出")) {
            action->trigger();
        }
    }
    // Items without an action do nothing.
    menu->actions().at(1)->trigger();
    // Four entries for five clicks: the pin item at index 1 was given no callback and must add
    // nothing.
    EXPECT_EQ(calls, (std::vector<QString>{"switch two", "manage", "wording", "quit"}));
}

// The program's own status menu, every item and the provider submenu's
// after a "|", as describe() writes them.
QStringList programMenu(AppDelegate& delegate)
{
    const std::unique_ptr<QMenu> menu = delegate.makeStatusMenu();
    QStringList lines = describe(*menu);
    for (const QAction* action : menu->actions()) {
        // The provider submenu is recognised by the named action inside it, because its title
        // changes with the wording and the shortcuts item is a submenu too. The shortcuts submenu
        // therefore appears only as its own "> " line.
        if (action->menu() &&
            action->menu()->findChild<QAction*>(QLatin1String(StatusMenuItem::manageSourceConnections))) {
            lines << QStringLiteral("|") << describe(*action->menu());
        }
    }
    return lines;
}

// Chooses the item with this text in the program's menu or its provider
// submenu, as a click would; false when there is none.
bool choose(AppDelegate& delegate, const QString& text)
{
    // The menu must live until the trigger below has returned, as the collected pointers belong to
    // its actions.
    const std::unique_ptr<QMenu> menu = delegate.makeStatusMenu();
    std::vector<QAction*> items;
    for (QAction* action : menu->actions()) {
        items.push_back(action);
        if (action->menu()) {
            for (QAction* inner : action->menu()->actions()) {
                items.push_back(inner);
            }
        }
    }
    for (QAction* action : items) {
        // Submenu titles are passed over, and the first match wins. True means that an item was
        // found and triggered, not that its effect is complete: a provider switch still has to be
        // waited for.
        if (action->text() == text && !action->menu()) {
            action->trigger();
            return true;
        }
    }
    return false;
}

// The program's menu with every setting at its default, in either wording,
// before its provider submenu.
const QStringList restaurantMenu = {"欢迎光临[off]", "固定窗口", "精简模式", "> 主厨", "---", "来点什么[off]",
                                    "隐藏忌口", "尽量不重样", "(x)使用系统惯性", "---", "谢谢惠顾[off]",
                                    "(x)青梅用词", "> 播放器快捷键", "关于", "退出"};
// Both wordings have the same 15 positions, 0 to 14, so an index names the same item in either
// list. The wording item's text is also the same in both, which lets a test find it again after
// switching.
const QStringList standardMenu = {"播放器[off]", "固定窗口", "精简模式", "> 音乐平台", "---", "播放偏好[off]",
                                  "隐藏屏蔽项", "少重复随机", "(x)使用系统惯性", "---", "应用[off]", "青梅用词",
                                  "> 播放器快捷键", "关于", "退出"};

// The menu with these lines put in place.
QStringList with(QStringList menu, const std::vector<std::pair<int, QString>>& lines)
{
    // Lines are replaced, never added, so each index must already exist in the list. The menu was
    // passed by value, so the shared lists above stay unchanged.
    for (const auto& [index, line] : lines) {
        menu[index] = line;
    }
    return menu;
}

// The menu of the program connected to a source, as each setting alone is
// changed through its own item: only that item's mark moves, and choosing
// it again brings the menu back.
class ProgramStatusMenuTest : public testing::UiTestApplicationTest {};

TEST_F(ProgramStatusMenuTest, EachItemsMarkFollowsItsOwnSettingAlone)
{
    launch();
    delegate->testAndSaveSourceConnection(source.configuration());
    // A provider counts as connected only when the stored selection, the catalog's state and the
    // catalog's own descriptor agree; the selection alone could be ahead of the catalog.
    const auto configured = [&](const QString& id) {
        return delegate->sources().selectedProviderID() == id && delegate->catalog().isConfigured() &&
               delegate->catalog().descriptor().id == id;
    };
    ASSERT_TRUE(testing::waitUntil([&] { return configured(QStringLiteral("alpha")); }));

    const QStringList providers = {"|", "(x)Provider alpha", "Provider beta", "---", "管理…"};
    const QStringList unchanged = restaurantMenu + providers;
    ASSERT_EQ(programMenu(*delegate), unchanged);

    struct Case {
        const char* setting;
        // The item chosen, then the item that changes it back.
        QString item;
        // Differs from the chosen item only for the provider, where choosing beta a second time
        // would not lead back to alpha.
        QString back;
        QStringList menu;
        // Empty when the new mark must show at once; otherwise the condition to wait for before
        // the menu is read.
        std::function<bool()> settled;
    };
    const std::vector<Case> cases = {
        {"pin", "固定窗口", "固定窗口", with(unchanged, {{1, "(x)固定窗口"}}), {}},
        {"compact layout", "精简模式", "精简模式", with(unchanged, {{2, "(x)精简模式"}}), {}},
        {"hide excluded", "隐藏忌口", "隐藏忌口", with(unchanged, {{6, "(x)隐藏忌口"}}), {}},
        {"fewer repeats", "尽量不重样", "尽量不重样", with(unchanged, {{7, "(x)尽量不重样"}}), {}},
        {"wheel momentum", "使用系统惯性", "使用系统惯性", with(unchanged, {{8, "使用系统惯性"}}), {}},
        {"wording", "青梅用词", "青梅用词", standardMenu + providers, {}},
        {"active provider", "Provider beta", "Provider alpha",
         with(unchanged, {{16, "Provider alpha"}, {17, "(x)Provider beta"}}),
         [&] { return configured(QStringLiteral("beta")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_TRUE(choose(*delegate, c.item));
        if (c.settled) {
            ASSERT_TRUE(testing::waitUntil(c.settled));
        }
        EXPECT_EQ(programMenu(*delegate), c.menu);
        // Going back is part of the check and also gives the next case its starting point, since
        // all cases share one launched program.
        ASSERT_TRUE(choose(*delegate, c.back));
        if (c.settled) {
            ASSERT_TRUE(testing::waitUntil([&] { return configured(QStringLiteral("alpha")); }));
        }
        EXPECT_EQ(programMenu(*delegate), unchanged) << "back again";
    }
}

// The marks of a program started on stored preferences, each stored apart
// from its defaults alone.
TEST(StoredPreferencesMenu, EachStoredPreferenceMarksItsOwnItemAlone)
{
    // No source is connected here, so the provider submenu holds only the disabled "choose one"
    // line and the manage item.
    const QStringList defaults = restaurantMenu + QStringList{"|", "选位主厨…[off]", "---", "管理…"};
    struct Case {
        const char* setting;
        std::function<void(PreferencesStore&)> store;
        QStringList menu;
    };
    const std::vector<Case> cases = {
        {"the defaults", [](PreferencesStore&) {}, defaults},
        {"hide excluded", [](PreferencesStore& store) { store.setBool(AppDelegate::hidesExcludedKey, true); },
         with(defaults, {{6, "(x)隐藏忌口"}})},
        {"fewer repeats",
         [](PreferencesStore& store) { store.setString(randomStrategyStorageKey, QStringLiteral("lessRepetition")); },
         with(defaults, {{7, "(x)尽量不重样"}})},
        {"wheel momentum", [](PreferencesStore& store) { store.setBool(AppDelegate::momentumKey, false); },
         with(defaults, {{8, "使用系统惯性"}})},
        {"wording",
         [](PreferencesStore& store) { store.setString(vocabularyStyleStorageKey, QStringLiteral("standard")); },
         standardMenu + QStringList{"|", "选择音乐平台…[off]", "---", "管理…"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // A new home for each case keeps one case's stored values from the next. It is declared
        // before the store and the delegate, so it is destroyed after them, even when an assertion
        // leaves early.
        testing::IsolatedHome home;
        JsonFilePreferencesStore stored;
        // Every other preference stored at its default, this one apart.
        stored.setBool(AppDelegate::hidesExcludedKey, false);
        stored.setString(randomStrategyStorageKey, QStringLiteral("classic"));
        stored.setBool(AppDelegate::momentumKey, true);
        stored.setString(vocabularyStyleStorageKey, QStringLiteral("restaurant"));
        // Runs after the defaults are written, so that its value replaces one of them, and before
        // the launch, so that the program starts on it.
        c.store(stored);
        std::unique_ptr<AppDelegate> delegate;
        LaunchOptions options;
        options.muted = true;
        ASSERT_TRUE(testing::launchApplication(delegate, options));
        EXPECT_EQ(programMenu(*delegate), c.menu);
        testing::endApplication(delegate);
    }
}

TEST(PanelPlacement, KeepsThePanelUnderTheIconAndInsideTheAvailableArea)
{
    struct Case {
        const char* name;
        QRect anchor;
        QRect available;
        QPoint expected;
    };
    // With x 700 and width 22 the icon's centre is 711, and half the panel's 250 off that gives
    // 586. The screen ends at 1440 and 900, left plus width and top plus height; QRect's right()
    // and bottom() give one less, so they would not match these values.
    const QSize panel(250, 132);
    const QRect screen(0, 24, 1440, 876);
    // The height starts as the icon's bottom plus 8, then is kept within the area. For the first
    // icon that is 1 + 22 + 8 = 31, raised to the top bound 24 + 8 = 32. For the icon at 880 it is
    // 910, lowered to 900 - 12 - 132 = 756. On the screen 100 high the bottom bound would be -44,
    // above the top bound 8, and 8 is kept.
    const std::vector<Case> cases = {
        {"centred under a mid-screen icon", QRect(700, 1, 22, 22), screen, QPoint(586, 32)},
        {"right edge stays 12 inside", QRect(1418, 1, 22, 22), screen, QPoint(1440 - 250 - 12, 32)},
        {"left edge stays 12 inside", QRect(0, 1, 22, 22), screen, QPoint(12, 32)},
        {"a gap of 8 under a lower icon", QRect(700, 30, 22, 22), screen, QPoint(586, 60)},
        {"bottom margin 12 for an icon low on the screen", QRect(700, 880, 22, 22), screen,
         QPoint(586, 900 - 12 - 132)},
        {"a too short screen: the top bound wins", QRect(700, 1, 22, 22), QRect(0, 0, 1440, 100), QPoint(586, 8)},
        {"a second screen to the right", QRect(2000, 0, 22, 22), QRect(1440, 0, 1920, 1080), QPoint(1886, 30)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(PanelPlacement::underAnchor(test.anchor, test.available, panel), test.expected);
    }
    // Without an icon to follow, the panel takes the same margins: 12 from the right edge and 8
    // from the top, giving (1178, 32).
    EXPECT_EQ(PanelPlacement::topRight(screen, panel), QPoint(1440 - 250 - 12, 24 + 8));
}

} // namespace
} // namespace ferrotune
