// The desktop's media controls over the running program: the application
// object in its normal mode on the test desktop's session bus, connected to
// the loopback source service, playing generated MP3s on the real engine.

#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/nowplaying/NowPlayingContent.h>
#include <app/shell/tests/SmokeSourceApplication.h>
#include <testsupport/MprisListener.h>
#include <testsupport/SmokeCatalogue.h>
#include <testsupport/TestSupport.h>

#include <QDBusObjectPath>
#include <QFile>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

using testing::MprisListener;
using testing::waitUntil;

constexpr const char* player = MprisListener::player;
const QString busName = QStringLiteral("org.mpris.MediaPlayer2.ferrotune");
// A title the desktop must show as it is.
const QString markedTitle = QStringLiteral("<b>\"雨\" & 'Sun'</b>");

class NowPlayingAcceptanceTest : public testing::SmokeSourceApplicationTest {
protected:
    NowPlayingAcceptanceTest() : SmokeSourceApplicationTest(40)
    {
        // The song the player starts on carries markup and quotes.
        testing::SourceTestProvider& provider = source->catalogue().providers.front();
        provider.songs.at(provider.directory->collections().front().id).front().title = markedTitle;
    }

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(launch(LaunchOptions{})); }

    Playback& engine() { return *delegate->playback(); }
    // The installed song plays and time really runs.
    bool playing(const QString& id) { return engine().installedTrackID() == id && engine().isActuallyPlaying(); }
    static QString trackID(const QVariantMap& metadata)
    {
        return metadata.value("mpris:trackid").value<QDBusObjectPath>().path();
    }
    // What the desktop's controls offer.
    static QVariantMap capabilities(MprisListener& listener)
    {
        QVariantMap offered;
        const QVariantMap shown = listener.properties(player);
        for (const char* name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanSeek", "CanControl"}) {
            offered.insert(QString::fromLatin1(name), shown.value(QString::fromLatin1(name)));
        }
        return offered;
    }
    // Play, pause, next and previous are always offered; seeking as given.
    static QVariantMap offersWithSeek(bool canSeek)
    {
        return {{"CanPlay", true},   {"CanPause", true}, {"CanGoNext", true}, {"CanGoPrevious", true},
                {"CanSeek", canSeek}, {"CanControl", true}};
    }
    // The signals since the mark that carried this property.
    static int changesOf(const MprisListener& listener, std::size_t mark, const QString& property)
    {
        int count = 0;
        for (std::size_t i = mark; i < listener.changes.size(); ++i) {
            count += listener.changes[i].contains(property) ? 1 : 0;
        }
        return count;
    }
};

TEST_F(NowPlayingAcceptanceTest, TheDesktopSeesTheSongAndDrivesTheEngineAndTheNameGoesWithTheProgram)
{
    MprisListener listener(busName);
    ASSERT_TRUE(waitUntil([&] { return listener.isRegistered(busName); }));
    EXPECT_EQ(listener.property(player, "PlaybackStatus").toString(), "Paused");
    EXPECT_EQ(listener.property(player, "Metadata").toMap().value("xesam:title").toString(), "听青梅");
    // The program's own entries, under the name of its desktop file.
    EXPECT_EQ(listener.properties(MprisListener::root), (QVariantMap{
                                                            {"CanQuit", false},
                                                            {"CanRaise", false},
                                                            {"HasTrackList", false},
                                                            {"Identity", "Ferrotune"},
                                                            {"DesktopEntry", "ferrotune"},
                                                            {"SupportedUriSchemes", QStringList()},
                                                            {"SupportedMimeTypes", QStringList()},
                                                        }));

    connectSource();
    // Nothing installed yet: the selection on the reels is what would play.
    const Song& selected = delegate->listening()->state().songs.at(
        std::size_t(delegate->listening()->state().songIndex));
    ASSERT_EQ(selected.title, markedTitle);
    ASSERT_TRUE(waitUntil([&] {
        return trackID(listener.property(player, "Metadata").toMap()) == nowPlayingTrackID(selected.identity);
    }));
    QVariantMap metadata = listener.property(player, "Metadata").toMap();
    EXPECT_EQ(metadata.value("xesam:title").toString(), markedTitle);
    EXPECT_EQ(metadata.value("xesam:album").toString(), QStringLiteral("民谣 第1期"));
    EXPECT_EQ(metadata.value("mpris:length").toLongLong(), testing::SmokeCatalogueShape::mediaSeconds[0] * 1000000LL)
        << "the catalogue's duration before any audio";
    ASSERT_TRUE(waitUntil([&] { return listener.property(player, "Metadata").toMap().contains("mpris:artUrl"); }));
    const QUrl cover(listener.property(player, "Metadata").toMap().value("mpris:artUrl").toString());
    EXPECT_EQ(cover.scheme(), "file");
    EXPECT_TRUE(QFile::exists(cover.toLocalFile())) << cover.toString().toStdString();
    const QString first = selected.id();
    // Nothing is installed yet: the desktop may start, pause and skip, but
    // finds nothing to seek in.
    EXPECT_EQ(capabilities(listener), offersWithSeek(false));

    // Play: the engine plays the song; the desktop hears of it once.
    listener.sync();
    std::size_t mark = listener.changes.size();
    listener.call(player, QStringLiteral("PlayPause"));
    ASSERT_TRUE(waitUntil([&] { return playing(first); }));
    ASSERT_TRUE(waitUntil([&] { return listener.property(player, "PlaybackStatus").toString() == "Playing"; }));
    listener.sync();
    EXPECT_EQ(changesOf(listener, mark, "PlaybackStatus"), 1);
    for (std::size_t i = mark + 1; i < listener.changes.size(); ++i) {
        EXPECT_NE(listener.changes[i], listener.changes[i - 1]) << "a signal without a change";
    }
    // The engine's length replaces the catalogue's.
    ASSERT_TRUE(waitUntil([&] {
        return std::abs(listener.property(player, "Metadata").toMap().value("mpris:length").toLongLong() - 40000000) <
               200000;
    }));

    // A new position: the engine seeks there and the desktop is told by Seeked.
    ASSERT_TRUE(waitUntil([&] { return listener.property(player, "CanSeek").toBool(); }));
    EXPECT_EQ(capabilities(listener), offersWithSeek(true));
    const QDBusMessage seek = listener.call(
        player, QStringLiteral("SetPosition"),
        {QVariant::fromValue(QDBusObjectPath(nowPlayingTrackID(engine().installedSong()->identity))),
         qlonglong(25000000)});
    EXPECT_EQ(seek.type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitUntil([&] { return !listener.seeks.empty(); }));
    EXPECT_NEAR(double(listener.seeks.front()), 25e6, 0.1e6);
    EXPECT_NEAR(engine().elapsed(), 25.0, 0.5);
    EXPECT_NEAR(double(listener.property(player, "Position").toLongLong()), 25e6, 0.5e6);

    // Next and previous change the song, one Metadata change each.
    listener.sync();
    mark = listener.changes.size();
    listener.call(player, QStringLiteral("Next"));
    ASSERT_TRUE(waitUntil([&] { return engine().installedTrackID() != first && engine().isActuallyPlaying(); }));
    const QString second = *engine().installedTrackID();
    ASSERT_TRUE(waitUntil([&] {
        return trackID(listener.property(player, "Metadata").toMap()) ==
               nowPlayingTrackID(engine().installedSong()->identity);
    }));
    listener.sync();
    int newTrack = 0;
    for (std::size_t i = mark; i < listener.changes.size(); ++i) {
        newTrack += listener.changes[i].contains("Metadata") &&
                            trackID(listener.changes[i].value("Metadata").toMap()) ==
                                nowPlayingTrackID(engine().installedSong()->identity)
                        ? 1
                        : 0;
    }
    EXPECT_GE(newTrack, 1);

    listener.call(player, QStringLiteral("Previous"));
    ASSERT_TRUE(waitUntil([&] { return playing(first); }));
    ASSERT_TRUE(waitUntil([&] {
        return listener.property(player, "Metadata").toMap().value("xesam:title").toString() == markedTitle;
    }));
    EXPECT_NE(second, first);

    // Pause: one change of the status.
    listener.sync();
    mark = listener.changes.size();
    listener.call(player, QStringLiteral("PlayPause"));
    ASSERT_TRUE(waitUntil([&] { return !engine().wantsPlayback(); }));
    ASSERT_TRUE(waitUntil([&] { return listener.property(player, "PlaybackStatus").toString() == "Paused"; }));
    listener.sync();
    EXPECT_EQ(changesOf(listener, mark, "PlaybackStatus"), 1);

    // Quitting takes the name off the bus.
    delegate->applicationWillTerminate();
    delegate.reset();
    EXPECT_TRUE(waitUntil([&] { return !listener.isRegistered(busName); }));
}

} // namespace
} // namespace ferrotune
