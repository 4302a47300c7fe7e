/*
 * Keeps one tray icon in step with the desktop appearance and turns its activations into two
 * callbacks, each given a rectangle on the screen. The rectangle comes from anchor(), which asks
 * the tray first and falls back to the cursor. Showing, hiding and changing the tooltip each check
 * first that they run on the thread this object belongs to.
 */
#include <app/shell/StatusItem.h>

#include <app/shell/Logging.h>
#include <app/texts/ShellTexts.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/ProductLogo.h>

#include <QCursor>
#include <QIcon>
#include <QThread>

#include <runtime/support/Precondition.h>

namespace ferrotune {

StatusItem::StatusItem(AppearanceProvider& appearance, QObject* parent) : QObject(parent)
{
    tray_.setIcon(logoIcon(appearance.appearance()));
    // The signal carries the new appearance, so the handler need not ask the provider; with this
    // as context, the connection ends when the item is destroyed.
    connect(&appearance, &AppearanceProvider::appearanceChanged, this,
            [this](Appearance look) { tray_.setIcon(logoIcon(look)); });
    tray_.setToolTip(texts::shell::statusItemToolTip());
    connect(&tray_, &QSystemTrayIcon::activated, this, &StatusItem::activated);
}

StatusItem::~StatusItem()
{
    tray_.hide();
}

void StatusItem::show()
{
    precondition(QThread::currentThread() == thread(), "StatusItem used off the main thread");
    tray_.show();
}

void StatusItem::setToolTip(const QString& text)
{
    precondition(QThread::currentThread() == thread(), "StatusItem used off the main thread");
    if (tray_.toolTip() != text) {
        tray_.setToolTip(text);
    }
}

void StatusItem::hide()
{
    precondition(QThread::currentThread() == thread(), "StatusItem used off the main thread");
    tray_.hide();
}

QRect StatusItem::anchor() const
{
    const QRect geometry = tray_.geometry();
    if (geometry.isValid() && !geometry.isEmpty()) {
        return geometry;
    }
    // The 1 x 1 size keeps the rectangle non-empty: a cursor at (300, 20) gives left and right
    // both 300.
    return QRect(QCursor::pos(), QSize(1, 1));
}

QIcon StatusItem::logoIcon(Appearance appearance)
{
    // A dark ring on a light desktop, a light one on a dark desktop, so the
    // ring shows on the panel either way; the accent keeps the brand colour.
    const QColor ink = DesignTokens::Color::resolved(DesignTokens::Color::textPrimary(), appearance);
    return ProductLogo::trayIcon(ink);
}

void StatusItem::activated(QSystemTrayIcon::ActivationReason reason)
{
    // Read before any callback runs, so the cursor fallback is the position at the click, not
    // after a callback has opened something.
    const QRect place = anchor();
    switch (reason) {
    case QSystemTrayIcon::Context:
        if (onContextClick) {
            onContextClick(place);
        }
        return;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::MiddleClick:
        if (onPrimaryClick) {
            onPrimaryClick(place);
        }
        return;
    case QSystemTrayIcon::Unknown:
        qCDebug(lcAppShell) << "tray icon activated for an unknown reason; ignored";
        return;
    }
}

} // namespace ferrotune
