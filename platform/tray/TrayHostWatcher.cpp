/*
 * Finds the owner of the tray selection on its own X connection and keeps it in owner_, from which
 * isAvailable() answers. The constructor opens the display, interns the two atoms, selects events
 * on the root window and asks for the current owner. After that the socket notifier drives
 * readEvents(), which drains the queued events and calls refreshOwner() when one of them may have
 * changed the owner. onChange fires only when the answer flips between some owner and none.
 */
#include <platform/tray/TrayHostWatcher.h>

#include <platform/tray/Logging.h>
#include <platform/x11/X11Display.h>
#include <runtime/support/Precondition.h>

#include <QSocketNotifier>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace ferrotune {
namespace {

// Creates the atom if the server lacks it, so a selection that no host has claimed yet can still
// be compared. XCB_ATOM_NONE stands for a failed request.
xcb_atom_t internAtom(xcb_connection_t* connection, const std::string& name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// For a tray window this mask brings its DestroyNotify; for the root it is the mask that MANAGER
// messages are sent under.
void watchStructure(xcb_connection_t* connection, xcb_window_t window)
{
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
}

} // namespace

struct TrayHostWatcher::Connection {
    xcb_connection_t* handle;
};

TrayHostWatcher::TrayHostWatcher(const QByteArray& display, QObject* parent) : QObject(parent)
{
    const std::optional<X11Display> opened = openX11Display(display);
    if (!opened) {
        qCInfo(lcPlatformTray) << "no X display to watch for a tray host";
        return;
    }
    xcb_connection_t* handle = opened->connection;
    const int screenNumber = opened->screenNumber;
    connection_ = new Connection{handle};
    root_ = opened->root;
    // The selection is per screen: screen 0 gives _NET_SYSTEM_TRAY_S0.
    selection_ = internAtom(handle, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    manager_ = internAtom(handle, "MANAGER");
    // Our own connection: this mask is ours alone and leaves Qt's untouched.
    watchStructure(handle, root_);
    xcb_flush(handle);
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(handle), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TrayHostWatcher::readEvents);
    // Asked only after the root is watched: a host that was up earlier has already sent its
    // MANAGER message and is found by this query. onChange is still unset here, so the first
    // answer is read through isAvailable().
    refreshOwner();
}

TrayHostWatcher::~TrayHostWatcher()
{
    // The notifier goes before the disconnect closes the descriptor it listens on.
    notifier_.reset();
    if (connection_) {
        xcb_disconnect(connection_->handle);
        delete connection_;
    }
}

void TrayHostWatcher::readEvents()
{
    precondition(QThread::currentThread() == thread(), "TrayHostWatcher used off its own thread");
    if (!connection_) {
        return;
    }
    xcb_connection_t* handle = connection_->handle;
    // A burst of events ends in one query, not one per event.
    bool recheck = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(handle)) {
        // The top bit marks events made with SendEvent, as MANAGER messages are: 161 & 0x7f gives
        // 33, a client message.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
            recheck = recheck || (message->type == manager_ && message->data.data32[1] == selection_);
        } else if (type == XCB_DESTROY_NOTIFY) {
            const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            recheck = recheck || destroyed->window == owner_;
        }
        std::free(event);
    }
    // The poll returns null for an empty queue and for a broken connection alike, so the two are
    // told apart here.
    if (xcb_connection_has_error(handle)) {
        qCWarning(lcPlatformTray) << "the connection watching the tray host broke; the tray is taken as gone";
        notifier_.reset();
        xcb_disconnect(handle);
        delete connection_;
        connection_ = nullptr;
        if (owner_ != 0) {
            owner_ = 0;
            if (onChange) {
                onChange(false);
            }
        }
        return;
    }
    if (recheck) {
        refreshOwner();
    }
}

void TrayHostWatcher::refreshOwner()
{
    xcb_connection_t* handle = connection_->handle;
    const auto currentOwner = [this, handle]() -> std::uint32_t {
        if (selection_ == XCB_ATOM_NONE) {
            return 0;
        }
        const auto cookie = xcb_get_selection_owner(handle, selection_);
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(handle, cookie, nullptr);
        if (!reply) {
            return 0;
        }
        const std::uint32_t owner = reply->owner;
        std::free(reply);
        return owner;
    };
    std::uint32_t owner = currentOwner();
    // With owner_ at 0 and window A found, A is watched and the owner asked again: A ends the
    // loop, 0 ends it with no host, and another window B is watched in its turn.
    while (owner != 0 && owner != owner_) {
        // Its destruction tells that the host went away; asked again after
        // watching, so a host that vanished in between is not missed.
        watchStructure(handle, owner);
        xcb_flush(handle);
        const std::uint32_t again = currentOwner();
        if (again == owner) {
            break;
        }
        owner = again;
    }
    if (owner == owner_) {
        return;
    }
    // One host replacing another directly changes owner_ but not the answer, so onChange stays
    // quiet.
    const bool changed = (owner != 0) != (owner_ != 0);
    owner_ = owner;
    if (changed && onChange) {
        onChange(owner_ != 0);
    }
}

} // namespace ferrotune
