/*
 * Checks where playback resumes from a saved position and when a checkpoint hands out a snapshot
 * to be written. A snapshot enters through restore or recordStarted, updatePosition changes its
 * position, and takeWrite returns it once it differs from lastWritten and the time allows. Times
 * are plain numbers passed in by the tests, so the order of calls and the gaps between them decide
 * each result.
 */
#include <core/playback/PlaybackCheckpoint.h>

#include <testsupport/PlaybackFixtures.h>

#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <limits>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

// Three songs with B current by default, matching the bookmark. Passing 3 or -1 gives an index
// outside the songs 0 to 2, which the position test relies on.
PlaybackSnapshot queue(std::int64_t index = 1)
{
    return PlaybackSnapshot({makeSong("A"), makeSong("B"), makeSong("C")}, index, makeBookmark("p", "G", "C1", "B"),
                            PlaybackPosition{3, 180});
}

} // namespace

TEST(PlaybackCheckpoint, ResumeTarget)
{
    const PlaybackTimeline whole(0, 60, {{0, 60}});
    struct Case {
        const char* name;
        PlaybackPosition position;
        PlaybackTimeline timeline;
        std::optional<double> expected;
    };
    // Two limits shape the target. It stays 0.1 s short of the end, so 100 in a 60 s item becomes
    // 59.9, and an item of 0.05 s, shorter than that margin, gives 0 and not a negative time. It
    // must also lie in a range, ends included: 20 fits 0 to 20, while 30 falls between 20 and 40
    // and gives nothing. A missing duration in the position is accepted, but zero or a negative
    // one is not.
    const Case cases[] = {
        {"beyond the end", {100, 200}, whole, 59.9},
        {"inside", {30, std::nullopt}, whole, 30},
        {"negative zero", {-0.0, std::nullopt}, whole, 0},
        {"tiny item", {30, std::nullopt}, PlaybackTimeline(0, 0.05, {{0, 0.05}}), 0},
        {"in the gap between ranges", {30, std::nullopt}, PlaybackTimeline(0, 60, {{0, 20}, {40, 60}}), std::nullopt},
        {"on a range end", {20, std::nullopt}, PlaybackTimeline(0, 60, {{0, 20}, {40, 60}}), 20},
        {"no ranges", {30, std::nullopt}, PlaybackTimeline(0, 60, {}), std::nullopt},
        {"no duration", {30, std::nullopt}, PlaybackTimeline(0, 0, {{0, 60}}), std::nullopt},
        {"negative elapsed", {-1, std::nullopt}, whole, std::nullopt},
        {"infinite elapsed", {infinity, std::nullopt}, whole, std::nullopt},
        {"zero duration", {30, 0}, whole, std::nullopt},
        {"negative duration", {30, -5}, whole, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto target = resumeTarget(c.position, c.timeline);
        // Stops the test on a mismatch, so the dereference of c.expected below can't hit an empty
        // optional.
        ASSERT_EQ(target.has_value(), c.expected.has_value()) << c.name;
        if (target) {
            EXPECT_DOUBLE_EQ(*target, *c.expected) << c.name;
        }
    }
}

TEST(PlaybackCheckpoint, WritesChangesAtMostEveryFiveSeconds)
{
    PlaybackCheckpoint checkpoint;
    EXPECT_TRUE(checkpoint.isDue(0));
    EXPECT_EQ(checkpoint.takeWrite(0, true), std::nullopt);
    EXPECT_EQ(checkpoint.lastWriteTime, std::nullopt); // nothing to write keeps the clock

    // A restored snapshot counts as already written: the first takeWrite returns nothing, yet it
    // starts the clock at 10.
    checkpoint.restore(queue(), "p");
    EXPECT_EQ(checkpoint.providerID, QString("p"));
    EXPECT_EQ(checkpoint.takeWrite(10, false), std::nullopt);
    EXPECT_EQ(checkpoint.lastWriteTime, 10);
    // 14.9 is 4.9 s after the write at 10 and too early; exactly 5 s is enough.
    EXPECT_FALSE(checkpoint.isDue(14.9));
    EXPECT_TRUE(checkpoint.isDue(15));

    checkpoint.updatePosition(PlaybackPosition{42, 180}, songIdentity("B"));
    // Only 2 s after 10, so the change is held back but not lost: the call at 15 returns it.
    EXPECT_EQ(checkpoint.takeWrite(12, false), std::nullopt);
    const auto written = checkpoint.takeWrite(15, false);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->position, (PlaybackPosition{42, 180}));
    EXPECT_EQ(checkpoint.lastWritten, written);
    // The 5 s have passed, but the snapshot still equals lastWritten.
    EXPECT_EQ(checkpoint.takeWrite(25, false), std::nullopt);
}

TEST(PlaybackCheckpoint, ForcedWritesComeAtOnce)
{
    PlaybackCheckpoint checkpoint;
    checkpoint.restore(queue(), "p");
    checkpoint.takeWrite(10, false);
    checkpoint.updatePosition(PlaybackPosition{42, 180}, songIdentity("B"));
    // Force skips the 5 s wait, not the check of the time. A time that isn't finite leaves both
    // the clock and the pending change alone, so the call at 12 still gets the change.
    EXPECT_EQ(checkpoint.takeWrite(notANumber, true), std::nullopt);
    EXPECT_EQ(checkpoint.takeWrite(infinity, true), std::nullopt);
    EXPECT_EQ(checkpoint.lastWriteTime, 10);
    ASSERT_TRUE(checkpoint.takeWrite(12, true).has_value());
    EXPECT_EQ(checkpoint.lastWriteTime, 12);
    // Nothing changed since: even forced, nothing is handed out.
    EXPECT_EQ(checkpoint.takeWrite(13, true), std::nullopt);
    // With a snapshot present the clock moves even when nothing is returned, unlike in an empty
    // checkpoint.
    EXPECT_EQ(checkpoint.lastWriteTime, 13);
    EXPECT_FALSE(checkpoint.isDue(notANumber));
}

TEST(PlaybackCheckpoint, StartedSongIsWrittenUnderItsProvider)
{
    PlaybackCheckpoint checkpoint;
    checkpoint.restore(queue(), "p");
    checkpoint.takeWrite(10, false);
    // Starting a song replaces the snapshot and provider but leaves the write state alone. The new
    // song therefore still differs from lastWritten, and the forced call 1 s later returns it.
    checkpoint.recordStarted(queue(2), "q");
    EXPECT_EQ(checkpoint.lastWriteTime, 10);
    EXPECT_EQ(checkpoint.lastWritten, queue());
    const auto written = checkpoint.takeWrite(11, true);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->index, 2);
    EXPECT_EQ(checkpoint.providerID, QString("q"));
}

TEST(PlaybackCheckpoint, PositionOnlyForTheCurrentSong)
{
    struct Case {
        const char* name;
        PlaybackSnapshot snapshot;
        PlaybackPosition position;
        MediaIdentity identity;
        bool taken;
    };
    // The identity must match the song at the index in both namespace and item, and the index must
    // lie within the songs. The position needs a finite elapsed time of at least 0 and, if it has
    // a duration, one above 0.
    const Case cases[] = {
        {"current song", queue(1), {50, 180}, songIdentity("B"), true},
        {"without duration", queue(1), {50, std::nullopt}, songIdentity("B"), true},
        {"a song fading out", queue(1), {50, 180}, songIdentity("A"), false},
        {"same item, other namespace", queue(1), {50, 180}, MediaIdentity("kg", "B"), false},
        {"index past the songs", queue(3), {50, 180}, songIdentity("B"), false},
        {"negative index", queue(-1), {50, 180}, songIdentity("A"), false},
        {"negative elapsed", queue(1), {-1, 180}, songIdentity("B"), false},
        {"infinite elapsed", queue(1), {infinity, 180}, songIdentity("B"), false},
        {"zero duration", queue(1), {50, 0}, songIdentity("B"), false},
        {"negative duration", queue(1), {50, -3}, songIdentity("B"), false},
    };
    for (const auto& c : cases) {
        PlaybackCheckpoint checkpoint;
        checkpoint.recordStarted(c.snapshot, "p");
        checkpoint.updatePosition(c.position, c.identity);
        // The snapshot starts at 3 of 180, which equals none of the positions in the table, so
        // equality here means the update was taken.
        EXPECT_EQ(checkpoint.snapshot->position == c.position, c.taken) << c.name;
    }

    PlaybackCheckpoint empty;
    empty.updatePosition({50, 180}, songIdentity("B"));
    EXPECT_EQ(empty.snapshot, std::nullopt);
}
