#include <app/nowplaying/SystemNowPlayingController.h>

#include <runtime/support/Clock.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/MprisListener.h>
#include <testsupport/TestSupport.h>

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ferrotune {
namespace {

using testing::makeSong;
using testing::MprisListener;
using testing::waitUntil;

constexpr const char* player = MprisListener::player;

QCoro::Task<ArtworkImagePtr> cachedCover(QUrl, std::stop_token)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    co_return std::make_shared<const ArtworkImage>(ArtworkImage{image});
}

// A player seen from the bus: the controller on a name of its own, and a
// stand-in engine that the command path drives the way the application's does.
class NowPlayingBusTest : public ::testing::Test {
protected:
    NowPlayingBusTest()
    {
        static int serial = 0;
        name = QStringLiteral("ferrotune.bus%1x%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        SystemNowPlayingController::Environment environment;
        environment.service = std::make_unique<MprisService>(
            MprisService::Identity{name, QStringLiteral("Ferrotune"), QStringLiteral("ferrotune")});
        environment.loadArtwork = cachedCover;
        environment.artworkFolder = home.path() + QStringLiteral("/covers");
        environment.clock = &clock;
        songs = {makeSong(QStringLiteral("ns"), QStringLiteral("1")),
                 makeSong(QStringLiteral("ns"), QStringLiteral("2"))};
        songs[0].title = QStringLiteral("<b>\"雨\" & 'Sun'</b>");
        controller = std::make_unique<SystemNowPlayingController>(
            [this](const PlaybackCommand& command) { return perform(command); }, std::move(environment));
        install(0);
        // The cover's thumbnail is written off the main thread and follows.
        EXPECT_TRUE(waitUntil([&] { return controller->service().state().metadata.artUrl.has_value(); }));
    }

    PlaybackCommandResult perform(const PlaybackCommand& command)
    {
        commands.push_back(command);
        if (command.is<PlaybackCommand::TogglePlayPause>()) {
            facts.isActuallyPlaying = !facts.isActuallyPlaying;
        } else if (command.is<PlaybackCommand::Next>() || command.is<PlaybackCommand::Previous>()) {
            install(current == 0 ? 1 : 0);
            return PlaybackCommandResult::accepted();
        } else if (const auto* seek = command.as<PlaybackCommand::Seek>()) {
            facts.timeline = PlaybackTimeline(seek->position.number(), 225, {{0, 225}});
            ++facts.finishedSeeks;
        }
        refresh();
        return PlaybackCommandResult::accepted();
    }

    void install(int index)
    {
        current = index;
        const Song& song = songs[std::size_t(index)];
        facts.candidate = song;
        facts.installedIdentity = song.identity;
        facts.candidateContext =
            SongBookmark(song, CatalogGroup{QStringLiteral("g"), QStringLiteral("Group")},
                         CatalogCollection{QStringLiteral("c"), QStringLiteral("Issue %1").arg(index + 1),
                                           QStringLiteral("https://img.example/%1.jpg").arg(index + 1)},
                         1, QStringLiteral("provider"));
        facts.timeline = PlaybackTimeline(0, 225, {{0, 225}});
        facts.isActuallyPlaying = true;
        refresh();
    }

    void refresh()
    {
        PlaybackCommandState state;
        state.hasTrack = true;
        state.identity = facts.installedIdentity;
        state.canSeek = true;
        controller->update(facts, PlaybackCommandAvailability(state), std::nullopt);
    }

    QString busName() const { return QStringLiteral("org.mpris.MediaPlayer2.") + name; }

    testing::IsolatedHome home;
    ManualClock clock;
    QString name;
    std::vector<Song> songs;
    int current = 0;
    NowPlayingEngineFacts facts;
    std::vector<PlaybackCommand> commands;
    std::unique_ptr<SystemNowPlayingController> controller;
};

TEST_F(NowPlayingBusTest, TheDesktopSeesTheSongWithItsTrackIdLengthAndALocalCover)
{
    MprisListener listener(busName());
    ASSERT_TRUE(listener.isRegistered(busName()));
    EXPECT_EQ(listener.property(MprisListener::root, "Identity").toString(), "Ferrotune");
    EXPECT_EQ(listener.property(player, "PlaybackStatus").toString(), "Playing");

    const QVariantMap metadata = listener.property(player, "Metadata").toMap();
    EXPECT_EQ(metadata.value("mpris:trackid").value<QDBusObjectPath>().path(), nowPlayingTrackID(songs[0].identity));
    EXPECT_EQ(metadata.value("xesam:title").toString(), "<b>\"雨\" & 'Sun'</b>");
    EXPECT_EQ(metadata.value("xesam:album").toString(), "Issue 1");
    EXPECT_EQ(metadata.value("xesam:artist").toStringList(), QStringList{"Artist"});
    EXPECT_EQ(metadata.value("mpris:length").toLongLong(), 225000000);
    const QUrl cover(metadata.value("mpris:artUrl").toString());
    EXPECT_EQ(cover.scheme(), "file");
    EXPECT_EQ(QImage(cover.toLocalFile()).size(), QSize(8, 8));
    EXPECT_EQ(listener.property(player, "Position").toLongLong(), 0);
    clock.advance(3);
    EXPECT_EQ(listener.property(player, "Position").toLongLong(), 3000000);
}

TEST_F(NowPlayingBusTest, RemoteCallsDriveThePlayerAndEachChangeIsSignalledOnce)
{
    MprisListener listener(busName());
    listener.sync();

    listener.call(player, QStringLiteral("PlayPause"));
    ASSERT_EQ(listener.changes.size(), 1u);
    EXPECT_EQ(listener.changes[0], (QVariantMap{{"PlaybackStatus", "Paused"}}));

    // The song is told at once; its cover, written off the main thread,
    // in a change of its own.
    listener.call(player, QStringLiteral("Next"));
    ASSERT_TRUE(waitUntil([&] { return listener.changes.size() == 3u; }));
    EXPECT_EQ(listener.changes[1].keys(), (QStringList{"Metadata", "PlaybackStatus"}));
    const QVariantMap next = listener.changes[1].value("Metadata").toMap();
    EXPECT_EQ(next.value("mpris:trackid").value<QDBusObjectPath>().path(), nowPlayingTrackID(songs[1].identity));
    EXPECT_FALSE(next.contains("mpris:artUrl"));
    EXPECT_EQ(listener.changes[2].keys(), QStringList{"Metadata"});
    const QVariantMap nextCover = listener.changes[2].value("Metadata").toMap();
    EXPECT_EQ(nextCover.value("mpris:trackid").value<QDBusObjectPath>().path(), nowPlayingTrackID(songs[1].identity));
    EXPECT_TRUE(nextCover.contains("mpris:artUrl"));

    listener.call(player, QStringLiteral("Previous"));
    ASSERT_TRUE(waitUntil([&] { return listener.changes.size() == 5u; }));
    EXPECT_EQ(listener.changes[3].keys(), QStringList{"Metadata"});
    EXPECT_TRUE(listener.changes[4].value("Metadata").toMap().contains("mpris:artUrl"));

    // A seek changes no property; it is told by Seeked with the new position.
    const QDBusMessage reply = listener.call(
        player, QStringLiteral("SetPosition"),
        {QVariant::fromValue(QDBusObjectPath(nowPlayingTrackID(songs[0].identity))), qlonglong(61000000)});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    listener.sync();
    EXPECT_EQ(listener.seeks, std::vector<qlonglong>{61000000});
    EXPECT_EQ(listener.changes.size(), 5u);
    EXPECT_EQ(listener.property(player, "Position").toLongLong(), 61000000);

    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[3], PlaybackCommand::seek(PlaybackSeekPosition::seconds(61), songs[0].identity));

    // A relative seek goes from where the song is now and stays inside it
    // (225 s long), through the same command path.
    struct RelativeSeek {
        qlonglong offset;
        double expected;
    };
    for (const RelativeSeek& step : {RelativeSeek{10000000, 71}, RelativeSeek{-100000000, 0},
                                     RelativeSeek{30000000, 30}, RelativeSeek{1000000000, 225}}) {
        const std::size_t before = commands.size();
        EXPECT_EQ(listener.call(player, QStringLiteral("Seek"), {step.offset}).type(), QDBusMessage::ReplyMessage)
            << step.offset;
        ASSERT_EQ(commands.size(), before + 1) << step.offset;
        EXPECT_EQ(commands.back(), PlaybackCommand::seek(PlaybackSeekPosition::seconds(step.expected), songs[0].identity))
            << step.offset;
        listener.sync();
        EXPECT_EQ(listener.property(player, "Position").toLongLong(), qlonglong(step.expected * 1e6)) << step.offset;
    }

    // Stop is not offered: an error, and nothing reaches the command path.
    const std::size_t sent = commands.size();
    EXPECT_EQ(listener.call(player, QStringLiteral("Stop")).type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(commands.size(), sent);
}

TEST_F(NowPlayingBusTest, ShuttingDownWritesStoppedAndLeavesTheBus)
{
    MprisListener listener(busName());
    listener.sync();
    const QVariantMap metadata = listener.property(player, "Metadata").toMap();
    const QString cover = QUrl(metadata.value("mpris:artUrl").toString()).toLocalFile();
    ASSERT_TRUE(QFile::exists(cover));

    controller->shutdown();
    ASSERT_TRUE(waitUntil([&] { return !listener.changes.empty() && !listener.isRegistered(busName()); }));
    EXPECT_EQ(listener.changes.back().value("PlaybackStatus").toString(), "Stopped");
    // Removed behind, off the main thread.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(cover); }));
}

} // namespace
} // namespace ferrotune
