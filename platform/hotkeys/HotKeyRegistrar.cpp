/*
 * Turns X11 key grabs into onPressed callbacks. The constructor opens the connection, reads the
 * NumLock bit that grab and ungrab build their variants from, and lets a socket notifier drive
 * readEvents. From there events pass through handleEvent to handleKey, which looks them up in
 * grabs_ and uses pressed_ to suppress repeats; deliverKeyEvent joins the same path at
 * handleEvent. A null connection_ marks a registrar that never connected or lost its link, so the
 * public entry points test it before talking to the server.
 */
#include <platform/hotkeys/HotKeyRegistrar.h>

#include <platform/hotkeys/KeyCodeTable.h>
#include <platform/hotkeys/Logging.h>
#include <platform/x11/X11Display.h>
#include <runtime/support/Precondition.h>

#include <QSocketNotifier>
#include <QThread>

#include <xcb/xcb.h>
// The XKB header names a field "explicit", a C++ keyword.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace ferrotune {
namespace {

// The core X error code for a grab that conflicts with another client's; grab reports it as
// alreadyUsed and other codes as unavailable.
constexpr std::uint8_t badAccess = 10;
constexpr std::uint16_t lockMask = XCB_MOD_MASK_LOCK;
// The NumLock key's position (evdev 69 + 8).
constexpr std::uint8_t numLockKeyCode = 77;
// The four bits keys::x11Modifiers can produce. handleKey masks event state with them, so a bit
// added there must be added here too or its combinations never match.
constexpr std::uint16_t relevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// The modifier bit NumLock sets on this server; Mod2 where the map says
// nothing.
std::uint16_t numLockModifier(xcb_connection_t* connection)
{
    // The reply is a flat array of eight rows, one per modifier bit from Shift to Mod5, each
    // keycodes_per_modifier long. Key code 77 found in row 4 gives 1 << 4 = 16, which is Mod2.
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    std::uint16_t modifier = XCB_MOD_MASK_2;
    if (reply) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        const int perModifier = reply->keycodes_per_modifier;
        for (int bit = 0; bit < 8; ++bit) {
            for (int i = 0; i < perModifier; ++i) {
                if (codes[bit * perModifier + i] == numLockKeyCode) {
                    modifier = static_cast<std::uint16_t>(1 << bit);
                }
            }
        }
        std::free(reply);
    }
    return modifier;
}

// Asks the server to report a held key as one press (no release/press pairs).
bool enableDetectableAutoRepeat(xcb_connection_t* connection)
{
    // XKB requests are refused until the client has negotiated the extension, so this comes before
    // the per-client flags. A missing reply counts as unsupported.
    xcb_xkb_use_extension_reply_t* use =
        xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr);
    const bool supported = use && use->supported;
    std::free(use);
    if (!supported) {
        return false;
    }
    // The flag is passed twice, as the mask of flags to change and as their new value. The reply
    // carries the resulting flags, so success is read from there.
    const std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    xcb_xkb_per_client_flags_reply_t* flags = xcb_xkb_per_client_flags_reply(
        connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
    const bool enabled = flags && (flags->value & flag);
    std::free(flags);
    return enabled;
}

} // namespace

HotKeyGrabError::HotKeyGrabError(Reason reason)
    : std::runtime_error(reason == Reason::alreadyUsed ? "hot key already grabbed by another client"
                                                       : "hot key cannot be grabbed"),
      reason_(reason)
{
}

struct HotKeyRegistrar::Connection {
    xcb_connection_t* handle;
    xcb_window_t root;
};

namespace {

// Every registrar of the process, for key events made inside the process.
std::set<HotKeyRegistrar*>& liveRegistrars()
{
    static std::set<HotKeyRegistrar*> registrars;
    return registrars;
}

} // namespace

HotKeyRegistrar::HotKeyRegistrar(const QByteArray& display, QObject* parent) : QObject(parent)
{
    liveRegistrars().insert(this);
    const std::optional<X11Display> opened = openX11Display(display);
    if (!opened) {
        qCWarning(lcPlatformHotkeys) << "no X display: global hot keys are unavailable";
        return;
    }
    // From here connection_ owns the handle, and disconnect closes it.
    xcb_connection_t* handle = opened->connection;
    connection_ = new Connection{handle, opened->root};
    if (!enableDetectableAutoRepeat(handle)) {
        qCWarning(lcPlatformHotkeys) << "the X server has no detectable auto-repeat: a held hot key may fire again";
    }
    // Must be set before the first grab and stay unchanged while grabs exist, since ungrab
    // recomputes its variants from it.
    numLock_ = numLockModifier(handle);
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(handle), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &HotKeyRegistrar::readEvents);
}

HotKeyRegistrar::~HotKeyRegistrar()
{
    // Leaving the set first keeps deliverKeyEvent from reaching a registrar that is being torn
    // down.
    liveRegistrars().erase(this);
    onPressed = nullptr;
    if (connection_) {
        for (const auto& [identifier, combination] : grabs_) {
            ungrab(combination);
        }
        // Ungrab requests are only buffered; the flush sends them before the connection closes.
        xcb_flush(connection_->handle);
    }
    disconnect();
}

void HotKeyRegistrar::checkThread() const
{
    precondition(QThread::currentThread() == thread(), "HotKeyRegistrar used off its own thread");
}

void HotKeyRegistrar::registerHotKey(int identifier, std::uint32_t keyCode, std::uint32_t modifiers)
{
    checkThread();
    if (!connection_) {
        throw HotKeyGrabError(HotKeyGrabError::Reason::unavailable);
    }
    // Translation comes before any change of state, so a key without a code leaves the previous
    // combination grabbed.
    const std::optional<std::uint8_t> code = keys::x11KeyCode(keyCode);
    if (!code) {
        throw HotKeyGrabError(HotKeyGrabError::Reason::unavailable);
    }
    const Combination combination{*code, keys::x11Modifiers(modifiers)};
    const auto current = grabs_.find(identifier);
    if (current != grabs_.end() && current->second == combination) {
        return;
    }
    // A second grab of one combination on one connection would succeed
    // silently, and releasing either would release both.
    for (const auto& [other, held] : grabs_) {
        if (other != identifier && held == combination) {
            throw HotKeyGrabError(HotKeyGrabError::Reason::alreadyUsed);
        }
    }
    // May throw, so it runs before anything is changed: on failure grabs_, pressed_ and the old
    // grab are as they were. It does not touch grabs_, which keeps the iterator current valid
    // below.
    grab(combination);
    // Without this, an identifier whose old key is still down would count as pressed and swallow
    // the first press of its new combination.
    pressed_.erase(identifier);
    if (current != grabs_.end()) {
        ungrab(current->second);
        xcb_flush(connection_->handle);
    }
    grabs_[identifier] = combination;
}

void HotKeyRegistrar::unregisterHotKey(int identifier)
{
    checkThread();
    pressed_.erase(identifier);
    const auto current = grabs_.find(identifier);
    if (current == grabs_.end()) {
        return;
    }
    // Copied because erasing the map entry destroys the original, which ungrab still needs.
    const Combination combination = current->second;
    grabs_.erase(current);
    if (connection_) {
        ungrab(combination);
        xcb_flush(connection_->handle);
    }
}

bool HotKeyRegistrar::isRegistered(int identifier) const
{
    // Answers from the map alone. disconnect does not clear the map, so an identifier stays
    // registered after the link breaks.
    return grabs_.count(identifier) > 0;
}

void HotKeyRegistrar::grab(const Combination& combination)
{
    xcb_connection_t* handle = connection_->handle;
    // The server matches a grab's modifiers exactly, so each lock state needs its own grab. For
    // Ctrl (4) with NumLock on Mod2 (16) the masks are 4, 6, 20 and 22.
    const std::array<std::uint16_t, 4> variants{0, lockMask, numLock_, static_cast<std::uint16_t>(lockMask | numLock_)};
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(variants.size());
    for (const std::uint16_t variant : variants) {
        // All four requests are queued before the first check, so the replies are not waited for
        // one at a time.
        cookies.push_back(xcb_grab_key_checked(handle, 1, connection_->root,
                                               static_cast<std::uint16_t>(combination.x11Modifiers | variant),
                                               combination.x11KeyCode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::optional<std::uint8_t> failure;
    std::vector<std::uint16_t> held;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t* error = xcb_request_check(handle, cookies[i])) {
            // The first error is kept unless a later one is badAccess: codes 2 then 10 report 10,
            // and 10 then 2 also report 10. A conflict with another client thus wins over other
            // failures.
            if (!failure || error->error_code == badAccess) {
                failure = error->error_code;
            }
            std::free(error);
        } else {
            held.push_back(variants[i]);
        }
    }
    if (!failure) {
        return;
    }
    // All four variants or none: those that succeeded are released again, so a failed call leaves
    // no partial grab.
    for (const std::uint16_t variant : held) {
        xcb_ungrab_key(handle, combination.x11KeyCode, connection_->root,
                       static_cast<std::uint16_t>(combination.x11Modifiers | variant));
    }
    xcb_flush(handle);
    qCInfo(lcPlatformHotkeys) << "the X server refused a hot-key grab, error" << *failure;
    throw HotKeyGrabError(*failure == badAccess ? HotKeyGrabError::Reason::alreadyUsed
                                                : HotKeyGrabError::Reason::unavailable);
}

// Only queues the requests; callers flush. They are unchecked, so an error arrives later as an
// event of type 0, which handleEvent logs.
void HotKeyRegistrar::ungrab(const Combination& combination)
{
    const std::array<std::uint16_t, 4> variants{0, lockMask, numLock_, static_cast<std::uint16_t>(lockMask | numLock_)};
    for (const std::uint16_t variant : variants) {
        xcb_ungrab_key(connection_->handle, combination.x11KeyCode, connection_->root,
                       static_cast<std::uint16_t>(combination.x11Modifiers | variant));
    }
}

void HotKeyRegistrar::readEvents()
{
    checkThread();
    if (!connection_) {
        return;
    }
    xcb_connection_t* handle = connection_->handle;
    // One activation may stand for several events, so the queue is drained. Each event is
    // malloc'ed by xcb and freed here.
    while (xcb_generic_event_t* event = xcb_poll_for_event(handle)) {
        handleEvent(*event);
        std::free(event);
        if (!connection_) {
            return; // the callback may not destroy us, but a broken link does
        }
    }
    if (xcb_connection_has_error(handle)) {
        qCWarning(lcPlatformHotkeys) << "the X connection broke: global hot keys stop working";
        disconnect();
    }
}

void HotKeyRegistrar::handleEvent(const xcb_generic_event_t& event)
{
    // The top bit marks events sent by another client through SendEvent; masking it off treats
    // them like the server's own.
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        xcb_key_press_event_t key;
        // Press and release events share one layout, so a single struct serves both.
        std::memcpy(&key, &event, sizeof(key));
        handleKey(type == XCB_KEY_PRESS, key.detail, key.state);
    } else if (type == 0) {
        qCDebug(lcPlatformHotkeys) << "X error" << reinterpret_cast<const xcb_generic_error_t&>(event).error_code;
    }
}

void HotKeyRegistrar::handleKey(bool pressed, std::uint8_t keyCode, std::uint16_t state)
{
    // Drops CapsLock, NumLock and button bits, so any of the four grabbed variants compares equal
    // to the stored combination. Ctrl with NumLock on Mod2 arrives as 20 and becomes 4.
    const Combination combination{keyCode, static_cast<std::uint16_t>(state & relevantModifiers)};
    for (const auto& [identifier, held] : grabs_) {
        // A press must match key and modifiers, a release the key alone. Letting go of Ctrl before
        // the letter would otherwise leave the identifier in pressed_ and block its next press.
        if (held != combination && !(held.x11KeyCode == keyCode && !pressed)) {
            continue;
        }
        if (!pressed) {
            // A release may carry other modifiers than the press did.
            pressed_.erase(identifier);
            continue;
        }
        // insert reports false for an identifier already down, which stops a repeated press from
        // firing.
        if (pressed_.insert(identifier).second && onPressed) {
            // The handler may unregister this hot key and destroy the map entry identifier refers
            // to, hence the copy. The return below likewise avoids stepping an iterator the
            // handler may have invalidated.
            const int fired = identifier;
            onPressed(fired);
        }
        return;
    }
}

bool HotKeyRegistrar::deliverKeyEvent(std::uint32_t keyCode, std::uint32_t modifiers, bool pressed)
{
    const std::optional<std::uint8_t> code = keys::x11KeyCode(keyCode);
    if (!code) {
        return false;
    }
    // A copy: a handler may create or destroy registrars.
    const std::set<HotKeyRegistrar*> registrars = liveRegistrars();
    for (HotKeyRegistrar* registrar : registrars) {
        // Looks the pointer up without dereferencing it, because an earlier registrar's handler
        // may have destroyed this one.
        if (!liveRegistrars().contains(registrar) || !registrar->connection_) {
            continue;
        }
        registrar->checkThread();
        xcb_key_press_event_t key{};
        key.response_type = pressed ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
        key.detail = *code;
        key.root = registrar->connection_->root;
        key.event = registrar->connection_->root;
        key.state = keys::x11Modifiers(modifiers);
        key.same_screen = 1;
        xcb_generic_event_t event{};
        std::memcpy(&event, &key, sizeof(key));
        registrar->handleEvent(event);
    }
    // True means the key has a code, even when no registrar held the combination.
    return true;
}

void HotKeyRegistrar::disconnect()
{
    // The notifier goes first, so it never watches a closed descriptor. Repeated calls do nothing,
    // which lets the destructor call this after a broken link.
    notifier_.reset();
    if (connection_) {
        xcb_disconnect(connection_->handle);
        delete connection_;
        connection_ = nullptr;
    }
}

} // namespace ferrotune
