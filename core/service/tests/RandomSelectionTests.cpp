#include "ServiceTestSupport.h"

#include <core/service/LibraryService.h>
#include <core/playback/PlaybackCommand.h>

#include <QSet>

using namespace ferrotune;
using namespace ferrotune::servicetests;

namespace {

// One random pick's arguments, all songs of all groups by default.
struct Pick {
    std::vector<CatalogGroup> groups{makeGroup("g1"), makeGroup("g2")};
    std::optional<QString> excluding{};
    PlaybackLock lock{};
    PlaybackExclusions exclusions{};
    RandomStrategy strategy = RandomStrategy::classic;
    RandomFreshness freshness{};
    std::optional<FavoriteSnapshot> favorites{};
};

// The item id of the chosen song.
QString pickedItem(const LibrarySelection& selection)
{
    return selection.songs.at(static_cast<std::size_t>(selection.songIndex)).identity.itemID();
}

QString pickedCollection(const LibrarySelection& selection)
{
    return selection.page.items.at(static_cast<std::size_t>(selection.collectionIndex)).id;
}

std::optional<PlaybackCommandRejection> rejectionOf(QCoro::Task<LibrarySelection> task)
{
    try {
        runTask(std::move(task));
    } catch (const PlaybackCommandRejection& rejection) {
        return rejection;
    } catch (...) {
    }
    return std::nullopt;
}

SongBookmark bookmarkOf(const QString& item, const QString& collection, const QString& group,
                        const QString& providerID = siteID)
{
    return SongBookmark(song(item), makeGroup(group), makeCollection(collection), 1, providerID);
}

class RandomSelectionTest : public ::testing::Test {
protected:
    RandomSelectionTest()
    {
        // C is listed by both groups, first by g1.
        provider->setDirectory(makeDirectory({{"g1", {"A", "B", "C"}}, {"g2", {"D", "C"}}}));
        provider->setSongs("A", std::vector<Song>{song("a1"), song("a2")});
        provider->setSongs("B", std::vector<Song>{song("b1"), song("b2"), song("b3")});
        provider->setSongs("C", std::vector<Song>{song("c1")});
        provider->setSongs("D", std::vector<Song>{song("d1"), song("d2")});
    }

    QCoro::Task<LibrarySelection> start(const Pick& pick)
    {
        return service.randomSelection(pick.groups, pick.excluding, pick.lock, pick.exclusions, pick.strategy,
                                       pick.freshness, pick.favorites, stop.get_token());
    }

    LibrarySelection run(const Pick& pick) { return runTask(start(pick)); }

    // The item ids chosen over many runs (the random source moves on).
    QSet<QString> itemsOver(const Pick& pick, int runs = 60)
    {
        QSet<QString> items;
        for (int i = 0; i < runs; ++i) {
            items.insert(pickedItem(run(pick)));
        }
        return items;
    }

    std::shared_ptr<FakeCatalogProvider> provider = makeProvider();
    ManualClock clock;
    SeededRandomSource random{7};
    LibraryService service{provider, clock, random};
    std::stop_source stop;
};

} // namespace

TEST_F(RandomSelectionTest, NothingInScopeIsAnEmptyScopeAfterOneDirectoryRequest)
{
    PlaybackExclusions everything = exclusionsOf(siteID);
    everything.groupIDs = {"g1", "g2"};
    const struct {
        const char* name;
        Pick pick;
    } cases[] = {
        {"no groups", Pick{.groups = {}}},
        {"unknown groups", Pick{.groups = {makeGroup("gone")}}},
        {"all excluded", Pick{.exclusions = everything}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const int before = provider->calls(Op::directory);
        EXPECT_EQ(rejectionOf(start(entry.pick)), PlaybackCommandRejection(PlaybackCommandRejection::emptyScope));
        EXPECT_EQ(provider->calls(Op::directory), before + 1);
        EXPECT_EQ(provider->calls(Op::songs), 0);
    }
}

TEST_F(RandomSelectionTest, ThePlayingSongIsAvoidedUnlessNothingElseIsLeft)
{
    provider->setDirectory(makeDirectory({{"g1", {"A"}}}));
    provider->setSongs("A", std::vector<Song>{song("a1")});
    EXPECT_EQ(itemsOver(Pick{.excluding = song("a1").id()}, 5), QSet<QString>{"a1"});

    provider->setSongs("A", std::vector<Song>{song("a1"), song("a2")});
    EXPECT_EQ(itemsOver(Pick{.excluding = song("a1").id()}), QSet<QString>{"a2"});
}

TEST_F(RandomSelectionTest, APickComesFromAnotherCollectionWhenTheFirstHoldsOnlyThePlayingSong)
{
    provider->setDirectory(makeDirectory({{"g1", {"A", "B"}}}));
    provider->setSongs("A", std::vector<Song>{song("a1")});
    bool walkedAFirst = false;
    for (int i = 0; i < 40; ++i) {
        const std::size_t before = provider->songRequests().size();
        const LibrarySelection selection = run(Pick{.excluding = song("a1").id()});
        EXPECT_EQ(pickedCollection(selection), "B");
        walkedAFirst = walkedAFirst || provider->songRequests().at(before) == "A";
    }
    EXPECT_TRUE(walkedAFirst);
}

TEST_F(RandomSelectionTest, AllSongsOfTheScopeCanBePicked)
{
    EXPECT_EQ(itemsOver(Pick{}, 300), (QSet<QString>{"a1", "a2", "b1", "b2", "b3", "c1", "d1", "d2"}));
    EXPECT_EQ(itemsOver(Pick{.groups = {makeGroup("g2")}}, 100), (QSet<QString>{"c1", "d1", "d2"}));
}

TEST_F(RandomSelectionTest, LocksKeepThePickInsideTheirPlace)
{
    const PlaybackLock collectionLock(bookmarkOf("b2", "B", "g1"), CatalogColumn::collection);
    EXPECT_EQ(itemsOver(Pick{.lock = collectionLock}), (QSet<QString>{"b1", "b2", "b3"}));

    // C is listed by g1 first; under a lock on g2 it is located in g2.
    const PlaybackLock groupLock(bookmarkOf("d1", "D", "g2"), CatalogColumn::group);
    for (int i = 0; i < 40; ++i) {
        const LibrarySelection selection = run(Pick{.lock = groupLock});
        EXPECT_EQ(selection.group, makeGroup("g2"));
        EXPECT_TRUE(pickedCollection(selection) == "C" || pickedCollection(selection) == "D");
    }

    // A song lock on the playing song returns that same song.
    const PlaybackLock trackLock(bookmarkOf("b2", "B", "g1"), CatalogColumn::track);
    EXPECT_EQ(itemsOver(Pick{.excluding = song("b2").id(), .lock = trackLock}, 10), QSet<QString>{"b2"});
}

TEST_F(RandomSelectionTest, ALockThatNoLongerFitsFailsBeforeAnySongIsLoaded)
{
    const PlaybackLock foreign(bookmarkOf("b2", "B", "g1", QStringLiteral("other")), CatalogColumn::group);
    EXPECT_EQ(libraryErrorOf(start(Pick{.lock = foreign})), LibraryError::sourceMismatch());

    const PlaybackLock groupGone(bookmarkOf("x1", "X", "gone"), CatalogColumn::group);
    EXPECT_EQ(libraryErrorOf(start(Pick{.lock = groupGone})), invalidData("锁定的歌单暂时找不到了，请重新选择"));

    // D is not listed by g1.
    const PlaybackLock collectionGone(bookmarkOf("d1", "D", "g1"), CatalogColumn::collection);
    EXPECT_EQ(libraryErrorOf(start(Pick{.lock = collectionGone})), invalidData("锁定的歌单暂时找不到了，请重新选择"));
    EXPECT_EQ(provider->calls(Op::songs), 0);

    // A song lock whose song left its collection fails that collection.
    const PlaybackLock songGone(bookmarkOf("b9", "B", "g1"), CatalogColumn::track);
    EXPECT_EQ(libraryErrorOf(start(Pick{.lock = songGone})), invalidData("锁定的歌暂时找不到了，请重新选择"));
}

TEST_F(RandomSelectionTest, ExclusionsKeepCollectionsAndSongsOut)
{
    PlaybackExclusions foreign = exclusionsOf(QStringLiteral("other"));
    foreign.groupIDs = {"g1", "g2"};
    EXPECT_EQ(itemsOver(Pick{.exclusions = foreign}, 300).size(), 8);

    // Excluding g1 removes C too, although g2 lists it.
    PlaybackExclusions group = exclusionsOf(siteID);
    group.groupIDs = {"g1"};
    EXPECT_EQ(itemsOver(Pick{.exclusions = group}), (QSet<QString>{"d1", "d2"}));

    PlaybackExclusions songs = exclusionsOf(siteID);
    songs.identities = {song("b1").identity, song("b3").identity};
    EXPECT_EQ(itemsOver(Pick{.lock = PlaybackLock(bookmarkOf("b2", "B", "g1"), CatalogColumn::collection),
                             .exclusions = songs}),
              QSet<QString>{"b2"});

    // A collection whose only song is excluded yields nothing.
    PlaybackExclusions onlySong = exclusionsOf(siteID);
    onlySong.identities = {song("c1").identity};
    EXPECT_EQ(rejectionOf(start(Pick{.lock = PlaybackLock(bookmarkOf("c1", "C", "g1"), CatalogColumn::collection),
                                     .exclusions = onlySong})),
              PlaybackCommandRejection(PlaybackCommandRejection::emptyScope));
}

TEST_F(RandomSelectionTest, FavouritesNarrowThePick)
{
    const FavoriteSnapshot oneSong({bookmarkOf("c1", "C", "g2")});
    EXPECT_EQ(itemsOver(Pick{.favorites = oneSong}, 20), QSet<QString>{"c1"});
    // Also when it is the song now playing: nothing else is left.
    EXPECT_EQ(itemsOver(Pick{.excluding = song("c1").id(), .favorites = oneSong}, 5), QSet<QString>{"c1"});

    PlaybackExclusions excluded = exclusionsOf(siteID);
    excluded.identities = {song("c1").identity};
    EXPECT_EQ(rejectionOf(start(Pick{.exclusions = excluded, .favorites = oneSong})),
              PlaybackCommandRejection(PlaybackCommandRejection::emptyScope));

    // A favourite group admits every collection it lists now.
    const FavoriteSnapshot group({}, {FavoriteRange{siteID, FavoriteRange::Kind::group, "g2"}});
    EXPECT_EQ(itemsOver(Pick{.favorites = group}, 100), (QSet<QString>{"c1", "d1", "d2"}));

    // Favourites of another provider admit nothing.
    const FavoriteSnapshot foreign({}, {FavoriteRange{"other", FavoriteRange::Kind::group, "g2"}});
    EXPECT_EQ(rejectionOf(start(Pick{.favorites = foreign})),
              PlaybackCommandRejection(PlaybackCommandRejection::emptyScope));
}

TEST_F(RandomSelectionTest, LessRepetitionWalksUnplayedCollectionsFirstThenTheLeastRecent)
{
    provider->setDirectory(makeDirectory({{"g1", {"A", "B", "C"}}}));
    for (const char* id : {"A", "B", "C"}) {
        provider->setSongs(id, FakeCatalogProvider::error(invalidData(id)));
    }
    RandomFreshness freshness;
    freshness.collections = {{"A", 2}, {"B", 1}};
    for (int i = 0; i < 10; ++i) {
        const std::size_t before = provider->songRequests().size();
        // Every collection fails, so the walk shows its order; the latest
        // failure is the one thrown.
        EXPECT_EQ(libraryErrorOf(start(Pick{.strategy = RandomStrategy::lessRepetition, .freshness = freshness})),
                  invalidData("A"));
        const std::vector<QString> walked(provider->songRequests().begin() + static_cast<std::ptrdiff_t>(before),
                                          provider->songRequests().end());
        EXPECT_EQ(walked, (std::vector<QString>{"C", "B", "A"}));
    }
}

TEST_F(RandomSelectionTest, WithoutHistoryLessRepetitionKeepsThePlainShuffle)
{
    const auto walkOrder = [&](RandomStrategy strategy) {
        SeededRandomSource seeded(99);
        LibraryService fresh(provider, clock, seeded);
        provider->setDirectory(makeDirectory({{"g1", {"A", "B", "C", "D"}}}));
        for (const char* id : {"A", "B", "C", "D"}) {
            provider->setSongs(id, FakeCatalogProvider::error(invalidData(id)));
        }
        const std::size_t before = provider->songRequests().size();
        libraryErrorOf(fresh.randomSelection({makeGroup("g1")}, std::nullopt, {}, {}, strategy, {}, std::nullopt,
                                             stop.get_token()));
        return std::vector<QString>(provider->songRequests().begin() + static_cast<std::ptrdiff_t>(before),
                                    provider->songRequests().end());
    };
    const std::vector<QString> classic = walkOrder(RandomStrategy::classic);
    EXPECT_EQ(classic.size(), 4u);
    EXPECT_EQ(walkOrder(RandomStrategy::lessRepetition), classic);
}

TEST_F(RandomSelectionTest, LessRepetitionPrefersTheSongsHeardLeastRecently)
{
    const PlaybackLock onB(bookmarkOf("b1", "B", "g1"), CatalogColumn::collection);
    RandomFreshness freshness;
    freshness.collections = {{"B", 5}};
    freshness.tracks = {{song("b1").identity, 3}, {song("b3").identity, 1}};
    // b2 has no entry: it wins every time.
    EXPECT_EQ(itemsOver(Pick{.lock = onB, .strategy = RandomStrategy::lessRepetition, .freshness = freshness}, 20),
              QSet<QString>{"b2"});
    // Among played songs, the one played longest ago.
    freshness.tracks.insert(song("b2").identity, 2);
    EXPECT_EQ(itemsOver(Pick{.lock = onB, .strategy = RandomStrategy::lessRepetition, .freshness = freshness}, 20),
              QSet<QString>{"b3"});
    // Classic ignores the history.
    EXPECT_EQ(itemsOver(Pick{.lock = onB, .strategy = RandomStrategy::classic, .freshness = freshness}, 60),
              (QSet<QString>{"b1", "b2", "b3"}));
}

namespace {

// Collections F1...F5 and G in one group, walked in that order (the least
// recently played first), F<n> failing when asked.
class FailingCollectionsTest : public RandomSelectionTest {
protected:
    FailingCollectionsTest()
    {
        provider->setDirectory(makeDirectory({{"g1", {"X", "F1", "F2", "F3", "F4", "G"}}}));
        std::int64_t position = 1;
        for (const QString id : {"X", "F1", "F2", "F3", "F4", "G"}) {
            freshness.collections.insert(id, position++);
            provider->setSongs(id, FakeCatalogProvider::error(invalidData(id.toUtf8().constData())));
        }
        provider->setSongs("G", std::vector<Song>{song("g1")});
    }

    Pick pick() const
    {
        return Pick{.groups = {makeGroup("g1")}, .strategy = RandomStrategy::lessRepetition, .freshness = freshness};
    }

    RandomFreshness freshness;
};

} // namespace

TEST_F(FailingCollectionsTest, ThreeFailedCollectionsAreToleratedAndTheFourthEndsTheWalk)
{
    // X fails too here: X, F1, F2 fail, F3 ... the fourth failure is F3.
    EXPECT_EQ(libraryErrorOf(start(pick())), invalidData("F3"));

    // With only three failures before it, G gives the pick.
    provider->setSongs("X", std::vector<Song>{song("x1")});
    provider->setSongs("F1", std::vector<Song>{song("f1")});
    Pick skipping = pick();
    skipping.exclusions = exclusionsOf(siteID);
    skipping.exclusions.collectionIDs = {"X", "F1"};
    EXPECT_EQ(pickedItem(run(skipping)), "g1");

    // A fallback left by X does not soften the fourth failure.
    provider->setSongs("F1", FakeCatalogProvider::error(invalidData("F1")));
    Pick withFallback = pick();
    withFallback.excluding = song("x1").id();
    EXPECT_EQ(libraryErrorOf(start(withFallback)), invalidData("F4"));
}

TEST_F(FailingCollectionsTest, AWalkWithoutAPickEndsWithTheFallbackOrTheLatestFailure)
{
    Pick onlyFailures = pick();
    onlyFailures.exclusions = exclusionsOf(siteID);
    onlyFailures.exclusions.collectionIDs = {"X", "F3", "F4", "G"};
    EXPECT_EQ(libraryErrorOf(start(onlyFailures)), invalidData("F2"));

    // X leaves its one song as the fallback; the failing last collection
    // then gives way to it.
    provider->setSongs("X", std::vector<Song>{song("x1")});
    Pick fallback = onlyFailures;
    fallback.excluding = song("x1").id();
    fallback.exclusions.collectionIDs = {"F3", "F4", "G"};
    EXPECT_EQ(pickedItem(run(fallback)), "x1");
}

TEST_F(RandomSelectionTest, CancellationFromTheProviderEndsTheWalkUncounted)
{
    provider->setDirectory(makeDirectory({{"g1", {"A", "B"}}}));
    provider->setSongs("A", FakeCatalogProvider::error(CancellationError{}));
    provider->setSongs("B", FakeCatalogProvider::error(CancellationError{}));
    EXPECT_TRUE(endsCancelled(start(Pick{})));
    EXPECT_EQ(provider->calls(Op::songs), 1);
}

TEST_F(RandomSelectionTest, APickOvertakenByActivateEndsCancelled)
{
    provider->hold(Op::songs);
    auto pending = start(Pick{});
    ASSERT_EQ(provider->waiting(Op::songs), 1u);
    service.activate(makeProvider(QStringLiteral("other")));
    provider->release(Op::songs);
    EXPECT_TRUE(endsCancelled(std::move(pending)));
    EXPECT_EQ(provider->calls(Op::songs), 1);
}

TEST_F(RandomSelectionTest, ANoProviderServiceRefusesAtOnce)
{
    LibraryService empty;
    EXPECT_EQ(libraryErrorOf(empty.randomSelection({makeGroup("g1")}, std::nullopt, {}, {}, RandomStrategy::classic, {},
                                                   std::nullopt, {})),
              LibraryError::noProvider());
}
