#pragma once

// Another program on the session bus, as the desktop's media controls would
// be: calls a media player's object and records the PropertiesChanged and
// Seeked signals it sends.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <ostream>
#include <vector>

namespace ferrotune::testing {

// Values inside variants arrive as D-Bus arguments; turns them, and maps of
// them, back into plain Qt values.
QVariant plainDBusValue(const QVariant& value);

class MprisListener : public QObject {
    Q_OBJECT
public:
    static constexpr const char* player = "org.mpris.MediaPlayer2.Player";
    static constexpr const char* root = "org.mpris.MediaPlayer2";

    // Listens to the player under service from a connection of its own.
    explicit MprisListener(const QString& service);
    ~MprisListener() override;

    // Calls a method of the player's object and waits for the answer. The
    // answer is taken in behind every signal sent before it.
    QDBusMessage call(const char* interface, const QString& method, const QVariantList& arguments = {});
    QVariant property(const char* interface, const char* name);
    // Every property of the interface, as a desktop reads them at once
    // (GetAll); empty when the call fails.
    QVariantMap properties(const char* interface);
    // A round trip, so every signal sent before it is recorded.
    void sync();
    bool isRegistered(const QString& name);

    QDBusConnection& connection() { return connection_; }

    // The changed properties of the Player interface, one map a signal.
    std::vector<QVariantMap> changes;
    std::vector<qlonglong> seeks;

private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void onSeeked(qlonglong position);

private:
    QDBusConnection connection_;
    QString service_;
};

} // namespace ferrotune::testing

// Readable properties in GoogleTest's failure messages: each entry as
// QDebug writes it, one a line.
void PrintTo(const QVariant& value, std::ostream* out);
void PrintTo(const QVariantMap& map, std::ostream* out);
