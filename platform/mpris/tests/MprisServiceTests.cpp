/*
 * Runs the MPRIS service against a bus and checks what a desktop would see of it. A test typically
 * starts a service under a name from testIdentity(), feeds it through setState(), the command
 * handler or the position source, and reads the outcome through a Listener, which plays the
 * desktop. Property reads and method calls are judged by their replies. Signals are collected in
 * the listener's lists, so listener.sync() comes before those lists are looked at. The track id
 * rules are checked on MprisMetadata::toMap() directly, without a bus.
 */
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

#include <utility>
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
    // The counter separates services within one process, the process id separates test processes
    // running side by side. The x between them keeps the pairs apart: process 12 with serial 3 and
    // process 1 with serial 23 would both end in 123 without it. The digits follow "test" because
    // a part of a bus name may not begin with a digit.
    static int serial = 0;
    return {QStringLiteral("ferrotune.test%1x%2").arg(QCoreApplication::applicationPid()).arg(++serial),
            QStringLiteral("Ferrotune"), QStringLiteral("ferrotune")};
}

// A state with every metadata entry filled and every capability on, so that it differs from a
// default MprisPlayerState in each published part. The title holds markup characters and quotes
// and the cover path a space, which makes any unwanted escaping, or a missing one in the URL,
// visible. The length is 185 seconds in microseconds.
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
    // An assertion that ends the test, since everything below needs the name on the bus.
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
    // Get answers with a variant, so the first argument is a QDBusVariant; the a{sv} map inside it
    // is still a QDBusArgument, which qdbus_cast turns into a map. The values keep their wire
    // types this way, which the checks on the object path and on LongLong rely on.
    const QVariantMap raw =
        qdbus_cast<QVariantMap>(reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>());
    EXPECT_EQ(raw.value("mpris:trackid").value<QDBusObjectPath>().path(), "/app/ferrotune/track/6d656469613a");
    EXPECT_EQ(raw.value("mpris:length").userType(), QMetaType::LongLong);
    EXPECT_EQ(raw.value("mpris:length").toLongLong(), 185000000);
    EXPECT_EQ(raw.value("xesam:title").toString(), "<b>\"Rain\" & 'Sun'</b>");
    EXPECT_EQ(raw.value("xesam:album").toString(), "Issue 12");
    // The state holds one artist string, but the entry is published as a list of strings, here
    // with one element.
    EXPECT_EQ(plainDBusValue(raw.value("xesam:artist")).toStringList(), QStringList{"Artist"});
    // The URL is published in its encoded form: the space of "cover one.png" becomes %20.
    EXPECT_EQ(raw.value("mpris:artUrl").toString(), "file:///tmp/cover%20one.png");
}

// What a desktop reads of the player, every property of both interfaces at
// once. The rate, volume and root entries are fixed: the player neither
// quits, raises nor lists tracks, and takes no addresses.
TEST(MprisService, TheDesktopReadsEveryPropertyOfBothInterfaces)
{
    // Name, identity and desktop entry all differ here, so an adaptor that mixed them up would be
    // noticed; the identity also carries characters outside ASCII.
    MprisService::Identity identity = testIdentity();
    identity.identity = QStringLiteral("听青梅 Player");
    identity.desktopEntry = QStringLiteral("ferrotune-desktop");
    MprisService service(identity);
    ASSERT_TRUE(service.start());
    MprisPlayerState state = playingState();
    state.status = MprisPlaybackStatus::paused;
    state.canSeek = false;
    service.setState(state);
    service.setPositionSource([] { return std::int64_t(7250000); });
    Listener listener(service.busName());

    EXPECT_EQ(listener.properties(root), (QVariantMap{
                                             {"CanQuit", false},
                                             {"CanRaise", false},
                                             {"HasTrackList", false},
                                             {"Identity", "听青梅 Player"},
                                             {"DesktopEntry", "ferrotune-desktop"},
                                             {"SupportedUriSchemes", QStringList()},
                                             {"SupportedMimeTypes", QStringList()},
                                         }));

    QVariantMap shown = listener.properties(player);
    // take() removes the metadata from the map, because its entries are checked one by one further
    // down. What is left is compared as a whole, so a missing property fails the test and so does
    // an additional one.
    const QVariantMap metadata = shown.take("Metadata").toMap();
    EXPECT_EQ(shown, (QVariantMap{
                         {"PlaybackStatus", "Paused"},
                         {"Rate", 1.0},
                         {"MinimumRate", 1.0},
                         {"MaximumRate", 1.0},
                         {"Volume", 1.0},
                         {"Position", qlonglong(7250000)},
                         {"CanGoNext", true},
                         {"CanGoPrevious", true},
                         {"CanPlay", true},
                         {"CanPause", true},
                         {"CanSeek", false},
                         {"CanControl", true},
                     }));
    // QVariantMap keeps its keys sorted, so the expected list is in alphabetical order and not in
    // the order of the struct.
    EXPECT_EQ(metadata.keys(), (QStringList{"mpris:artUrl", "mpris:length", "mpris:trackid", "xesam:album",
                                            "xesam:artist", "xesam:title"}));
    EXPECT_EQ(metadata.value("mpris:trackid").value<QDBusObjectPath>().path(), "/app/ferrotune/track/6d656469613a");
    EXPECT_EQ(metadata.value("xesam:title").toString(), "<b>\"Rain\" & 'Sun'</b>");
    EXPECT_EQ(metadata.value("xesam:artist").toStringList(), QStringList{"Artist"});
    EXPECT_EQ(metadata.value("xesam:album").toString(), "Issue 12");
    EXPECT_EQ(metadata.value("mpris:length").toLongLong(), 185000000);
    EXPECT_EQ(metadata.value("mpris:artUrl").toString(), "file:///tmp/cover%20one.png");

    // A desktop that writes the rate or the volume changes neither.
    for (const char* name : {"Rate", "Volume"}) {
        // Set expects a variant, hence the QDBusVariant around 0.5. The reply is not looked at:
        // whether the write is answered with an error is left open, and only the value read
        // afterwards counts.
        listener.call("org.freedesktop.DBus.Properties", "Set",
                      {QString::fromLatin1(player), QString::fromLatin1(name), QVariant::fromValue(QDBusVariant(0.5))});
        EXPECT_EQ(listener.property(player, name).toDouble(), 1.0) << name;
    }

    // Each status under its own name.
    for (const auto& [status, text] :
         {std::pair{MprisPlaybackStatus::playing, "Playing"}, std::pair{MprisPlaybackStatus::paused, "Paused"},
          std::pair{MprisPlaybackStatus::stopped, "Stopped"}}) {
        state.status = status;
        service.setState(state);
        EXPECT_EQ(listener.property(player, "PlaybackStatus").toString(), text);
    }
}

// Each capability is read from its own flag, and its change is signalled
// with its own value: the state holds it alone, then lacks it alone.
TEST(MprisService, EachCapabilityIsPublishedFromItsOwnFlag)
{
    MprisService service(testIdentity());
    ASSERT_TRUE(service.start());
    Listener listener(service.busName());
    listener.sync();

    using Flag = bool MprisPlayerState::*;
    // Pairs each property name with a pointer to its flag, so the loops below can set one flag and
    // treat the other four alike.
    const std::vector<std::pair<const char*, Flag>> capabilities = {
        {"CanPlay", &MprisPlayerState::canPlay},     {"CanPause", &MprisPlayerState::canPause},
        {"CanGoNext", &MprisPlayerState::canGoNext}, {"CanGoPrevious", &MprisPlayerState::canGoPrevious},
        {"CanSeek", &MprisPlayerState::canSeek},
    };
    const QStringList names = {"CanGoNext", "CanGoPrevious", "CanPause", "CanPlay", "CanSeek"};
    // Two rounds over five capabilities give ten cases. If CanPlay were read from canPause, for
    // instance, the state with canPlay alone would show CanPlay as false and CanPause as false,
    // and fail.
    for (const bool alone : {true, false}) {
        for (const auto& [name, flag] : capabilities) {
            SCOPED_TRACE(::testing::Message() << name << (alone ? " alone" : " missing alone"));
            MprisPlayerState state = playingState();
            for (const auto& other : capabilities) {
                state.*(other.second) = !alone;
            }
            state.*flag = alone;
            // From the opposite state, so that every capability changes.
            MprisPlayerState opposite = state;
            for (const auto& other : capabilities) {
                opposite.*(other.second) = !(state.*(other.second));
            }
            service.setState(opposite);
            listener.sync();
            // Taken after the sync, so signals caused by moving to the opposite state are already
            // counted and only the change under test comes on top.
            const std::size_t mark = listener.changes.size();
            service.setState(state);
            listener.sync();

            QVariantMap expected;
            for (const QString& other : names) {
                // For CanSeek in the first round this gives CanSeek true and the other four false;
                // in the second round the values are reversed.
                expected.insert(other, other == QLatin1String(name) ? alone : !alone);
            }
            QVariantMap read;
            const QVariantMap shown = listener.properties(player);
            for (const QString& other : names) {
                read.insert(other, shown.value(other));
            }
            EXPECT_EQ(read, expected) << "read";
            // Must end the test on a mismatch, because back() needs at least one entry.
            ASSERT_EQ(listener.changes.size(), mark + 1);
            // Compared as a whole map: status and metadata are the same in both states, so they
            // must not appear beside the five capabilities.
            EXPECT_EQ(listener.changes.back(), expected) << "signalled";
        }
    }
}

// An id that is missing or no valid object path is replaced by the NoTrack path, so the entry is
// present in either case, unlike other metadata left empty.
TEST(MprisService, OnlyAnObjectPathIsPublishedAsTheTrackId)
{
    // Each character just outside a-z, A-Z and 0-9, and a few others.
    for (const std::optional<QString>& id :
         {std::optional<QString>(), std::optional<QString>("/bad//path"), std::optional<QString>("media:abc"),
          std::optional<QString>("/a/"), std::optional<QString>("/a`"), std::optional<QString>("/a{"),
          std::optional<QString>("/a@"), std::optional<QString>("/a["), std::optional<QString>("/a:"),
          std::optional<QString>("/track-1"), std::optional<QString>("/track.1"), std::optional<QString>("/曲")}) {
        MprisMetadata metadata;
        metadata.trackId = id;
        EXPECT_EQ(metadata.toMap().value("mpris:trackid").value<QDBusObjectPath>().path(),
                  "/org/mpris/MediaPlayer2/TrackList/NoTrack")
            << id.value_or("none").toStdString();
    }
    // The single slash is the one valid path that ends in a slash.
    for (const QString& id :
         {QStringLiteral("/"), QStringLiteral("/az/AZ/09/_"), QStringLiteral("/app/ferrotune/track/61")}) {
        MprisMetadata metadata;
        metadata.trackId = id;
        EXPECT_EQ(metadata.toMap().value("mpris:trackid").value<QDBusObjectPath>().path(), id) << id.toStdString();
    }
}

// Four calls of setState() must give three signals. The first moves from the default state and
// changes all seven properties, the second only the status, the third nothing, the fourth two
// properties together in one signal.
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

    // Ends the test on a mismatch, since the entries are read by index below.
    ASSERT_EQ(listener.changes.size(), 3u);
    EXPECT_EQ(listener.changes[0].keys(), (QStringList{"CanGoNext", "CanGoPrevious", "CanPause", "CanPlay", "CanSeek",
                                                       "Metadata", "PlaybackStatus"}));
    EXPECT_EQ(listener.changes[1], (QVariantMap{{"PlaybackStatus", "Paused"}}));
    EXPECT_EQ(listener.changes[2].keys(), (QStringList{"CanSeek", "Metadata"}));
    // Only the title changed, but it is the Metadata property as a whole that is signalled, with
    // the title nested inside.
    EXPECT_EQ(listener.changes[2].value("Metadata").toMap().value("xesam:title").toString(), "Other");
}

TEST(MprisService, CallsReachTheHandlerAndRefusalsComeBackAsErrors)
{
    MprisService service(testIdentity());
    ASSERT_TRUE(service.start());
    std::vector<MprisCommand> received;
    // Records each command before deciding on the answer, so refused calls are counted as well.
    // Next and SetPosition are refused with different kinds, the latter with an empty message,
    // which must still come back as an error.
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
        // The D-Bus error name expected in the reply; empty when the call must be accepted.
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
        {"OpenUri", {QStringLiteral("file:///music/雨 01.mp3")}, MprisCommand::openUri, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toStdString());
        received.clear();
        const QDBusMessage reply = listener.call(player, c.method, c.arguments);
        // One remote call must reach the handler exactly once; the assertion also guards the
        // access to the first entry.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].kind, c.kind);
        if (c.kind == MprisCommand::openUri) {
            // The address arrives unchanged, with its space and its non-ASCII character, although
            // the root interface lists no supported schemes.
            EXPECT_EQ(received[0].uri, QStringLiteral("file:///music/雨 01.mp3"));
        }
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
    // The three calls just made, in order: Next, SetPosition, Seek. Offsets keep their sign, so
    // -5000000 means five seconds back.
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].trackId, "/app/ferrotune/track/61");
    EXPECT_EQ(received[1].microseconds, 42000000);
    EXPECT_EQ(received[2].microseconds, -5000000);

    // Raise and Quit are not offered: a desktop that calls them anyway gets
    // an empty answer, and the player hears nothing.
    received.clear();
    for (const char* method : {"Raise", "Quit"}) {
        EXPECT_EQ(listener.call(root, QString::fromLatin1(method)).type(), QDBusMessage::ReplyMessage) << method;
    }
    EXPECT_TRUE(received.empty());
}

// Before the player has set its handler, every call comes back refused.
TEST(MprisService, CallsBeforeAHandlerIsSetAreRefusedAsNotReady)
{
    MprisService service(testIdentity());
    ASSERT_TRUE(service.start());
    Listener listener(service.busName());
    for (const char* method : {"Play", "Next"}) {
        const QDBusMessage reply = listener.call(player, QString::fromLatin1(method));
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage) << method;
        // The refusal shares its error name with a failed command; only the message tells the two
        // apart.
        EXPECT_EQ(reply.errorName(), "org.mpris.MediaPlayer2.ferrotune.CommandFailed") << method;
        EXPECT_EQ(reply.errorMessage(), "not ready") << method;
    }
}

TEST(MprisService, PositionIsReadWhenAskedAndSeeksAreAnnounced)
{
    MprisService service(testIdentity());
    ASSERT_TRUE(service.start());
    qint64 now = 1500000;
    int reads = 0;
    // Captures both variables by reference, so changing now below moves the position without
    // telling the service.
    service.setPositionSource([&] {
        ++reads;
        return now;
    });
    Listener listener(service.busName());
    listener.sync();

    EXPECT_EQ(listener.property(player, "Position").toLongLong(), 1500000);
    now = 3250000;
    EXPECT_EQ(listener.property(player, "Position").toLongLong(), 3250000);
    // Two reads by the desktop cause exactly two calls of the source: the value is neither cached
    // nor fetched in between.
    EXPECT_EQ(reads, 2);

    service.announceSeek(61000000);
    listener.sync();
    // Seeked carries the position given to announceSeek(), not the 3250000 that the source would
    // return.
    EXPECT_EQ(listener.seeks, std::vector<qlonglong>{61000000});
    // Neither the moved position nor the seek may show up as PropertiesChanged.
    EXPECT_TRUE(listener.changes.empty());
}

TEST(MprisService, StoppingRemovesTheNameFromTheBus)
{
    auto service = std::make_unique<MprisService>(testIdentity());
    ASSERT_TRUE(service->start());
    const QString name = service->busName();
    // A connection separate from the service's own, so it can still ask about the name once the
    // service has closed its connection.
    QDBusConnection bus = QDBusConnection::sessionBus();
    EXPECT_TRUE(bus.interface()->isServiceRegistered(name).value());
    // Starting again keeps the name it has.
    EXPECT_TRUE(service->start());
    EXPECT_TRUE(service->isPublished());
    EXPECT_TRUE(bus.interface()->isServiceRegistered(name).value());
    service->stop();
    EXPECT_FALSE(service->isPublished());
    // Polled, because the bus may take note of the release a little later than stop() returns.
    EXPECT_TRUE(waitUntil([&] { return !bus.interface()->isServiceRegistered(name).value(); }));

    // Destroying a published service releases it too.
    service = std::make_unique<MprisService>(testIdentity());
    ASSERT_TRUE(service->start());
    // Read before reset(), after which there is no service left to ask.
    const QString second = service->busName();
    service.reset();
    EXPECT_TRUE(waitUntil([&] { return !bus.interface()->isServiceRegistered(second).value(); }));
}

TEST(MprisService, WithoutABusOrWithTheNameTakenItLogsOneLineAndGoesOn)
{
    LogCapture log;
    // Counts the captured messages of the service's log category. The count is a running total: 1
    // after the first failure, 2 after the second, so the calls without a bus and the successful
    // start in between must not log anything.
    const auto lines = [] { return LogCapture::messages().filter(QStringLiteral("ferrotune.platform.mpris")).size(); };

    // An address whose socket does not exist, so connecting fails.
    MprisService noBus(testIdentity(), QStringLiteral("unix:path=/nonexistent/ferrotune-bus"));
    EXPECT_FALSE(noBus.start());
    EXPECT_EQ(lines(), 1);
    noBus.setState(playingState()); // reaches nobody, and does not fail
    noBus.announceSeek(0);

    const MprisService::Identity identity = testIdentity();
    MprisService first(identity);
    ASSERT_TRUE(first.start());
    // Shares the identity with the first service, but asks over a connection of its own; the bus
    // therefore sees a different owner and the name counts as taken, even within one process.
    MprisService second(identity);
    EXPECT_FALSE(second.start());
    EXPECT_EQ(lines(), 2);
    // The failed start must leave the holder of the name untouched.
    EXPECT_TRUE(first.isPublished());
    EXPECT_FALSE(second.isPublished());
}

} // namespace
} // namespace ferrotune
