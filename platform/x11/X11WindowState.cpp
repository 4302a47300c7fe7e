#include <platform/x11/X11WindowState.h>

#include <platform/x11/X11Display.h>

#include <QWindow>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace ferrotune {
namespace {

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name)
{
    const X11Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The states of a floating panel, in the pairs the client messages carry.
constexpr std::array<std::string_view, 4> floatingStates{
    "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};

std::vector<xcb_atom_t> readAtoms(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    const X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM) {
        return {};
    }
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return {values, values + count};
}

// A client message to the root window, as EWMH asks for requests about a
// mapped window (source indication 1: a normal application).
void sendRootMessage(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                     const std::array<std::uint32_t, 5>& data)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

} // namespace

void writeFloatingHintsBeforeMap(xcb_connection_t* connection, xcb_window_t window)
{
    if (!connection || xcb_connection_has_error(connection) || window == XCB_WINDOW_NONE) {
        return;
    }
    const xcb_atom_t stateProperty = atom(connection, "_NET_WM_STATE");
    std::vector<xcb_atom_t> states = readAtoms(connection, window, stateProperty);
    for (std::string_view name : floatingStates) {
        const xcb_atom_t state = atom(connection, name);
        if (std::find(states.begin(), states.end(), state) == states.end()) {
            states.push_back(state);
        }
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, stateProperty, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &allWorkspaces);
    xcb_flush(connection);
}

void requestFloatingHintsAfterMap(xcb_connection_t* connection, xcb_window_t window)
{
    if (!connection || xcb_connection_has_error(connection) || window == XCB_WINDOW_NONE) {
        return;
    }
    const X11Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry) {
        return;
    }
    const xcb_window_t root = geometry->root;
    constexpr std::uint32_t add = 1;
    constexpr std::uint32_t fromApplication = 1;
    const xcb_atom_t stateMessage = atom(connection, "_NET_WM_STATE");
    for (std::size_t i = 0; i < floatingStates.size(); i += 2) {
        sendRootMessage(connection, root, window, stateMessage,
                        {add, atom(connection, floatingStates[i]), atom(connection, floatingStates[i + 1]),
                         fromApplication, 0});
    }
    sendRootMessage(connection, root, window, atom(connection, "_NET_WM_DESKTOP"),
                    {allWorkspaces, fromApplication, 0, 0, 0});
    xcb_flush(connection);
}

void writeFloatingHintsBeforeMap(QWindow& window)
{
    if (xcb_connection_t* connection = qtX11Connection()) {
        writeFloatingHintsBeforeMap(connection, static_cast<xcb_window_t>(window.winId()));
    }
}

void requestFloatingHintsAfterMap(QWindow& window)
{
    if (xcb_connection_t* connection = qtX11Connection()) {
        requestFloatingHintsAfterMap(connection, static_cast<xcb_window_t>(window.winId()));
    }
}

QByteArrayList readWindowStateNames(xcb_connection_t* connection, xcb_window_t window)
{
    QByteArrayList names;
    for (xcb_atom_t state : readAtoms(connection, window, atom(connection, "_NET_WM_STATE"))) {
        const X11Reply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, state), nullptr));
        if (reply) {
            names << QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
        }
    }
    return names;
}

std::optional<std::uint32_t> readWindowDesktop(xcb_connection_t* connection, xcb_window_t window)
{
    const X11Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, atom(connection, "_NET_WM_DESKTOP"),
                                                XCB_ATOM_CARDINAL, 0, 1),
                               nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

} // namespace ferrotune
