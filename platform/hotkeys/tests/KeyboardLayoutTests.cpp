#include <platform/hotkeys/KeyboardLayout.h>
#include <platform/x11/X11Display.h>
#include <testsupport/PrivateDisplay.h>
#include <testsupport/TestSupport.h>

// The XKB header names a field "explicit", a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace ferrotune {
namespace {

// Locks the keyboard's group on the display, as a layout switch does.
bool lockGroup(const QByteArray& name, std::uint8_t group)
{
    const std::optional<X11Display> display = openX11Display(name);
    if (!display) {
        return false;
    }
    xcb_connection_t* connection = display->connection;
    xcb_xkb_use_extension_reply_t* used =
        xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr);
    const bool supported = used && used->supported;
    std::free(used);
    xcb_generic_error_t* error = nullptr;
    if (supported) {
        error = xcb_request_check(connection, xcb_xkb_latch_lock_state_checked(connection, XCB_XKB_ID_USE_CORE_KBD, 0,
                                                                               0, 1, group, 0, 0, 0));
    }
    std::free(error);
    xcb_disconnect(connection);
    return supported && !error;
}

TEST(KeyboardLayout, KeysTypeWhatTheActiveLatinGroupTypesAndFollowTheServer)
{
    testing::PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    // One layout object for every case: it must notice each new keymap and
    // each group switch by itself.
    KeyboardLayout layout(display.name());
    ASSERT_TRUE(layout.isAvailable());

    struct Case {
        QStringList layouts;
        std::optional<std::uint8_t> lockedGroup;
        std::optional<std::uint32_t> namingGroup;
        std::vector<std::pair<std::uint32_t, std::optional<QString>>> texts;
    };
    const std::optional<QString> none;
    const Case cases[] = {
        {{"us"}, {}, 0u, {{0, "a"}, {6, "z"}, {33, "["}, {27, "-"}, {50, "`"}, {10, "<"}, {79, none}, {36, none}}},
        // German: Z and Y change places, dead keys are named by their accent.
        {{"de"}, {}, 0u, {{0, "a"}, {6, "y"}, {16, "z"}, {33, "\u00FC"}, {27, "\u00DF"}, {50, "^"}, {24, "\u00B4"}}},
        {{"fr"}, {}, 0u, {{0, "q"}, {12, "a"}, {6, "w"}, {33, "^"}, {18, "&"}, {41, "m"}, {50, "\u00B2"}}},
        // A Cyrillic group is active: the first Latin group names the keys.
        {{"ru,us"}, {}, 1u, {{0, "a"}, {12, "q"}, {33, "["}}},
        {{"us,de"}, 1, 1u, {{6, "y"}, {33, "\u00FC"}}},
        {{"de,fr"}, 1, 1u, {{0, "q"}}},
        // No Latin group at all: no key has a text.
        {{"ru"}, {}, std::nullopt, {{0, none}, {33, none}}},
    };
    for (const Case& c : cases) {
        const QString name = c.layouts.join(',');
        ASSERT_TRUE(display.run(QStringLiteral("setxkbmap"), {"-layout", name})) << name.toStdString();
        if (c.lockedGroup) {
            ASSERT_TRUE(lockGroup(display.name(), *c.lockedGroup)) << name.toStdString();
        }
        EXPECT_EQ(layout.namingGroup(), c.namingGroup) << name.toStdString();
        for (const auto& [keyCode, text] : c.texts) {
            EXPECT_EQ(layout.keyText(keyCode), text) << name.toStdString() << " key " << keyCode;
        }
    }
    // A key code outside the table has no text.
    ASSERT_TRUE(display.run(QStringLiteral("setxkbmap"), {"-layout", "us"}));
    EXPECT_EQ(layout.keyText(0x12345), std::nullopt);
}

// A server that ends leaves the keys their own names, and the layout says so
// once.
TEST(KeyboardLayout, AServerThatEndsLeavesNoKeyAText)
{
    testing::PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    KeyboardLayout layout(display.name());
    ASSERT_EQ(layout.keyText(0), QStringLiteral("a"));

    testing::LogCapture log;
    display.stop();
    EXPECT_EQ(layout.keyText(0), std::nullopt);
    EXPECT_EQ(layout.namingGroup(), std::nullopt);
    EXPECT_EQ(layout.keyText(6), std::nullopt);
    EXPECT_FALSE(layout.isAvailable());
    EXPECT_EQ(testing::LogCapture::lines().filter(QStringLiteral("keys keep their own names")).size(), 1);
}

TEST(KeyboardLayout, WithoutADisplayNoKeyHasAText)
{
    KeyboardLayout layout(":65000");
    EXPECT_FALSE(layout.isAvailable());
    EXPECT_EQ(layout.namingGroup(), std::nullopt);
    EXPECT_EQ(layout.keyText(0), std::nullopt);
}

} // namespace
} // namespace ferrotune
