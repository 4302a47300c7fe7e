/*
 * Checks how a navigation request becomes a planned song, run against a fake catalogue in which g1
 * lists collections A and B and g2 lists C. A test records plays with started(), describes the
 * situation in a Context, and then runs plan() or rejectionOf() to compare the selection, the
 * animated flag and the history entry ID, or the rejection. Planning leaves the history alone, so
 * repeated draws see the same state; recordStarted() is what adds an entry or moves the cursor.
 * The provider, the seeded random source and the library are shared by whatever a fixture runs.
 * RecentPlaysTest swaps in a larger catalogue to reach the limit of remembered plays.
 */
#include <runtime/async/Cancellation.h>
#include <core/service/LibraryService.h>
#include <core/playback/PlaybackCommand.h>
#include <core/playback/PlaybackNavigator.h>
#include <core/urls/URLError.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/FakeCatalogProvider.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QSet>

#include <memory>
#include <optional>

using namespace ferrotune;
using ferrotune::testing::FakeCatalogProvider;
using ferrotune::testing::makeCollection;
using ferrotune::testing::makeDirectory;
using ferrotune::testing::makeGroup;
using ferrotune::testing::runTask;
using Op = FakeCatalogProvider::Operation;
using Rejection = PlaybackCommandRejection;

namespace {

// Has to stay above a1 ... c2: constants in one file are initialised in order of definition, and
// those bookmarks read site while they are built.
const QString site = QStringLiteral("site");

Song song(const QString& item)
{
    return ferrotune::testing::makeSong(site, item);
}

// The song's bookmark where the directory below lists it (every collection
// on page 1).
SongBookmark bookmark(const QString& item, const QString& collection, const QString& group,
                      const QString& provider = site)
{
    // The song is made with site even when another provider is passed, so a bookmark such as x1
    // below differs from the local ones in the bookmark's provider, not in the song's.
    return SongBookmark(song(item), makeGroup(group), makeCollection(collection), 1, provider);
}

const SongBookmark a1 = bookmark("a1", "A", "g1");
const SongBookmark a2 = bookmark("a2", "A", "g1");
const SongBookmark b1 = bookmark("b1", "B", "g1");
const SongBookmark c1 = bookmark("c1", "C", "g2");
const SongBookmark c2 = bookmark("c2", "C", "g2");

QString itemOf(const LibrarySelection& selection)
{
    // at() throws for an index outside the list, and a negative index turns into a huge one and
    // throws too, so a bad selection ends the test instead of reading stray memory.
    return selection.songs.at(static_cast<std::size_t>(selection.songIndex)).identity.itemID();
}

QString collectionOf(const LibrarySelection& selection)
{
    // collectionIndex counts within the page the selection carries, not within the whole
    // directory.
    return selection.page.items.at(static_cast<std::size_t>(selection.collectionIndex)).id;
}

PlaybackExclusions excluding(std::initializer_list<QString> collections)
{
    PlaybackExclusions exclusions;
    // Exclusions belong to one provider. With another provider's ID the same collection IDs rule
    // out nothing, as one case of PreviousSkipsEntriesNoLongerAllowed shows.
    exclusions.providerID = site;
    for (const auto& id : collections) {
        exclusions.collectionIDs.insert(id);
    }
    return exclusions;
}

// What the application would put in a context, all songs by default.
struct Context {
    // The tests fill these fields with designated initialisers, which must follow the order of
    // declaration; moving a field breaks calls such as {.current = c1, .scope = ..., .favorites =
    // ...}.
    std::optional<SongBookmark> current = std::nullopt;
    ListeningScope scope = ListeningScope::all;
    PlaybackLock lock{};
    FavoriteSnapshot favorites{};
    PlaybackExclusions exclusions{};
    RandomStrategy strategy = RandomStrategy::classic;
    QString providerID = site;

    // Implicit on purpose of use: a test can pass a Context straight to the navigator's calls.
    operator PlaybackNavigationContext() const
    {
        // The values are matched by position, so their order must follow
        // PlaybackNavigationContext. The groups are fixed to g1 and g2, which is why a directory
        // set by a derived fixture keeps to these two.
        return PlaybackNavigationContext{providerID, {makeGroup("g1"), makeGroup("g2")},
                                         current,    scope,
                                         lock,       favorites,
                                         exclusions, strategy};
    }
};

class PlaybackNavigatorTest : public ::testing::Test {
protected:
    PlaybackNavigatorTest()
    {
        // Positions matter to the tests: a2 has index 1 in A, and c2 has index 1 in C, whose list
        // ends there.
        provider->setDirectory(makeDirectory({{"g1", {"A", "B"}}, {"g2", {"C"}}}));
        provider->setSongs("A", std::vector<Song>{song("a1"), song("a2"), song("a3")});
        provider->setSongs("B", std::vector<Song>{song("b1"), song("b2")});
        provider->setSongs("C", std::vector<Song>{song("c1"), song("c2")});
    }

    // Hands back the task so that a test can act while planning is still waiting. The token is
    // taken from stop at the moment of the call, so replacing stop later affects only calls made
    // after that.
    QCoro::Task<PlaybackNavigationPlan> start(const PlaybackNavigation& navigation, const Context& context,
                                              std::optional<LibrarySelection> prepared = std::nullopt)
    {
        return navigator->plan(navigation, context, std::move(prepared), stop.get_token());
    }

    // Runs the planning to its end; an exception it ends with reaches the caller, which
    // rejectionOf() and the error tests rely on.
    PlaybackNavigationPlan plan(const PlaybackNavigation& navigation, const Context& context,
                                std::optional<LibrarySelection> prepared = std::nullopt)
    {
        return runTask(start(navigation, context, std::move(prepared)));
    }

    // The rejection the planning ends with, or absent when it ends otherwise.
    std::optional<Rejection::Kind> rejectionOf(const PlaybackNavigation& navigation, const Context& context,
                                               std::optional<LibrarySelection> prepared = std::nullopt)
    {
        // A plan that succeeds and one that ends with some other exception both give an absent
        // result, so the helper is conclusive when compared with a particular rejection.
        try {
            plan(navigation, context, std::move(prepared));
        } catch (const Rejection& rejection) {
            return rejection.kind();
        } catch (...) {
        }
        return std::nullopt;
    }

    // Songs that started, in order.
    void started(std::initializer_list<SongBookmark> bookmarks)
    {
        for (const auto& started : bookmarks) {
            // Without an entry ID each call adds a new entry, even for a song already in the
            // history; with an ID, as in the return to b1 below, the cursor moves to that entry
            // instead.
            navigator->recordStarted(started);
        }
    }

    // Gives the first entry that matches, so it suits histories in which the bookmark occurs once.
    // When there is none, the failure is recorded and a null ID lets the test run on.
    QUuid entryIDOf(const SongBookmark& started) const
    {
        for (const auto& entry : navigator->history().entries()) {
            if (entry.bookmark == started) {
                return entry.id;
            }
        }
        ADD_FAILURE() << "no history entry";
        return {};
    }

    // The items come nearest first: after a1, b1 and c1 with c1 current, the list is b1, a1.
    std::vector<QString> previousItems(const Context& context) const
    {
        std::vector<QString> items;
        for (const auto& entry : navigator->previousEntries(context)) {
            items.push_back(entry.bookmark.song.identity.itemID());
        }
        return items;
    }

    // The order of these members is needed: library is built from provider and random, and
    // navigator from library and random. Destruction runs the other way, so the navigator goes
    // before what it was built from.
    std::shared_ptr<FakeCatalogProvider> provider =
        std::make_shared<FakeCatalogProvider>(FakeCatalogProvider::descriptorFor(site));
    // The fixed seed makes the draws repeat from one run of the tests to the next.
    SeededRandomSource random{7};
    LibraryService library{provider, Clock::system(), random};
    // Held by pointer so that a test can destroy it while a plan is still under way.
    std::unique_ptr<PlaybackNavigator> navigator = std::make_unique<PlaybackNavigator>(library, random);
    std::stop_source stop;
};

const PlaybackNavigation next = PlaybackNavigation::next(false);
const PlaybackNavigation automaticNext = PlaybackNavigation::next(true);
const PlaybackNavigation previous = PlaybackNavigation::previous();

} // namespace

TEST_F(PlaybackNavigatorTest, FavouritesScopeWithoutFavouritesIsEmptyBothWays)
{
    // a1 lies before b1 in the history, so previous would have a target in the scope of all songs.
    // The rejection is therefore emptyScope, not noHistory.
    started({a1, b1});
    Context context{.current = b1, .scope = ListeningScope::favorites};
    EXPECT_EQ(rejectionOf(next, context), Rejection::emptyScope);
    EXPECT_EQ(rejectionOf(previous, context), Rejection::emptyScope);
}

TEST_F(PlaybackNavigatorTest, FavouriteSongsAvoidTheCurrentSongUnlessItIsTheOnlyOne)
{
    Context only{.current = a2, .scope = ListeningScope::favorites, .favorites = FavoriteSnapshot({a2})};
    const auto again = plan(next, only);
    EXPECT_EQ(itemOf(again.selection), "a2");
    // Index 1 is a2's place in the full list a1, a2, a3: the selection carries the collection's
    // songs, not a list of favourites.
    EXPECT_EQ(again.selection.songIndex, 1);
    EXPECT_TRUE(again.animated);
    EXPECT_FALSE(again.historyEntryID);

    Context two{.current = a2, .scope = ListeningScope::favorites, .favorites = FavoriteSnapshot({a2, c1})};
    // With a2 current, c1 is the one candidate left. An even pick between the two would still give
    // c1 ten times in a row once in 1024 tries.
    for (int run = 0; run < 10; ++run) {
        EXPECT_EQ(itemOf(plan(next, two).selection), "c1");
    }

    // Favourites that the exclusions or the lock rule out leave nothing.
    Context excluded = two;
    // a2 is in A and c1 in C, so both favourites fall away. The lock below holds to B, which
    // contains neither.
    excluded.exclusions = excluding({"A", "C"});
    EXPECT_EQ(rejectionOf(next, excluded), Rejection::emptyScope);
    Context locked = two;
    locked.lock = PlaybackLock(b1, CatalogColumn::collection);
    EXPECT_EQ(rejectionOf(next, locked), Rejection::emptyScope);
}

TEST_F(PlaybackNavigatorTest, FavouriteSongsUnderLessRepetitionPreferTheOneHeardLongest)
{
    // The plays rank c1 as 1 and a1 as 2, and likewise C as 1 and A as 2. That a2 wins shows that
    // a song's own record counts before its collection's: judged by collection first, c1 would
    // come out ahead.
    started({c1, a1});
    Context context{.current = b1,
                    .scope = ListeningScope::favorites,
                    .favorites = FavoriteSnapshot({a1, c1, a2}),
                    .strategy = RandomStrategy::lessRepetition};
    // a2 was never played but shares its collection with the latest play; c1
    // was played before a1; a1 is the latest.
    for (int run = 0; run < 10; ++run) {
        EXPECT_EQ(itemOf(plan(next, context).selection), "a2");
    }
}

TEST_F(PlaybackNavigatorTest, FavouriteRangesPickRandomlyInsideThem)
{
    // No single song is a favourite here, only the whole of C. It holds c1 and c2, and with c1
    // current each draw has to give c2.
    Context context{.current = c1,
                    .scope = ListeningScope::favorites,
                    .favorites = FavoriteSnapshot({}, {FavoriteRange{site, FavoriteRange::Kind::collection, "C"}})};
    for (int run = 0; run < 10; ++run) {
        const auto planned = plan(next, context);
        EXPECT_EQ(itemOf(planned.selection), "c2");
        EXPECT_TRUE(planned.animated);
    }
}

TEST_F(PlaybackNavigatorTest, UsablePreparedSelectionIsTakenAsItIs)
{
    LibrarySelection prepared = runTask(library.locate(c2, stop.get_token()));
    // Counted after locate(), which may load songs itself. An unchanged count after planning shows
    // that the prepared selection was used without loading a list again.
    const int songLoads = provider->calls(Op::songs);
    const auto planned = plan(automaticNext, Context{.current = a1}, prepared);
    EXPECT_EQ(itemOf(planned.selection), "c2");
    EXPECT_EQ(collectionOf(planned.selection), "C");
    EXPECT_TRUE(planned.animated);
    EXPECT_FALSE(planned.historyEntryID);
    EXPECT_EQ(provider->calls(Op::songs), songLoads);
}

TEST_F(PlaybackNavigatorTest, UnusablePreparedSelectionGivesWayToARandomOne)
{
    const LibrarySelection prepared = runTask(library.locate(c2, stop.get_token()));
    LibrarySelection foreign = prepared;
    foreign.providerID = "other";
    LibrarySelection outOfRange = prepared;
    // C has two songs, at 0 and 1, so 2 is the first index past the end.
    outOfRange.songIndex = 2;
    struct Case {
        const char* name;
        LibrarySelection prepared;
        Context context;
        // What the random selection that replaces it must satisfy.
        std::function<bool(const LibrarySelection&)> replaced;
    };
    const auto notC2 = [](const LibrarySelection& s) { return itemOf(s) != "c2"; };
    // A random draw starting from a1 may land on c2 by chance, so these cases look at the provider
    // and not at the song.
    const auto fromSite = [](const LibrarySelection& s) { return s.providerID == site; };
    const Case cases[] = {
        {"the current song", prepared, Context{.current = c2}, notC2},
        {"another provider", foreign, Context{.current = a1}, fromSite},
        {"song index outside its list", outOfRange, Context{.current = a1}, fromSite},
        {"outside the lock", prepared, Context{.current = a1, .lock = PlaybackLock(b1, CatalogColumn::collection)},
         [](const LibrarySelection& s) { return collectionOf(s) == "B"; }},
        {"excluded", prepared, Context{.current = a1, .exclusions = excluding({"C"})},
         [](const LibrarySelection& s) { return collectionOf(s) != "C"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int run = 0; run < 5; ++run) {
            const auto planned = plan(next, c.context, c.prepared);
            EXPECT_TRUE(c.replaced(planned.selection)) << itemOf(planned.selection).toStdString();
            EXPECT_TRUE(planned.animated);
        }
    }
}

TEST_F(PlaybackNavigatorTest, PreviousReturnsToTheLastEarlierEntryWithItsID)
{
    // The entries a1, b1, c1 take positions 0, 1 and 2, and the cursor rests on c1 at 2.
    started({a1, b1, c1});
    const auto planned = plan(previous, Context{.current = c1});
    EXPECT_EQ(itemOf(planned.selection), "b1");
    EXPECT_EQ(collectionOf(planned.selection), "B");
    EXPECT_EQ(planned.selection.group, makeGroup("g1"));
    EXPECT_FALSE(planned.animated);
    EXPECT_EQ(planned.historyEntryID, entryIDOf(b1));

    // A forward plan carries no entry ID even though history exists, so starting its song is
    // recorded as a new play and not as a return.
    for (const auto& navigation : {next, automaticNext}) {
        const auto forward = plan(navigation, Context{.current = c1});
        EXPECT_TRUE(forward.animated);
        EXPECT_FALSE(forward.historyEntryID);
    }

    // Planning changed nothing; the return is recorded by the application.
    EXPECT_EQ(navigator->history().cursor(), 2u);
    // Passing the planned ID moves the cursor from 2 to 1 and leaves c1 in place; without the ID,
    // b1 would be added after c1. The next previous then counts from b1 and reaches a1.
    navigator->recordStarted(b1, planned.historyEntryID);
    EXPECT_EQ(navigator->history().cursor(), 1u);
    EXPECT_EQ(plan(previous, Context{.current = b1}).historyEntryID, entryIDOf(a1));
}

TEST_F(PlaybackNavigatorTest, PreviousAfterASongThatNeverStartedReturnsToTheCursorFirst)
{
    started({a1, b1});
    // c2 was requested but never became audible.
    const Context context{.current = c2};
    // The cursor rests on b1, which is not the current song, so b1 itself is the first place to
    // return to. Only when the current song is the one at the cursor, as in the last check of this
    // test, does the list begin one entry earlier.
    EXPECT_EQ(previousItems(context), (std::vector<QString>{"b1", "a1"}));
    const auto planned = plan(previous, context);
    EXPECT_EQ(itemOf(planned.selection), "b1");
    EXPECT_EQ(planned.historyEntryID, entryIDOf(b1));

    EXPECT_EQ(previousItems(Context{}), (std::vector<QString>{"b1", "a1"}));
    EXPECT_EQ(previousItems(Context{.current = b1}), (std::vector<QString>{"a1"}));
}

TEST_F(PlaybackNavigatorTest, PreviousSkipsEntriesNoLongerAllowed)
{
    // Recorded between a1 and b1, so with B excluded, previous has to pass over both b1 and this
    // entry to reach a1.
    const SongBookmark elsewhere = bookmark("x1", "X", "gx", "other");
    started({a1, elsewhere, b1, c1});
    struct Case {
        const char* name;
        Context context;
        std::optional<QString> target; // absent: noHistory
    };
    // A lock names its range by a bookmark and a column. PlaybackLock(c2, group) holds to g2, and
    // as a1 and b1 are in g1 nothing earlier is left; PlaybackLock(a2, collection) holds to A and
    // so reaches a1.
    const Case cases[] = {
        {"nothing ruled out", Context{.current = c1}, "b1"},
        {"excluded collection", Context{.current = c1, .exclusions = excluding({"B"})}, "a1"},
        {"exclusions of another provider", Context{.current = c1, .exclusions = [] {
                                                         // The same two collections as in the case of every
                                                         // entry excluded, but under another provider's ID,
                                                         // so b1 remains the target.
                                                         PlaybackExclusions other = excluding({"A", "B"});
                                                         other.providerID = "other";
                                                         return other;
                                                     }()},
         "b1"},
        {"every entry excluded", Context{.current = c1, .exclusions = excluding({"A", "B"})}, std::nullopt},
        {"outside the lock", Context{.current = c1, .lock = PlaybackLock(c2, CatalogColumn::group)}, std::nullopt},
        {"inside a collection lock", Context{.current = c1, .lock = PlaybackLock(a2, CatalogColumn::collection)},
         "a1"},
        {"not a favourite",
         Context{.current = c1, .scope = ListeningScope::favorites, .favorites = FavoriteSnapshot({a1})}, "a1"},
        {"no favourite earlier",
         Context{.current = c1, .scope = ListeningScope::favorites, .favorites = FavoriteSnapshot({c1})},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.target) {
            EXPECT_EQ(itemOf(plan(previous, c.context).selection), *c.target);
        } else {
            // The scope itself need not be empty here: with c1 as the favourite and the current
            // song there is something to play, but nothing earlier, hence noHistory and not
            // emptyScope.
            EXPECT_EQ(rejectionOf(previous, c.context), Rejection::noHistory);
        }
    }
}

TEST_F(PlaybackNavigatorTest, PreviousEntriesApplyTheLockOnlyOnceTheDirectoryIsHeld)
{
    started({a1, b1, c1});
    // The list is produced without a task to wait for, so it works with what the library already
    // holds. Until the directory is there, a1 stays listed although it lies outside B.
    const Context locked{.current = c1, .lock = PlaybackLock(b1, CatalogColumn::collection)};
    EXPECT_EQ(previousItems(locked), (std::vector<QString>{"b1", "a1"}));
    // Run for its effect of loading the directory into the library; the result is not needed.
    runTask(library.directorySnapshot(stop.get_token()));
    EXPECT_EQ(previousItems(locked), (std::vector<QString>{"b1"}));
    // Duplicates of one song stay.
    started({b1, a1, b1});
    // The history is now a1, b1, c1, b1, a1, b1 with the cursor on the last b1. That one is the
    // current song and is left out, and the other five follow backwards.
    EXPECT_EQ(previousItems(Context{.current = b1}), (std::vector<QString>{"a1", "b1", "c1", "b1", "a1"}));
}

TEST_F(PlaybackNavigatorTest, FreshnessFollowsTheStrategyAndResetForgetsEverything)
{
    // Plays are ranked from the oldest, so a1 and its collection A get 1, b1 and B get 2, and a
    // higher number means heard more recently. Under classic, or for another provider, nothing is
    // ranked.
    started({a1, b1});
    EXPECT_TRUE(navigator->freshness(Context{}).isEmpty());
    const RandomFreshness fresh = navigator->freshness(Context{.strategy = RandomStrategy::lessRepetition});
    EXPECT_EQ(fresh.tracks.value(b1.song.identity), 2);
    EXPECT_EQ(fresh.collections.value("A"), 1);
    EXPECT_TRUE(navigator->freshness(Context{.strategy = RandomStrategy::lessRepetition, .providerID = "other"})
                    .isEmpty());

    // Entries, cursor and recent plays go, while the limits of 128 entries and 20 plays remain.
    navigator->reset();
    EXPECT_TRUE(navigator->history().entries().empty());
    EXPECT_FALSE(navigator->history().cursor());
    EXPECT_EQ(navigator->history().capacity(), 128);
    EXPECT_EQ(navigator->recent().count(), 0u);
    EXPECT_EQ(navigator->recent().capacity(), 20);
    EXPECT_TRUE(navigator->previousEntries(Context{}).empty());
    EXPECT_TRUE(navigator->freshness(Context{.strategy = RandomStrategy::lessRepetition}).isEmpty());
}

// Less repetition remembers the last 20 plays: what one of them played, or
// its collection, is picked only when nothing fresher is left, and the 21st
// play back counts as never played.
class RecentPlaysTest : public PlaybackNavigatorTest {
protected:
    // One more than the 21 plays the tests record, 20 remembered and one beyond, so that one
    // collection or song is left that was never played.
    static constexpr int collections = 22;

    static QString collectionID(int n) { return QStringLiteral("K%1").arg(n); }
    static QString songID(int n) { return QStringLiteral("s%1").arg(n); }

    RecentPlaysTest()
    {
        // K1 ... K21 in g1, K22 in g2; one song each, and K1 also holds
        // s1 ... s22.
        std::vector<QString> first;
        for (int n = 1; n < collections; ++n) {
            first.push_back(collectionID(n));
        }
        // The base constructor has already run, so this takes the place of its directory. The
        // group IDs stay the same because Context names them.
        provider->setDirectory(makeDirectory({{"g1", first}, {"g2", {collectionID(collections)}}}));
        std::vector<Song> many;
        for (int n = 1; n <= collections; ++n) {
            many.push_back(song(songID(n)));
            provider->setSongs(collectionID(n), std::vector<Song>{song(collectionID(n).toLower())});
        }
        // Must come after the loop, which gave K1 a single song: the full list s1 ... s22 takes
        // its place, and the last test under this fixture counts exactly 22 songs in K1.
        provider->setSongs(collectionID(1), many);
    }

    // The collections (or songs) next under less repetition lands on, over
    // many seeded draws.
    QSet<QString> landings(Context context, bool songs)
    {
        // context is a copy, so the caller's strategy is untouched. None of the 40 plans is
        // recorded as a play, so each one draws from the same history.
        context.strategy = RandomStrategy::lessRepetition;
        QSet<QString> seen;
        for (int run = 0; run < 40; ++run) {
            const LibrarySelection selection = plan(next, context).selection;
            seen.insert(songs ? itemOf(selection) : collectionOf(selection));
        }
        return seen;
    }
};

TEST_F(RecentPlaysTest, TheLastTwentyPlaysOfACollectionKeepItBackAndTheTwentyFirstNoLonger)
{
    // K1 is 21 plays back, K2 20 plays back ... K21 the latest; K22 never
    // played.
    for (int n = 1; n <= 21; ++n) {
        started({bookmark(collectionID(n).toLower(), collectionID(n), "g1")});
    }
    // The remembered plays are K2 ... K21. K1 has dropped out and counts the same as K22, so both
    // must turn up and nothing else may.
    EXPECT_EQ(landings(Context{}, false), (QSet<QString>{"K1", "K22"}));

    // Only remembered collections left: the one played longest ago.
    EXPECT_EQ(landings(Context{.exclusions = excluding({"K1", "K22"})}, false), (QSet<QString>{"K2"}));
}

TEST_F(RecentPlaysTest, TheLastTwentyPlaysOfASongKeepItBackAndTheTwentyFirstNoLonger)
{
    // Inside collection K1: s1 is 21 plays back ... s21 the latest; s22 never
    // played.
    for (int n = 1; n <= 21; ++n) {
        started({bookmark(songID(n), collectionID(1), "g1")});
    }
    // The lock leaves K1 as the only collection, although it was played every time, so the choice
    // rests on the songs alone.
    const PlaybackLock inK1(bookmark(songID(1), collectionID(1), "g1"), CatalogColumn::collection);
    EXPECT_EQ(landings(Context{.lock = inK1}, true), (QSet<QString>{"s1", "s22"}));

    // s22 played too: s1 is now 22 plays back, s2 21; every other song of
    // K1 is among the last 20.
    started({bookmark(songID(22), collectionID(1), "g1")});
    // With 22 plays recorded, the last 20 are s3 ... s22, which sets s2 free beside s1.
    EXPECT_EQ(landings(Context{.lock = inK1}, true), (QSet<QString>{"s1", "s2"}));
    // Under classic every song can come.
    Context classic{.lock = inK1};
    // With 22 songs drawn evenly, 200 draws would miss at least one about twice in a thousand; the
    // fixed seed keeps the outcome the same on each run.
    QSet<QString> anySong;
    for (int run = 0; run < 200; ++run) {
        anySong.insert(itemOf(plan(next, classic).selection));
    }
    EXPECT_EQ(anySong.size(), collections);
}

// The context's provider ID is compared with what the library serves, so a plan made across a
// change of provider ends as an empty scope and not with a song from the wrong one.
TEST_F(PlaybackNavigatorTest, SelectionOfAnotherProviderThanTheContextsIsRefused)
{
    // The context still names a provider the library no longer serves.
    EXPECT_EQ(rejectionOf(next, Context{.providerID = "before"}), Rejection::emptyScope);
}

TEST_F(PlaybackNavigatorTest, LibraryErrorsPassThroughUnchanged)
{
    started({a1, b1});
    // Previous from b1 has the fixed target a1, so planning has to load A and meets the error; a
    // random next could have landed in another collection.
    provider->setSongs("A", FakeCatalogProvider::error(URLError(URLError::Code::timedOut)));
    try {
        plan(previous, Context{.current = b1});
        ADD_FAILURE() << "planned";
    } catch (const URLError& error) {
        EXPECT_EQ(error.code(), URLError::Code::timedOut);
    }
}

TEST_F(PlaybackNavigatorTest, CancelledOrOrphanedPlanningEndsWithCancellation)
{
    stop.request_stop();
    EXPECT_THROW(plan(next, Context{}), CancellationError);

    // A stop request cannot be taken back, so the second half needs a fresh source, set before
    // start() takes its token.
    stop = std::stop_source{};
    provider->hold(Op::songs);
    auto task = start(next, Context{.current = a1});
    // Makes sure the planning is suspended inside a song load before the navigator is destroyed;
    // otherwise the reset might come too early to test anything.
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return provider->waiting(Op::songs) == 1; }));
    // No stop is requested this time, so the cancellation has to come from the navigator being
    // gone when the released load resumes the planning.
    navigator.reset();
    provider->release(Op::songs);
    EXPECT_THROW(runTask(std::move(task)), CancellationError);
}
