/*
 * Fixes the rules that decide whether a playback command may run, together with the value types
 * they use. A PlaybackCommandState and a PlaybackCommand go into PlaybackCommandAvailability, and
 * a Result comes out that is either accepted or carries one Rejection. No controller or player is
 * involved, so each answer depends on those two inputs alone. The smaller tests cover the valid
 * range of seek positions, equality of commands, and rejections used as exceptions and set
 * elements.
 */
#include <core/playback/PlaybackCommand.h>

#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

using namespace ferrotune;
using namespace ferrotune::testing;
using Rejection = PlaybackCommandRejection;
using Result = PlaybackCommandResult;
using State = PlaybackCommandState;

namespace {

// Same namespace, different item, so a mismatch between these two is due to the item alone.
const MediaIdentity songA("qq", "a");
const MediaIdentity songB("qq", "b");

// Together with yes, keeps the rows of the decision table short.
Result no(Rejection::Kind kind)
{
    return Result::unavailable(kind);
}

const Result yes = Result::accepted();

} // namespace

TEST(PlaybackSeekPosition, Validity)
{
    struct Case {
        PlaybackSeekPosition position;
        bool valid;
    };
    // A fraction must lie in 0 to 1, both ends included. Seconds have no upper bound as long as
    // they are finite, because the length of the song isn't known to the position. Negative zero
    // passes in both units since it compares equal to 0; NaN fails in both.
    const Case cases[] = {
        {PlaybackSeekPosition::fraction(0), true},
        {PlaybackSeekPosition::fraction(-0.0), true},
        {PlaybackSeekPosition::fraction(0.5), true},
        {PlaybackSeekPosition::fraction(1.0), true},
        {PlaybackSeekPosition::fraction(1.0000001), false},
        {PlaybackSeekPosition::fraction(-0.1), false},
        {PlaybackSeekPosition::fraction(notANumber), false},
        {PlaybackSeekPosition::fraction(infinity), false},
        {PlaybackSeekPosition::seconds(0), true},
        {PlaybackSeekPosition::seconds(-0.0), true},
        {PlaybackSeekPosition::seconds(1e12), true},
        {PlaybackSeekPosition::seconds(std::numeric_limits<double>::max()), true},
        {PlaybackSeekPosition::seconds(-1), false},
        {PlaybackSeekPosition::seconds(infinity), false},
        {PlaybackSeekPosition::seconds(-infinity), false},
        {PlaybackSeekPosition::seconds(notANumber), false},
    };
    for (const auto& c : cases) {
        // The unit goes into the message because the same number, such as NaN or infinity, appears
        // under both.
        EXPECT_EQ(c.position.isValid(), c.valid)
            << (c.position.isFraction() ? "fraction " : "seconds ") << c.position.number();
    }
}

TEST(PlaybackCommand, ComparesByCaseAndPayload)
{
    EXPECT_EQ(PlaybackCommand::select(3, true), PlaybackCommand::select(3, true));
    EXPECT_NE(PlaybackCommand::select(3, true), PlaybackCommand::select(3, false));
    EXPECT_NE(PlaybackCommand::select(3, true), PlaybackCommand::select(4, true));
    EXPECT_EQ(PlaybackCommand::seek(PlaybackSeekPosition::fraction(0.5), songA),
              PlaybackCommand::seek(PlaybackSeekPosition::fraction(0.5), songA));
    // The unit is part of the value: half of the song is not half a second, though both hold 0.5.
    EXPECT_NE(PlaybackCommand::seek(PlaybackSeekPosition::fraction(0.5), songA),
              PlaybackCommand::seek(PlaybackSeekPosition::seconds(0.5), songA));
    EXPECT_NE(PlaybackCommand::seek(PlaybackSeekPosition::fraction(0.5), songA),
              PlaybackCommand::seek(PlaybackSeekPosition::fraction(0.5), songB));
    // These two carry no payload and get matching answers in the decision table, but they remain
    // different commands.
    EXPECT_NE(PlaybackCommand::next(), PlaybackCommand::naturalEnd());
    EXPECT_EQ(PlaybackCommand::play(), PlaybackCommand::play());
}

TEST(PlaybackCommandRejection, IsAThrowableHashableValue)
{
    // Needs both a hash and equality that agree; the repeated busy collapses, so three values
    // leave two.
    std::unordered_set<Rejection> seen{Rejection::busy, Rejection::busy, Rejection::emptyScope};
    EXPECT_EQ(seen.size(), 2u);
    // Catching by reference to the base keeps the thrown object whole. A catch by value would
    // slice it, and the cast back to Rejection would fail.
    try {
        throw Rejection(Rejection::emptyScope);
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "emptyScope");
        // Ends the test on a failed cast, before the next line dereferences the pointer.
        ASSERT_NE(dynamic_cast<const Rejection*>(&error), nullptr);
        EXPECT_EQ(*dynamic_cast<const Rejection*>(&error), Rejection::emptyScope);
    }
    EXPECT_EQ(Result::unavailable(Rejection::busy).rejection(), Rejection(Rejection::busy));
    // An accepted result has no rejection at all, rather than a special kind meaning none.
    EXPECT_EQ(Result::accepted().rejection(), std::nullopt);
    EXPECT_NE(Result::unavailable(Rejection::busy), Result::unavailable(Rejection::noContent));
}

// Many rows set several flags at once to fix which reason wins. For select, a missing selection
// beats busy, so a busy state without a selection reports noContent. An index of -1 also reports
// noContent, even with a selection present. An excluded selection doesn't block select, while it
// does block play.
TEST(PlaybackCommandAvailability, DecisionTable)
{
    // Aims at songA in every row, so the identity in the state decides whether the seek is stale.
    // The position is checked first: -0.1 with nothing installed reports invalidPosition, not
    // staleTrack. Namespace and item must both match the installed song, and canSeek must be set.
    // Being busy doesn't block a seek.
    const auto seekA = [](double fraction) {
        return PlaybackCommand::seek(PlaybackSeekPosition::fraction(fraction), songA);
    };
    struct Case {
        const char* name;
        // Rows name just the flags they need and the rest keep their defaults. Designated
        // initialisers must follow the order in which the members are declared, so reordering the
        // members of the state breaks the table at compile time.
        State state;
        // Play when already playing is accepted even while busy, given a track; when not playing,
        // busy refuses it. Exclusion beats missing content, so an excluded selection with no track
        // still reports emptyScope. Pause needs one of track, selection or busy, and isPlaying
        // alone isn't enough. Toggle follows the pause rules while playing, which is why exclusion
        // doesn't stop it then, and the play rules otherwise.
        PlaybackCommand command;
        // Next and naturalEnd need a track or a selection and are refused when busy or when the
        // scope is empty; an excluded selection doesn't stop next. Previous adds the need for
        // history, checked after the empty scope: a track with an empty scope and no history
        // reports emptyScope. History without a track or selection is still noContent. Retry
        // depends on canRetry and not on a track, and busy refuses it.
        Result expected;
    };
    // clang-format off
    const Case cases[] = {
        // select
        {"select with a selection", {.hasSelection = true}, PlaybackCommand::select(0, false), yes},
        {"select index -1", {.hasSelection = true}, PlaybackCommand::select(-1, true), no(Rejection::noContent)},
        {"select without selection", {.hasTrack = true}, PlaybackCommand::select(2, false), no(Rejection::noContent)},
        {"select without selection while busy", {.isBusy = true}, PlaybackCommand::select(0, false),
         no(Rejection::noContent)},
        {"select while busy", {.hasSelection = true, .isBusy = true}, PlaybackCommand::select(0, false),
         no(Rejection::busy)},
        {"select ignores an excluded selection", {.hasSelection = true, .selectionExcluded = true},
         PlaybackCommand::select(0, true), yes},
        // seek
        {"seek fraction 1.0", {.canSeek = true, .identity = songA}, seekA(1.0), yes},
        {"seek just above 1", {.canSeek = true, .identity = songA}, seekA(1.0000001), no(Rejection::invalidPosition)},
        {"seek negative, nothing installed", {}, seekA(-0.1), no(Rejection::invalidPosition)},
        {"seek NaN, nothing installed", {}, seekA(notANumber), no(Rejection::invalidPosition)},
        {"seek infinite", {.canSeek = true, .identity = songA}, seekA(infinity), no(Rejection::invalidPosition)},
        {"seek large seconds", {.canSeek = true, .identity = songA},
         PlaybackCommand::seek(PlaybackSeekPosition::seconds(1e9), songA), yes},
        {"seek with nothing installed", {.canSeek = true}, seekA(0.5), no(Rejection::staleTrack)},
        {"seek another song", {.canSeek = true, .identity = songB}, seekA(0.5), no(Rejection::staleTrack)},
        {"seek other namespace", {.canSeek = true, .identity = MediaIdentity("kg", "a")}, seekA(0.5),
         no(Rejection::staleTrack)},
        {"seek not seekable", {.identity = songA}, seekA(0.5), no(Rejection::notSeekable)},
        {"seek never busy", {.isBusy = true, .canSeek = true, .identity = songA}, seekA(0.5), yes},
        // play
        {"play playing and busy with a track", {.hasTrack = true, .isPlaying = true, .isBusy = true},
         PlaybackCommand::play(), yes},
        {"play busy not playing", {.hasTrack = true, .isBusy = true}, PlaybackCommand::play(), no(Rejection::busy)},
        {"play excluded, nothing selected", {.selectionExcluded = true}, PlaybackCommand::play(),
         no(Rejection::emptyScope)},
        {"play excluded with a track", {.hasTrack = true, .selectionExcluded = true}, PlaybackCommand::play(),
         no(Rejection::emptyScope)},
        {"play with a selection", {.hasSelection = true}, PlaybackCommand::play(), yes},
        {"play with nothing", {}, PlaybackCommand::play(), no(Rejection::noContent)},
        {"play playing and busy with nothing", {.isPlaying = true, .isBusy = true}, PlaybackCommand::play(),
         no(Rejection::noContent)},
        // pause
        {"pause only busy", {.isBusy = true}, PlaybackCommand::pause(), yes},
        {"pause with a track", {.hasTrack = true}, PlaybackCommand::pause(), yes},
        {"pause with a selection", {.hasSelection = true}, PlaybackCommand::pause(), yes},
        {"pause with nothing", {}, PlaybackCommand::pause(), no(Rejection::noContent)},
        {"pause with only other flags", {.isPlaying = true, .emptyScope = true, .hasHistory = true, .canRetry = true},
         PlaybackCommand::pause(), no(Rejection::noContent)},
        // togglePlayPause
        {"toggle playing and busy", {.isPlaying = true, .isBusy = true}, PlaybackCommand::togglePlayPause(), yes},
        {"toggle playing, excluded, with a track", {.hasTrack = true, .isPlaying = true, .selectionExcluded = true},
         PlaybackCommand::togglePlayPause(), yes},
        {"toggle playing with nothing", {.isPlaying = true}, PlaybackCommand::togglePlayPause(),
         no(Rejection::noContent)},
        {"toggle stopped and busy", {.hasTrack = true, .isBusy = true}, PlaybackCommand::togglePlayPause(),
         no(Rejection::busy)},
        {"toggle stopped, excluded", {.hasSelection = true, .selectionExcluded = true},
         PlaybackCommand::togglePlayPause(), no(Rejection::emptyScope)},
        {"toggle stopped with a track", {.hasTrack = true}, PlaybackCommand::togglePlayPause(), yes},
        {"toggle stopped with nothing", {}, PlaybackCommand::togglePlayPause(), no(Rejection::noContent)},
        // next and naturalEnd
        {"next busy", {.hasTrack = true, .isBusy = true}, PlaybackCommand::next(), no(Rejection::busy)},
        {"next empty scope", {.hasTrack = true, .emptyScope = true}, PlaybackCommand::next(),
         no(Rejection::emptyScope)},
        {"next without history", {.hasSelection = true}, PlaybackCommand::next(), yes},
        {"next with nothing", {}, PlaybackCommand::next(), no(Rejection::noContent)},
        {"next with excluded selection", {.hasTrack = true, .selectionExcluded = true}, PlaybackCommand::next(), yes},
        {"naturalEnd busy", {.hasTrack = true, .isPlaying = true, .isBusy = true}, PlaybackCommand::naturalEnd(),
         no(Rejection::busy)},
        {"naturalEnd empty scope", {.hasTrack = true, .emptyScope = true}, PlaybackCommand::naturalEnd(),
         no(Rejection::emptyScope)},
        {"naturalEnd with a track", {.hasTrack = true}, PlaybackCommand::naturalEnd(), yes},
        {"naturalEnd with nothing", {}, PlaybackCommand::naturalEnd(), no(Rejection::noContent)},
        // previous
        {"previous empty scope before missing history", {.hasTrack = true, .emptyScope = true},
         PlaybackCommand::previous(), no(Rejection::emptyScope)},
        {"previous without history", {.hasTrack = true}, PlaybackCommand::previous(), no(Rejection::noHistory)},
        {"previous with nothing but history", {.hasHistory = true}, PlaybackCommand::previous(),
         no(Rejection::noContent)},
        {"previous busy", {.hasTrack = true, .isBusy = true, .hasHistory = true}, PlaybackCommand::previous(),
         no(Rejection::busy)},
        {"previous with history", {.hasSelection = true, .hasHistory = true}, PlaybackCommand::previous(), yes},
        // retry
        {"retry busy", {.isBusy = true, .canRetry = true}, PlaybackCommand::retry(), no(Rejection::busy)},
        {"retry", {.canRetry = true}, PlaybackCommand::retry(), yes},
        {"retry with nothing to retry", {.hasTrack = true}, PlaybackCommand::retry(), no(Rejection::noContent)},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Comparing whole results checks the reason as well as the yes or no, so a refusal for the
        // wrong reason fails too.
        EXPECT_EQ(PlaybackCommandAvailability(c.state).result(c.command), c.expected) << c.name;
    }
}
