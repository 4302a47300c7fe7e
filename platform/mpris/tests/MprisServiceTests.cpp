#include <platform/mpris/MprisService.h>

#include <testsupport/MprisListener.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace ferrotune {
namespace {

using testing::LogCapture;
using testing::plainDBusValue;
using Listener = testing::MprisListener;
using testing::waitUntil;

constexpr const char* player = Listener::player;
constexpr const char* root = Listener::root;

// A name of its own per test, so tests can share one bus.
MprisService::Identity testIdentity()
{
    static int serial = 0;
    return {QStringLiteral("ferrotune.test%1x%2").arg(QCoreApplication::applicationPid()).arg(++serial),
            QStringLiteral("Ferrotune"), QStringLiteral("ferrotune")};
}

MprisPlayerState playingState()
{
    MprisPlayerState state;
    state.status = MprisPlaybackStatus::playing;
    state.metadata = {QStringLiteral("/app/ferrotune/track/6d656469613a"),
                      QStringLiteral("<b>\"Rain\" & 'Sun'</b>"),
                      QStringLiteral("Artist"),
                      QStringLiteral("Issue 12"),
                      185000000,
                      QUrl::fromLocalFile(QStringLiteral("/tmp/cover one.png"))};
    state.canPlay = state.canPause = state.canGoNext = state.canGoPrevious = state.canSeek = true;
    return state;
}

TEST(MprisService, PublishesTheNameWithBothInterfacesAndTheMetadataAsTyped)
{
    MprisService service(testIdentity());
    ASSERT_TRUE(service.start());
    service.setState(playingState());
    Listener listener(service.busName());

    const QStringList names = listener.connection().interface()->registeredServiceNames().value();
    EXPECT_TRUE(names.contains(service.busName()));
    EXPECT_EQ(listener.property(root, "Identity").toString(), "Ferrotune");
    EXPECT_EQ(listener.property(root, "DesktopEntry").toString(), "ferrotune");
    EXPECT_EQ(listener.property(player, "PlaybackStatus").toString(), "Playing");
    EXPECT_TRUE(listener.property(player, "CanSeek").toBool());

    // The raw reply keeps the D-Bus types: the track id must be an object path
    // and the length a 64-bit integer, or desktop shells ignore the entries.
    const QDBusMessage reply = listener.call("org.freedesktop.DBus.Properties", "Get",
                                             {QString::fromLatin1(player), QStringLiteral("Metadata")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    const QVariantMap raw =
        qdbus_cast<QVariantMap>(reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>());
    EXPECT_EQ(raw.value("mpris:trackid").value<QDBusObjectPath>().path(), "/app/ferrotune/track/6d656469613a");
    EXPECT_EQ(raw.value("mpris:length").userType(), QMetaType::LongLong);
    EXPECT_EQ(raw.value("mpris:length").toLongLong(), 185000000);
    EXPECT_EQ(raw.value("xesam:title").toString(), "<b>\"Rain\" & 'Sun'</b>");
    EXPECT_EQ(raw.value("xesam:album").toString(), "Issue 12");
    EXPECT_EQ(plainDBusValue(raw.value("xesam:artist")).toStringList(), QStringList{"Artist"});
    EXPECT_EQ(raw.value("mpris:artUrl").toString(), "file:///tmp/cover%20one.png");
}

// Each capability read over the bus where it alone holds: a desktop that
// offers the previous button must see CanGoPrevious, never CanGoNext.
TEST(MprisService, EachCapabilityIsReadFromItsOwnState)
{
    MprisService service(testIdentity());
    ASSERT_TRUE(service.start());
    Listener listener(service.busName());
    const std::vector<const char*> names = {"CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek"};
    for (const char* alone : names) {
        SCOPED_TRACE(alone);
        MprisPlayerState state = playingState();
        state.canGoNext = alone == std::string_view("CanGoNext");
        state.canGoPrevious = alone == std::string_view("CanGoPrevious");
        state.canPlay = alone == std::string_view("CanPlay");
        state.canPause = alone == std::string_view("CanPause");
        state.canSeek = alone == std::string_view("CanSeek");
        service.setState(state);
        for (const char* name : names) {
            EXPECT_EQ(listener.property(player, name).toBool(), name == std::string_view(alone)) << name;
        }
    }
    // What the program never offers, whatever the state.
    EXPECT_FALSE(listener.property(root, "CanQuit").toBool());
    EXPECT_FALSE(listener.property(root, "CanRaise").toBool());
    EXPECT_FALSE(listener.property(root, "HasTrackList").toBool());
    EXPECT_TRUE(listener.property(player, "CanControl").toBool());
    EXPECT_EQ(listener.property(player, "Rate").toDouble(), 1.0);
    EXPECT_EQ(listener.property(player, "MinimumRate").toDouble(), 1.0);
    EXPECT_EQ(listener.property(player, "MaximumRate").toDouble(), 1.0);
    EXPECT_EQ(listener.property(player, "Volume").toDouble(), 1.0);
    EXPECT_TRUE(listener.property(root, "SupportedUriSchemes").toStringList().isEmpty());
    EXPECT_TRUE(listener.property(root, "SupportedMimeTypes").toStringList().isEmpty());
}

TEST(MprisService, AMissingOrInvalidTrackIdIsPublishedAsNoTrack)
{
    for (const std::optional<QString>& id : {std::optional<QString>(), std::optional<QString>("/bad//path"),
                                             std::optional<QString>("media:abc"), std::optional<QString>("/a/")}) {
        MprisMetadata metadata;
        metadata.trackId = id;
        EXPECT_EQ(metadata.toMap().value("mpris:trackid").value<QDBusObjectPath>().path(),
                  "/org/mpris/MediaPlayer2/TrackList/NoTrack")
            << id.value_or("none").toStdString();
    }
}

TEST(MprisService, EachStateChangeEmitsOnePropertiesChangedWithOnlyWhatChanged)
{
    MprisService service(testIdentity());
    ASSERT_TRUE(service.start());
    Listener listener(service.busName());
    listener.sync();

    MprisPlayerState state = playingState();
    service.setState(state);
    state.status = MprisPlaybackStatus::paused;
    service.setState(state);
    service.setState(state); // unchanged: nothing
    state.canSeek = false;
    state.metadata.title = QStringLiteral("Other");
    service.setState(state);
    listener.sync();

    ASSERT_EQ(listener.changes.size(), 3u);
    EXPECT_EQ(listener.changes[0].keys(), (QStringList{"CanGoNext", "CanGoPrevious", "CanPause", "CanPlay", "CanSeek",
                                                       "Metadata", "PlaybackStatus"}));
    EXPECT_EQ(listener.changes[1], (QVariantMap{{"PlaybackStatus", "Paused"}}));
    EXPECT_EQ(listener.changes[2].keys(), (QStringList{"CanSeek", "Metadata"}));
    EXPECT_EQ(listener.changes[2].value("Metadata").toMap().value("xesam:title").toString(), "Other");
}

TEST(MprisService, CallsReachTheHandlerAndRefusalsComeBackAsErrors)
{
    MprisService service(testIdentity());
    ASSERT_TRUE(service.start());
    std::vector<MprisCommand> received;
    service.setCommandHandler([&](const MprisCommand& command) -> std::optional<MprisError> {
        received.push_back(command);
        if (command.kind == MprisCommand::next) {
            return MprisError{MprisError::noSuchContent, QStringLiteral("没有可播放的歌曲")};
        }
        if (command.kind == MprisCommand::setPosition) {
            return MprisError{MprisError::commandFailed, QString()};
        }
        return std::nullopt;
    });
    Listener listener(service.busName());

    struct Case {
        QString method;
        QVariantList arguments;
        MprisCommand::Kind kind;
        std::optional<QString> error;
    };
    const std::vector<Case> cases = {
        {"Play", {}, MprisCommand::play, {}},
        {"Pause", {}, MprisCommand::pause, {}},
        {"PlayPause", {}, MprisCommand::playPause, {}},
        {"Previous", {}, MprisCommand::previous, {}},
        {"Stop", {}, MprisCommand::stop, {}},
        {"Next", {}, MprisCommand::next, "org.mpris.MediaPlayer2.ferrotune.NoSuchContent"},
        {"SetPosition",
         {QVariant::fromValue(QDBusObjectPath("/app/ferrotune/track/61")), qlonglong(42000000)},
         MprisCommand::setPosition,
         "org.mpris.MediaPlayer2.ferrotune.CommandFailed"},
        {"Seek", {qlonglong(-5000000)}, MprisCommand::seek, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        received.clear();
        const QDBusMessage reply = listener.call(player, c.method, c.arguments);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].kind, c.kind);
        if (c.error) {
            EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
            EXPECT_EQ(reply.errorName(), *c.error);
        } else {
            EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        }
    }
    received.clear();
    EXPECT_EQ(listener.call(player, "Next").errorMessage(), "没有可播放的歌曲");
    listener.call(player, "SetPosition",
                  {QVariant::fromValue(QDBusObjectPath("/app/ferrotune/track/61")), qlonglong(42000000)});
    listener.call(player, "Seek", {qlonglong(-5000000)});
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].trackId, "/app/ferrotune/track/61");
    EXPECT_EQ(received[1].microseconds, 42000000);
    EXPECT_EQ(received[2].microseconds, -5000000);
}

TEST(MprisService, PositionIsReadWhenAskedAndSeeksAreAnnounced)
{
    MprisService service(testIdentity());
    ASSERT_TRUE(service.start());
    qint64 now = 1500000;
    int reads = 0;
    service.setPositionSource([&] {
        ++reads;
        return now;
    });
    Listener listener(service.busName());
    listener.sync();

    EXPECT_EQ(listener.property(player, "Position").toLongLong(), 1500000);
    now = 3250000;
    EXPECT_EQ(listener.property(player, "Position").toLongLong(), 3250000);
    EXPECT_EQ(reads, 2);

    service.announceSeek(61000000);
    listener.sync();
    EXPECT_EQ(listener.seeks, std::vector<qlonglong>{61000000});
    EXPECT_TRUE(listener.changes.empty());
}

TEST(MprisService, StoppingRemovesTheNameFromTheBus)
{
    auto service = std::make_unique<MprisService>(testIdentity());
    ASSERT_TRUE(service->start());
    const QString name = service->busName();
    QDBusConnection bus = QDBusConnection::sessionBus();
    EXPECT_TRUE(bus.interface()->isServiceRegistered(name).value());
    service->stop();
    EXPECT_FALSE(service->isPublished());
    EXPECT_TRUE(waitUntil([&] { return !bus.interface()->isServiceRegistered(name).value(); }));

    // Destroying a published service releases it too.
    service = std::make_unique<MprisService>(testIdentity());
    ASSERT_TRUE(service->start());
    const QString second = service->busName();
    service.reset();
    EXPECT_TRUE(waitUntil([&] { return !bus.interface()->isServiceRegistered(second).value(); }));
}

TEST(MprisService, WithoutABusOrWithTheNameTakenItLogsOneLineAndGoesOn)
{
    LogCapture log;
    const auto lines = [] { return LogCapture::messages().filter(QStringLiteral("ferrotune.platform.mpris")).size(); };

    MprisService noBus(testIdentity(), QStringLiteral("unix:path=/nonexistent/ferrotune-bus"));
    EXPECT_FALSE(noBus.start());
    EXPECT_EQ(lines(), 1);
    noBus.setState(playingState()); // reaches nobody, and does not fail
    noBus.announceSeek(0);

    const MprisService::Identity identity = testIdentity();
    MprisService first(identity);
    ASSERT_TRUE(first.start());
    MprisService second(identity);
    EXPECT_FALSE(second.start());
    EXPECT_EQ(lines(), 2);
    EXPECT_TRUE(first.isPublished());
    EXPECT_FALSE(second.isPublished());
}

} // namespace
} // namespace ferrotune
