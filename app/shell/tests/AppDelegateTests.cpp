/*
 * Drives a real AppDelegate from launch to termination and checks what it logs, stores, shows and
 * mutes. launch() returns while most of the start is still waiting for the event loop, so a test
 * sets its hooks or checks the early state there and then calls waitReady(). Start-up stages reach
 * the tests through the system log sink, which appends them to the fixture's list. Preferences are
 * checked through separate store objects or the file on disk, not only through the delegate.
 */
#include <app/selfcheck/SelfCheckRunner.h>
#include <app/shell/AppDelegate.h>
#include <app/engine/Playback.h>
#include <app/shell/PanelPresentation.h>
#include <app/views/window/PlayerWindowView.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/shell/StartupDiagnostics.h>
#include <app/sources/SourcePages.h>
#include <core/library/Favorites.h>
#include <core/library/LibraryStorage.h>
#include <platform/preferences/PreferencesStore.h>
#include <platform/systemlog/SystemLog.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/TestSupport.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

// Each test: its own home, the start recorded, the system log captured.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keeps the second space-separated field of each startup message: "a phase=runtimeReady b"
        // would add "phase=runtimeReady". Messages of other categories are dropped.
        SystemLog::setSink([this](SystemLogLevel, const QString& category, const QString& message) {
            if (category == QStringLiteral("startup")) {
                stages.push_back(message.section(QLatin1Char(' '), 1, 1));
            }
        });
        StartupDiagnostics::recordStart(0.0);
    }
    void TearDown() override
    {
        // The sink captures the fixture, so it has to be removed before the fixture is destroyed.
        SystemLog::resetSink();
        StartupDiagnostics::clearStart();
    }

    std::unique_ptr<AppDelegate> launch(const QStringList& arguments)
    {
        // The factory for the self-check runner is handed in here, which is what lets a test reach
        // the runner through SelfCheckRunner::of().
        auto delegate = std::make_unique<AppDelegate>(LaunchOptions::parse(arguments), &SelfCheckRunner::make);
        delegate->applicationDidFinishLaunching();
        return delegate;
    }

    bool waitReady(AppDelegate& delegate)
    {
        return testing::waitUntil([&] { return delegate.startup().state() == ApplicationStartup::State::ready; });
    }

    // As a fixture member, the home exists before SetUp() and outlives the delegates, which are
    // local to the test bodies, so their destructors still run inside it.
    testing::IsolatedHome home;
    QStringList stages;
};

TEST_F(AppDelegateTest, LogsTheSixStagesInOrder)
{
    const QStringList all = {"phase=statusItemConfigured", "phase=runtimeBegin", "phase=mediaCommandsRegistered",
                             "phase=playerPrepared", "phase=sourceRestoreBegin", "phase=runtimeReady"};
    for (const QString& flag : {QStringLiteral("--muted"), QStringLiteral("--ui-test")}) {
        SCOPED_TRACE(flag.toStdString());
        // Without this the second flag would start with the six stages of the first, and the check
        // right after launch would see seven entries instead of one.
        stages.clear();
        auto delegate = launch({"ferrotune", flag});
        // Checked before anything runs the event loop: the first stage is logged inside launch()
        // itself, the other five only during the wait.
        EXPECT_EQ(stages, QStringList{"phase=statusItemConfigured"}) << "the rest waits for the event loop";
        ASSERT_TRUE(waitReady(*delegate));
        EXPECT_EQ(stages, all);
        delegate->applicationWillTerminate();
    }
}

TEST_F(AppDelegateTest, TheShortcutSelfCheckEndsTheLogAtPlayerPrepared)
{
    auto delegate = launch({"ferrotune", "--shortcut-smoke-test"});
    std::optional<int> exitStatus;
    // Set between launch and the first wait, so the hook is in place before the event loop lets
    // the checks run; the exit status is then recorded here.
    SelfCheckRunner::of(*delegate)->hooks.exitProcess = [&exitStatus](int status) { exitStatus = status; };
    ASSERT_TRUE(waitReady(*delegate));
    // Four of the six stages: sourceRestoreBegin and runtimeReady must be absent, although the
    // state still becomes ready.
    EXPECT_EQ(stages, (QStringList{"phase=statusItemConfigured", "phase=runtimeBegin", "phase=mediaCommandsRegistered",
                                   "phase=playerPrepared"}));
    EXPECT_EQ(delegate->presentation().statusItem(), nullptr) << "no tray icon in smoke mode";
    // The checks run in place of the source connection and end the run
    // (passing or not, depending on the X display the test has).
    EXPECT_TRUE(testing::waitUntil([&exitStatus] { return exitStatus.has_value(); }));
}

TEST_F(AppDelegateTest, TheInterfaceTestEmptiesOnlyItsOwnSuite)
{
    // Two stores, the default one and the interface test's suite, both filled before the launch so
    // that the run finds old values in each.
    JsonFilePreferencesStore standard;
    JsonFilePreferencesStore uiTest(QString::fromLatin1(AppDelegate::uiTestSuite));
    standard.setString("kept", "yes");
    uiTest.setString("left over", "from the last run");
    uiTest.setBool(AppDelegate::hidesExcludedKey, true);

    auto delegate = launch({"ferrotune", "--ui-test"});
    ASSERT_TRUE(waitReady(*delegate));
    // Only what the run itself wrote since: the library's layout marker,
    // written when the favourites were opened for the player.
    QStringList written = uiTest.keys();
    written.removeAll(QStringLiteral("library.storage.v2"));
    EXPECT_TRUE(written.isEmpty()) << written.join(QStringLiteral(",")).toStdString();
    EXPECT_EQ(standard.string("kept"), QStringLiteral("yes"));
    EXPECT_FALSE(delegate->hidesExcludedContent()) << "read after the suite was emptied";

    // Its toggles are applied but not stored; the wording goes to its own suite.
    delegate->toggleExcludedVisibility();
    delegate->toggleSystemMomentum();
    delegate->toggleRestaurantVocabulary();
    EXPECT_TRUE(delegate->hidesExcludedContent());
    // The suite was emptied at launch, so a missing value here means that the toggle wrote
    // nothing; the true set above is already gone.
    EXPECT_FALSE(uiTest.boolean(AppDelegate::hidesExcludedKey).has_value());
    EXPECT_FALSE(standard.boolean(AppDelegate::momentumKey).has_value());
    // The restaurant wording is the one in use at the start, so a single toggle stores "standard".
    EXPECT_EQ(uiTest.string(vocabularyStyleStorageKey), QStringLiteral("standard"));
    EXPECT_FALSE(standard.string(vocabularyStyleStorageKey).has_value());
    delegate->applicationWillTerminate();
}

TEST_F(AppDelegateTest, NormalRunsStoreTheToggledPreferencesAndReadThemBackAtTheNextStart)
{
    {
        // The inner scope destroys this delegate before the next one starts, so the values checked
        // below can only come from what was stored.
        auto delegate = launch({"ferrotune"});
        ASSERT_TRUE(waitReady(*delegate));
        delegate->toggleExcludedVisibility();
        delegate->toggleLessRepetition();
        delegate->toggleSystemMomentum();
        delegate->applicationWillTerminate();
    }
    auto again = launch({"ferrotune"});
    ASSERT_TRUE(waitReady(*again));
    EXPECT_TRUE(again->hidesExcludedContent());
    EXPECT_EQ(again->randomStrategy(), RandomStrategy::lessRepetition);
    // System momentum starts switched on, so one toggle reads back as false where the excluded
    // content setting reads back as true.
    EXPECT_FALSE(again->usesSystemMomentum());
    again->applicationWillTerminate();
}

// A normal start hands the warm-up's threads and loads to a worker of the
// global pool, whose threads it keeps from then on (nothing else keeps them).
TEST_F(AppDelegateTest, ANormalStartWarmsUpInTheBackground)
{
    auto delegate = launch({"ferrotune"});
    ASSERT_TRUE(waitReady(*delegate));
    // In Qt a negative expiry timeout means that idle threads never end; the default is 30000 ms,
    // so -1 shows that the warm-up changed it.
    EXPECT_EQ(QThreadPool::globalInstance()->expiryTimeout(), -1);
    delegate->applicationWillTerminate();
}

// Each check mark of the status menu reads its own setting: every setting
// changed alone, every item read.
TEST_F(AppDelegateTest, EachStatusMenuCheckMarkReadsItsOwnSetting)
{
    auto delegate = launch({"ferrotune", "--ui-test"});
    ASSERT_TRUE(waitReady(*delegate));
    const auto marks = [&delegate] {
        QStringList checked;
        // Built anew for each reading, since a menu's check marks are fixed when it is made. Only
        // top-level items are read, so a provider checked in the submenu does not appear in the
        // list.
        const std::unique_ptr<QMenu> menu = delegate->makeStatusMenu();
        for (const QAction* action : menu->actions()) {
            if (action->isCheckable() && action->isChecked()) {
                checked << action->text();
            }
        }
        return checked;
    };
    // The two settings that are on at the start. Texts come in menu order, which is why a mark of
    // an earlier section stands before them in the cases below.
    const QStringList initial = {"使用系统惯性", "青梅用词"};
    ASSERT_EQ(marks(), initial);
    struct Case {
        const char* setting;
        void (AppDelegate::*toggle)();
        QStringList expected;
    };
    // Each case differs from the initial list by exactly one mark: pinning adds one and gives
    // three, switching off system momentum removes one and leaves one. An item wired to another
    // setting would show the wrong text.
    const Case cases[] = {
        {"pinned", &AppDelegate::togglePlayerPin, {"固定窗口", "使用系统惯性", "青梅用词"}},
        {"compact", &AppDelegate::toggleCompactMode, {"精简模式", "使用系统惯性", "青梅用词"}},
        {"excluded hidden", &AppDelegate::toggleExcludedVisibility, {"隐藏忌口", "使用系统惯性", "青梅用词"}},
        {"fewer repeats", &AppDelegate::toggleLessRepetition, {"尽量不重样", "使用系统惯性", "青梅用词"}},
        {"no system momentum", &AppDelegate::toggleSystemMomentum, {"青梅用词"}},
        {"plain wording", &AppDelegate::toggleRestaurantVocabulary, {"使用系统惯性"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        (delegate.get()->*c.toggle)();
        EXPECT_EQ(marks(), c.expected);
        (delegate.get()->*c.toggle)();
        // The second toggle must restore the initial marks; this also keeps the cases independent,
        // as they share one delegate.
        EXPECT_EQ(marks(), initial);
    }
    delegate->applicationWillTerminate();
}

// The favourites as they are on disk, read past the process's shared copy.
QByteArray favoritesOnDisk()
{
    // The new store object only supplies the path; the content is read straight from the file.
    QFile file(JsonFilePreferencesStore().filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Follows "values", then the favourites key, then "data", which holds base64 text. A missing
    // level or invalid JSON yields an empty object, so the result is empty bytes and the caller's
    // search fails.
    const QJsonObject stored =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("values")).toObject();
    const QString encoded =
        stored.value(QString::fromLatin1(LibraryStorage::favoritesKey)).toObject().value("data").toString();
    return QByteArray::fromBase64(encoded.toLatin1());
}

TEST_F(AppDelegateTest, TerminationAfterPreparationFlushesAFavouriteToggledJustBefore)
{
    auto delegate = launch({"ferrotune"});
    ASSERT_TRUE(waitReady(*delegate));
    const SongBookmark bookmark(testing::makeSong("site", "favourite-42"), testing::makeGroup("g"),
                                testing::makeCollection("c"), 1, "site");
    delegate->favorites().toggle(bookmark);
    ASSERT_TRUE(delegate->favorites().contains(bookmark.song.id()));
    delegate->applicationWillTerminate();

    // Nothing waits between termination and this read, so the favourite must be on disk by the
    // time applicationWillTerminate() returns. The song's id is looked for in the decoded bytes.
    EXPECT_TRUE(favoritesOnDisk().contains("favourite-42"));
    EXPECT_EQ(delegate->startup().state(), ApplicationStartup::State::stopped);
    // A stopped start-up must refuse to prepare again, even when asked directly.
    EXPECT_FALSE(delegate->startup().prepareIfScheduled());
}

TEST_F(AppDelegateTest, TerminationRunsEveryStepOnTheRealFeaturesAndDropsTheImportForm)
{
    auto delegate = launch({"ferrotune"});
    ASSERT_TRUE(waitReady(*delegate));
    // The two tables hold pointers to members of ShutdownSteps. The loops apply each to this
    // object and check that a callable is set; they call none of them.
    const ShutdownSteps steps = delegate->shutdownSteps();
    for (std::size_t i = 0; i < unconditionalShutdownSteps.size(); ++i) {
        EXPECT_TRUE(static_cast<bool>(steps.*unconditionalShutdownSteps[i])) << "unconditional step " << i;
    }
    for (std::size_t i = 0; i < preparedShutdownSteps.size(); ++i) {
        EXPECT_TRUE(static_cast<bool>(steps.*preparedShutdownSteps[i])) << "step after preparation " << i;
    }

    // The import form open with a token typed: termination takes the form
    // and the token with it.
    delegate->sourcePages().configureSourceConnection();
    // Makes sure the form exists first; otherwise the null check after termination would pass
    // without anything having been dropped.
    ASSERT_NE(delegate->sourcePages().importView(), nullptr);
    delegate->applicationWillTerminate();
    EXPECT_EQ(delegate->sourcePages().importView(), nullptr);
}

TEST_F(AppDelegateTest, WithoutATrayTheReadyPlayerOpensAsAnOrdinaryWindow)
{
    // The offscreen platform has no tray host.
    auto delegate = launch({"ferrotune"});
    ASSERT_TRUE(waitReady(*delegate));
    ASSERT_NE(delegate->panelWindow(), nullptr);
    // The window may become visible only after the ready state is reached, so this waits instead
    // of checking at once.
    EXPECT_TRUE(testing::waitUntil([&] { return delegate->panelWindow()->isVisible(); }));
    EXPECT_TRUE(delegate->presentation().isFallbackWindow());
    // A frameless window could not be moved or closed by its title bar, so the fallback has to
    // keep the frame.
    EXPECT_FALSE(delegate->panelWindow()->windowFlags().testFlag(Qt::FramelessWindowHint));
    delegate->applicationWillTerminate();
    EXPECT_FALSE(delegate->panelWindow()->isVisible());
}

TEST_F(AppDelegateTest, ThePanelHoldsThePlayerAndCommandsTakeTheOnePath)
{
    auto delegate = launch({"ferrotune", "--muted"});
    // The same sender is used before and after the player exists. Both calls give noContent, first
    // for want of a player, then for want of songs.
    const auto send = delegate->playbackCommandSender();
    EXPECT_EQ(send(PlaybackCommand::play()).rejection(), PlaybackCommandRejection(PlaybackCommandRejection::noContent))
        << "before the player exists";
    ASSERT_TRUE(waitReady(*delegate));
    ASSERT_NE(delegate->panel(), nullptr);
    ASSERT_NE(delegate->windowView(), nullptr);
    // Compares pointers: the panel must hold this very view, not a second one.
    EXPECT_EQ(delegate->panel()->playerContent(), delegate->windowView());
    EXPECT_TRUE(delegate->playback()->playerForTest().isMuted());

    // No provider: nothing to play, said on the player.
    EXPECT_EQ(send(PlaybackCommand::play()).rejection(), PlaybackCommandRejection(PlaybackCommandRejection::noContent));
    EXPECT_EQ(delegate->windowView()->statusToolTip(), QStringLiteral("没有可播放的歌曲"));

    // The pin button pins the panel and shows it pinned; a second click
    // takes it back.
    PlayerPanel& panel = *delegate->panel();
    ASSERT_FALSE(panel.isPinned());
    delegate->windowView()->pinButton()->click();
    EXPECT_TRUE(panel.isPinned());
    EXPECT_TRUE(delegate->windowView()->pinButton()->isChecked());
    // The label names what the next click will do, so it reads as unpinning while the panel is
    // pinned.
    EXPECT_EQ(delegate->windowView()->pinButton()->label(), QStringLiteral("取消固定窗口"));
    delegate->windowView()->pinButton()->click();
    EXPECT_FALSE(panel.isPinned());
    EXPECT_FALSE(delegate->windowView()->pinButton()->isChecked());
    EXPECT_EQ(delegate->windowView()->pinButton()->label(), QStringLiteral("固定窗口"));
    delegate->applicationWillTerminate();
}

// The engine's player carries the mute to every player that takes over from
// it (the engine's own tests follow it there); here, only --muted sets it.
TEST_F(AppDelegateTest, OnlyTheMutedFlagMutesThePlayer)
{
    // The four combinations of the two flags; the third shows that the interface-test mode alone
    // does not mute.
    const struct {
        QStringList arguments;
        bool muted;
    } cases[] = {
        {{"ferrotune"}, false},
        {{"ferrotune", "--muted"}, true},
        {{"ferrotune", "--ui-test"}, false},
        {{"ferrotune", "--ui-test", "--muted"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // Local to the loop body, so each delegate is terminated and destroyed before the next
        // case launches its own.
        auto delegate = launch(c.arguments);
        ASSERT_TRUE(waitReady(*delegate));
        ASSERT_NE(delegate->playback(), nullptr);
        EXPECT_EQ(delegate->playback()->player().isMuted(), c.muted);
        delegate->applicationWillTerminate();
    }
}

} // namespace
} // namespace ferrotune
