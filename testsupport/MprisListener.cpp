/*
 * Talks to a media player's D-Bus object from a separate bus connection and keeps what the player
 * announces. Requests go through one blocking call that waits for the reply, and the property
 * reads and the sync round trip are built on it. Signals arrive through slots that append to the
 * public lists, so a test normally makes a call or a sync before reading those lists. Values are
 * unwrapped to plain Qt types on both paths, which lets tests compare them directly.
 */
#include <testsupport/MprisListener.h>

#include <testsupport/TestSupport.h>

#include <QDBusArgument>
#include <QDebug>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace ferrotune::testing {
namespace {

constexpr const char* objectPath = "/org/mpris/MediaPlayer2";

QString connectionName()
{
    // Qt shares connections by name, so each listener needs a fresh one: the first is
    // "mpris-listener-1", the next "mpris-listener-2". Reusing a name would hand back the existing
    // connection.
    static int serial = 0;
    return QStringLiteral("mpris-listener-%1").arg(++serial);
}

} // namespace

QVariant plainDBusValue(const QVariant& value)
{
    // Each wrapper is peeled off and the result goes through this function again, so a variant
    // holding a map of variants comes out plain at every depth.
    if (value.userType() == qMetaTypeId<QDBusVariant>()) {
        return plainDBusValue(value.value<QDBusVariant>().variant());
    }
    if (value.userType() == QMetaType::QVariantMap) {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            it.value() = plainDBusValue(it.value());
        }
        return map;
    }
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        // The cast leaves the map's own values possibly still wrapped, hence the second pass
        // through the map branch above.
        if (argument.currentType() == QDBusArgument::MapType) {
            return plainDBusValue(qdbus_cast<QVariantMap>(argument));
        }
        if (argument.currentSignature() == QLatin1String("as")) {
            return qdbus_cast<QStringList>(argument);
        }
    }
    return value;
}

MprisListener::MprisListener(const QString& service)
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName())), service_(service)
{
    connection_.connect(service, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                        QStringLiteral("PropertiesChanged"), this,
                        SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    connection_.connect(service, objectPath, QString::fromLatin1(player), QStringLiteral("Seeked"), this,
                        SLOT(onSeeked(qlonglong)));
}

MprisListener::~MprisListener()
{
    // Qt keeps a named connection open until its name is released, even after the QDBusConnection
    // objects are gone.
    QDBusConnection::disconnectFromBus(connection_.name());
}

QDBusMessage MprisListener::call(const char* interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service_, objectPath, QString::fromLatin1(interface), method);
    message.setArguments(arguments);
    // The watcher's answer is posted behind the signals that came before the
    // reply, so once it is in, so are they.
    QDBusPendingCallWatcher watcher(connection_.asyncCall(message));
    bool answered = false;
    // The watcher is local, so after a timeout it is destroyed on return and a late reply cannot
    // write to the captured flag.
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, [&] { answered = true; });
    if (!waitUntil([&] { return answered; })) {
        return QDBusMessage::createError(QStringLiteral("test.Timeout"), QStringLiteral("no answer"));
    }
    return watcher.reply();
}

QVariant MprisListener::property(const char* interface, const char* name)
{
    const QDBusMessage reply = call("org.freedesktop.DBus.Properties", QStringLiteral("Get"),
                                    {QString::fromLatin1(interface), QString::fromLatin1(name)});
    return reply.arguments().isEmpty() ? QVariant() : plainDBusValue(reply.arguments().constFirst());
}

QVariantMap MprisListener::properties(const char* interface)
{
    const QDBusMessage reply =
        call("org.freedesktop.DBus.Properties", QStringLiteral("GetAll"), {QString::fromLatin1(interface)});
    // An error reply can carry its text as an argument, so the type is checked too before the
    // first argument is read as a map.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return plainDBusValue(reply.arguments().constFirst()).toMap();
}

void MprisListener::sync()
{
    call("org.freedesktop.DBus.Peer", QStringLiteral("Ping"));
}

bool MprisListener::isRegistered(const QString& name)
{
    return connection_.interface()->isServiceRegistered(name).value();
}

void MprisListener::onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList&)
{
    // PropertiesChanged is sent for any interface of the object, and the subscription does not
    // filter by it, so changes of the root interface are dropped here.
    if (interface == QLatin1String(player)) {
        changes.push_back(plainDBusValue(QVariant(changed)).toMap());
    }
}

void MprisListener::onSeeked(qlonglong position)
{
    seeks.push_back(position);
}

} // namespace ferrotune::testing

// Stands in the global namespace because QVariant does: GoogleTest finds PrintTo by
// argument-dependent lookup.
void PrintTo(const QVariant& value, std::ostream* out)
{
    QString text;
    // The temporary QDebug flushes into text when it is destroyed at the end of this statement,
    // before text is read.
    QDebug(&text).nospace() << value;
    *out << text.toStdString();
}

void PrintTo(const QVariantMap& map, std::ostream* out)
{
    *out << "{";
    for (auto it = map.begin(); it != map.end(); ++it) {
        *out << "\n  " << it.key().toStdString() << ": ";
        PrintTo(it.value(), out);
    }
    *out << " }";
}
