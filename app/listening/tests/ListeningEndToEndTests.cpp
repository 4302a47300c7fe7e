// The main road over the real stack: the source service's catalogue reaches
// the reels, a song landed on the song reel counts down its grace and then
// plays from the audio prepared meanwhile; browsing, pausing and another
// song on the reel end the grace.

#include <app/listening/tests/SourceListeningFixture.h>

#include <app/listening/SongPreview.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/SymbolButton.h>
#include <testsupport/SmokeCatalogue.h>

namespace ferrotune::testing {
namespace {

using Shape = SmokeCatalogueShape;

class ListeningEndToEndTest : public SourceListeningFixture {
protected:
    SymbolButton& ring() { return *view->countdownRing(); }
    bool armed() const { return session->state().grace.trackID.has_value(); }
    int resolves() const { return source->requestCount(SourceOperationKind::resolve); }
    // The user turns the song reel one row on and it comes to rest there.
    std::int64_t landNextSong()
    {
        const std::int64_t target = (state().songIndex + 1) % std::int64_t(state().songs.size());
        notch(*view->songWheel());
        EXPECT_TRUE(landReel(*view->songWheel()));
        EXPECT_EQ(state().songIndex, target);
        return target;
    }
    double graceElapsed() { return clock.uptime() - session->preview().graceStartedForTest(); }
};

TEST_F(ListeningEndToEndTest, TheCatalogueReachesTheReelsAndALandedSongPlaysAfterItsGraceFromPreparedAudio)
{
    startAndLoad();
    // The groups, the preferred group's first page and its first songs.
    EXPECT_EQ(view->groupWheel()->values(), (QStringList{QStringLiteral("民谣"), QStringLiteral("摇滚"),
                                                         QStringLiteral("爵士"), QStringLiteral("其他")}));
    EXPECT_EQ(view->groupWheel()->sourceSelection(), std::optional<std::int64_t>(0));
    const QStringList collections = view->collectionWheel()->values();
    ASSERT_GE(collections.size(), Shape::pageSize);
    EXPECT_LE(collections.size(), 3 * Shape::pageSize);
    EXPECT_EQ(collections.front(), QStringLiteral("民谣 第1期"));
    EXPECT_EQ(view->songWheel()->values(), (QStringList{scrollingSongTitle(), QStringLiteral("民谣 第1期 · s2"),
                                                        QStringLiteral("民谣 第1期 · s3")}));
    EXPECT_FALSE(armed()) << "nothing plays before the user chooses";
    EXPECT_EQ(resolves(), 0);
    EXPECT_EQ(mediaLoads(), 0);

    const std::int64_t landed = landNextSong();
    const QString id = songID(landed);
    ASSERT_TRUE(armed());
    EXPECT_EQ(*state().grace.trackID, id);
    EXPECT_FALSE(ring().isRingHidden());
    EXPECT_NEAR(ring().ringStrokeEnd(), graceElapsed() / 2.0, 1.0 / 30.0 + 1e-9);
    EXPECT_EQ(view->songTitle()->stringValue(), QStringLiteral("民谣 第1期 · s2")) << "the header previews the song";

    // While the ring fills, the song is resolved and its audio prerolled
    // (manual time stands still meanwhile).
    ASSERT_TRUE(waitUntil([&] {
        const PreparedAudio* prepared = preloader->preparedAudioForTest();
        return prepared && prepared->isPlayerReady();
    }));
    EXPECT_EQ(resolves(), 1);
    advance(1.0 - graceElapsed());
    EXPECT_NEAR(ring().ringStrokeEnd(), 0.5, 1.0 / 30.0 + 1e-9);
    EXPECT_EQ(playback->track(), nullptr) << "nothing before the grace ends";
    const int mediaBeforeStart = mediaLoads();
    EXPECT_GE(mediaBeforeStart, 1);
    // Two seconds from the clock read before arming, not from the grace's
    // own deadline: the last tick before them still counts down.
    advance(2.0 - SongPreview::tickInterval - graceElapsed());
    EXPECT_TRUE(armed()) << "the grace lasts two seconds";
    EXPECT_EQ(playback->track(), nullptr);

    // The first tick at or after 2 s sends the song; it starts from the
    // prepared player without asking the service or the media host again.
    advance(2 * SongPreview::tickInterval);
    EXPECT_FALSE(armed());
    EXPECT_TRUE(ring().isRingHidden());
    EXPECT_FALSE(session->preview().isTicking()) << "no ticks without a grace";
    ASSERT_TRUE(runUntil([&] { return startedAudibly(id); }));
    EXPECT_EQ(playback->installedContext()->song.id(), id);
    EXPECT_EQ(playback->installedContext()->collection.title, QStringLiteral("民谣 第1期"));
    EXPECT_EQ(resolves(), 1);
    EXPECT_EQ(mediaLoads(), mediaBeforeStart);
    EXPECT_FALSE(playback->failure().has_value());
}

// What ends a grace, and when.
enum class GraceEnding { collectionReelMoved, paused, songChangedByProgram };

class GraceEndingEndToEndTest : public ListeningEndToEndTest, public ::testing::WithParamInterface<GraceEnding> {
protected:
    // Ends the grace; whether it ends at once (else at the next tick).
    bool endGrace(GraceEnding ending)
    {
        switch (ending) {
        case GraceEnding::collectionReelMoved:
            notch(*view->collectionWheel());
            return true;
        case GraceEnding::paused:
            session->sendPlaybackCommand(PlaybackCommand::pause());
            return true;
        case GraceEnding::songChangedByProgram: {
            const std::int64_t other = (state().songIndex + 1) % std::int64_t(state().songs.size());
            view->songWheel()->select(other);
            state().songIndex = other;
            return false;
        }
        }
        return true;
    }
};

TEST_P(GraceEndingEndToEndTest, EndsTheGraceAndNothingStarts)
{
    startAndLoad();
    landNextSong();
    ASSERT_TRUE(armed());
    const QString counted = *state().grace.trackID;
    advance(0.5);

    if (!endGrace(GetParam())) {
        EXPECT_TRUE(armed()) << "not before the next tick";
        advance(SongPreview::tickInterval);
    }
    EXPECT_FALSE(armed());
    EXPECT_TRUE(ring().isRingHidden());
    EXPECT_FALSE(session->preview().isTicking());

    // Past the old deadline the song the grace counted for never starts.
    advance(2.0);
    for (int i = 0; i < 20; ++i) {
        tick();
    }
    EXPECT_TRUE(playback->track() == nullptr || playback->track()->id() != counted);
}

INSTANTIATE_TEST_SUITE_P(Endings, GraceEndingEndToEndTest,
                         ::testing::Values(GraceEnding::collectionReelMoved, GraceEnding::paused,
                                           GraceEnding::songChangedByProgram),
                         [](const ::testing::TestParamInfo<GraceEnding>& info) {
                             switch (info.param) {
                             case GraceEnding::collectionReelMoved:
                                 return std::string("CollectionReelMovedByTheUserAtOnce");
                             case GraceEnding::paused:
                                 return std::string("PausedAtOnce");
                             case GraceEnding::songChangedByProgram:
                                 return std::string("SongChangedByTheProgramAtTheNextTick");
                             }
                             return std::string();
                         });

} // namespace
} // namespace ferrotune::testing
