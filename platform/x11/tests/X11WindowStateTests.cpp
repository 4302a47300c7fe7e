#include <platform/x11/X11Display.h>
#include <platform/x11/X11WindowState.h>
#include <testsupport/PrivateDisplay.h>
#include <testsupport/TestSupport.h>

#include <QProcess>
#include <QStandardPaths>

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace ferrotune {
namespace {

using ::testing::IsSupersetOf;
using testing::PrivateDisplay;

const QByteArrayList floatingStates{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                    "_NET_WM_STATE_SKIP_PAGER"};

// A client connection to the private server with a few helpers.
class Client {
public:
    explicit Client(const QByteArray& display) : display_(openX11Display(display).value_or(X11Display{})) {}
    ~Client()
    {
        if (display_.connection) {
            xcb_disconnect(display_.connection);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool isOpen() const { return display_.connection != nullptr; }
    xcb_connection_t* connection() const { return display_.connection; }
    xcb_window_t root() const { return display_.root; }

    xcb_window_t createWindow()
    {
        const xcb_window_t window = xcb_generate_id(connection());
        xcb_create_window(connection(), XCB_COPY_FROM_PARENT, window, root(), 100, 100, 200, 120, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(connection());
        return window;
    }
    void map(xcb_window_t window)
    {
        xcb_map_window(connection(), window);
        xcb_flush(connection());
    }

    // A window property of 32-bit items as read from the server.
    std::vector<std::uint32_t> windows(xcb_window_t window, const char* property)
    {
        const xcb_intern_atom_cookie_t name = xcb_intern_atom(connection(), 0, std::strlen(property), property);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(connection(), name, nullptr), &std::free);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection(),
                                   xcb_get_property(connection(), 0, window, atom->atom, XCB_ATOM_WINDOW, 0, 4096),
                                   nullptr),
            &std::free);
        if (!reply || reply->format != 32) {
            return {};
        }
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        return {values, values + xcb_get_property_value_length(reply.get()) / 4};
    }

    bool isViewable(xcb_window_t window)
    {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
            xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), window), nullptr),
            &std::free);
        return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    // Asks the window manager to show another workspace (EWMH).
    void switchToWorkspace(std::uint32_t number)
    {
        const char name[] = "_NET_CURRENT_DESKTOP";
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 0, sizeof name - 1, name), nullptr),
            &std::free);
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = root();
        message.type = atom->atom;
        message.data.data32[0] = number;
        xcb_send_event(connection(), 0, root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection());
    }

    // The window's place in the window manager's stacking list, bottom first;
    // -1 while it is not listed.
    int stackingIndex(xcb_window_t window)
    {
        const std::vector<std::uint32_t> stack = windows(root(), "_NET_CLIENT_LIST_STACKING");
        const auto found = std::find(stack.begin(), stack.end(), window);
        return found == stack.end() ? -1 : static_cast<int>(found - stack.begin());
    }

private:
    X11Display display_;
};

// Openbox on the private server, running until the object goes.
class WindowManager {
public:
    WindowManager(const PrivateDisplay& display, Client& client)
    {
        process_.setProcessEnvironment(display.environment());
        process_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        running_ = process_.waitForStarted() && testing::waitUntil(
                                                    [&] { return !client.windows(client.root(), "_NET_SUPPORTING_WM_CHECK").empty(); },
                                                    std::chrono::seconds(20));
    }
    ~WindowManager()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    bool isRunning() const { return running_; }

private:
    QProcess process_;
    bool running_ = false;
};

TEST(X11WindowState, HintsWrittenBeforeMapAreOnTheMappedWindowAndKeepOtherStates)
{
    PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    Client client(display.name());
    ASSERT_TRUE(client.isOpen());
    const xcb_window_t window = client.createWindow();
    // A state another layer set (the toolkit's modal state, say) stays.
    xcb_connection_t* c = client.connection();
    const char modal[] = "_NET_WM_STATE_MODAL";
    const char state[] = "_NET_WM_STATE";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> modalAtom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof modal - 1, modal), nullptr), &std::free);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> stateAtom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof state - 1, state), nullptr), &std::free);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, stateAtom->atom, XCB_ATOM_ATOM, 32, 1, &modalAtom->atom);

    writeFloatingHintsBeforeMap(c, window);
    writeFloatingHintsBeforeMap(c, window);
    client.map(window);

    const QByteArrayList names = readWindowStateNames(c, window);
    EXPECT_THAT(names, IsSupersetOf(floatingStates));
    EXPECT_TRUE(names.contains("_NET_WM_STATE_MODAL"));
    EXPECT_EQ(names.size(), floatingStates.size() + 1) << "each state once";
    EXPECT_EQ(readWindowDesktop(c, window), allWorkspaces);
}

// Under a real window manager: a floating window stays above a normal window
// mapped after it and shows on every workspace; the hints requested after map
// are honoured too. A plain window (the control) goes below the newer one and
// stays on its workspace.
TEST(X11WindowState, AWindowManagerKeepsTheFloatingWindowAboveANewWindowOnEveryWorkspace)
{
    PrivateDisplay display;
    ASSERT_TRUE(display.isRunning());
    Client client(display.name());
    ASSERT_TRUE(client.isOpen());
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        << "openbox is missing: scripts/install-deps.sh installs it";
    WindowManager manager(display, client);
    ASSERT_TRUE(manager.isRunning());
    xcb_connection_t* c = client.connection();

    // Openbox takes maps only once its start-up is over, some time after it
    // announced itself: the first window is mapped again until it is managed.
    const xcb_window_t plain = client.createWindow();
    ASSERT_TRUE(testing::waitUntil([&] {
        xcb_unmap_window(c, plain);
        client.map(plain);
        return testing::waitUntil([&] { return client.stackingIndex(plain) >= 0; }, std::chrono::milliseconds(500));
    }, std::chrono::seconds(20)));
    const xcb_window_t hintedBeforeMap = client.createWindow();
    writeFloatingHintsBeforeMap(c, hintedBeforeMap);
    client.map(hintedBeforeMap);
    const xcb_window_t hintedAfterMap = client.createWindow();
    client.map(hintedAfterMap);
    ASSERT_TRUE(testing::waitUntil([&] { return client.stackingIndex(hintedAfterMap) >= 0; }));
    requestFloatingHintsAfterMap(c, hintedAfterMap);

    for (xcb_window_t floating : {hintedBeforeMap, hintedAfterMap}) {
        // The manager answers with the states it applied (openbox keeps
        // "every workspace" as the desktop number alone).
        EXPECT_TRUE(testing::waitUntil([&] {
            const QByteArrayList names = readWindowStateNames(c, floating);
            return names.contains("_NET_WM_STATE_ABOVE") && names.contains("_NET_WM_STATE_SKIP_TASKBAR") &&
                   readWindowDesktop(c, floating) == allWorkspaces;
        })) << readWindowStateNames(c, floating).join(' ').constData();
    }

    const xcb_window_t newcomer = client.createWindow();
    client.map(newcomer);
    ASSERT_TRUE(testing::waitUntil([&] { return client.stackingIndex(newcomer) >= 0; }));
    // The stacking list is final once the newcomer is listed and focused.
    EXPECT_GT(client.stackingIndex(hintedBeforeMap), client.stackingIndex(newcomer));
    EXPECT_GT(client.stackingIndex(hintedAfterMap), client.stackingIndex(newcomer));
    EXPECT_LT(client.stackingIndex(plain), client.stackingIndex(newcomer));

    // On the next workspace the floating windows still show; the others not.
    client.switchToWorkspace(1);
    EXPECT_TRUE(testing::waitUntil([&] { return !client.isViewable(plain); }));
    EXPECT_TRUE(client.isViewable(hintedBeforeMap));
    EXPECT_TRUE(client.isViewable(hintedAfterMap));
    EXPECT_FALSE(client.isViewable(newcomer));
}

} // namespace
} // namespace ferrotune
