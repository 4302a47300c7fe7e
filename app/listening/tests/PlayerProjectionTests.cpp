// The header, controls and seek bar projected from the application's state.

#include <app/listening/tests/ListeningFixture.h>

#include <app/browsing/PlayerProjection.h>
#include <app/listening/PlaybackCommandHandler.h>
#include <app/nowplaying/SystemNowPlayingController.h>
#include <app/views/widgets/CenteredTitleLabel.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/widgets/SymbolButton.h>
#include <core/playback/PlaybackRequestCoordinator.h>

#include <limits>

namespace ferrotune::testing {
namespace {

// Each test starts with a loaded catalogue and a song in the header. The tests change state()
// directly and then call the update method under test, since writing the state draws nothing by
// itself.
class PlayerProjectionTest : public ListeningFixture {
protected:
    void SetUp() override
    {
        start();
        loadCatalog();
    }
};

TEST_F(PlayerProjectionTest, TheHeaderSongsFailureOffersARetryUntilTheSelectionIsExcluded)
{
    // The failure comes from resolving the song, after the command has already been accepted. That
    // is why play is expected to succeed and the failure is waited for separately.
    provider->setResolve(FakeCatalogProvider::error(std::runtime_error("offline")));
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    ASSERT_TRUE(waitUntil([&] { return session->requests().failure().has_value(); }));
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("这首歌暂时连不上，请重试或换一首"));
    EXPECT_TRUE(view->onRetry);
    EXPECT_TRUE(view->controlsState()->canRetry);

    // Another song in the header: its status is clear, the retry stays.
    state().songIndex = 1;
    session->updateHeader();
    EXPECT_EQ(view->statusToolTip(), std::nullopt);
    EXPECT_FALSE(view->statusIsError());
    EXPECT_TRUE(view->onRetry);

    // An excluded selection clears everything and offers no retry.
    state().songIndex = 0;
    ASSERT_TRUE(state().playbackExclusions.toggle(CatalogColumn::track, *session->facts().selectedBookmark()));
    session->updateHeader();
    EXPECT_EQ(view->statusToolTip(), std::nullopt);
    EXPECT_FALSE(view->onRetry);
}

TEST_F(PlayerProjectionTest, APlaybackChangeWhileTheReelsLoadOrSpinLeavesTheHeaderAsItIs)
{
    session->updateHeader();
    // The shown texts are kept as the baseline. The check that the title is not empty matters,
    // since two empty titles would compare equal and prove nothing.
    const QString song = view->songTitle()->stringValue();
    const QString collection = view->collectionTitle()->text();
    ASSERT_FALSE(song.isEmpty());
    // The selection moves under a load or a spin; only their end shows it.
    state().songIndex = 1;
    struct Case {
        bool loading;
        bool randomizing;
    };
    // Either flag alone is enough to hold the header back, and so are both together. The remaining
    // combination, neither set, is tried after the loop.
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(c.loading ? (c.randomizing ? "both" : "loading") : "randomizing");
        state().isLoading = c.loading;
        state().isRandomizing = c.randomizing;
        session->projection().updatePlaybackState();
        EXPECT_EQ(view->songTitle()->stringValue(), song);
        EXPECT_EQ(view->collectionTitle()->text(), collection);
    }
    // The counterpart to the loop: with both flags down, the same call shows song 1. Without it, a
    // projection that never drew the header would pass too.
    state().isLoading = false;
    state().isRandomizing = false;
    session->projection().updatePlaybackState();
    EXPECT_NE(view->songTitle()->stringValue(), song);
}

TEST_F(PlayerProjectionTest, TheScopeButtonIsDrawnOnlyWhenTheScopeChanges)
{
    // Starting may draw the button more than once, so only a minimum is required here. Later
    // checks compare with this count and are exact.
    const int first = view->scopeRenderCount();
    EXPECT_GE(first, 1);
    EXPECT_EQ(view->scopeButton()->label(), QStringLiteral("播放范围：大锅菜"));
    session->updateControls();
    session->updateHeader();
    EXPECT_EQ(view->scopeRenderCount(), first);

    state().scope = ListeningScope::favorites;
    // Going from all to favorites is one change and must cost one drawing: first + 1, no more.
    session->updateControls();
    EXPECT_EQ(view->scopeRenderCount(), first + 1);
    EXPECT_EQ(view->scopeButton()->label(), QStringLiteral("播放范围：私房菜"));
    view->setVocabulary(ProductLexicon{VocabularyStyle::standard});
    // The scope goes to all and back to favorites so that the button sees real changes and builds
    // its label again with the new vocabulary. Setting favorites again directly would be no
    // change.
    state().scope = ListeningScope::all;
    session->updateControls();
    state().scope = ListeningScope::favorites;
    session->updateControls();
    EXPECT_EQ(view->scopeButton()->label(), QStringLiteral("播放范围：我的收藏"));
}

TEST_F(PlayerProjectionTest, TheSeekBarIsOffWhileTheRingFillsOrTheHeaderShowsAnotherSong)
{
    // Seeking acts on the installed song, and nothing has been installed yet, so the selected song
    // in the header must not offer it.
    EXPECT_FALSE(session->facts().canScrubPlayback()) << "the header shows a song that is not installed";
    session->previewSong(1);
    EXPECT_FALSE(session->facts().canScrubPlayback()) << "the grace runs";
    // The command state and the seek bar have to agree with canScrubPlayback, or one control would
    // offer a seek that another refuses.
    EXPECT_FALSE(session->commands().playbackCommandState().canSeek);
    EXPECT_FALSE(view->progressView()->isEnabled());
}

// A song that is still loading when the user pauses: once its audio is ready,
// paused, the seek bar and the desktop's media controls offer the seek, and
// the desktop is told the audio's own length in place of the catalogue's.
class PausedWhileLoadingTest : public ServedMediaListeningFixture {
protected:
    // The session and the engine go before the controller they call.
    ~PausedWhileLoadingTest() override
    {
        // The members of this class are destroyed before the base class's destructor runs. The
        // session's updateNowPlaying link uses nowPlaying, so the session is stopped here first;
        // otherwise a late update could reach a destroyed controller.
        stopSession();
        nowPlaying.reset();
    }

    // The desktop's controls, wired to the session as the program wires them,
    // on no bus.
    void connectNowPlaying()
    {
        SystemNowPlayingController::Environment environment;
        // The bus address leads nowhere, so the test does not depend on a desktop session. The
        // service still keeps its player state, which offered() reads.
        environment.service = std::make_unique<MprisService>(MprisService::Identity{QStringLiteral("ferrotune.unit"),
                                                                                    QStringLiteral("Ferrotune"),
                                                                                    QStringLiteral("ferrotune")},
                                                             QStringLiteral("unix:path=/nonexistent/ferrotune-bus"));
        environment.loadArtwork = [](QUrl, std::stop_token) -> QCoro::Task<ArtworkImagePtr> {
            co_return ArtworkImagePtr();
        };
        environment.artworkFolder = home.path() + QStringLiteral("/covers");
        environment.clock = &clock;
        // The two sides call each other: the controller sends commands to the session, and the
        // session's link below updates the controller. The link is set last because it
        // dereferences nowPlaying.
        nowPlaying = std::make_unique<SystemNowPlayingController>(
            [this](const PlaybackCommand& command) { return session->sendPlaybackCommand(command); },
            std::move(environment));
        session->links().updateNowPlaying = [this] {
            nowPlaying->update(*playback, session->commands().controller(), session->facts().selectedBookmark());
        };
    }
    const MprisPlayerState& offered() { return nowPlaying->service().state(); }

    IsolatedHome home;
    std::unique_ptr<SystemNowPlayingController> nowPlaying;
};

TEST_F(PausedWhileLoadingTest, OnceReadyTheSeekAndTheAudiosLengthAreOffered)
{
    start();
    loadCatalog();
    connectNowPlaying();
    // No audio bytes are let through from here on, so the song can be installed but cannot become
    // ready until the limit is lifted.
    released->store(0);

    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    // Pausing waits until the song is installed, so the test covers a paused song that is still
    // loading and not a request that has yet to reach the engine.
    ASSERT_TRUE(waitUntil([&] { return playback->installedTrackID() == songID(0); }));
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::pause()).isAccepted());
    ASSERT_FALSE(playback->isCurrentItemReady()) << "no audio was sent yet";
    EXPECT_FALSE(offered().canSeek);
    EXPECT_FALSE(view->progressView()->isEnabled());
    // The catalogue's length in microseconds: 3 × 60 + 45 = 225 seconds, times 1,000,000.
    EXPECT_EQ(offered().metadata.lengthMicroseconds, std::optional<std::int64_t>(225'000'000))
        << "the catalogue's 3:45 until the audio says otherwise";

    released->store(std::numeric_limits<qint64>::max());
    // Readiness alone is not enough for the checks below: the length needs a known duration, and
    // the seek needs a timeline that allows it.
    ASSERT_TRUE(waitUntil([&] {
        return playback->isCurrentItemReady() && playback->timeline().duration() && playback->timeline().canSeek();
    }));
    // The engine hears of it on a later turn of the event loop.
    drainEvents(std::chrono::milliseconds(100));
    // Becoming ready must not start the song; the user's pause still holds.
    EXPECT_FALSE(playback->wantsPlayback());
    EXPECT_EQ(offered().status, MprisPlaybackStatus::paused);
    EXPECT_TRUE(view->progressView()->isEnabled());
    EXPECT_TRUE(offered().canSeek) << "the desktop is not offered the seek the seek bar offers";
    ASSERT_TRUE(offered().metadata.lengthMicroseconds.has_value());
    // The comparison allows 0.3 seconds either way, since encoded audio need not be exactly as
    // long as the tone it was made from.
    EXPECT_NEAR(double(*offered().metadata.lengthMicroseconds), toneSeconds * 1e6, 0.3e6);
}

} // namespace
} // namespace ferrotune::testing
