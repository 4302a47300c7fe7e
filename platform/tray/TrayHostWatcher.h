#pragma once

// Tells whether a tray host (a system tray in the XEmbed sense) runs on the
// X display, and when that changes: a host that starts announces itself with
// a MANAGER message on the root window; a host that stops destroys the window
// that owns the tray selection. Both arrive on a connection of our own, read
// from the event loop, so watching costs nothing while nothing changes.
//
// Main thread only.

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace ferrotune {

class TrayHostWatcher final : public QObject {
    Q_OBJECT

public:
    // Watches the named display, or the session's (DISPLAY) when empty. When
    // the display cannot be opened the watcher reports no tray, for good.
    explicit TrayHostWatcher(const QByteArray& display = {}, QObject* parent = nullptr);
    ~TrayHostWatcher() override;

    bool isAvailable() const noexcept { return owner_ != 0; }
    bool isWatching() const noexcept { return connection_ != nullptr; }

    // Called with the new answer whenever a tray host appears or goes away.
    std::function<void(bool available)> onChange;

private:
    void readEvents();
    void refreshOwner();

    struct Connection;
    Connection* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t selection_ = 0;
    std::uint32_t manager_ = 0;
    std::uint32_t owner_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace ferrotune
