/*
 * Tests how the library service handles bookmarks: locating them, filtering them by locks and
 * exclusions, and matching them against favourites. A fake provider serves a small directory of
 * two groups that share collection M, so a bookmark's recorded group can differ from the group it
 * is judged in. Several questions have a form that loads the directory and a form that reads the
 * one already held; tests of the second kind load the directory first. Activating a provider or
 * clearing the cache drops the held directory, and some tests use this to return to the unloaded
 * state.
 */
#include "ServiceTestSupport.h"

#include <core/service/LibraryService.h>

using namespace ferrotune;
using namespace ferrotune::servicetests;

namespace {

// A bookmark recorded on page 1 with an old collection title.
SongBookmark oldTitledBookmark(const QString& item, const QString& collection, const QString& group,
                               const QString& providerID = siteID)
{
    // The old title and page 1 differ from what the directory holds for M in g1, so a test can
    // tell refreshed fields from recorded ones.
    return SongBookmark(song(item), makeGroup(group), CatalogCollection{collection, QStringLiteral("old title"), {}}, 1,
                        providerID);
}

// Reduces bookmarks to item ids, keeping order and repeats, so the comparisons also check the
// order of the results.
std::vector<QString> itemsOf(const std::vector<SongBookmark>& bookmarks)
{
    std::vector<QString> items;
    for (const auto& bookmark : bookmarks) {
        items.push_back(bookmark.song.identity.itemID());
    }
    return items;
}

class LibraryBookmarksTest : public ::testing::Test {
protected:
    LibraryBookmarksTest()
    {
        // Page size 2: in g1, M stands on page 3 (index 0). M is listed by g2
        // too, first in its list.
        provider->setDirectory(makeDirectory({{"g1", {"A", "B", "C", "D", "M"}}, {"g2", {"M", "E"}}}, 2));
        // The order fixes the song indices expected below: m1 is 0, m2 is 1 and m3 is 2.
        provider->setSongs("M", std::vector<Song>{song("m1"), song("m2"), song("m3")});
        provider->setSongs("A", std::vector<Song>{song("a1")});
    }

    // Leaves the directory held in the service, which the IfCached forms need in order to answer.
    void loadDirectory() { runTask(service.directorySnapshot(stop.get_token())); }

    // The eligible bookmarks, asked both ways (the cached form after a load).
    std::vector<SongBookmark> eligible(const std::vector<SongBookmark>& bookmarks, const PlaybackLock& lock = {},
                                       const PlaybackExclusions& exclusions = {})
    {
        // The loading form runs first, so a directory is held by the time the cached form is
        // asked. Both must agree on each list that goes through this helper.
        auto loaded = runTask(service.eligibleBookmarks(bookmarks, lock, exclusions, stop.get_token()));
        EXPECT_EQ(service.eligibleBookmarksIfCached(bookmarks, lock, exclusions), loaded);
        return loaded;
    }

    // Members are built in this order, so provider must stay above service, which is constructed
    // from it. The constructor body then fills the fake through the pointer they share.
    std::shared_ptr<FakeCatalogProvider> provider = makeProvider();
    LibraryService service{provider};
    std::stop_source stop;
};

} // namespace

TEST_F(LibraryBookmarksTest, LocateFindsAMovedCollectionOnItsPresentPage)
{
    // M is the fifth entry of g1, at offset 4; with two per page that is page 4 / 2 + 1 = 3 and
    // index 4 % 2 = 0. The recorded page 1 is ignored.
    const LibrarySelection selection = runTask(service.locate(oldTitledBookmark("m2", "M", "g1"), stop.get_token()));
    EXPECT_EQ(selection.providerID, siteID);
    EXPECT_EQ(selection.group, makeGroup("g1"));
    EXPECT_EQ(selection.page.number, 3);
    EXPECT_EQ(selection.collectionIndex, 0);
    EXPECT_EQ(selection.page.items.at(0), makeCollection("M"));
    EXPECT_EQ(selection.songIndex, 1);
    EXPECT_EQ(selection.songs.size(), 3u);

    // The bookmark's own group decides where it is shown.
    const LibrarySelection inG2 = runTask(service.locate(oldTitledBookmark("m3", "M", "g2"), stop.get_token()));
    EXPECT_EQ(inG2.group, makeGroup("g2"));
    EXPECT_EQ(inG2.page.number, 1);
    EXPECT_EQ(inG2.songIndex, 2);
}

TEST_F(LibraryBookmarksTest, LocateRefusesBookmarksThatNoLongerFit)
{
    // Here the bookmark itself names another provider; in the next case only its song's namespace
    // is foreign. Both must give the same error.
    EXPECT_EQ(libraryErrorOf(service.locate(oldTitledBookmark("m1", "M", "g1", "other"), stop.get_token())),
              LibraryError::sourceMismatch());
    SongBookmark foreignSong = oldTitledBookmark("m1", "M", "g1");
    foreignSong.song = song("m1", QStringLiteral("elsewhere"));
    EXPECT_EQ(libraryErrorOf(service.locate(foreignSong, stop.get_token())), LibraryError::sourceMismatch());
    // Both mismatches are found from the bookmark alone, before the provider is asked for
    // anything.
    EXPECT_EQ(provider->calls(Op::directory), 0);

    // E is in the directory, but under g2 only, so a bookmark that records g1 does not find it.
    EXPECT_EQ(libraryErrorOf(service.locate(oldTitledBookmark("e1", "E", "g1"), stop.get_token())),
              invalidData("这首歌原来的歌单找不到了，请重新选择"));
    // M still exists, yet m9 is not among its three songs, which gives a different message from a
    // missing collection.
    EXPECT_EQ(libraryErrorOf(service.locate(oldTitledBookmark("m9", "M", "g1"), stop.get_token())),
              invalidData("这首歌已不在原来的歌单里，请重新选择"));

    // An empty song list counts as a failed load, so the error is about the list and not about the
    // missing song.
    provider->setSongs("M", std::vector<Song>{});
    EXPECT_EQ(libraryErrorOf(service.locate(oldTitledBookmark("m1", "M", "g1"), stop.get_token())),
              invalidData("歌单暂时加载不了，请稍后重试"));

    LibraryService empty;
    EXPECT_EQ(libraryErrorOf(empty.locate(oldTitledBookmark("m1", "M", "g1"), {})), LibraryError::noProvider());
}

TEST_F(LibraryBookmarksTest, LocateOvertakenByClearCacheEndsCancelled)
{
    // Holding the song request stops locate halfway; the assertion below confirms that it has
    // passed the directory step and is waiting for songs.
    provider->hold(Op::songs);
    auto pending = service.locate(oldTitledBookmark("m1", "M", "g1"), stop.get_token());
    ASSERT_EQ(provider->waiting(Op::songs), 1u);
    // The clearing must start before the release: it makes the waiting locate stale, so the songs
    // that then arrive are not used and the task ends cancelled.
    auto clearing = service.clearCache(stop.get_token());
    provider->release(Op::songs);
    EXPECT_TRUE(endsCancelled(std::move(pending)));
    runTask(std::move(clearing));
}

TEST_F(LibraryBookmarksTest, EligibleBookmarksAreRefreshedToTheDirectory)
{
    loadDirectory();
    // The page goes from 1 to 3 and the old title gives way to the directory's, while the song,
    // group and provider stay as recorded.
    const auto kept = eligible({oldTitledBookmark("m1", "M", "g1")});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].page, 3);
    EXPECT_EQ(kept[0].collection, makeCollection("M"));
    EXPECT_EQ(kept[0].group, makeGroup("g1"));
    EXPECT_EQ(kept[0].song, song("m1"));
    EXPECT_EQ(kept[0].providerID, siteID);

    // Another provider, a foreign namespace, a collection gone: dropped; the
    // order of the rest is kept.
    SongBookmark foreignSong = oldTitledBookmark("x", "M", "g1");
    foreignSong.song = song("x", QStringLiteral("elsewhere"));
    // Only the first and last bookmarks fit: E is listed by g2 and A by g1. Z is in neither group,
    // and the two in between fail on provider and namespace.
    EXPECT_EQ(itemsOf(eligible({oldTitledBookmark("e1", "E", "g2"), oldTitledBookmark("m1", "M", "g1", "other"),
                                foreignSong, oldTitledBookmark("z1", "Z", "g1"), oldTitledBookmark("a1", "A", "g1")})),
              (std::vector<QString>{"e1", "a1"}));
}

TEST_F(LibraryBookmarksTest, LocksNarrowTheEligibleBookmarks)
{
    loadDirectory();
    const std::vector<SongBookmark> bookmarks{oldTitledBookmark("a1", "A", "g1"), oldTitledBookmark("m1", "M", "g1"),
                                              oldTitledBookmark("m2", "M", "g2"), oldTitledBookmark("e1", "E", "g2")};

    // The lock was taken in g2, but m1, recorded in g1, still passes because a collection lock
    // compares the collection and not the recorded group.
    const PlaybackLock collectionLock(oldTitledBookmark("m3", "M", "g2"), CatalogColumn::collection);
    EXPECT_EQ(itemsOf(eligible(bookmarks, collectionLock)), (std::vector<QString>{"m1", "m2"}));

    // The same collection with a track lock leaves the anchor song alone.
    const PlaybackLock trackLock(oldTitledBookmark("m2", "M", "g2"), CatalogColumn::track);
    EXPECT_EQ(itemsOf(eligible(bookmarks, trackLock)), (std::vector<QString>{"m2"}));

    // Under a lock on g2, a bookmark recorded in g1 is located in g2.
    const PlaybackLock groupLock(oldTitledBookmark("e1", "E", "g2"), CatalogColumn::group);
    // a1 drops out because g2 does not list A. The others take g2's placement: M and E fill its
    // first page, so m1 changes from g1 to g2 and reports page 1.
    const auto kept = eligible(bookmarks, groupLock);
    EXPECT_EQ(itemsOf(kept), (std::vector<QString>{"m1", "m2", "e1"}));
    for (const auto& bookmark : kept) {
        EXPECT_EQ(bookmark.group, makeGroup("g2"));
        EXPECT_EQ(bookmark.page, 1);
    }
}

TEST_F(LibraryBookmarksTest, ALockWhosePlaceLeftTheDirectoryFailsOrLeavesNothingCached)
{
    loadDirectory();
    const std::vector<SongBookmark> bookmarks{oldTitledBookmark("a1", "A", "g1")};
    // Neither the group nor the collection of this anchor is in the directory; for a group lock
    // the missing group is enough to fail.
    const PlaybackLock gone(oldTitledBookmark("x1", "X", "gone"), CatalogColumn::group);
    EXPECT_EQ(libraryErrorOf(service.eligibleBookmarks(bookmarks, gone, {}, stop.get_token())),
              invalidData("锁定的歌单暂时找不到了，请重新选择"));
    // The category name comes first in a captured line, so this prefix checks both the logger and
    // the message.
    const QString misfit = QStringLiteral("ferrotune.core.service lock does not fit the held directory:");
    {
        // The cached form swallows the failure and logs it once.
        ferrotune::testing::LogCapture log;
        // The result is an empty list, not nullopt: a directory is held, so the answer is known to
        // be nothing.
        EXPECT_EQ(service.eligibleBookmarksIfCached(bookmarks, gone, {}), std::vector<SongBookmark>{});
        const QStringList logged = ferrotune::testing::LogCapture::lines().filter(misfit);
        // An assertion, not an expectation, because front() below needs a line to exist.
        ASSERT_EQ(logged.size(), 1) << ferrotune::testing::LogCapture::lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(logged.front().startsWith(misfit)) << logged.front().toStdString();
        EXPECT_TRUE(logged.front().contains(QStringLiteral("锁定的歌单暂时找不到了"))) << logged.front().toStdString();
    }

    // Group g1 exists in the directory, so the provider alone makes this lock unusable, and the
    // error is sourceMismatch instead of the missing-place message.
    const PlaybackLock foreign(oldTitledBookmark("a1", "A", "g1", "other"), CatalogColumn::group);
    EXPECT_EQ(libraryErrorOf(service.eligibleBookmarks(bookmarks, foreign, {}, stop.get_token())),
              LibraryError::sourceMismatch());
    // A new capture, opened after the earlier one has closed, so the count of 1 belongs to this
    // call.
    ferrotune::testing::LogCapture log;
    EXPECT_EQ(service.eligibleBookmarksIfCached(bookmarks, foreign, {}), std::vector<SongBookmark>{});
    EXPECT_EQ(ferrotune::testing::LogCapture::lines().filter(misfit).size(), 1);
}

TEST_F(LibraryBookmarksTest, ExclusionsFilterEligibleBookmarks)
{
    loadDirectory();
    // Excluding g2 excludes M, also for a bookmark that records g1.
    PlaybackExclusions group = exclusionsOf(siteID);
    // g2 lists M and E, so excluding it removes m1 although that bookmark records g1; A is in g1
    // alone and stays.
    group.groupIDs = {"g2"};
    EXPECT_EQ(itemsOf(eligible({oldTitledBookmark("a1", "A", "g1"), oldTitledBookmark("m1", "M", "g1")}, {}, group)),
              (std::vector<QString>{"a1"}));

    PlaybackExclusions songs = exclusionsOf(siteID);
    // One exclusion by song and one by collection: a1 goes by identity, e1 goes with E, and m1
    // matches neither.
    songs.identities = {song("a1").identity};
    songs.collectionIDs = {"E"};
    EXPECT_EQ(itemsOf(eligible({oldTitledBookmark("a1", "A", "g1"), oldTitledBookmark("e1", "E", "g2"),
                                oldTitledBookmark("m1", "M", "g1")},
                               {}, songs)),
              (std::vector<QString>{"m1"}));

    // These exclusions name both groups but belong to another provider, so they remove nothing.
    PlaybackExclusions foreign = exclusionsOf("other");
    foreign.groupIDs = {"g1", "g2"};
    EXPECT_EQ(eligible({oldTitledBookmark("a1", "A", "g1")}, {}, foreign).size(), 1u);
}

TEST_F(LibraryBookmarksTest, CachedAnswersNeedAProviderAndAHeldDirectory)
{
    const std::vector<SongBookmark> bookmarks{oldTitledBookmark("a1", "A", "g1")};
    const FavoriteSnapshot favorites({oldTitledBookmark("a1", "A", "g1")});
    PlaybackExclusions exclusions = exclusionsOf(siteID);
    exclusions.groupIDs = {"g2"};

    // Without a held directory the two IfCached questions give nullopt, meaning unknown, and
    // resolvedExclusions returns its argument unchanged.
    const auto expectNothingCached = [&] {
        EXPECT_EQ(service.eligibleBookmarksIfCached(bookmarks, {}, {}), std::nullopt);
        EXPECT_EQ(service.hasFavoriteCandidatesIfCached(favorites, {}, {}), std::nullopt);
        EXPECT_EQ(service.resolvedExclusions(exclusions), exclusions);
    };
    expectNothingCached();
    loadDirectory();
    const auto cached = service.eligibleBookmarksIfCached(bookmarks, {}, {});
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(itemsOf(*cached), std::vector<QString>{"a1"});
    // Resolving adds the collections that g2 lists at present as inherited exclusions.
    EXPECT_EQ(service.resolvedExclusions(exclusions).inheritedCollectionIDs, (QSet<QString>{"M", "E"}));

    // Activating a provider drops the held directory, even when it is the same provider as before.
    service.activate(provider);
    expectNothingCached();
    loadDirectory();
    // The directory is loaded again first, so that the clearing has something to drop.
    runTask(service.clearCache(stop.get_token()));
    expectNothingCached();

    // With no provider at all the answers are the same as with no directory.
    service.activate(nullptr);
    expectNothingCached();
}

TEST_F(LibraryBookmarksTest, ResolvingExclusions)
{
    PlaybackExclusions group = exclusionsOf(siteID);
    // The unknown group adds no inherited collections, but its id stays in the resolved value, as
    // the copy into expected shows.
    group.groupIDs = {"g2", "gone"};
    group.identities = {song("a1").identity};
    PlaybackExclusions expected = group;
    expected.inheritedCollectionIDs = {"M", "E"};
    // This call also leaves the directory held, which the synchronous form on the next line
    // depends on.
    EXPECT_EQ(runTask(service.resolveExclusions(group, stop.get_token())), expected);
    EXPECT_EQ(service.resolvedExclusions(group), expected);

    // Another provider's: emptied when resolved afresh, kept when resolved
    // on the held directory.
    PlaybackExclusions foreign = group;
    foreign.providerID = QStringLiteral("other");
    // Taken before both calls below, so the later comparison shows that neither the foreign
    // exclusions nor the empty ones cost a directory request.
    const int asked = provider->calls(Op::directory);
    EXPECT_EQ(runTask(service.resolveExclusions(foreign, stop.get_token())), PlaybackExclusions{});
    EXPECT_EQ(service.resolvedExclusions(foreign), foreign);

    // Nothing excluded: no request.
    PlaybackExclusions onlyInherited = exclusionsOf(siteID);
    // Inherited ids follow from excluded groups and do not count on their own, so with no group,
    // collection or song excluded the result is empty.
    onlyInherited.inheritedCollectionIDs = {"A"};
    EXPECT_EQ(runTask(service.resolveExclusions(onlyInherited, stop.get_token())), PlaybackExclusions{});
    EXPECT_EQ(provider->calls(Op::directory), asked);

    LibraryService empty;
    // The missing provider is reported even though the exclusions are empty and would need no
    // request.
    EXPECT_EQ(libraryErrorOf(empty.resolveExclusions({}, {})), LibraryError::noProvider());
    EXPECT_EQ(empty.resolvedExclusions(group), group);
}

TEST_F(LibraryBookmarksTest, FavouriteGroupsCoverTheirPresentCollectionsOnceADirectoryIsHeld)
{
    // The favourite is the group, with no favourite song or collection, so each result below
    // depends on whether the bookmark counts as part of g2.
    const FavoriteSnapshot favorites({}, {FavoriteRange{siteID, FavoriteRange::Kind::group, "g2"}});
    // M is listed by g2, but this bookmark records g1.
    const SongBookmark inG1 = oldTitledBookmark("m1", "M", "g1");
    const SongBookmark inG2 = oldTitledBookmark("m1", "M", "g2");

    // No directory is held yet, so only the recorded group can be compared: g1 does not match and
    // g2 does.
    EXPECT_FALSE(service.isFavorite(inG1, favorites));
    EXPECT_TRUE(service.isFavorite(inG2, favorites));
    const auto before = service.favoritePredicate(favorites);

    loadDirectory();
    // With the directory held, g2 is known to list M, so the bookmark recorded in g1 now counts. A
    // is not in g2, and another provider's bookmark is refused whatever its group.
    EXPECT_TRUE(service.isFavorite(inG1, favorites));
    EXPECT_FALSE(service.isFavorite(oldTitledBookmark("a1", "A", "g1"), favorites));
    EXPECT_FALSE(service.isFavorite(oldTitledBookmark("m1", "M", "g2", "other"), favorites));
    const auto held = service.favoritePredicate(favorites);

    // Predicates keep what they captured.
    service.activate(nullptr);
    // The first predicate was made without a directory and the second with one. Each gives its
    // earlier answer after the provider is gone, so neither reads the service's current state.
    EXPECT_FALSE(before(inG1));
    EXPECT_TRUE(held(inG1));
}

TEST_F(LibraryBookmarksTest, FavouritesWithoutDirectoryFollowTheBookmarksRecordedPlace)
{
    const FavoriteSnapshot favorites({oldTitledBookmark("a1", "A", "g1")},
                                     {FavoriteRange{siteID, FavoriteRange::Kind::collection, "E"}});
    // Z and g9 are in no directory here: a favourite song matches by its identity wherever the
    // bookmark says it was, and e7 matches on its recorded collection E.
    EXPECT_TRUE(service.isFavorite(oldTitledBookmark("a1", "Z", "g9"), favorites));
    EXPECT_TRUE(service.isFavorite(oldTitledBookmark("e7", "E", "g9"), favorites));
    // g2 also lists E, but sharing a group with a favourite collection does not make M a
    // favourite.
    EXPECT_FALSE(service.isFavorite(oldTitledBookmark("e7", "M", "g2"), favorites));
    EXPECT_FALSE(service.isFavorite(oldTitledBookmark("a1", "A", "g1", "other"), favorites));

    loadDirectory();
    // Loading the directory must not take these matches away, although it knows neither Z nor g9.
    EXPECT_TRUE(service.isFavorite(oldTitledBookmark("a1", "Z", "g9"), favorites));
    EXPECT_TRUE(service.isFavorite(oldTitledBookmark("e7", "E", "g9"), favorites));
}

TEST_F(LibraryBookmarksTest, FavouriteCandidatesOnTheHeldDirectory)
{
    loadDirectory();
    const FavoriteRange favouriteE{siteID, FavoriteRange::Kind::collection, "E"};
    const FavoriteRange favouriteG2{siteID, FavoriteRange::Kind::group, "g2"};
    PlaybackExclusions excludeE = exclusionsOf(siteID);
    excludeE.collectionIDs = {"E"};
    PlaybackExclusions excludeA1 = exclusionsOf(siteID);
    excludeA1.identities = {song("a1").identity};
    // Excludes E indirectly, through the group that lists it, where excludeE names the collection
    // itself.
    PlaybackExclusions excludeG2 = exclusionsOf(siteID);
    excludeG2.groupIDs = {"g2"};
    // Differs from excludeE only in its provider, so the two rows that use them show that the
    // provider decides whether E is excluded.
    PlaybackExclusions foreignE = excludeE;
    foreignE.providerID = QStringLiteral("other");

    const PlaybackLock lockA(oldTitledBookmark("a1", "A", "g1"), CatalogColumn::collection);
    const PlaybackLock trackA1(oldTitledBookmark("a1", "A", "g1"), CatalogColumn::track);
    // m1 is not a favourite song in any row; it can count only through a favourite that covers M,
    // as favouriteG2 does.
    const PlaybackLock trackM1(oldTitledBookmark("m1", "M", "g2"), CatalogColumn::track);
    const PlaybackLock lockGone(oldTitledBookmark("x1", "X", "gone"), CatalogColumn::group);

    // The rows pair a favourite with a lock or exclusion that keeps it or removes it. Under a
    // track lock, the locked song itself must be a favourite or lie in a favourite collection;
    // another favourite in the same collection, such as m2 beside m1, is not enough.
    const struct {
        const char* name;
        FavoriteSnapshot favorites;
        PlaybackLock lock;
        PlaybackExclusions exclusions;
        bool expected;
    } cases[] = {
        {"favourite song, eligible", FavoriteSnapshot({oldTitledBookmark("a1", "A", "g1")}), {}, {}, true},
        {"favourite song, excluded", FavoriteSnapshot({oldTitledBookmark("a1", "A", "g1")}), {}, excludeA1, false},
        {"favourite collection", FavoriteSnapshot({}, {favouriteE}), {}, {}, true},
        {"favourite collection, excluded", FavoriteSnapshot({}, {favouriteE}), {}, excludeE, false},
        {"favourite collection, group excluded", FavoriteSnapshot({}, {favouriteE}), {}, excludeG2, false},
        {"another provider's exclusions", FavoriteSnapshot({}, {favouriteE}), {}, foreignE, true},
        {"favourite collection outside the lock", FavoriteSnapshot({}, {favouriteE}), lockA, {}, false},
        {"favourite song's collection under the lock",
         FavoriteSnapshot({oldTitledBookmark("a1", "A", "g1")}, {favouriteE}),
         lockA,
         {},
         true},
        {"track lock on a song neither favourite nor in a favourite collection",
         FavoriteSnapshot({oldTitledBookmark("m2", "M", "g2")}, {favouriteE}),
         trackM1,
         {},
         false},
        {"track lock on a favourite song",
         FavoriteSnapshot({oldTitledBookmark("a1", "A", "g1")}, {favouriteE}),
         trackA1,
         {},
         true},
        {"track lock on an excluded favourite song",
         FavoriteSnapshot({oldTitledBookmark("a1", "A", "g1")}, {favouriteE}), trackA1, excludeA1, false},
        {"track lock in a favourite group", FavoriteSnapshot({}, {favouriteG2}), trackM1, {}, true},
        {"lock whose group is gone", FavoriteSnapshot({}, {favouriteG2}), lockGone, {}, false},
    };
    for (const auto& entry : cases) {
        // Names the row in a failure message, since all rows share the one expectation below.
        SCOPED_TRACE(entry.name);
        // Comparing with an optional also requires that an answer is given: for the lock whose
        // group is gone the result must be false, and nullopt would fail.
        EXPECT_EQ(service.hasFavoriteCandidatesIfCached(entry.favorites, entry.lock, entry.exclusions),
                  std::optional(entry.expected));
    }
}
