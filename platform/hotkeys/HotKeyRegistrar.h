#pragma once

// System-wide hot keys over X11 key grabs. Each registrar opens an X
// connection of its own, so two registrars (the program's and a test's, say)
// conflict with each other the way two programs do: the server refuses the
// second grab of a combination. A combination is grabbed four times, plain and
// with CapsLock, NumLock and both, so the lock keys do not swallow it.
// Detectable auto-repeat is turned on for the connection, so a held key
// reports one press until it is released; onPressed fires once per physical
// press.
//
// Without an X display (a Wayland session without XWayland, a headless run)
// the registrar is unavailable: it says so once in the log, every
// registration fails with HotKeyGrabError::Reason::unavailable, and nothing
// else changes.
//
// Main thread only. Destroying the registrar releases its grabs and closes
// its connection.

#include <QByteArray>
#include <QObject>

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

class QSocketNotifier;

namespace ferrotune {

class HotKeyGrabError : public std::runtime_error {
public:
    enum class Reason {
        // The server refused the grab: another client holds the combination.
        alreadyUsed,
        // No display, a key without an X11 key code, or any other failure.
        unavailable,
    };

    explicit HotKeyGrabError(Reason reason);
    Reason reason() const noexcept { return reason_; }

private:
    Reason reason_;
};

class HotKeyRegistrar final : public QObject {
    Q_OBJECT

public:
    // Connects to the named display, or the session's (DISPLAY) when empty.
    explicit HotKeyRegistrar(const QByteArray& display = {}, QObject* parent = nullptr);
    ~HotKeyRegistrar() override;

    bool isAvailable() const noexcept { return connection_ != nullptr; }

    // Grabs the combination (a stored key code and modifier mask) under the
    // identifier, replacing the identifier's previous combination only once
    // the new one is in place. Registering the combination the identifier
    // already has does nothing. Throws HotKeyGrabError; the previous
    // combination then stays grabbed.
    void registerHotKey(int identifier, std::uint32_t keyCode, std::uint32_t modifiers);
    // Releases the identifier's combination and forgets its pressed state;
    // nothing happens for an identifier without one.
    void unregisterHotKey(int identifier);
    bool isRegistered(int identifier) const;

    // Called once per physical press of a registered combination.
    std::function<void(int identifier)> onPressed;

    // A key event of a stored combination made inside this process (the
    // self-checks' hot-key presses), given to every connected registrar of
    // the process as the X server sends a key event to the client that
    // grabbed it: a KeyPress or KeyRelease on the root window with the
    // combination's modifiers, handled by the same code as the events read
    // from the connection. Only a registrar that holds the combination acts
    // on it; a held key's repeated press fires nothing. False, with nothing
    // delivered, when the key has no X11 key code.
    static bool deliverKeyEvent(std::uint32_t keyCode, std::uint32_t modifiers, bool pressed);

private:
    struct Combination {
        std::uint8_t x11KeyCode = 0;
        std::uint16_t x11Modifiers = 0;
        bool operator==(const Combination&) const = default;
    };

    void checkThread() const;
    void grab(const Combination& combination);
    void ungrab(const Combination& combination);
    void readEvents();
    // One event as read from the connection.
    void handleEvent(const xcb_generic_event_t& event);
    void handleKey(bool pressed, std::uint8_t keyCode, std::uint16_t state);
    void disconnect();

    struct Connection;
    Connection* connection_ = nullptr;
    std::uint16_t numLock_ = 0;
    std::map<int, Combination> grabs_;
    std::set<int> pressed_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace ferrotune
