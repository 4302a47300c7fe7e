/*
 * Checks the bounded list of started songs and the freshness maps derived from it. recordStarted()
 * appends an event and pushes out the oldest when full; freshness() numbers the kept events from
 * 1, the oldest, and reports the positions belonging to one provider. A higher number therefore
 * means heard more recently.
 */
#include <core/playback/RecentPlayback.h>

#include <testsupport/PlaybackFixtures.h>

#include <gtest/gtest.h>

using namespace ferrotune;
using namespace ferrotune::testing;

TEST(RecentPlayback, CapacityIsClamped)
{
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1}, {-3, 1}, {1, 1}, {20, 20}, {128, 128}, {200, 128}};
    for (auto [given, expected] : cases) {
        EXPECT_EQ(RecentPlayback(given).capacity(), expected) << given;
    }

    RecentPlayback one(0);
    one.recordStarted(makeBookmark("p", "g", "c1", "A"));
    one.recordStarted(makeBookmark("p", "g", "c2", "B"));
    EXPECT_EQ(one.count(), 1u);
    // With room for one event, B displaces A and takes position 1.
    EXPECT_EQ(one.freshness("p").tracks, (QHash<MediaIdentity, std::int64_t>{{songIdentity("B"), 1}}));
}

TEST(RecentPlayback, FreshnessCountsPositionsOverAllProviders)
{
    RecentPlayback recent(20);
    recent.recordStarted(makeBookmark("p", "g", "K", "A"));
    recent.recordStarted(makeBookmark("q", "g", "K", "B"));
    recent.recordStarted(makeBookmark("p", "g", "L", "C"));

    const RandomFreshness p = recent.freshness("p");
    // C is the second event of p but the third overall, so its position is 3: the event from q in
    // between is counted although it is not reported.
    EXPECT_EQ(p.tracks, (QHash<MediaIdentity, std::int64_t>{{songIdentity("A"), 1}, {songIdentity("C"), 3}}));
    EXPECT_EQ(p.collections, (QHash<QString, std::int64_t>{{"K", 1}, {"L", 3}}));
    EXPECT_EQ(recent.freshness("q").tracks, (QHash<MediaIdentity, std::int64_t>{{songIdentity("B"), 2}}));
    EXPECT_TRUE(recent.freshness("r").isEmpty());

    // A repeat is a new event, not a replacement. It becomes the fourth, and the latest position
    // wins over the earlier 1 for both song and collection.
    recent.recordStarted(makeBookmark("p", "g", "K", "A"));
    EXPECT_EQ(recent.freshness("p").tracks.value(songIdentity("A")), 4);
    EXPECT_EQ(recent.freshness("p").collections.value("K"), 4);

    recent.clear();
    EXPECT_EQ(recent.count(), 0u);
    EXPECT_EQ(recent.capacity(), 20);
    EXPECT_TRUE(recent.freshness("p").isEmpty());
}

TEST(RecentPlayback, OldestEventsLeaveFirst)
{
    RecentPlayback recent(3);
    for (const char* item : {"A", "B", "C", "D"}) {
        recent.recordStarted(makeBookmark("p", "g", "c", item));
    }
    EXPECT_EQ(recent.count(), 3u);
    const RandomFreshness freshness = recent.freshness("p");
    EXPECT_FALSE(freshness.tracks.contains(songIdentity("A")));
    // Positions are renumbered after A leaves: B moves from 2 to 1 and D ends at 3, not 4.
    EXPECT_EQ(freshness.tracks.value(songIdentity("B")), 1);
    EXPECT_EQ(freshness.tracks.value(songIdentity("D")), 3);
}
