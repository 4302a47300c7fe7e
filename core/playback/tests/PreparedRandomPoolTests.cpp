/*
 * Exercises a pool of selections prepared ahead of time, from which take() hands out one that
 * still fits the moment. Entries go in with a timestamp; take() then weighs age, provider, lock
 * and exclusions, picks an entry by strategy and chooses a song inside it afresh. Taking changes
 * the pool: the chosen entry leaves, and so do unusable ones met on the way, which is why the
 * loops build a new pool for each round. Random sources have fixed seeds, so a run can be repeated
 * exactly.
 */
#include <core/policy/PlaybackExclusions.h>
#include <core/policy/PlaybackLock.h>
#include <core/playback/PreparedRandomPool.h>

#include <testsupport/PlaybackFixtures.h>

#include <gtest/gtest.h>

#include <set>

using namespace ferrotune;
using namespace ferrotune::testing;
using Column = CatalogColumn;

namespace {

// A fixed moment serves both as the append time and as the default take time, so entry ages are
// exact. In UTC no clock change can make a day longer or shorter than 86,400,000 ms.
const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// A prepared collection `collection` of group G with the given songs.
LibrarySelection prepared(const QString& collection, std::initializer_list<QString> songs,
                          const QString& provider = QStringLiteral("p"))
{
    // The named collection comes second, after C0, which is why the tests read its id from
    // page.items[1].
    return makeSelection(provider, "G", {"C0", collection}, 1, songs, 0);
}

// Reads the song at the selection's current index. The cast needs an index of 0 or more, since a
// negative one would wrap to a huge position.
QString chosenSong(const LibrarySelection& selection)
{
    return selection.songs.at(static_cast<std::size_t>(selection.songIndex)).identity.itemID();
}

// take with the arguments most cases share.
struct Take {
    // Holds a full identity key, as songIdentity(...).key() gives it, not a bare item id.
    std::optional<QString> excluding;
    QString providerID = QStringLiteral("p");
    PlaybackLock lock;
    PlaybackExclusions exclusions;
    RandomStrategy strategy = RandomStrategy::classic;
    RandomFreshness freshness;
    QDateTime at = now;

    // The method is const and keeps nothing between calls, so one Take can draw repeatedly, or a
    // temporary Take{} can draw once with the defaults. The pool and the random source are passed
    // by reference because both advance with the draw.
    std::optional<LibrarySelection> from(PreparedRandomPool& pool, RandomSource& random) const
    {
        return pool.take(excluding, providerID, lock, at, exclusions, strategy, freshness, random);
    }
};

} // namespace

TEST(PreparedRandomPool, CapacityAndAppend)
{
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 1}, {-2, 1}, {3, 3}};
    for (auto [given, expected] : cases) {
        EXPECT_EQ(PreparedRandomPool(given).capacity(), expected) << given;
    }
    // A requested capacity of 0 becomes 1, so the second append cannot raise the count to 2.
    PreparedRandomPool one(0);
    one.append(prepared("C1", {"A"}), now);
    one.append(prepared("C2", {"B"}), now);
    EXPECT_EQ(one.count(), 1u);

    PreparedRandomPool pool(3);
    // A selection without songs is not stored, so the count stays 0 even though there is room.
    pool.append(prepared("C1", {}), now);
    EXPECT_EQ(pool.count(), 0u);
    pool.append(prepared("C1", {"A"}), now);
    pool.clear();
    EXPECT_EQ(pool.count(), 0u);
}

TEST(PreparedRandomPool, EntriesAgeOutAfterOneDay)
{
    struct Case {
        const char* name;
        qint64 ageMilliseconds;
        bool usable;
    };
    // An entry is usable while 0 <= age < 86,400,000 ms. The upper bound is exclusive, and an age
    // of -1 means the entry is dated one millisecond after the take.
    const Case cases[] = {
        {"fresh", 0, true},
        {"almost a day", 86'399'999, true},
        {"exactly a day", 86'400'000, false},
        {"more than a day", 90'000'000, false},
        {"dated in the future", -1, false},
    };
    SeededRandomSource random(1);
    for (const auto& c : cases) {
        PreparedRandomPool pool(3);
        pool.append(prepared("C1", {"A"}), now.addMSecs(-c.ageMilliseconds));
        EXPECT_EQ(Take{}.from(pool, random).has_value(), c.usable) << c.name;
        // The count is 0 in both outcomes: a usable entry is handed out, and an unusable one is
        // discarded by the failed take.
        EXPECT_EQ(pool.count(), 0u) << c.name;
    }

    // A default QDateTime is invalid, so no age can be derived from it and the entry does not
    // count as fresh.
    PreparedRandomPool undated(3);
    undated.append(prepared("C1", {"A"}), QDateTime());
    EXPECT_EQ(Take{}.from(undated, random), std::nullopt);
}

TEST(PreparedRandomPool, ClassicTakesTheFirstUsableEntry)
{
    SeededRandomSource random(2);
    PreparedRandomPool pool(3);
    pool.append(prepared("stale", {"X"}), now.addDays(-2));
    pool.append(prepared("A", {"A1", "A2"}), now);
    pool.append(prepared("B", {"B1"}), now);

    const auto taken = Take{}.from(pool, random);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->page.items[1].id, "A");
    // Three entries went in. The stale one was discarded and A was handed out, which leaves B.
    EXPECT_EQ(pool.count(), 1u);

    const auto next = Take{}.from(pool, random);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->page.items[1].id, "B");
    EXPECT_EQ(pool.count(), 0u);
    EXPECT_EQ(Take{}.from(pool, random), std::nullopt);
}

TEST(PreparedRandomPool, LessRepetitionChoosesTheFreshestEntry)
{
    SeededRandomSource random(3);
    PreparedRandomPool pool(3);
    pool.append(prepared("stale", {"X"}), now.addDays(-2));
    pool.append(prepared("A", {"A1"}), now);
    pool.append(prepared("B", {"B1"}), now);

    Take take;
    take.strategy = RandomStrategy::lessRepetition;
    // The first map ranks songs and the second collections. B has no recorded position and
    // therefore beats A at 4, although A was appended earlier.
    take.freshness = RandomFreshness{{}, {{"A", 4}}}; // A's collection was heard recently
    const auto taken = take.from(pool, random);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->page.items[1].id, "B");
    ASSERT_EQ(pool.count(), 1u);

    // What is left is A, the entry that was usable and not chosen.
    const auto rest = take.from(pool, random);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(rest->page.items[1].id, "A");
}

TEST(PreparedRandomPool, LessRepetitionPicksTheLeastRecentSongInside)
{
    SeededRandomSource random(4);
    Take take;
    take.strategy = RandomStrategy::lessRepetition;
    // A2 has no recorded position, so it counts as less recent than A3 at 1 and A1 at 2.
    take.freshness = RandomFreshness{{{songIdentity("A1"), 2}, {songIdentity("A3"), 1}}, {}};
    // A uniform pick would also hit A2 about one time in three, so a single round would prove
    // little; twenty in a row rule out luck.
    for (int round = 0; round < 20; ++round) {
        PreparedRandomPool pool(1);
        pool.append(prepared("A", {"A1", "A2", "A3"}), now);
        EXPECT_EQ(chosenSong(*take.from(pool, random)), "A2");
    }

    // An entry from provider q cannot serve a take for p, and it leaves the pool even though
    // nothing is returned.
    PreparedRandomPool empty(3);
    empty.append(prepared("A", {"A1"}, "q"), now);
    EXPECT_EQ(take.from(empty, random), std::nullopt);
    EXPECT_EQ(empty.count(), 0u);
}

TEST(PreparedRandomPool, ChoosesTheSongAnewAvoidingTheCurrentOne)
{
    SeededRandomSource random(5);
    std::set<QString> seen;
    for (int round = 0; round < 60; ++round) {
        PreparedRandomPool pool(1);
        pool.append(prepared("A", {"A1", "A2", "A3"}), now);
        Take take;
        take.excluding = songIdentity("A2").key();
        seen.insert(chosenSong(*take.from(pool, random)));
    }
    // Equality checks two things at once: A2 did not come up in 60 rounds, and both remaining
    // songs did, so the choice is not stuck on one index.
    EXPECT_EQ(seen, (std::set<QString>{"A1", "A3"}));
}

TEST(PreparedRandomPool, TheSongToAvoidRepeatsOnlyUnderACollectionOrSongLock)
{
    const SongBookmark anchor = makeBookmark("p", "G", "A", "A1");
    struct Case {
        const char* name;
        PlaybackLock lock;
        std::optional<QString> expected;
    };
    // When the song to avoid is the only one allowed, a free or group-locked take gives nothing. A
    // collection or track lock accepts the repeat instead.
    const Case cases[] = {
        {"no lock", {}, std::nullopt},
        {"group lock", PlaybackLock(anchor, Column::group), std::nullopt},
        {"collection lock", PlaybackLock(anchor, Column::collection), QStringLiteral("A1")},
        {"track lock", PlaybackLock(anchor, Column::track), QStringLiteral("A1")},
    };
    SeededRandomSource random(6);
    for (const auto& c : cases) {
        PreparedRandomPool pool(1);
        // A2 is excluded, so A1 is the only allowed song.
        pool.append(prepared("A", {"A1", "A2"}), now);
        Take take;
        take.excluding = songIdentity("A1").key();
        take.lock = c.lock;
        // Toggling on an empty set of exclusions adds the entry; toggling the same bookmark again
        // would remove it.
        take.exclusions.toggle(Column::track, makeBookmark("p", "G", "A", "A2"));
        const auto taken = take.from(pool, random);
        EXPECT_EQ(taken ? std::optional(chosenSong(*taken)) : std::nullopt, c.expected) << c.name;
    }
}

TEST(PreparedRandomPool, TrackLockKeepsToTheLockedSong)
{
    SeededRandomSource random(7);
    const PlaybackLock lock(makeBookmark("p", "G", "A", "A2"), Column::track);
    struct Case {
        std::int64_t songIndex;
        std::optional<QString> expected;
    };
    // The lock checks the prepared song index; the song is then the locked one.
    const Case cases[] = {{1, QStringLiteral("A2")}, {0, std::nullopt}};
    for (const auto& c : cases) {
        for (int round = 0; round < 10; ++round) {
            LibrarySelection selection = prepared("A", {"A1", "A2", "A3"});
            selection.songIndex = c.songIndex;
            PreparedRandomPool pool(1);
            pool.append(selection, now);
            Take take;
            take.lock = lock;
            const auto taken = take.from(pool, random);
            EXPECT_EQ(taken ? std::optional(chosenSong(*taken)) : std::nullopt, c.expected) << c.songIndex;
        }
    }
}

TEST(PreparedRandomPool, LimitsOfTheMoment)
{
    PlaybackExclusions excludedSongs;
    excludedSongs.toggle(Column::track, makeBookmark("p", "G", "A", "A1"));
    excludedSongs.toggle(Column::track, makeBookmark("p", "G", "A", "A3"));
    PlaybackExclusions excludedCollection;
    excludedCollection.toggle(Column::collection, makeBookmark("p", "G", "A", "A1"));
    // Here the collection is blocked by its listed id alone, without a toggle, and the result must
    // match the directly excluded collection.
    const PlaybackExclusions inheritedCollection{.providerID = QStringLiteral("p"), .inheritedCollectionIDs = {"A"}};
    // These exclusions reuse the ids A and A2 under provider q. They must not touch the entry from
    // p, because ids count only together with their provider.
    PlaybackExclusions otherProvider;
    otherProvider.toggle(Column::collection, makeBookmark("q", "G", "A", "A1"));
    otherProvider.toggle(Column::track, makeBookmark("q", "G", "A", "A2"));
    PlaybackExclusions excludedGroupUnresolved;
    excludedGroupUnresolved.toggle(Column::group, makeBookmark("p", "G", "A", "A1"));

    struct Case {
        const char* name;
        QString provider;
        PlaybackExclusions exclusions;
        PlaybackLock lock;
        std::set<QString> possible; // empty: no candidate
    };
    // The first row asks for q while the entry belongs to p. In the last row the lock's bookmark
    // names song Z1, which the entry lacks, yet it passes because a collection lock does not
    // compare songs.
    const Case cases[] = {
        {"another provider's entry", "q", {}, {}, {}},
        {"excluded songs", "p", excludedSongs, {}, {"A2"}},
        {"excluded collection", "p", excludedCollection, {}, {}},
        {"inherited collection", "p", inheritedCollection, {}, {}},
        {"exclusions of another provider", "p", otherProvider, {}, {"A1", "A2", "A3"}},
        {"group ids are not consulted", "p", excludedGroupUnresolved, {}, {"A1", "A2", "A3"}},
        {"lock elsewhere", "p", {}, PlaybackLock(makeBookmark("p", "H", "Z", "Z1"), Column::group), {}},
        {"lock on the collection",
         "p",
         {},
         PlaybackLock(makeBookmark("p", "G", "A", "Z1"), Column::collection),
         {"A1", "A2", "A3"}},
    };
    SeededRandomSource random(8);
    for (const auto& c : cases) {
        std::set<QString> seen;
        // Forty rounds make the set of seen songs dependable: with three equally likely songs, the
        // chance of missing one is roughly 3 * (2/3)^40, below one in a million.
        for (int round = 0; round < 40; ++round) {
            PreparedRandomPool pool(1);
            pool.append(prepared("A", {"A1", "A2", "A3"}), now);
            Take take;
            take.providerID = c.provider;
            take.exclusions = c.exclusions;
            take.lock = c.lock;
            if (const auto taken = take.from(pool, random)) {
                seen.insert(chosenSong(*taken));
            }
        }
        EXPECT_EQ(seen, c.possible) << c.name;
    }
}

TEST(PreparedRandomPool, SelectionWithBadCollectionIndexIsDropped)
{
    SeededRandomSource random(9);
    LibrarySelection selection = prepared("A", {"A1"});
    // The page holds two collections, so the valid indexes are 0 and 1. The entry must be passed
    // over without being read at index 2, and the take goes on to B.
    selection.collectionIndex = 2;
    PreparedRandomPool pool(2);
    pool.append(selection, now);
    pool.append(prepared("B", {"B1"}), now);
    const auto taken = Take{}.from(pool, random);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(chosenSong(*taken), "B1");
}
