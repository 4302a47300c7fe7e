/*
 * Publishes a player on the session bus and keeps clients informed of it. The owner pushes state
 * in with setState(), which announces only what changed, while the position is pulled from a
 * callback on demand. Client calls arrive through the adaptors at handle() and go on to the
 * command handler. start() and stop() open and close a private connection; state may be set before
 * start(), and is then simply not announced. Everything runs on the service's own thread, which
 * takes the place of locks.
 */
#include <platform/mpris/MprisService.h>

#include <platform/mpris/Logging.h>
#include <platform/mpris/MprisAdaptors.h>
#include <runtime/support/Precondition.h>

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>

#include <atomic>

namespace ferrotune {
namespace {

constexpr const char* playerInterface = "org.mpris.MediaPlayer2.Player";
// The path MPRIS reserves for "no track".
constexpr const char* noTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// ASCII only, as D-Bus demands; QChar::isLetterOrNumber() would let other alphabets through.
bool isObjectPathElementCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

// "/" or "/" followed by non-empty elements of [A-Za-z0-9_] joined by "/".
bool isValidObjectPath(const QString& path)
{
    if (path == QLatin1String("/")) {
        return true;
    }
    if (!path.startsWith(u'/') || path.endsWith(u'/')) {
        return false;
    }
    const QStringList elements = path.mid(1).split(u'/');
    for (const QString& element : elements) {
        // Two slashes in a row: "/a//b" splits into "a", "" and "b".
        if (element.isEmpty()) {
            return false;
        }
        for (const QChar c : element) {
            if (!isObjectPathElementCharacter(c)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// These spellings are fixed by MPRIS; clients compare them literally.
QString toRaw(MprisPlaybackStatus status)
{
    switch (status) {
    case MprisPlaybackStatus::playing:
        return QStringLiteral("Playing");
    case MprisPlaybackStatus::paused:
        return QStringLiteral("Paused");
    case MprisPlaybackStatus::stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

// Builds the map in the types MPRIS prescribes. Track id and title are always present, while an
// absent optional value leaves its key out.
QVariantMap MprisMetadata::toMap() const
{
    QVariantMap map;
    QString path = QString::fromLatin1(noTrack);
    // An invalid path must not reach the message, as D-Bus would refuse to send it; the track is
    // then published as none.
    if (trackId && isValidObjectPath(*trackId)) {
        path = *trackId;
    } else if (trackId) {
        qCWarning(lcPlatformMpris, "track id is not an object path; published as no track");
    }
    map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(path)));
    map.insert(QStringLiteral("xesam:title"), title);
    if (artist) {
        // A list even for one artist, because the key is defined as a list of strings.
        map.insert(QStringLiteral("xesam:artist"), QStringList{*artist});
    }
    if (album) {
        map.insert(QStringLiteral("xesam:album"), *album);
    }
    if (lengthMicroseconds) {
        map.insert(QStringLiteral("mpris:length"), qlonglong(*lengthMicroseconds));
    }
    if (artUrl) {
        map.insert(QStringLiteral("mpris:artUrl"), artUrl->toString(QUrl::FullyEncoded));
    }
    return map;
}

QString MprisError::name() const
{
    return kind == noSuchContent ? QStringLiteral("org.mpris.MediaPlayer2.ferrotune.NoSuchContent")
                                 : QStringLiteral("org.mpris.MediaPlayer2.ferrotune.CommandFailed");
}

MprisService::MprisService(Identity identity, QString busAddress, QObject* parent)
    : QObject(parent), identity_(std::move(identity)), busAddress_(std::move(busAddress))
{
    // No pointer is kept: the adaptors are children of the service, which deletes them. They must
    // exist before start() exports the object.
    new MprisRootAdaptor(*this, identity_.identity, identity_.desktopEntry);
    new MprisPlayerAdaptor(*this);
}

MprisService::~MprisService()
{
    stop();
}

QString MprisService::busName() const
{
    return QLatin1String(namePrefix) + identity_.name;
}

// Returns true at once when already published. After a failure nothing stays open, so it can be
// called again.
bool MprisService::start()
{
    checkThread();
    if (published_) {
        return true;
    }
    // Qt keeps connections by name for the whole process. A new number for each attempt keeps two
    // services, or a stop and restart, from sharing one.
    static std::atomic<int> connections{0};
    connectionName_ = QStringLiteral("ferrotune-mpris-%1").arg(++connections);
    QDBusConnection connection = busAddress_.isEmpty()
                                     ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)
                                     : QDBusConnection::connectToBus(busAddress_, connectionName_);
    // Undoes whatever was done before the failing step. Clearing the name tells stop() that there
    // is nothing left to close.
    const auto giveUp = [&](const char* reason, const QString& detail) {
        qCWarning(lcPlatformMpris, "Now Playing is off: %s (%s)", reason, qPrintable(detail));
        connection.unregisterObject(QString::fromLatin1(objectPath));
        QDBusConnection::disconnectFromBus(connectionName_);
        connectionName_.clear();
        return false;
    };
    if (!connection.isConnected()) {
        return giveUp("no session bus", connection.lastError().message());
    }
    // Before the name is taken: a client that sees the name appear may call the object
    // immediately.
    if (!connection.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportAdaptors)) {
        return giveUp("the object could not be exported", connection.lastError().message());
    }
    if (!connection.registerService(busName())) {
        return giveUp("the name is taken", busName());
    }
    published_ = true;
    return true;
}

void MprisService::stop()
{
    checkThread();
    // Empty when never started, given up or already stopped, so a repeated stop() does nothing.
    if (connectionName_.isEmpty()) {
        return;
    }
    // Looks up the connection that start() opened under this name; it opens no new one.
    QDBusConnection connection(connectionName_);
    // The name goes first, the reverse of start(), so that no client finds it without an object
    // behind it.
    if (published_) {
        connection.unregisterService(busName());
    }
    connection.unregisterObject(QString::fromLatin1(objectPath));
    QDBusConnection::disconnectFromBus(connectionName_);
    connectionName_.clear();
    published_ = false;
}

void MprisService::setCommandHandler(CommandHandler handler)
{
    checkThread();
    handler_ = std::move(handler);
}

void MprisService::setPositionSource(PositionSource source)
{
    checkThread();
    position_ = std::move(source);
}

// Compares each property with the last state and sends all differences in one signal: going from
// playing to paused with nothing else changed sends only PlaybackStatus "Paused". The position is
// not among them, as MPRIS has clients work it out from the rate and the Seeked signal.
void MprisService::setState(const MprisPlayerState& state)
{
    checkThread();
    QVariantMap changed;
    const auto note = [&](const char* name, bool differs, const QVariant& value) {
        if (differs) {
            changed.insert(QString::fromLatin1(name), value);
        }
    };
    note("PlaybackStatus", state.status != state_.status, toRaw(state.status));
    // The map is built even when nothing differs, so the warning about a bad track id can appear
    // on every call.
    note("Metadata", state.metadata != state_.metadata, state.metadata.toMap());
    note("CanPlay", state.canPlay != state_.canPlay, state.canPlay);
    note("CanPause", state.canPause != state_.canPause, state.canPause);
    note("CanGoNext", state.canGoNext != state_.canGoNext, state.canGoNext);
    note("CanGoPrevious", state.canGoPrevious != state_.canGoPrevious, state.canGoPrevious);
    note("CanSeek", state.canSeek != state_.canSeek, state.canSeek);
    // Stored before the signal goes out, so that a client reading back on receiving it gets the
    // new values. Stored while unpublished too, ready for a later start().
    state_ = state;
    if (!changed.isEmpty()) {
        emitPropertiesChanged(changed);
    }
}

// Needed whenever the position jumps, since clients otherwise go on counting from the old one.
void MprisService::announceSeek(std::int64_t positionMicroseconds)
{
    checkThread();
    if (!published_) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(objectPath),
                                                     QString::fromLatin1(playerInterface), QStringLiteral("Seeked"));
    signal << qlonglong(positionMicroseconds);
    QDBusConnection(connectionName_).send(signal);
}

std::int64_t MprisService::position() const
{
    checkThread();
    // Without a source the position reads as 0.
    return position_ ? position_() : 0;
}

// Runs the command and returns its error, if any. Without a handler every command fails as "not
// ready".
std::optional<MprisError> MprisService::handle(const MprisCommand& command)
{
    checkThread();
    std::optional<MprisError> error;
    if (handler_) {
        error = handler_(command);
    } else {
        error = MprisError{MprisError::commandFailed, QStringLiteral("not ready")};
    }
    // The message exists only during a D-Bus call, so calledFromDBus() has to be tested first. A
    // caller that wants no reply gets no error either.
    if (error && calledFromDBus() && message().isReplyRequired()) {
        sendErrorReply(error->name(), error->message);
    }
    return error;
}

void MprisService::emitPropertiesChanged(const QVariantMap& changed)
{
    if (!published_) {
        return;
    }
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(objectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    // The standard's three arguments: the interface, the changed values, and the names changed
    // without a value, of which there are none.
    signal << QString::fromLatin1(playerInterface) << changed << QStringList();
    QDBusConnection(connectionName_).send(signal);
}

// The state and the callbacks have no lock; keeping every public entry on one thread is what
// protects them.
void MprisService::checkThread() const
{
    precondition(QThread::currentThread() == thread(), "MprisService used off its thread");
}

} // namespace ferrotune
