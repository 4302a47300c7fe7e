/*
 * Checks real hot keys on a private X display, from the key press down to the reported action. A
 * press sent by xdotool reaches the registrar, which hands the action to the settings' trigger,
 * and the settings report it through their own callback into a vector. Two settings on one display
 * stand for two programs competing for the same combination.
 */
#include <app/keyboard/GlobalShortcuts.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/PrivateDisplay.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

// Key 111 is F12, so with all four modifiers this is the combination xdotool types below as
// ctrl+alt+shift+super+F12.
const KeyboardShortcut allFourF12{111, KeyboardShortcut::allowedModifiers};

std::unique_ptr<ShortcutSettings> makeSettings(const QByteArray& display, std::vector<ShortcutAction>& fired)
{
    auto registrar = std::make_unique<GlobalShortcuts>(display);
    // Taken before the move below empties the unique_ptr; the settings own the registrar from then
    // on.
    ShortcutRegistering* hotKeys = registrar.get();
    auto settings = std::make_unique<ShortcutSettings>(std::make_shared<InMemoryPreferencesStore>(),
                                                       std::move(registrar), ProductLexicon{},
                                                       ShortcutSettings::ConflictCheck{});
    hotKeys->onAction = [raw = settings.get()](ShortcutAction action) { raw->trigger(action); };
    // The vector is held by reference, so it must outlive the settings; the tests declare it
    // first.
    settings->onAction = [&fired](ShortcutAction action) { fired.push_back(action); };
    return settings;
}

TEST(GlobalShortcuts, ABoundCombinationDrivesTheSettingsAndIsRefusedToAnotherProgram)
{
    testing::PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    std::vector<ShortcutAction> fired;
    const auto settings = makeSettings(display.name(), fired);
    ASSERT_EQ(settings->assign(allFourF12, ShortcutAction::nextTrack), std::nullopt);

    ASSERT_TRUE(display.run(QStringLiteral("xdotool"), {"key", "ctrl+alt+shift+super+F12"}));
    // The press arrives through the X server, so the action has to be waited for.
    ASSERT_TRUE(testing::waitUntil([&] { return !fired.empty(); }));
    EXPECT_EQ(fired, std::vector<ShortcutAction>{ShortcutAction::nextTrack});

    std::vector<ShortcutAction> otherFired;
    const auto other = makeSettings(display.name(), otherFired);
    EXPECT_EQ(other->assign(allFourF12, ShortcutAction::playPause),
              std::optional<QString>(QStringLiteral("此组合已被系统或其他应用占用，请换一个。")));
    EXPECT_TRUE(other->bindings().empty());

    // While recording the combination reaches no hot key.
    settings->beginRecording();
    EXPECT_EQ(other->assign(allFourF12, ShortcutAction::playPause), std::nullopt);
    settings->endRecording();
    // Recording let the combination go and the other program took it meanwhile, so registering it
    // again at the end fails and the refusal is kept under the action.
    EXPECT_EQ(settings->errors().at(ShortcutAction::nextTrack),
              QStringLiteral("此组合已被系统或其他应用占用，请换一个。"));
}

TEST(GlobalShortcuts, WithoutADisplayEveryCombinationIsUnavailable)
{
    std::vector<ShortcutAction> fired;
    const auto settings = makeSettings(":65000", fired);
    // With no display to reach, the refusal is the "unavailable" text, not the "already taken"
    // one.
    EXPECT_EQ(settings->assign(allFourF12, ShortcutAction::favorite),
              std::optional<QString>(QStringLiteral("这个快捷键暂时用不了，请换个组合。")));
}

} // namespace
} // namespace ferrotune
