// Each provider keeps its own last playback place over the whole application
// object in its normal mode: a switch through the status menu's provider
// items shows the place of the provider switched to at once, puts the reels
// on it, and the next play starts that song where it was left.

#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/AppDelegate.h>
#include <app/shell/tests/SmokeSourceApplication.h>
#include <app/views/widgets/CenteredTitleLabel.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackCommand.h>
#include <core/service/LibraryService.h>
#include <testsupport/SmokeCatalogue.h>
#include <testsupport/TestSupport.h>

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace ferrotune {
namespace {

const QString indie = QStringLiteral("indie");
const QString second = QStringLiteral("second");

// Where a song was left: the song and its collection as the header shows
// them, and the position the transport paused at.
struct LeftPlace {
    QString providerID;
    Song song;
    QString collectionTitle;
    double position = 0;
};

class ProviderSwitchPlayback : public testing::SmokeSourceApplicationTest {
protected:
    // Every song lasts a minute; the source lists a second provider of the
    // same shape beside the default one, its song titles marked as its own.
    ProviderSwitchPlayback() : SmokeSourceApplicationTest(60)
    {
        testing::SourceTestProvider other =
            testing::smokeCatalogueProvider(QUrl(QStringLiteral("https://") + media.host()), second);
        for (auto& [collection, songs] : other.songs) {
            for (Song& song : songs) {
                song.title = QStringLiteral("乙 · ") + song.title;
            }
        }
        source->catalogue().providers.push_back(std::move(other));
    }

    Playback& engine() { return *delegate->playback(); }
    BrowsingState& state() { return delegate->listening()->state(); }
    PlayerWindowView& view() { return *delegate->windowView(); }

    // The transport runs the song and time advances in it.
    bool heard(const Song& song) { return engine().isActuallyPlaying() && engine().installedTrackID() == song.id(); }

    // Plays the song at index of the reels' first collection, seeks it to
    // seconds and pauses there.
    LeftPlace leaveSongAt(std::int64_t index, double seconds)
    {
        LeftPlace place;
        place.providerID = delegate->catalog().descriptor().id;
        place.song = state().songs.at(std::size_t(index));
        place.collectionTitle = state().collections.at(std::size_t(state().collectionIndex)).title;
        EXPECT_TRUE(delegate->sendPlaybackCommand(PlaybackCommand::select(index, false)).isAccepted());
        EXPECT_TRUE(testing::waitUntil([&] { return heard(place.song); }, std::chrono::seconds(20)));
        EXPECT_TRUE(delegate->sendPlaybackCommand(PlaybackCommand::seek(PlaybackSeekPosition::seconds(seconds),
                                                                        place.song.identity))
                        .isAccepted());
        EXPECT_TRUE(testing::waitUntil([&] { return !engine().isSeeking() && engine().elapsed() >= seconds; },
                                       std::chrono::seconds(20)));
        delegate->sendPlaybackCommand(PlaybackCommand::pause());
        EXPECT_TRUE(testing::waitUntil([&] { return !engine().isActuallyPlaying(); }));
        place.position = engine().elapsed();
        EXPECT_NEAR(place.position, seconds, 0.5);
        return place;
    }

    // At once after the switch, before the groups are back: the header and
    // the seek bar show the place, and the engine holds it.
    void expectShown(const LeftPlace& place)
    {
        EXPECT_EQ(view().songTitle()->stringValue(), place.song.title);
        EXPECT_EQ(view().collectionTitle()->text(), place.collectionTitle);
        EXPECT_EQ(view().progressView()->representedTrackID(), place.song.identity.key());
        EXPECT_NEAR(view().progressView()->timeline().elapsed(), place.position, 0.1);
        const Song* held = engine().track();
        EXPECT_EQ(held ? held->id() : QStringLiteral("no song"), place.song.id()) << "the engine's song";
        EXPECT_EQ(engine().providerID(), place.providerID);
    }

    // The reels come to rest on the place; a play starts its song there.
    void expectResumed(const LeftPlace& place)
    {
        ASSERT_TRUE(testing::waitUntil([&] {
            return !state().isLoading && !state().needsPlaybackRestoration && !state().songs.empty();
        }));
        EXPECT_EQ(state().songs.at(std::size_t(state().songIndex)).id(), place.song.id()) << "the song reel";
        EXPECT_EQ(state().collections.at(std::size_t(state().collectionIndex)).title, place.collectionTitle);

        QElapsedTimer sincePlay;
        sincePlay.start();
        ASSERT_TRUE(delegate->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
        // Where the player stands once the restoring seek is done (a song
        // played from its start has no such seek), and how long the test
        // had run since the play: the song cannot have gone further than
        // that past its place, however slow or loaded the machine.
        std::optional<double> resumedAt;
        double playedAtMost = 0;
        ASSERT_TRUE(testing::waitUntil(
            [&] {
                if (!resumedAt && engine().installedTrackID() == place.song.id() &&
                    !engine().restoredPosition()) {
                    resumedAt = engine().player().currentTime();
                    playedAtMost = double(sincePlay.nsecsElapsed()) / 1e9;
                }
                return engine().isActuallyPlaying();
            },
            std::chrono::seconds(20)));
        EXPECT_EQ(engine().installedTrackID(), place.song.id()) << "the song that plays";
        ASSERT_TRUE(resumedAt.has_value()) << "no restoring seek of the song";
        EXPECT_GE(*resumedAt, place.position - 0.05) << "the song resumes at its place, never before it";
        EXPECT_LE(*resumedAt, place.position + playedAtMost + 0.05) << "nor further on than it could have played";
        delegate->sendPlaybackCommand(PlaybackCommand::pause());
    }

    void switchTo(const QString& providerID)
    {
        delegate->switchPlatform(providerID);
        ASSERT_EQ(delegate->catalog().descriptor().id, providerID);
    }
};

TEST_F(ProviderSwitchPlayback, EachProviderSwitchedToShowsAndResumesItsOwnLastPlace)
{
    ASSERT_NO_FATAL_FAILURE(launch(LaunchOptions{}));
    ASSERT_NO_FATAL_FAILURE(connectSource());
    ASSERT_EQ(delegate->catalog().descriptor().id, indie);
    const LeftPlace first = leaveSongAt(2, 30);
    ASSERT_FALSE(HasFailure());

    // The second provider has no place yet: the header shows the group load,
    // the reels start at their top.
    ASSERT_NO_FATAL_FAILURE(switchTo(second));
    EXPECT_EQ(engine().track(), nullptr) << "the first provider's song stays behind";
    EXPECT_EQ(view().songTitle()->stringValue(), QStringLiteral("正在读取歌单…"));
    ASSERT_TRUE(testing::waitUntil([&] { return catalogueShown(); }));
    ASSERT_EQ(state().songIndex, 0);
    const LeftPlace other = leaveSongAt(1, 45);
    ASSERT_FALSE(HasFailure());

    for (const LeftPlace& place : {first, other}) {
        SCOPED_TRACE(place.providerID.toStdString());
        ASSERT_NO_FATAL_FAILURE(switchTo(place.providerID));
        expectShown(place);
        expectResumed(place);
    }
}

} // namespace
} // namespace ferrotune
