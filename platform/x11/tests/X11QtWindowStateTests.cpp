#include <platform/x11/X11Display.h>
#include <platform/x11/X11WindowState.h>
#include <testsupport/TestSupport.h>

#include <QWindow>

#include <gmock/gmock.h>

#include <functional>
#include <vector>

namespace ferrotune {
namespace {

using ::testing::UnorderedElementsAre;

// A connection of the test's own to the session's display, beside Qt's.
class Observer {
public:
    Observer() : display_(openX11Display({}).value_or(X11Display{})) {}
    ~Observer()
    {
        if (display_.connection) {
            xcb_disconnect(display_.connection);
        }
    }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    xcb_connection_t* connection() const { return display_.connection; }

    QByteArray name(xcb_atom_t atom) const
    {
        const X11Reply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(connection(), xcb_get_atom_name(connection(), atom), nullptr));
        return reply ? QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
                     : QByteArray();
    }

    // Hears what is sent to the root window for its children.
    void listenOnRoot()
    {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        const X11Reply<xcb_generic_error_t> error(xcb_request_check(
            connection(), xcb_change_window_attributes_checked(connection(), display_.root, XCB_CW_EVENT_MASK, &mask)));
        EXPECT_FALSE(error);
    }

    // A client message as heard: the window it is about, its type's name and
    // its five items, the atoms among them named.
    struct Message {
        xcb_window_t window;
        QByteArray type;
        QByteArrayList items;
        friend bool operator==(const Message&, const Message&) = default;
    };
    std::vector<Message> messages;

    // Only those about the window: other programs on the session's display
    // (a test running beside this one) send their own.
    void collect(xcb_window_t about)
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection())) {
            const X11Reply<xcb_generic_event_t> owned(event);
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
                continue;
            }
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            if (message->window != about) {
                continue;
            }
            Message heard{message->window, name(message->type), {}};
            for (const std::uint32_t item : message->data.data32) {
                const QByteArray named = item > 1 && item != allWorkspaces ? name(item) : QByteArray();
                heard.items << (named.isEmpty() ? QByteArray::number(item) : named);
            }
            messages.push_back(heard);
        }
    }

private:
    X11Display display_;
};

// How many requests the action sends on Qt's connection: each request
// takes the next sequence number, so two no-ops around it count them.
int requestsSentBy(const std::function<void()>& action)
{
    xcb_connection_t* connection = qtX11Connection();
    const unsigned int before = xcb_no_operation(connection).sequence;
    action();
    const unsigned int after = xcb_no_operation(connection).sequence;
    return static_cast<int>(after - before) - 1;
}

void PrintTo(const Observer::Message& message, std::ostream* out)
{
    *out << message.window << ' ' << message.type.constData() << ' ' << message.items.join(' ').constData();
}

// The panel's own road: Qt's window on Qt's connection, whose atoms are
// asked for once, ahead of the first show or at it.
TEST(X11QtWindowState, QtWindowsGetTheFloatingHintsBeforeMapAndAsRequestsToTheRootAfterIt)
{
    ASSERT_NE(qtX11Connection(), nullptr) << "needs Qt on X11 (QT_QPA_PLATFORM=xcb)";
    Observer observer;
    ASSERT_NE(observer.connection(), nullptr);
    observer.listenOnRoot();
    const QByteArrayList floating{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                                  "_NET_WM_STATE_SKIP_PAGER"};

    // The first window's hints ask for the atoms; the second's use them, as
    // does asking for them ahead again.
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "asked for before" : "first use");
        if (prepared) {
            EXPECT_EQ(requestsSentBy(prepareFloatingHints), 0);
        }
        QWindow window;
        window.resize(120, 80);
        window.create();
        const auto id = static_cast<xcb_window_t>(window.winId());
        // The names are asked for once, on first use: six at the first
        // window, none after. Then the window's states are read and the
        // two properties written; once mapped, three messages go to the
        // root, whose window the display's setup names.
        EXPECT_EQ(requestsSentBy([&] { writeFloatingHintsBeforeMap(window); }), prepared ? 3 : 6 + 3);
        // A round trip on Qt's connection: the server has then carried out
        // its writes before the observer's reads, which come on another
        // connection that the server may serve first.
        const X11Reply<xcb_get_input_focus_reply_t> written(
            xcb_get_input_focus_reply(qtX11Connection(), xcb_get_input_focus(qtX11Connection()), nullptr));
        ASSERT_NE(written, nullptr);
        EXPECT_THAT(readWindowStateNames(observer.connection(), id),
                    UnorderedElementsAre(floating[0], floating[1], floating[2], floating[3]));
        EXPECT_EQ(readWindowDesktop(observer.connection(), id), allWorkspaces);
        EXPECT_EQ(readWindowDesktop(observer.connection(), id), allWorkspaces) << "a read leaves the property";

        observer.messages.clear();
        EXPECT_EQ(requestsSentBy([&] { requestFloatingHintsAfterMap(window); }), 3);
        const std::vector<Observer::Message> expected{
            {id, "_NET_WM_STATE", {"1", floating[0], floating[1], "1", "0"}},
            {id, "_NET_WM_STATE", {"1", floating[2], floating[3], "1", "0"}},
            {id, "_NET_WM_DESKTOP", {QByteArray::number(allWorkspaces), "1", "0", "0", "0"}},
        };
        EXPECT_TRUE(testing::waitUntil([&] {
            observer.collect(id);
            return observer.messages.size() >= expected.size();
        }));
        EXPECT_EQ(observer.messages, expected);
    }
}

} // namespace
} // namespace ferrotune
