#include <platform/hotkeys/HotKeyRegistrar.h>
#include <platform/hotkeys/KeyCodeTable.h>
#include <platform/x11/X11Display.h>
#include <testsupport/PrivateDisplay.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <memory>
#include <vector>

namespace ferrotune {
namespace {

using testing::PrivateDisplay;

constexpr std::uint32_t f12 = 111;
constexpr std::uint32_t f11 = 103;
constexpr std::uint32_t allFour = keys::allModifiers;
const QString allFourF12 = QStringLiteral("ctrl+alt+shift+super+F12");
const QString allFourF11 = QStringLiteral("ctrl+alt+shift+super+F11");

// A private display with a registrar on it that records every press it
// reports; connect() opens further registrars on the same display.
class HotKeyRegistrarOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(display.isRunning());
        registrar = connect();
        registrar->onPressed = [this](int identifier) { presses.push_back(identifier); };
    }

    std::unique_ptr<HotKeyRegistrar> connect() const { return std::make_unique<HotKeyRegistrar>(display.name()); }
    bool key(const QString& combination) const { return display.run(QStringLiteral("xdotool"), {"key", combination}); }
    bool waitForPresses(std::size_t count)
    {
        return testing::waitUntil([&] { return presses.size() >= count; }, std::chrono::seconds(10));
    }

    PrivateDisplay display;
    std::unique_ptr<HotKeyRegistrar> registrar;
    std::vector<int> presses;
};

TEST_F(HotKeyRegistrarOnDisplay, FiresOncePerPressAndOnceForAHeldKey)
{
    ASSERT_TRUE(registrar->isAvailable());
    registrar->registerHotKey(1, f12, allFour);
    registrar->registerHotKey(2, f11, allFour);

    ASSERT_TRUE(key(allFourF12));
    ASSERT_TRUE(waitForPresses(1));
    ASSERT_TRUE(key(allFourF12));
    ASSERT_TRUE(waitForPresses(2));

    // Held for 1.5 s, well past the server's auto-repeat delay.
    ASSERT_TRUE(display.run(QStringLiteral("xdotool"), {"keydown", allFourF12, "sleep", "1.5", "keyup", allFourF12}));
    // F11 marks the end: its press is read after everything the hold sent.
    ASSERT_TRUE(key(allFourF11));
    ASSERT_TRUE(waitForPresses(4));
    testing::drainEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(presses, (std::vector<int>{1, 1, 1, 2}));
}

TEST_F(HotKeyRegistrarOnDisplay, LockKeysDoNotSwallowACombination)
{
    registrar->registerHotKey(3, f12, allFour);

    ASSERT_TRUE(key(QStringLiteral("Num_Lock")));
    ASSERT_TRUE(key(allFourF12));
    ASSERT_TRUE(waitForPresses(1));
    ASSERT_TRUE(key(QStringLiteral("Caps_Lock")));
    ASSERT_TRUE(key(allFourF12));
    ASSERT_TRUE(waitForPresses(2));
    ASSERT_TRUE(key(QStringLiteral("Num_Lock")));
    ASSERT_TRUE(key(allFourF12));
    ASSERT_TRUE(waitForPresses(3));
    EXPECT_EQ(presses, (std::vector<int>{3, 3, 3}));
}

TEST_F(HotKeyRegistrarOnDisplay, AnotherConnectionCannotTakeAHeldCombination)
{
    const auto second = connect();
    registrar->registerHotKey(1, f12, allFour);
    // The same combination again for the same identifier changes nothing.
    EXPECT_NO_THROW(registrar->registerHotKey(1, f12, allFour));

    try {
        second->registerHotKey(2, f12, allFour);
        ADD_FAILURE() << "the second grab succeeded";
    } catch (const HotKeyGrabError& error) {
        EXPECT_EQ(error.reason(), HotKeyGrabError::Reason::alreadyUsed);
    }
    EXPECT_FALSE(second->isRegistered(2));
    // Inside one registrar a second identifier cannot share it either.
    EXPECT_THROW(registrar->registerHotKey(2, f12, allFour), HotKeyGrabError);

    ASSERT_TRUE(key(allFourF12));
    ASSERT_TRUE(waitForPresses(1));
    EXPECT_EQ(presses, (std::vector<int>{1}));
}

TEST_F(HotKeyRegistrarOnDisplay, AFailedRebindKeepsTheOldHotKeyAndUnregisteringReleasesIt)
{
    const auto other = connect();
    other->registerHotKey(1, f11, allFour);
    registrar->registerHotKey(1, f12, allFour);
    registrar->registerHotKey(5, 0, keys::command | keys::option); // Ctrl+Alt+A, the end marker

    EXPECT_THROW(registrar->registerHotKey(1, f11, allFour), HotKeyGrabError);
    ASSERT_TRUE(key(allFourF12));
    ASSERT_TRUE(waitForPresses(1));

    registrar->unregisterHotKey(1);
    EXPECT_FALSE(registrar->isRegistered(1));
    ASSERT_TRUE(key(allFourF12));
    ASSERT_TRUE(key(QStringLiteral("ctrl+alt+a")));
    ASSERT_TRUE(waitForPresses(2));
    EXPECT_EQ(presses, (std::vector<int>{1, 5}));

    // Once released, another connection may take it.
    EXPECT_NO_THROW(other->registerHotKey(2, f12, allFour));
}

TEST_F(HotKeyRegistrarOnDisplay, ARebindReleasesTheOldCombination)
{
    registrar->registerHotKey(1, f12, allFour);
    registrar->registerHotKey(5, 0, keys::command | keys::option); // Ctrl+Alt+A, the end marker
    registrar->registerHotKey(1, f11, allFour);
    EXPECT_TRUE(registrar->isRegistered(1));

    ASSERT_TRUE(key(allFourF12));
    ASSERT_TRUE(key(QStringLiteral("ctrl+alt+a")));
    ASSERT_TRUE(key(allFourF11));
    ASSERT_TRUE(waitForPresses(2));
    testing::drainEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(presses, (std::vector<int>{5, 1}));
    const auto other = connect();
    EXPECT_NO_THROW(other->registerHotKey(2, f12, allFour)) << "the old combination is free again";
}

// A client that holds the combination with Caps Lock only: the grab fails as
// taken, and the variants it did get are let go again.
TEST_F(HotKeyRegistrarOnDisplay, AGrabRefusedForOneLockVariantHoldsNoneOfThem)
{
    const std::optional<X11Display> holder = openX11Display(display.name());
    ASSERT_TRUE(holder);
    const std::uint8_t code = *keys::x11KeyCode(f12);
    const auto lockVariant = static_cast<std::uint16_t>(keys::x11Modifiers(allFour) | XCB_MOD_MASK_LOCK);
    xcb_generic_error_t* refused = xcb_request_check(
        holder->connection, xcb_grab_key_checked(holder->connection, 1, holder->root, lockVariant, code,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(refused, nullptr);

    try {
        registrar->registerHotKey(1, f12, allFour);
        ADD_FAILURE() << "the grab succeeded";
    } catch (const HotKeyGrabError& error) {
        EXPECT_EQ(error.reason(), HotKeyGrabError::Reason::alreadyUsed);
    }
    EXPECT_FALSE(registrar->isRegistered(1));

    xcb_ungrab_key(holder->connection, code, holder->root, lockVariant);
    xcb_flush(holder->connection);
    xcb_disconnect(holder->connection);
    const auto other = connect();
    EXPECT_NO_THROW(other->registerHotKey(2, f12, allFour)) << "no variant is left held by the refused grab";
}

TEST_F(HotKeyRegistrarOnDisplay, AKeyEventMadeInProcessTakesTheServersKeyEventPath)
{
    const auto other = connect();
    std::vector<int> otherPresses;
    other->onPressed = [&](int identifier) { otherPresses.push_back(identifier); };
    registrar->registerHotKey(4, f12, allFour);
    registrar->registerHotKey(6, 0, keys::command | keys::option); // Ctrl+Alt+A, the end marker
    other->registerHotKey(5, f11, allFour);
    const auto deliver = [](std::uint32_t keyCode, std::uint32_t modifiers, bool pressed) {
        EXPECT_TRUE(HotKeyRegistrar::deliverKeyEvent(keyCode, modifiers, pressed));
    };

    deliver(f12, allFour, true);
    deliver(f12, allFour, true);
    EXPECT_EQ(presses, (std::vector<int>{4})) << "a held key fires once";
    deliver(f12, allFour, false);
    deliver(f12, allFour, true);
    deliver(f12, allFour, false);
    deliver(f12, keys::command, true);
    deliver(f12, keys::command, false);
    EXPECT_EQ(presses, (std::vector<int>{4, 4})) << "only the held combination fires";
    EXPECT_TRUE(otherPresses.empty());

    // A key held on the keyboard is the same held key: a press made in the
    // process fires nothing until the keyboard lets go.
    ASSERT_TRUE(display.run(QStringLiteral("xdotool"), {"keydown", allFourF12}));
    ASSERT_TRUE(waitForPresses(3));
    deliver(f12, allFour, true);
    ASSERT_TRUE(display.run(QStringLiteral("xdotool"), {"keyup", allFourF12}));
    ASSERT_TRUE(key(QStringLiteral("ctrl+alt+a")));
    ASSERT_TRUE(waitForPresses(4));
    deliver(f12, allFour, true);
    deliver(f12, allFour, false);
    EXPECT_EQ(presses, (std::vector<int>{4, 4, 4, 6, 4}));

    deliver(f11, allFour, true);
    deliver(f11, allFour, false);
    other->unregisterHotKey(5);
    deliver(f11, allFour, true);
    deliver(f11, allFour, false);
    EXPECT_EQ(otherPresses, (std::vector<int>{5})) << "a released hot key is nobody's";
    EXPECT_FALSE(HotKeyRegistrar::deliverKeyEvent(0x10000, allFour, true)) << "no X11 key code";
}

// An X server that ends takes the hot keys with it: the registrar says so in
// the log, has no display any more, and a new grab is refused.
TEST_F(HotKeyRegistrarOnDisplay, AServerThatEndsLeavesNoHotKeys)
{
    registrar->registerHotKey(1, f12, allFour);
    testing::LogCapture log;
    display.stop();
    EXPECT_TRUE(testing::waitUntil([&] { return !registrar->isAvailable(); }, std::chrono::seconds(20)));
    EXPECT_EQ(testing::LogCapture::lines().filter(QStringLiteral("global hot keys stop working")).size(), 1);
    try {
        registrar->registerHotKey(2, f11, allFour);
        ADD_FAILURE() << "registered on an ended server";
    } catch (const HotKeyGrabError& error) {
        EXPECT_EQ(error.reason(), HotKeyGrabError::Reason::unavailable);
    }
    // A key made in the process reaches no registrar without a display.
    EXPECT_TRUE(HotKeyRegistrar::deliverKeyEvent(f12, allFour, true));
    EXPECT_TRUE(presses.empty());
}

TEST(HotKeyRegistrar, WithoutADisplayOrAnX11KeyNothingIsGrabbed)
{
    HotKeyRegistrar nowhere(":65000");
    EXPECT_FALSE(nowhere.isAvailable());
    try {
        nowhere.registerHotKey(1, f12, allFour);
        ADD_FAILURE() << "registered without a display";
    } catch (const HotKeyGrabError& error) {
        EXPECT_EQ(error.reason(), HotKeyGrabError::Reason::unavailable);
    }

    PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    HotKeyRegistrar registrar(display.name());
    // The function key has no X11 key code; it must never become "any key".
    EXPECT_THROW(registrar.registerHotKey(1, 63, keys::command), HotKeyGrabError);
    EXPECT_FALSE(registrar.isRegistered(1));
}

} // namespace
} // namespace ferrotune
