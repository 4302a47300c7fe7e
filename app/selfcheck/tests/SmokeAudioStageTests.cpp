// The audio stage's direct play on the application over the smoke run's
// catalogue (offscreen, muted, audio into nothing), with the random picks
// forced.
#include <app/engine/Playback.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/ListeningSession.h>
#include <app/selfcheck/SmokeRun.h>
#include <app/selfcheck/SmokeStages.h>
#include <app/shell/tests/SmokeSourceApplication.h>
#include <core/library/Favorites.h>
#include <runtime/support/RandomSource.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

// Every draw answers the same word; uniform(2) then always picks the same
// index. The words are large, so no rejection loop of a uniform draw over a
// few elements turns them down.
class FixedDraw final : public RandomSource {
public:
    explicit FixedDraw(std::uint64_t word) : word_(word) {}
    std::uint64_t next() override { return word_; }

private:
    std::uint64_t word_;
};

constexpr std::uint64_t pickFirstOfTwo = std::uint64_t(1) << 63;
constexpr std::uint64_t pickSecondOfTwo = pickFirstOfTwo + 1;

class SmokeDirectPlayTest : public testing::SmokeSourceApplicationTest,
                            public ::testing::WithParamInterface<std::uint64_t> {
protected:
    SmokeDirectPlayTest() : SmokeSourceApplicationTest(20), draw_(GetParam()) {}

    void SetUp() override
    {
        LaunchOptions options;
        options.uiTestMode = true;
        options.muted = true;
        ASSERT_NO_FATAL_FAILURE(launch(options, &draw_));
        ASSERT_NO_FATAL_FAILURE(connectSource());
        run = std::make_shared<SmokeRun>();
        run->application = delegate.get();
    }

    ListeningSession& listening() { return *delegate->listening(); }
    const Playback& playback() { return *delegate->playback(); }
    std::optional<QString> current() { return currentSongID(*run); }

    SmokeRunPtr run;

private:
    FixedDraw draw_;
};

// The favourites stage's first move: two favourites, the favourites scope,
// the second favourite played directly as the audio stage plays it, then
// next. Whatever the draw, the move leaves the playing song out and lands
// on the other favourite.
TEST_P(SmokeDirectPlayTest, NextAmongTwoFavouritesLeavesTheDirectlyPlayedSongOut)
{
    const std::vector<Song> songs = listening().state().songs;
    ASSERT_GE(songs.size(), 3u);
    const Song& first = songs[0];
    const Song& third = songs[2];
    for (const std::int64_t row : {0, 2}) {
        if (const std::optional<SongBookmark> bookmark = listening().facts().bookmarkForSong(row)) {
            delegate->favorites().toggle(*bookmark);
        }
    }
    ASSERT_EQ(delegate->favorites().items().size(), 2u);

    testing::runTask(playSongDirectly(run, third));
    ASSERT_TRUE(testing::waitUntil([&] {
        return current() == third.id() && !playback().isTransitionPending() && playback().isActuallyPlaying();
    }));
    listening().policy().toggleScope();
    ASSERT_EQ(listening().state().scope, ListeningScope::favorites);

    const std::uint64_t moves = listening().state().randomSerial;
    delegate->sendPlaybackCommand(PlaybackCommand::next());
    // The move's end and the start of what it picked are apart: wait for
    // another song to play, which the fault never lets happen.
    const bool moved = testing::waitUntil([&] {
        const BrowsingState& state = listening().state();
        return state.randomSerial != moves && !state.isRandomizing && !playback().isTransitionPending() &&
               playback().isActuallyPlaying() && current() != third.id();
    });
    EXPECT_TRUE(moved) << "the move replayed the song already playing";
    EXPECT_EQ(current(), first.id());
    EXPECT_EQ(selectedSongID(listening().state()), first.id());
}

INSTANTIATE_TEST_SUITE_P(EitherDraw, SmokeDirectPlayTest, ::testing::Values(pickFirstOfTwo, pickSecondOfTwo),
                         [](const ::testing::TestParamInfo<std::uint64_t>& info) {
                             return info.param == pickFirstOfTwo ? "FirstOfTwo" : "SecondOfTwo";
                         });

} // namespace
} // namespace ferrotune
