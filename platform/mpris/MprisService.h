#pragma once

// The desktop's media-player interface (MPRIS2) over the session bus: one
// object at /org/mpris/MediaPlayer2 with the root and the Player interface,
// under the bus name org.mpris.MediaPlayer2.<name>. It publishes a state
// (status, metadata, what may be asked) and hands the remote calls to one
// command handler. It knows nothing about songs or catalogues.
//
// Qt emits no PropertiesChanged by itself: every setState() compares the new
// state with the one last published and emits one PropertiesChanged with the
// properties that changed. Position is read on demand from the position
// source; Seeked is sent by whoever knows a seek happened.
//
// Main thread only.

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

namespace ferrotune {

enum class MprisPlaybackStatus { playing, paused, stopped };

// "Playing", "Paused", "Stopped".
QString toRaw(MprisPlaybackStatus status);

// The metadata of the current track. Entries left empty are not published.
struct MprisMetadata {
    // mpris:trackid; must be a valid D-Bus object path.
    std::optional<QString> trackId;
    QString title;
    std::optional<QString> artist;
    std::optional<QString> album;
    std::optional<std::int64_t> lengthMicroseconds;
    std::optional<QUrl> artUrl;

    // The a{sv} map of the Metadata property.
    QVariantMap toMap() const;

    bool operator==(const MprisMetadata&) const = default;
};

struct MprisPlayerState {
    MprisPlaybackStatus status = MprisPlaybackStatus::stopped;
    MprisMetadata metadata;
    bool canPlay = false;
    bool canPause = false;
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canSeek = false;

    bool operator==(const MprisPlayerState&) const = default;
};

// A call of the Player interface.
struct MprisCommand {
    enum class Kind { play, pause, playPause, next, previous, stop, seek, setPosition, openUri };
    using enum Kind;

    Kind kind = play;
    // setPosition: the track the caller means.
    QString trackId;
    // seek: the offset; setPosition: the position (microseconds).
    std::int64_t microseconds = 0;
    // openUri: the address.
    QString uri;

    static MprisCommand of(Kind kind, std::int64_t microseconds = 0, QString trackId = {}, QString uri = {})
    {
        return MprisCommand{kind, std::move(trackId), microseconds, std::move(uri)};
    }
};

// Why a call was refused; sent back as a D-Bus error when the caller waits
// for an answer.
struct MprisError {
    enum class Kind { noSuchContent, commandFailed };
    using enum Kind;

    Kind kind = commandFailed;
    QString message;

    // The D-Bus error name of the kind.
    QString name() const;
};

class MprisService final : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    static constexpr const char* objectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* namePrefix = "org.mpris.MediaPlayer2.";

    // Answers a call: nothing when accepted.
    using CommandHandler = std::function<std::optional<MprisError>(const MprisCommand&)>;
    // The position of the current track now, in microseconds.
    using PositionSource = std::function<std::int64_t()>;

    struct Identity {
        // The bus name's last part: org.mpris.MediaPlayer2.<name>.
        QString name;
        // The root interface's Identity and DesktopEntry.
        QString identity;
        QString desktopEntry;
    };

    // busAddress: the bus to use; empty for the session bus.
    explicit MprisService(Identity identity, QString busAddress = {}, QObject* parent = nullptr);
    ~MprisService() override;

    // Connects a connection of its own to the bus, exports the object and
    // takes the name. Without a bus, or when the name is taken, logs one line,
    // leaves nothing behind and returns false; then every other call still
    // works and reaches nobody.
    bool start();
    // Releases the name and the object and closes the connection.
    void stop();
    bool isPublished() const noexcept { return published_; }
    QString busName() const;

    void setCommandHandler(CommandHandler handler);
    void setPositionSource(PositionSource source);

    // Publishes the state: one PropertiesChanged with what differs from the
    // state published before (none when nothing does).
    void setState(const MprisPlayerState& state);
    const MprisPlayerState& state() const noexcept { return state_; }
    // Tells listeners the position jumped (Seeked).
    void announceSeek(std::int64_t positionMicroseconds);

    // What the adaptors read and forward. handle() answers the call (an
    // error reply to a caller that waits for one) and returns the answer.
    std::int64_t position() const;
    std::optional<MprisError> handle(const MprisCommand& command);

private:
    void emitPropertiesChanged(const QVariantMap& changed);
    void checkThread() const;

    const Identity identity_;
    const QString busAddress_;
    QString connectionName_;
    bool published_ = false;
    MprisPlayerState state_;
    CommandHandler handler_;
    PositionSource position_;
};

} // namespace ferrotune
