/*
 * Settles at start-up which process is the player of this session, using ownership of a session
 * bus name as the lock. claim() publishes this object, tries to take the name and, if that fails,
 * calls Raise on the owner; in the owner that call arrives in Raise() and goes on to onRaise.
 */
#include <app/shell/SingleInstance.h>

#include <app/shell/Logging.h>
#include <runtime/support/Precondition.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QThread>

namespace ferrotune {
namespace {

QString name(const char* text)
{
    return QString::fromLatin1(text);
}

bool askOwnerToRaise(QDBusConnection& bus)
{
    QDBusMessage call = QDBusMessage::createMethodCall(name(SingleInstance::serviceName),
                                                       name(SingleInstance::objectPath),
                                                       name(SingleInstance::interfaceName), QStringLiteral("Raise"));
    // Blocks the calling thread for up to 5000 ms; an owner that does not answer by then counts as
    // an error, and claim() reports unavailable.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCWarning(lcAppShell) << "the running player did not answer Raise:" << reply.errorName();
        return false;
    }
    return true;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    // Only the process that got the name gives it back; the other outcomes of claim() leave
    // nothing registered.
    if (registered_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(name(objectPath));
        bus.unregisterService(name(serviceName));
    }
}

SingleInstance::Claim SingleInstance::claim()
{
    precondition(QThread::currentThread() == thread(), "SingleInstance used off the main thread");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) {
        qCInfo(lcAppShell) << "no session bus: this start runs on its own";
        return Claim::unavailable;
    }
    // Published before the name is requested, so that a later start that finds the name taken also
    // finds an object to call.
    if (!bus.registerObject(name(objectPath), this, QDBusConnection::ExportScriptableSlots)) {
        qCWarning(lcAppShell) << "could not publish the player object on the session bus";
        return Claim::unavailable;
    }
    // Without queueing the answer is final at once: this process never inherits the name later,
    // and no other start can take it away.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        name(serviceName), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        registered_ = true;
        return Claim::primary;
    }
    // Another process is the player, so this one withdraws its object before asking.
    bus.unregisterObject(name(objectPath));
    if (askOwnerToRaise(bus)) {
        return Claim::raisedOther;
    }
    return Claim::unavailable;
}

void SingleInstance::Raise()
{
    if (onRaise) {
        onRaise();
    }
}

} // namespace ferrotune
