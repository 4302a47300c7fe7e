// The desktop's key bindings as the program reads them, against GNOME's
// window-manager bindings in GSettings' memory back end. In an executable of
// its own: a process picks its GSettings back end at its first use, and an
// earlier test of the same executable would have picked the desktop's.

#include <app/keyboard/KeyboardDispatch.h>
#include <app/keyboard/ShortcutSettings.h>
#include <app/keyboard/tests/LaunchReady.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

// GLib's headers use "signals" as a field name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <chrono>

namespace ferrotune {
namespace {

// The desktop's bindings are read on a worker: the stored hot keys are
// checked against them once they are in, and each recording reads them
// afresh, so a binding the desktop took meanwhile is refused at its end.
TEST(KeyboardWiring, StoredHotKeysMeetTheDesktopsBindingsOnceReadAndEachRecordingReadsThemAfresh)
{
    testing::IsolatedHome home;
    // The desktop's settings in memory: GNOME's defaults, and what the test
    // sets (this process's first use of GSettings picks the back end).
    qputenv("GSETTINGS_BACKEND", "memory");
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* windowManager =
        schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.desktop.wm.keybindings", TRUE) : nullptr;
    if (!windowManager) {
        GTEST_SKIP() << "GNOME's window manager key bindings are not installed";
    }
    g_settings_schema_unref(windowManager);
    GSettings* desktop = g_settings_new("org.gnome.desktop.wm.keybindings");
    const char* none[] = {nullptr};
    g_settings_set_strv(desktop, "move-to-workspace-down", none);

    // Super+H minimises the window on GNOME (not in the built-in list);
    // Super+J is free at the start.
    JsonFilePreferencesStore standard;
    standard.setData(ShortcutSettings::storageKey,
                     R"({"nextTrack":{"keyCode":4,"modifiers":4096},"previousTrack":{"keyCode":38,"modifiers":4096}})");
    auto delegate = testing::launchReady({"ferrotune"});
    ASSERT_NE(delegate->keyboard(), nullptr);
    ShortcutSettings* settings = delegate->keyboard()->shortcutSettings();
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(settings->bindings().size(), 2u);
    EXPECT_TRUE(testing::waitUntil([&] { return settings->errors().count(ShortcutAction::nextTrack) == 1; }));
    EXPECT_EQ(settings->errors().count(ShortcutAction::previousTrack), 0u);

    const char* superJ[] = {"<Super>j", nullptr};
    g_settings_set_strv(desktop, "move-to-workspace-down", superJ);
    // A recording long enough for the reading it asks for to come back.
    EXPECT_TRUE(testing::waitUntil([&] {
        settings->beginRecording();
        testing::waitUntil([] { return false; }, std::chrono::milliseconds(100));
        settings->endRecording();
        return settings->errors().count(ShortcutAction::previousTrack) == 1;
    }));
    EXPECT_EQ(settings->errors().count(ShortcutAction::nextTrack), 1u);
    delegate->applicationWillTerminate();
    g_settings_reset(desktop, "move-to-workspace-down");
    g_object_unref(desktop);
}

} // namespace
} // namespace ferrotune
