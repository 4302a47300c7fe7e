// The header, controls and seek bar projected from the application's state.

#include <app/listening/tests/ListeningFixture.h>

#include <app/browsing/PlayerProjection.h>
#include <app/views/widgets/CenteredTitleLabel.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/listening/PlaybackCommandHandler.h>
#include <core/playback/PlaybackRequestCoordinator.h>

namespace ferrotune::testing {
namespace {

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
    const QString song = view->songTitle()->stringValue();
    const QString collection = view->collectionTitle()->text();
    ASSERT_FALSE(song.isEmpty());
    // The selection moves under a load or a spin; only their end shows it.
    state().songIndex = 1;
    struct Case {
        bool loading;
        bool randomizing;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(c.loading ? (c.randomizing ? "both" : "loading") : "randomizing");
        state().isLoading = c.loading;
        state().isRandomizing = c.randomizing;
        session->projection().updatePlaybackState();
        EXPECT_EQ(view->songTitle()->stringValue(), song);
        EXPECT_EQ(view->collectionTitle()->text(), collection);
    }
    state().isLoading = false;
    state().isRandomizing = false;
    session->projection().updatePlaybackState();
    EXPECT_NE(view->songTitle()->stringValue(), song);
}

TEST_F(PlayerProjectionTest, TheScopeButtonIsDrawnOnlyWhenTheScopeChanges)
{
    const int first = view->scopeRenderCount();
    EXPECT_GE(first, 1);
    EXPECT_EQ(view->scopeButton()->label(), QStringLiteral("播放范围：大锅菜"));
    session->updateControls();
    session->updateHeader();
    EXPECT_EQ(view->scopeRenderCount(), first);

    state().scope = ListeningScope::favorites;
    session->updateControls();
    EXPECT_EQ(view->scopeRenderCount(), first + 1);
    EXPECT_EQ(view->scopeButton()->label(), QStringLiteral("播放范围：私房菜"));
    view->setVocabulary(ProductLexicon{VocabularyStyle::standard});
    state().scope = ListeningScope::all;
    session->updateControls();
    state().scope = ListeningScope::favorites;
    session->updateControls();
    EXPECT_EQ(view->scopeButton()->label(), QStringLiteral("播放范围：我的收藏"));
}

TEST_F(PlayerProjectionTest, TheSeekBarIsOffWhileTheRingFillsOrTheHeaderShowsAnotherSong)
{
    EXPECT_FALSE(session->facts().canScrubPlayback()) << "the header shows a song that is not installed";
    session->previewSong(1);
    EXPECT_FALSE(session->facts().canScrubPlayback()) << "the grace runs";
    EXPECT_FALSE(session->commands().playbackCommandState().canSeek);
    EXPECT_FALSE(view->progressView()->isEnabled());
}

} // namespace
} // namespace ferrotune::testing
