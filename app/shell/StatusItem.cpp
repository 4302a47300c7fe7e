#include <app/shell/StatusItem.h>

#include <app/shell/ShellLog.h>
#include <app/texts/ShellTexts.h>

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QThread>

#include <runtime/support/Precondition.h>

namespace ferrotune {
namespace {

// The logo in its 18 x 18 design space (y down): a ring, a short highlight
// arc in its upper left and the accent dot at the centre.
QPixmap drawLogo(int size, const QColor& ink, const QColor& accent)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = size / 18.0;
    painter.scale(scale, scale);
    const QPointF centre(7.45, 18.0 - 8.75);

    painter.setPen(QPen(ink, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, 6.25, 6.25);

    QPainterPath arc;
    const QRectF arcBox(centre.x() - 4, centre.y() - 4, 8, 8);
    arc.arcMoveTo(arcBox, 115);
    arc.arcTo(arcBox, 115, 60);
    painter.setPen(QPen(ink, 1.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(arc);

    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(centre, 1.35, 1.35);
    return pixmap;
}

} // namespace

StatusItem::StatusItem(QObject* parent) : QObject(parent)
{
    tray_.setIcon(logoIcon());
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
    return QRect(QCursor::pos(), QSize(1, 1));
}

QIcon StatusItem::logoIcon()
{
    // The ink follows the desktop's text colour, so the ring shows on light
    // and dark panels alike; the accent keeps the brand colour.
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    const QColor accent(0xE0, 0x5A, 0x47);
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 44, 48, 64}) {
        icon.addPixmap(drawLogo(size, ink, accent));
    }
    return icon;
}

void StatusItem::activated(QSystemTrayIcon::ActivationReason reason)
{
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
        qCDebug(lcShell) << "tray icon activated for an unknown reason; ignored";
        return;
    }
}

} // namespace ferrotune
