/*
 * Gives a window the hints of a floating panel: above others, on all workspaces, and out of
 * taskbar and pager. Before the window is mapped, the hints are written straight into its
 * properties, which the window manager reads when it maps the window; once it is mapped, the
 * window manager owns that state and has to be asked by messages to the root window. Each way has
 * one entry point for a given xcb connection and one for a QWindow, which uses Qt's connection and
 * cached atoms. The read functions at the end report what a window's properties hold.
 */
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

// One name, one round trip; a failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, std::string_view name)
{
    const X11Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The states of a floating panel, in the pairs the client messages carry.
constexpr std::array<std::string_view, 4> floatingStates{"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY",
                                                         "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"};

// The two property names and the four state values, the latter in the order of floatingStates.
struct FloatingAtoms {
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t desktop = XCB_ATOM_NONE;
    std::array<xcb_atom_t, floatingStates.size()> states{};

    // False while any name lacks its atom; qtFloatingAtoms() then asks again at its next call
    // instead of keeping a failed answer.
    bool complete() const
    {
        return state != XCB_ATOM_NONE && desktop != XCB_ATOM_NONE &&
               std::find(states.begin(), states.end(), static_cast<xcb_atom_t>(XCB_ATOM_NONE)) == states.end();
    }
};

// Every request goes out before the first answer is read: one round trip
// to the server, not one per name.
FloatingAtoms internFloatingAtoms(xcb_connection_t* connection)
{
    const auto ask = [connection](std::string_view name) {
        return xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    };
    const auto answer = [connection](xcb_intern_atom_cookie_t cookie) {
        const X11Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    };
    const xcb_intern_atom_cookie_t state = ask("_NET_WM_STATE");
    const xcb_intern_atom_cookie_t desktop = ask("_NET_WM_DESKTOP");
    // The cookies keep the order of floatingStates, so each answer read below lands at the index
    // of its name.
    std::array<xcb_intern_atom_cookie_t, floatingStates.size()> states{};
    std::transform(floatingStates.begin(), floatingStates.end(), states.begin(), ask);
    FloatingAtoms atoms;
    atoms.state = answer(state);
    atoms.desktop = answer(desktop);
    std::transform(states.begin(), states.end(), atoms.states.begin(), answer);
    return atoms;
}

// Qt's connection lasts as long as the program, and an atom as long as the
// server: its atoms are asked for once, not at every show of a panel.
const FloatingAtoms& qtFloatingAtoms(xcb_connection_t* connection)
{
    static xcb_connection_t* interned = nullptr;
    static FloatingAtoms atoms;
    // Atoms hold for one server only, so another connection makes the cached ones void. The two
    // statics have no lock: calls must come from one thread at a time.
    if (interned != connection || !atoms.complete()) {
        atoms = internFloatingAtoms(connection);
        interned = connection;
    }
    return atoms;
}

std::vector<xcb_atom_t> readAtoms(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    // The length counts 4-byte units, so up to 1024 atoms are read.
    const X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024), nullptr));
    // A property that is not set comes back as a reply of type none and format 0, which gives an
    // empty list here.
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM) {
        return {};
    }
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes four: 12 bytes are three atoms.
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
    // The window manager holds the redirect mask on the root window, so an event sent with these
    // masks reaches it.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

} // namespace

namespace {

void writeFloatingHints(xcb_connection_t* connection, xcb_window_t window, const FloatingAtoms& atoms)
{
    // The write below replaces the whole property, so the states already there are read first and
    // carried over. A window with a modal and an above state keeps both and gains the three
    // missing ones, five in all, with none twice.
    std::vector<xcb_atom_t> states = readAtoms(connection, window, atoms.state);
    for (const xcb_atom_t state : atoms.states) {
        if (std::find(states.begin(), states.end(), state) == states.end()) {
            states.push_back(state);
        }
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atoms.state, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atoms.desktop, XCB_ATOM_CARDINAL, 32, 1,
                        &allWorkspaces);
    xcb_flush(connection);
}

// The root window the window lives under: the only one when the display has
// one screen, else asked of the server.
std::optional<xcb_window_t> rootOf(xcb_connection_t* connection, xcb_window_t window)
{
    // The setup data came with the connection, so this case needs no round trip.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup && xcb_setup_roots_length(setup) == 1) {
        return xcb_setup_roots_iterator(setup).data->root;
    }
    const X11Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry) {
        return std::nullopt;
    }
    return geometry->root;
}

void requestFloatingHints(xcb_connection_t* connection, xcb_window_t window, const FloatingAtoms& atoms)
{
    const std::optional<xcb_window_t> root = rootOf(connection, window);
    if (!root) {
        return;
    }
    constexpr std::uint32_t add = 1;
    constexpr std::uint32_t fromApplication = 1;
    // One message has room for two states: the first carries above and sticky, the second both
    // skip states. The step reads i + 1, so floatingStates must keep an even length.
    for (std::size_t i = 0; i < atoms.states.size(); i += 2) {
        sendRootMessage(connection, *root, window, atoms.state,
                        {add, atoms.states[i], atoms.states[i + 1], fromApplication, 0});
    }
    // Here the workspace comes first and the source second, unlike in the state messages.
    sendRootMessage(connection, *root, window, atoms.desktop, {allWorkspaces, fromApplication, 0, 0, 0});
    xcb_flush(connection);
}

// Lets the entry points do nothing, quietly, when there is no connection, a broken one or no
// window.
bool usable(xcb_connection_t* connection, xcb_window_t window)
{
    return connection && !xcb_connection_has_error(connection) && window != XCB_WINDOW_NONE;
}

} // namespace

// The connection may lead to any server, so the atoms are asked for anew and the cache for Qt's
// connection is left alone.
void writeFloatingHintsBeforeMap(xcb_connection_t* connection, xcb_window_t window)
{
    if (usable(connection, window)) {
        writeFloatingHints(connection, window, internFloatingAtoms(connection));
    }
}

void requestFloatingHintsAfterMap(xcb_connection_t* connection, xcb_window_t window)
{
    if (usable(connection, window)) {
        requestFloatingHints(connection, window, internFloatingAtoms(connection));
    }
}

void prepareFloatingHints()
{
    // Fills the cache ahead of time, so the first panel shown need not wait for the round trip.
    if (xcb_connection_t* connection = qtX11Connection(); connection && !xcb_connection_has_error(connection)) {
        static_cast<void>(qtFloatingAtoms(connection));
    }
}

void writeFloatingHintsBeforeMap(QWindow& window)
{
    xcb_connection_t* connection = qtX11Connection();
    // winId() creates the platform window if there is none yet, so the properties can be written
    // before the first show.
    if (const auto id = static_cast<xcb_window_t>(window.winId()); usable(connection, id)) {
        writeFloatingHints(connection, id, qtFloatingAtoms(connection));
    }
}

void requestFloatingHintsAfterMap(QWindow& window)
{
    xcb_connection_t* connection = qtX11Connection();
    // The request names the window by its X id; off X11 the connection is null and nothing is
    // sent.
    if (const auto id = static_cast<xcb_window_t>(window.winId()); usable(connection, id)) {
        requestFloatingHints(connection, id, qtFloatingAtoms(connection));
    }
}

QByteArrayList readWindowStateNames(xcb_connection_t* connection, xcb_window_t window)
{
    QByteArrayList names;
    // Each name costs a round trip of its own, and a state whose name cannot be had is left out.
    for (xcb_atom_t state : readAtoms(connection, window, atom(connection, "_NET_WM_STATE"))) {
        const X11Reply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, state), nullptr));
        if (reply) {
            // The name in the reply has no terminating zero, so its length is passed along.
            names << QByteArray(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()));
        }
    }
    return names;
}

std::optional<std::uint32_t> readWindowDesktop(xcb_connection_t* connection, xcb_window_t window)
{
    const X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, atom(connection, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 0, 1),
        nullptr));
    // An unset property has format 0 and no data, so it gives no value instead of a read past the
    // reply.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

} // namespace ferrotune
