/*
 * Checks the text values, titles, JSON form and restoring of the listening scope, and how random
 * picks weigh recent play. The pick tests build small lists in which element n is song "n" of
 * collection "cn", and record history under the same names, so that penalties land on known
 * indexes. A list then goes through chooseIndex, which answers with an index into it, or nothing.
 * The random sources have fixed seeds, so the counted distributions repeat from run to run.
 */
#include <core/policy/ListeningScope.h>
#include <runtime/json/Json.h>
#include <core/policy/RandomFreshness.h>

#include <testsupport/PlaybackFixtures.h>
#include <testsupport/StoredScopeCases.h>

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

// An element of a pick: a song and its collection.
struct Pick {
    MediaIdentity identity;
    QString collection;
};

// Lends chooseIndex two accessors, so it reads a pick's song and collection without knowing the
// Pick type.
std::optional<std::size_t> choose(const RandomFreshness& freshness, const std::vector<Pick>& picks,
                                  RandomStrategy strategy, RandomSource& random)
{
    return freshness.chooseIndex(
        picks, strategy, [](const Pick& pick) { return pick.identity; },
        [](const Pick& pick) { return pick.collection; }, random);
}

std::vector<Pick> picksOf(int count)
{
    std::vector<Pick> picks;
    for (int i = 0; i < count; ++i) {
        // Song and collection share the number: picksOf(3) gives songs "0", "1", "2" in "c0",
        // "c1", "c2". Histories in the tests below rely on these names.
        picks.push_back({songIdentity(QString::number(i)), QStringLiteral("c") + QString::number(i)});
    }
    return picks;
}

} // namespace

TEST(ListeningScope, RawValuesAndRestore)
{
    EXPECT_EQ(toRaw(ListeningScope::all), "all");
    EXPECT_EQ(toRaw(ListeningScope::favorites), "favorites");
    for (const ListeningScope scope : allListeningScopes) {
        EXPECT_EQ(listeningScopeFromRaw(toRaw(scope)), scope);
    }
    // Matching is exact: a capital letter or an empty text gives no scope instead of a default.
    EXPECT_EQ(listeningScopeFromRaw("Favorites"), std::nullopt);
    EXPECT_EQ(listeningScopeFromRaw(""), std::nullopt);

    for (const StoredScopeCase& c : storedScopeCases()) {
        EXPECT_EQ(restoredListeningScope(c.stored, c.hasFavorites), c.expected)
            << c.stored.value_or("<absent>").toStdString() << " " << c.hasFavorites;
    }
}

TEST(ListeningScope, TitlesInBothWordings)
{
    const ProductLexicon restaurant{VocabularyStyle::restaurant};
    const ProductLexicon standard{VocabularyStyle::standard};
    EXPECT_EQ(title(ListeningScope::all, restaurant), "大锅菜");
    EXPECT_EQ(title(ListeningScope::all, standard), "全部歌曲");
    EXPECT_EQ(title(ListeningScope::favorites, restaurant), "私房菜");
    EXPECT_EQ(title(ListeningScope::favorites, standard), "我的收藏");
    // Without a lexicon the strategy titles use a wording of their own, which differs from the
    // standard one checked below.
    EXPECT_EQ(title(RandomStrategy::classic), "随便都来点");
    EXPECT_EQ(title(RandomStrategy::lessRepetition), "尽量不重样");
    EXPECT_EQ(title(RandomStrategy::classic, standard), "经典随机");
    EXPECT_EQ(title(RandomStrategy::lessRepetition, standard), "少重复随机");
}

TEST(ListeningScope, JsonIsTheRawValue)
{
    EXPECT_EQ(encodeJson(ListeningScope::favorites), Json("favorites"));
    EXPECT_EQ(decodeJson<ListeningScope>(Json("all")), ListeningScope::all);
    // An unknown word and a value of the wrong JSON type both throw; neither falls back to a
    // scope.
    EXPECT_THROW(decodeJson<ListeningScope>(Json("everything")), JsonDecodeError);
    EXPECT_THROW(decodeJson<ListeningScope>(Json(1)), JsonDecodeError);
}

TEST(RandomStrategy, RawValues)
{
    EXPECT_EQ(toRaw(RandomStrategy::classic), "classic");
    EXPECT_EQ(toRaw(RandomStrategy::lessRepetition), "lessRepetition");
    for (const RandomStrategy strategy : allRandomStrategies) {
        EXPECT_EQ(randomStrategyFromRaw(toRaw(strategy)), strategy);
    }
    EXPECT_EQ(randomStrategyFromRaw("lessrepetition"), std::nullopt);
}

TEST(RandomFreshness, PenaltyOrdersBySongThenCollection)
{
    // A song's recency weighs 256 times a collection's: 3 * 256 + 3 = 771 when both match, 768 for
    // the song alone, 3 for the collection alone.
    const RandomFreshness freshness{{{songIdentity("X"), 3}}, {{"K", 3}}};
    EXPECT_EQ(freshness.penalty(songIdentity("X"), "K"), 771);
    EXPECT_EQ(freshness.penalty(songIdentity("Y"), "K"), 3);
    EXPECT_EQ(freshness.penalty(songIdentity("X"), "other"), 768);
    EXPECT_EQ(freshness.penalty(songIdentity("Y"), "other"), 0);
    EXPECT_EQ(freshness.collectionPenalty("K"), 3);
    EXPECT_EQ(freshness.collectionPenalty("other"), 0);
    EXPECT_FALSE(freshness.isEmpty());
    EXPECT_TRUE(RandomFreshness{}.isEmpty());
}

TEST(RandomFreshness, EmptyListGivesNothing)
{
    SeededRandomSource random(1);
    for (const RandomStrategy strategy : allRandomStrategies) {
        EXPECT_EQ(choose(RandomFreshness{}, {}, strategy, random), std::nullopt);
        // History must not matter when there is nothing to pick from.
        EXPECT_EQ(choose(RandomFreshness{{}, {{"c0", 1}}}, {}, strategy, random), std::nullopt);
    }
}

TEST(RandomFreshness, ClassicIsUniformAndIgnoresRecency)
{
    const RandomFreshness played{{{songIdentity("0"), 5}}, {{"c0", 5}}};
    const auto picks = picksOf(4);
    SeededRandomSource random(7);
    std::array<int, 4> counts{};
    for (int draw = 0; draw < 4000; ++draw) {
        const auto index = choose(played, picks, RandomStrategy::classic, random);
        ASSERT_TRUE(index.has_value());
        ++counts.at(*index);
    }
    // 4000 draws over 4 picks should give about 1000 each. Pick 0 carries recency for both its
    // song and its collection, so a strategy that looked at history would push its count out of
    // the range.
    for (int count : counts) {
        EXPECT_NEAR(count, 1000, 150);
    }
}

TEST(RandomFreshness, LessRepetitionWithoutRecencyDrawsLikeClassic)
{
    const auto picks = picksOf(9);
    // Separate sources with one seed: the results stay equal over 200 draws only if both
    // strategies use up random numbers in the same way.
    SeededRandomSource classicRandom(42);
    SeededRandomSource lessRandom(42);
    for (int draw = 0; draw < 200; ++draw) {
        EXPECT_EQ(choose(RandomFreshness{}, picks, RandomStrategy::lessRepetition, lessRandom),
                  choose(RandomFreshness{}, picks, RandomStrategy::classic, classicRandom));
    }
}

TEST(RandomFreshness, LessRepetitionDrawsEvenlyAmongTheLowestPenalties)
{
    // Penalties [5, 0, 0, 7, 0] through the collections' recency.
    const RandomFreshness freshness{{}, {{"c0", 5}, {"c3", 7}}};
    const auto picks = picksOf(5);
    SeededRandomSource random(3);
    std::map<std::size_t, int> counts;
    for (int draw = 0; draw < 3000; ++draw) {
        ++counts[*choose(freshness, picks, RandomStrategy::lessRepetition, random)];
    }
    // A size of 3 shows that indexes 0 and 3 were never drawn. It is checked before the loop
    // because operator[] adds a missing index to the map.
    EXPECT_EQ(counts.size(), 3u);
    for (const std::size_t index : {1u, 2u, 4u}) {
        EXPECT_NEAR(counts[index], 1000, 120) << index;
    }
}

TEST(RandomFreshness, LessRepetitionPrefersSongRecencyOverCollectionRecency)
{
    // 0: song played at 1 (penalty 256); 1: its collection played at 9 (9);
    // 2: song at 1 and collection at 2 (258).
    const RandomFreshness freshness{{{songIdentity("0"), 1}, {songIdentity("2"), 1}}, {{"c1", 9}, {"c2", 2}}};
    SeededRandomSource random(5);
    for (int draw = 0; draw < 50; ++draw) {
        // Penalty 9 is the single lowest of 256, 9 and 258, so every draw must give index 1
        // whatever the random source returns.
        EXPECT_EQ(choose(freshness, picksOf(3), RandomStrategy::lessRepetition, random), 1u);
    }
}
