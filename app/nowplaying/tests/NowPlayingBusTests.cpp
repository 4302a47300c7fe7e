/*
 * Checks the controller over a real session bus: a listener reads its properties and collects its
 * signals, while the listener's calls come back through the fixture's perform(). That changes a
 * set of engine facts and hands them to the controller again, so a PlayPause runs from the bus
 * into the facts and back out as a property change. The tests count signals and commands by
 * position, so the order of their steps matters. Covers are written off the main thread, so the
 * fixture waits for the first one before a test begins.
 */
#include <app/nowplaying/SystemNowPlayingController.h>
#include <app/nowplaying/tests/CoverWork.h>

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

// Needs no network: it never suspends and gives the same 8 by 8 image for any address. The first
// test looks for that size in the written file.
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
        // The process id and a serial that grows with each fixture keep the bus name unique, so
        // test programs running side by side do not compete for it.
        static int serial = 0;
        name = QStringLiteral("ferrotune.bus%1x%2").arg(QCoreApplication::applicationPid()).arg(++serial);
        SystemNowPlayingController::Environment environment;
        environment.service = std::make_unique<MprisService>(
            MprisService::Identity{name, QStringLiteral("Ferrotune"), QStringLiteral("ferrotune")});
        environment.loadArtwork = cachedCover;
        environment.artworkFolder = home.path() + QStringLiteral("/covers");
        // Time stands still unless a test advances it, so positions can be compared exactly.
        environment.clock = &clock;
        songs = {makeSong(QStringLiteral("ns"), QStringLiteral("1")),
                 makeSong(QStringLiteral("ns"), QStringLiteral("2"))};
        songs[0].title = QStringLiteral("<b>\"雨\" & 'Sun'</b>");
        controller = std::make_unique<SystemNowPlayingController>(
            [this](const PlaybackCommand& command) { return perform(command); }, std::move(environment));
        // A test starts with song 0 playing and its cover published. A cover arriving later would
        // add a Metadata signal and shift the positions the tests count on.
        install(0);
        // The cover's thumbnail is written off the main thread and follows.
        EXPECT_TRUE(waitUntil([&] { return controller->service().state().metadata.artUrl.has_value(); }));
    }

    void TearDown() override
    {
        if (controller) {
            testing::settleCoverWork(*controller);
        }
    }

    // Takes the place of the application's command path: records the command, changes the facts as
    // an engine would and updates the controller before it returns.
    PlaybackCommandResult perform(const PlaybackCommand& command)
    {
        commands.push_back(command);
        if (command.is<PlaybackCommand::TogglePlayPause>()) {
            facts.isActuallyPlaying = !facts.isActuallyPlaying;
        } else if (command.is<PlaybackCommand::Next>() || command.is<PlaybackCommand::Previous>()) {
            // With two songs, next and previous both lead to the other one. install() refreshes
            // the controller itself, so returning here avoids a second update.
            install(current == 0 ? 1 : 0);
            return PlaybackCommandResult::accepted();
        } else if (const auto* seek = command.as<PlaybackCommand::Seek>()) {
            // A seek to 61 s gives a timeline at 61 of 225 s; whether the song plays is left as it
            // was.
            facts.timeline = PlaybackTimeline(seek->position.number(), 225, {{0, 225}});
            // Raised before refresh(), so the new position and the finished seek reach the
            // controller in one update.
            ++facts.finishedSeeks;
        }
        // Commands without a branch above change no facts but are still recorded, refreshed and
        // accepted.
        refresh();
        return PlaybackCommandResult::accepted();
    }

    // Makes the song the candidate and the installed one at once, at position 0 and playing. The
    // index must be 0 or 1, as it is not checked.
    void install(int index)
    {
        current = index;
        const Song& song = songs[std::size_t(index)];
        facts.candidate = song;
        facts.installedIdentity = song.identity;
        // Collection title and cover address follow from the index: index 0 gives Issue 1 and
        // 1.jpg, index 1 gives Issue 2 and 2.jpg. Changing the song therefore changes the cover
        // address too.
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
        // The gate always reports a track that can be sought, and no selection is passed, so the
        // song shown comes from the facts alone.
        PlaybackCommandState state;
        state.hasTrack = true;
        state.identity = facts.installedIdentity;
        state.canSeek = true;
        controller->update(facts, PlaybackCommandAvailability(state), std::nullopt);
    }

    // The service gets its name without the MPRIS prefix, but a client needs the full one: the
    // first fixture of process 4242 is org.mpris.MediaPlayer2.ferrotune.bus4242x1.
    QString busName() const { return QStringLiteral("org.mpris.MediaPlayer2.") + name; }

    testing::IsolatedHome home;
    ManualClock clock;
    QString name;
    std::vector<Song> songs;
    int current = 0;
    // Kept from one command to the next, so a command changes only its own part: a seek while
    // paused stays paused.
    NowPlayingEngineFacts facts;
    // In the order they arrived; the tests compare both the count and single entries.
    std::vector<PlaybackCommand> commands;
    // Declared last and so destroyed first: its command callback uses this fixture, and its
    // environment points to clock and to a folder below home.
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
    // The song's 225 s in microseconds, the unit MPRIS uses for lengths and positions.
    EXPECT_EQ(metadata.value("mpris:length").toLongLong(), 225000000);
    const QUrl cover(metadata.value("mpris:artUrl").toString());
    EXPECT_EQ(cover.scheme(), "file");
    // Opening the file as an image shows that a complete thumbnail was written, not just that an
    // address was published.
    EXPECT_EQ(QImage(cover.toLocalFile()).size(), QSize(8, 8));
    EXPECT_EQ(listener.property(player, "Position").toLongLong(), 0);
    // No update follows the advance, so the position must be worked out from the clock when it is
    // read: 0 plus 3 s of playing gives 3000000.
    clock.advance(3);
    EXPECT_EQ(listener.property(player, "Position").toLongLong(), 3000000);
}

TEST_F(NowPlayingBusTest, RemoteCallsDriveThePlayerAndEachChangeIsSignalledOnce)
{
    MprisListener listener(busName());
    listener.sync();

    listener.call(player, QStringLiteral("PlayPause"));
    ASSERT_EQ(listener.changes.size(), 1u);
    // The whole map is compared, so a signal that also repeated the unchanged metadata would fail
    // here.
    EXPECT_EQ(listener.changes[0], (QVariantMap{{"PlaybackStatus", "Paused"}}));

    // The song is told at once; its cover, written off the main thread,
    // in a change of its own.
    listener.call(player, QStringLiteral("Next"));
    ASSERT_TRUE(waitUntil([&] { return listener.changes.size() == 3u; }));
    // The status comes along because the song was paused and install() sets it playing; both
    // changes must share one signal.
    EXPECT_EQ(listener.changes[1].keys(), (QStringList{"Metadata", "PlaybackStatus"}));
    const QVariantMap next = listener.changes[1].value("Metadata").toMap();
    EXPECT_EQ(next.value("mpris:trackid").value<QDBusObjectPath>().path(), nowPlayingTrackID(songs[1].identity));
    // The previous song's cover must not appear with the new song while the new cover is still
    // being written.
    EXPECT_FALSE(next.contains("mpris:artUrl"));
    EXPECT_EQ(listener.changes[2].keys(), QStringList{"Metadata"});
    const QVariantMap nextCover = listener.changes[2].value("Metadata").toMap();
    EXPECT_EQ(nextCover.value("mpris:trackid").value<QDBusObjectPath>().path(), nowPlayingTrackID(songs[1].identity));
    EXPECT_TRUE(nextCover.contains("mpris:artUrl"));

    listener.call(player, QStringLiteral("Previous"));
    ASSERT_TRUE(waitUntil([&] { return listener.changes.size() == 5u; }));
    // The song was already playing this time, so its status does not change and the signal holds
    // the metadata alone.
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

    // PlayPause, Next, Previous and SetPosition make four; reading properties sends no command.
    ASSERT_EQ(commands.size(), 4u);
    // The 61000000 microseconds of the call arrive as 61 s, together with the identity of the song
    // that the track id named.
    EXPECT_EQ(commands[3], PlaybackCommand::seek(PlaybackSeekPosition::seconds(61), songs[0].identity));

    // A relative seek goes from where the song is now and stays inside it
    // (225 s long), through the same command path.
    struct RelativeSeek {
        // The offset is in microseconds and may be negative; expected is the resulting position in
        // seconds from the start.
        qlonglong offset;
        double expected;
    };
    // The steps build on each other, as the clock stands still: 61 + 10 = 71, 71 - 100 is held at
    // 0, 0 + 30 = 30, and 30 + 1000 is held at 225.
    for (const RelativeSeek& step : {RelativeSeek{10000000, 71}, RelativeSeek{-100000000, 0},
                                     RelativeSeek{30000000, 30}, RelativeSeek{1000000000, 225}}) {
        const std::size_t before = commands.size();
        EXPECT_EQ(listener.call(player, QStringLiteral("Seek"), {step.offset}).type(), QDBusMessage::ReplyMessage)
            << step.offset;
        ASSERT_EQ(commands.size(), before + 1) << step.offset;
        EXPECT_EQ(commands.back(),
                  PlaybackCommand::seek(PlaybackSeekPosition::seconds(step.expected), songs[0].identity))
            << step.offset;
        listener.sync();
        EXPECT_EQ(listener.property(player, "Position").toLongLong(), qlonglong(step.expected * 1e6)) << step.offset;
    }

    // Stop is not offered: an error, and nothing reaches the command path.
    const std::size_t sent = commands.size();
    EXPECT_EQ(listener.call(player, QStringLiteral("Stop")).type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(commands.size(), sent);
}

// What the desktop reads in each state the controller reaches: the status,
// the capabilities and the song. Play, pause, next and previous are always
// offered (a refusal is answered when asked); setting the position only
// while the gate would accept a seek of the installed song.
TEST_F(NowPlayingBusTest, EachStateShowsItsOwnStatusCapabilitiesAndSong)
{
    MprisListener listener(busName());
    // 4:05 is 245 s, the length expected when only the selection is shown. It differs from song
    // 0's 225 s, so a length taken from the wrong song would be noticed.
    songs[1].durationText = QStringLiteral("4:05");
    const SongBookmark selection(songs[1], CatalogGroup{QStringLiteral("g"), QStringLiteral("Group")},
                                 CatalogCollection{QStringLiteral("c2"), QStringLiteral("Issue 9"), std::nullopt}, 2,
                                 QStringLiteral("provider"));
    // The path MPRIS reserves for having no current track.
    const QString noTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

    struct Case {
        const char* name;
        // What the engine and the gate report.
        bool installed;
        bool playing;
        bool failed;
        bool seekable;
        bool busy;
        bool selected;
        // What the desktop reads.
        const char* status;
        bool canSeek;
        QString trackID;
        QString title;
        QString album;
        // In microseconds; -1 means that the metadata must have no length at all.
        qlonglong length;
    };
    const QString first = nowPlayingTrackID(songs[0].identity);
    const QString second = nowPlayingTrackID(songs[1].identity);
    const QString firstTitle = songs[0].title;
    // The cases run in order on one controller, so each one also covers the change from the state
    // before it.
    const std::vector<Case> cases = {
        {"playing and seekable", true, true, false, true, false, false, "Playing", true, first, firstTitle, "Issue 1",
         225000000},
        {"paused, its media still loading: no seek", true, false, false, false, true, false, "Paused", false, first,
         firstTitle, "Issue 1", 225000000},
        {"paused and seekable", true, false, false, true, false, false, "Paused", true, first, firstTitle, "Issue 1",
         225000000},
        {"playing, the song cannot be sought", true, true, false, false, false, false, "Playing", false, first,
         firstTitle, "Issue 1", 225000000},
        {"a failed song", true, false, true, false, false, false, "Stopped", false, first, firstTitle, "Issue 1",
         225000000},
        {"nothing installed, a playable selection", false, false, false, false, false, true, "Paused", false, second,
         "Song 2", "Issue 9", 245000000},
        {"nothing installed, nothing selected", false, false, false, false, false, false, "Paused", false, noTrack,
         "听青梅", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both start empty for each case, so nothing carries over. Without an installed song they
        // stay without a candidate, and the display can only come from the selection or the idle
        // metadata.
        NowPlayingEngineFacts engine;
        PlaybackCommandState gate;
        if (c.installed) {
            // The fixture's facts still hold song 0 from the constructor, which is where Issue 1
            // and the 225 s of the installed cases come from.
            engine = facts;
            engine.isActuallyPlaying = c.playing;
            engine.hasFailure = c.failed;
            gate.hasTrack = true;
            gate.identity = engine.installedIdentity;
        }
        gate.isPlaying = c.playing;
        gate.canSeek = c.seekable;
        gate.isBusy = c.busy;
        gate.hasSelection = c.selected;
        controller->update(engine, PlaybackCommandAvailability(gate),
                           c.selected ? std::optional<SongBookmark>(selection) : std::nullopt);

        QVariantMap shown = listener.properties(player);
        const QVariantMap metadata = shown.take("Metadata").toMap();
        // With Metadata and Position taken out, the rest is compared as a whole, so a missing or
        // an additional property fails as well.
        shown.remove("Position");
        EXPECT_EQ(shown, (QVariantMap{
                             {"PlaybackStatus", c.status},
                             {"Rate", 1.0},
                             {"MinimumRate", 1.0},
                             {"MaximumRate", 1.0},
                             {"Volume", 1.0},
                             {"CanGoNext", true},
                             {"CanGoPrevious", true},
                             {"CanPlay", true},
                             {"CanPause", true},
                             {"CanSeek", c.canSeek},
                             {"CanControl", true},
                         }));
        EXPECT_EQ(metadata.value("mpris:trackid").value<QDBusObjectPath>().path(), c.trackID);
        EXPECT_EQ(metadata.value("xesam:title").toString(), c.title);
        EXPECT_EQ(metadata.value("xesam:album").toString(), c.album);
        // Asks for the entry first, because a missing one would read as 0 and look like a real
        // length.
        EXPECT_EQ(metadata.contains("mpris:length") ? metadata.value("mpris:length").toLongLong() : -1, c.length);
    }

    // Leaving, the player withdraws every offer before its name goes.
    install(0);
    // The last case offered no seeking. With a song installed again CanSeek is true, so its
    // withdrawal is a change that the signal has to carry.
    ASSERT_TRUE(listener.property(player, "CanSeek").toBool());
    listener.sync();
    const std::size_t mark = listener.changes.size();
    controller->shutdown();
    ASSERT_TRUE(waitUntil([&] { return listener.changes.size() > mark; }));
    const QVariantMap last = listener.changes.back();
    for (const char* name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanSeek"}) {
        // A missing entry gives an invalid QVariant, which is not equal to false, so the signal
        // must name each of these properties.
        EXPECT_EQ(last.value(name), QVariant(false)) << name;
    }
    EXPECT_EQ(last.value("PlaybackStatus").toString(), "Stopped");
}

TEST_F(NowPlayingBusTest, ShuttingDownWritesStoppedAndLeavesTheBus)
{
    MprisListener listener(busName());
    listener.sync();
    const QVariantMap metadata = listener.property(player, "Metadata").toMap();
    const QString cover = QUrl(metadata.value("mpris:artUrl").toString()).toLocalFile();
    // The file has to exist at this point, or its absence at the end would prove nothing.
    ASSERT_TRUE(QFile::exists(cover));

    controller->shutdown();
    // The last signal and the loss of the name are seen separately, so the wait is for both. The
    // listener was not told of any change before the shutdown.
    ASSERT_TRUE(waitUntil([&] { return !listener.changes.empty() && !listener.isRegistered(busName()); }));
    EXPECT_EQ(listener.changes.back().value("PlaybackStatus").toString(), "Stopped");
    // Removed behind, off the main thread.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(cover); }));
}

} // namespace
} // namespace ferrotune
