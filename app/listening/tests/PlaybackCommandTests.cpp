// The one command path: the state commands are judged against, what an
// accepted command does, and how every refusal is shown.

#include <app/listening/tests/ListeningFixture.h>

#include <app/engine/Playback.h>
#include <app/listening/PlaybackCommandHandler.h>
#include <app/views/wheel/WheelPicker.h>
#include <core/library/Vocabulary.h>
#include <core/playback/PlaybackRequestCoordinator.h>

#include <algorithm>

namespace ferrotune::testing {
namespace {

// Drives playback commands through a listening session and checks three things for them: the
// accept or reject answer, what the playback engine then does, and what the view shows. Setup
// starts the session and loads the catalogue, so each test begins with a selected song and no
// track installed. The tests share the fixture's session, view, provider and playback, and change
// exclusions, lock or song index directly in the state before sending a command. Work that
// finishes later is awaited with waitUntil or settle before its result is checked.
class PlaybackCommandTest : public ListeningFixture {
protected:
    void SetUp() override
    {
        start();
        loadCatalog();
    }

public:
    std::optional<SongBookmark> selected() const { return session->facts().selectedBookmark(); }

    // This toggles, so a second call for the same song would lift the exclusion again. It needs a
    // selected song, because the optional bookmark is dereferenced unchecked.
    void excludeSelectedSong()
    {
        ASSERT_TRUE(state().playbackExclusions.toggle(CatalogColumn::track, *selected()));
    }

    void lockSelectedCollection()
    {
        ASSERT_TRUE(state().playbackLock.toggle(CatalogColumn::collection, *selected(), state().playbackExclusions));
    }
};

TEST_F(PlaybackCommandTest, EachRefusalShowsItsTextWithoutARetry)
{
    using Kind = PlaybackCommandRejection::Kind;
    struct Case {
        const char* name;
        Kind kind;
        VocabularyStyle style;
        std::function<void(PlaybackCommandTest&)> arrange;
        // An empty optional means the refusal must leave the view untouched; it also decides the
        // expected error flag and retry below.
        std::optional<QString> text;
    };
    const auto none = [](PlaybackCommandTest&) {};
    const std::vector<Case> cases = {
        {"nothing to play", Kind::noContent, VocabularyStyle::restaurant, none, QStringLiteral("没有可播放的歌曲")},
        {"no history", Kind::noHistory, VocabularyStyle::restaurant, none, QStringLiteral("这里还没有可返回的上一首")},
        {"empty scope", Kind::emptyScope, VocabularyStyle::restaurant, none, QStringLiteral("这里暂时没有能播放的歌")},
        {"empty lock, restaurant", Kind::emptyScope, VocabularyStyle::restaurant,
         [](PlaybackCommandTest& t) { t.lockSelectedCollection(); }, QStringLiteral("偏食的菜单里暂时没有能播放的歌")},
        {"empty lock, standard", Kind::emptyScope, VocabularyStyle::standard,
         [](PlaybackCommandTest& t) { t.lockSelectedCollection(); }, QStringLiteral("锁定范围内暂时没有能播放的歌")},
        {"excluded selection beats the lock, restaurant", Kind::emptyScope, VocabularyStyle::restaurant,
         [](PlaybackCommandTest& t) {
             // The lock's toggle is handed the current exclusions, so it is set while there are
             // none, and the song is excluded afterwards. With both in force, the expected text is
             // the one about the excluded song.
             t.lockSelectedCollection();
             t.excludeSelectedSong();
         },
         QStringLiteral("这首歌已挑食，换一首或取消挑食再听")},
        {"excluded selection, standard", Kind::emptyScope, VocabularyStyle::standard,
         [](PlaybackCommandTest& t) { t.excludeSelectedSong(); }, QStringLiteral("这首歌已屏蔽，换一首或取消屏蔽再听")},
        {"busy", Kind::busy, VocabularyStyle::restaurant, none, std::nullopt},
        {"stale track", Kind::staleTrack, VocabularyStyle::restaurant, none, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both helpers toggle, so leftovers from the previous case would turn the next arrangement
        // into its opposite.
        state().playbackExclusions.clear();
        state().playbackLock.clear();
        view->setStatusToolTip(std::nullopt);
        view->setStatusIsError(false);
        // A dummy retry is planted so that its removal can be seen. Without it, the handler could
        // be empty simply because nobody had set one.
        view->onRetry = [] {};
        view->setVocabulary(ProductLexicon{c.style});
        c.arrange(*this);

        // The false marks a refusal that is not automatic; the test that passes true expects
        // playback to pause.
        session->commands().reportUnavailable(c.kind, false);
        EXPECT_EQ(view->statusToolTip(), c.text);
        EXPECT_EQ(view->statusIsError(), c.text.has_value());
        // For busy and stale track the text is empty, so the planted retry must still be there;
        // for the other cases it must be gone.
        EXPECT_EQ(static_cast<bool>(view->onRetry), !c.text.has_value()) << "a shown refusal removes the retry";
    }
}

TEST_F(PlaybackCommandTest, CommandsAreJudgedAgainstTheProjectedState)
{
    // This is a snapshot, so the state is asked for afresh after each change below instead of
    // reading this copy again.
    PlaybackCommandState facts = session->commands().playbackCommandState();
    EXPECT_TRUE(facts.hasSelection);
    EXPECT_FALSE(facts.hasTrack);
    EXPECT_FALSE(facts.isPlaying);
    EXPECT_FALSE(facts.isBusy);
    EXPECT_FALSE(facts.selectionExcluded);

    excludeSelectedSong();
    EXPECT_TRUE(session->commands().playbackCommandState().selectionExcluded);
    const auto refused = session->sendPlaybackCommand(PlaybackCommand::togglePlayPause());
    ASSERT_FALSE(refused.isAccepted());
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("这首歌已挑食，换一首或取消挑食再听"));

    // The exclusion is lifted first, so that the next refusal can only come from the loading.
    state().playbackExclusions.clear();
    session->beginBrowsing();
    // The hold goes in before the collection is chosen; otherwise the songs could arrive before
    // the busy state is checked.
    provider->hold(FakeCatalogProvider::Operation::songs);
    session->chooseCollection(1);
    EXPECT_TRUE(session->commands().playbackCommandState().isBusy) << "loading";
    EXPECT_EQ(session->sendPlaybackCommand(PlaybackCommand::select(0, true)).rejection(),
              PlaybackCommandRejection(PlaybackCommandRejection::busy));
    EXPECT_FALSE(view->statusIsError()) << "busy shows nothing";
    provider->release(FakeCatalogProvider::Operation::songs);
    ASSERT_TRUE(settle());
}

TEST_F(PlaybackCommandTest, ASelectOutsideTheSongsOrOfAnExcludedSongIsRefusedAfterAcceptance)
{
    EXPECT_EQ(session->sendPlaybackCommand(PlaybackCommand::select(7, false)).rejection(),
              PlaybackCommandRejection(PlaybackCommandRejection::noContent));
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("没有可播放的歌曲"));

    // The helper excludes whichever song is selected, so the index moves to 1 for that call and
    // then back to 0. Song 0 is thus selected and not excluded, and the refusal of select(1) must
    // come from the song asked for.
    state().songIndex = 1;
    excludeSelectedSong();
    state().songIndex = 0;
    EXPECT_EQ(session->sendPlaybackCommand(PlaybackCommand::select(1, false)).rejection(),
              PlaybackCommandRejection(PlaybackCommandRejection::emptyScope));
    // Neither refused select may have installed a track.
    EXPECT_EQ(playback->track(), nullptr);
}

TEST_F(PlaybackCommandTest, PlayStartsTheSelectionAndAFailedRequestOffersARetry)
{
    provider->setResolve(FakeCatalogProvider::error(std::runtime_error("no route")));
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    ASSERT_TRUE(waitUntil([&] { return session->requests().failure().has_value(); }));
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("这首歌暂时连不上，请重试或换一首"));
    EXPECT_TRUE(view->statusIsError());
    // Asserted, not just expected, because the handler is called below.
    ASSERT_TRUE(view->onRetry);

    // The answer is swapped before the retry runs, so the same request can now succeed.
    provider->setResolve(ResolvedMedia{QUrl(QStringLiteral("https://media.example.test/a.mp3")), std::nullopt});
    view->onRetry();
    ASSERT_TRUE(waitUntil([&] { return playback->track() != nullptr; }));
    EXPECT_EQ(playback->track()->id(), songID(0));
    EXPECT_FALSE(view->statusIsError());
}

// A song the player cannot play (its address never answers, so the player
// gives up once nothing has moved for its flow time-out) says so in the
// player's own words, not in those of a song the service could not be
// reached for, and offers a retry.
TEST_F(PlaybackCommandTest, ASongThePlayerCannotPlaySaysSoAndOffersARetry)
{
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    // The song must be installed and wanted before time moves on, so that the time-out runs
    // against this song.
    ASSERT_TRUE(waitUntil([&] { return playback->track() != nullptr && playback->wantsPlayback(); }));
    // One past the default time-out, read from the options so that the test follows a changed
    // default.
    advance(Playback::Options{}.flowTimeout + 1);
    ASSERT_TRUE(waitUntil([&] { return playback->failure().has_value(); }));
    // Resolving the address succeeded, so the failure belongs to playback alone, and the text
    // checked next differs from the one for a failed request.
    EXPECT_FALSE(session->requests().failure().has_value());
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("这首歌没能加载，点播放键重试"));
    EXPECT_TRUE(view->statusIsError());
    EXPECT_TRUE(view->onRetry);
    // Calling back() on an empty list is undefined, hence the assert.
    ASSERT_FALSE(trayToolTips.empty());
    EXPECT_EQ(trayToolTips.back(), QStringLiteral("这首歌暂时播放不了，请重试或换一首")) << "the tray icon says so too";
    // The whole history is searched, because the latest entry is already the failure text.
    EXPECT_NE(std::find(trayToolTips.begin(), trayToolTips.end(), QStringLiteral("听青梅")), trayToolTips.end())
        << "while it played the tray showed the product's name";
}

TEST_F(PlaybackCommandTest, AnAutomaticRefusalPausesFirst)
{
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    ASSERT_TRUE(waitUntil([&] { return playback->wantsPlayback(); }));
    // Busy shows no text of its own, which leaves the pause as the effect to check.
    session->commands().reportUnavailable(PlaybackCommandRejection::busy, true);
    EXPECT_FALSE(playback->wantsPlayback());
    EXPECT_FALSE(view->statusIsError());
}

// Play while a song plays keeps it playing; a seek is refused for another
// song than the playing one and, while the length is unknown, in seconds.
TEST_F(PlaybackCommandTest, PlayWhilePlayingKeepsTheSongAndASeekIsJudgedAgainstThePlayingSong)
{
    using Rejection = PlaybackCommandRejection;
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    ASSERT_TRUE(waitUntil([&] { return playback->installedSong().has_value() && playback->wantsPlayback(); }));
    // Kept as a copy to compare with after the second play and to address the seek in seconds.
    const MediaIdentity playing = playback->installedSong()->identity;
    ASSERT_EQ(playback->installedSong()->id(), songID(0));

    EXPECT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    EXPECT_TRUE(playback->wantsPlayback()) << "play does not toggle";
    EXPECT_EQ(playback->installedSong()->identity, playing);

    const MediaIdentity other = state().songs.at(1).identity;
    ASSERT_NE(other, playing);
    EXPECT_EQ(session->sendPlaybackCommand(
                      PlaybackCommand::seek(PlaybackSeekPosition::fraction(0.5), other)).rejection(),
              Rejection(Rejection::staleTrack));
    // The refusal below rests on the unknown length, so this is asserted first; with a known
    // length, 30 seconds might be a valid target.
    ASSERT_FALSE(playback->timeline().duration().has_value()) << "the address never answers";
    EXPECT_EQ(session->sendPlaybackCommand(
                      PlaybackCommand::seek(PlaybackSeekPosition::seconds(30), playing)).rejection(),
              Rejection(Rejection::notSeekable));
    // Neither refused seek may pause the song.
    EXPECT_TRUE(playback->wantsPlayback());
}

} // namespace
} // namespace ferrotune::testing
