/*
 * Runs the cache against a SQLite store in a temporary folder, with the dates passed in, so no
 * test waits for time to pass. A second cache over the same store begins with empty memory and has
 * to answer from the rows. Asking the store directly shows whether a list was written or kept in
 * memory alone, and the hit counters tell which tier gave an answer.
 */
#include <providers/cache/MetadataCache.h>
#include <runtime/json/Json.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace ferrotune;
using ferrotune::testing::makeSongs;

namespace {

const QDateTime start(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

std::vector<Song> list(const char* prefix, int count = 3)
{
    return makeSongs(QStringLiteral("indie"), QString::fromUtf8(prefix), count);
}

class MetadataCacheTest : public ::testing::Test {
protected:
    QString parsed() const { return QDir(home.path()).filePath(QStringLiteral("parsed")); }

    std::shared_ptr<SQLiteMetadataStore> makeStore() const
    {
        return std::make_shared<SQLiteMetadataStore>(parsed(), 128, 285'212'672, 16'777'216,
                                                     SQLiteMetadataStore::LegacyJSON::base64Keys);
    }

    // The order of these members matters: store and cache are initialised from parsed(), which
    // reads home. Members are destroyed in reverse, so the folder outlives the fixture's cache and
    // store pointer.
    QTemporaryDir home;
    std::shared_ptr<SQLiteMetadataStore> store = makeStore();
    MetadataCache cache{parsed(), 128, store};
};

} // namespace

TEST_F(MetadataCacheTest, FreshForADayThenOnlyAsStaleAndNeverWhenDatedAhead)
{
    cache.insert(list("a"), QStringLiteral("songs:1"), start);
    // A full day is 86,400 seconds: at 86,399 the list is still fresh, one second later it answers
    // stale lookups only, and at -1 it is dated after now and answers neither.
    const struct {
        qint64 seconds;
        bool fresh;
        bool stale;
    } cases[] = {{0, true, true}, {86'399, true, true}, {86'400, false, true}, {3 * 86'400, false, true},
                 {-1, false, false}};
    for (const auto& entry : cases) {
        const QDateTime now = start.addSecs(entry.seconds);
        for (int tier = 0; tier < 2; ++tier) {
            // Tier 0 answers from memory, tier 1 from the store alone.
            MetadataCache fromStore(parsed(), 128, store);
            MetadataCache& subject = tier == 0 ? cache : fromStore;
            EXPECT_EQ(subject.value(QStringLiteral("songs:1"), now, false).has_value(), entry.fresh)
                << entry.seconds << " tier " << tier;
            EXPECT_EQ(subject.value(QStringLiteral("songs:1"), now, true).has_value(), entry.stale)
                << entry.seconds << " tier " << tier;
        }
    }
}

TEST_F(MetadataCacheTest, CountsEachTierAndRefusesOtherFormats)
{
    cache.insert(list("a"), QStringLiteral("songs:1"), start);
    EXPECT_EQ(cache.value(QStringLiteral("songs:1"), start, false), list("a"));

    MetadataCache reopened(parsed(), 128, store);
    // The first lookup fills the empty memory tier from the store and the second finds the list
    // there, hence one hit in each tier.
    EXPECT_EQ(reopened.value(QStringLiteral("songs:1"), start, false), list("a"));
    EXPECT_EQ(reopened.value(QStringLiteral("songs:1"), start, false), list("a"));
    EXPECT_EQ(reopened.diskHits(), 1);
    EXPECT_EQ(reopened.memoryHits(), 1);
    EXPECT_EQ(reopened.memoryEntryCount(), 1);

    // A stored row is reused with just its version lowered to 2, so the version alone makes
    // songs:2 unusable; songs:3 has the right version but no date or value.
    Json older = parseJson(*store->value(QStringLiteral("songs:1")));
    older["version"] = 2;
    store->store(serializeJson(older), QStringLiteral("songs:2"), QStringLiteral("songs"), start);
    store->store("{\"version\":3}", QStringLiteral("songs:3"), QStringLiteral("songs"), start);
    EXPECT_FALSE(reopened.value(QStringLiteral("songs:2"), start, true));
    EXPECT_FALSE(reopened.value(QStringLiteral("songs:3"), start, true));
    // Refused rows don't count as disk hits, as the counter moves after the checks.
    EXPECT_EQ(reopened.diskHits(), 1);
}

TEST_F(MetadataCacheTest, EvictsTheLeastRecentlyLookedUpKeyFromMemoryOnly)
{
    for (int index = 0; index < 128; ++index) {
        cache.insert(list("s"), QStringLiteral("songs:%1").arg(index), start.addSecs(index));
    }
    // This lookup moves songs:0 to the recent end, which leaves songs:1 next for eviction; the
    // 129th key then pushes it out.
    ASSERT_TRUE(cache.value(QStringLiteral("songs:0"), start.addSecs(200), false));
    cache.insert(list("s"), QStringLiteral("songs:new"), start.addSecs(300));
    EXPECT_EQ(cache.memoryEntryCount(), 128);

    const std::int64_t memoryHits = cache.memoryHits();
    EXPECT_TRUE(cache.value(QStringLiteral("songs:0"), start.addSecs(400), false));
    EXPECT_EQ(cache.memoryHits(), memoryHits + 1);
    EXPECT_EQ(cache.diskHits(), 0);
    // songs:1 was the least recent; the store still has it.
    EXPECT_TRUE(cache.value(QStringLiteral("songs:1"), start.addSecs(400), false));
    EXPECT_EQ(cache.diskHits(), 1);
}

TEST_F(MetadataCacheTest, InvalidListsAreNeitherKeptNorStored)
{
    std::vector<Song> invalid = list("i");
    invalid[1].title.clear();
    std::vector<Song> repeated = list("r");
    repeated.push_back(repeated.front());
    // No songs, one over the limit, a song without a title, and an id used twice. The cases can
    // share a key, because a refused list leaves nothing behind for the next one.
    const std::vector<Song> cases[] = {{}, list("big", 10'001), invalid, repeated};
    for (const auto& candidate : cases) {
        cache.insert(candidate, QStringLiteral("songs:x"), start);
        EXPECT_FALSE(cache.value(QStringLiteral("songs:x"), start, true));
        EXPECT_FALSE(store->value(QStringLiteral("songs:x")));
    }
    EXPECT_TRUE(MetadataCache::valid(list("ok", 10'000)));
}

TEST_F(MetadataCacheTest, AListOverTwoMebibytesLivesInMemoryUntilEvicted)
{
    MetadataCache small(parsed(), 1, store);
    std::vector<Song> large = list("l", 2);
    // The title alone is 2,100,000 bytes, above the 2,097,152 allowed for the whole JSON, so the
    // list skips the store.
    large[0].title = QString(2'100'000, QLatin1Char('t'));
    small.insert(large, QStringLiteral("songs:large"), start);
    EXPECT_EQ(small.value(QStringLiteral("songs:large"), start, false), large);
    EXPECT_FALSE(store->value(QStringLiteral("songs:large")));
    // With a capacity of 1 this insert evicts the large list, and no row exists to bring it back.
    small.insert(list("o"), QStringLiteral("songs:other"), start);
    EXPECT_FALSE(small.value(QStringLiteral("songs:large"), start, true));
}

TEST_F(MetadataCacheTest, ClearEmptiesEveryTierButKeepsTheCounters)
{
    cache.insert(list("a"), QStringLiteral("songs:1"), start);
    ASSERT_TRUE(cache.value(QStringLiteral("songs:1"), start, false));
    ASSERT_TRUE(QDir(parsed()).exists());
    cache.clear();
    EXPECT_FALSE(QDir(parsed()).exists());
    EXPECT_EQ(cache.memoryHits(), 1);
    EXPECT_EQ(cache.memoryEntryCount(), 0);
    EXPECT_FALSE(cache.value(QStringLiteral("songs:1"), start, true));
    // The store opens again for the next list.
    cache.insert(list("b"), QStringLiteral("songs:2"), start);
    EXPECT_TRUE(store->value(QStringLiteral("songs:2")));
}
