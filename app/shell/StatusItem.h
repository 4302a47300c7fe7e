#pragma once

// The tray icon: the logo with its accent, tooltip
// texts::shell::statusItemToolTip(). The logo's ink follows the light or dark
// appearance and is drawn again whenever it changes. A left click
// reports a primary click, a right click a context click, each with the
// icon's place on the screen (the cursor's when the tray gives none). The
// menu is popped up by the owner; no context menu is set on the icon.
//
// Main thread only.

#include <platform/appearance/AppearanceProvider.h>

#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

#include <functional>

namespace ferrotune {

class StatusItem final : public QObject {
    Q_OBJECT

public:
    // The icon follows the provider's appearance while the provider lives.
    explicit StatusItem(AppearanceProvider& appearance, QObject* parent = nullptr);
    ~StatusItem() override;

    // Called on a left click (and a double or middle click) with the anchor.
    std::function<void(const QRect& anchor)> onPrimaryClick;
    // Called on a right click with the anchor.
    std::function<void(const QRect& anchor)> onContextClick;

    void show();
    void hide();
    // The tray icon's tooltip (set only when it changes).
    void setToolTip(const QString& text);

    // The icon's place on the screen, or a 1 x 1 rectangle at the cursor when
    // the tray does not tell.
    QRect anchor() const;

    // The logo drawn for the tray at the usual icon sizes, its ink the
    // primary text colour of the appearance.
    static QIcon logoIcon(Appearance appearance);

    QSystemTrayIcon& trayIconForTest() { return tray_; }

private:
    void activated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon tray_;
};

} // namespace ferrotune
