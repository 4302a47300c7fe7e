/*
 * Checks how a lock's depth decides which places match, and how clicks, unlocking and new
 * exclusions change it. The tables pair a lock before the call with the one expected after it and
 * compare whole values, so both the anchor and the column are verified. Expected locks are
 * constructed directly, independent of the methods under test.
 */
#include <core/policy/PlaybackExclusions.h>
#include <core/policy/PlaybackLock.h>

#include <testsupport/PlaybackFixtures.h>

#include <gtest/gtest.h>

using namespace ferrotune;
using namespace ferrotune::testing;
using Column = CatalogColumn;

namespace {

// Has no provider, so it applies to nothing: toggle() is never refused by it and reconcile()
// changes nothing.
const PlaybackExclusions none;

// Group and provider default to G and p, so a case names them only when it leaves that group or
// provider.
SongBookmark at(const QString& collection, const QString& item, const QString& group = QStringLiteral("G"),
                const QString& provider = QStringLiteral("p"))
{
    return makeBookmark(provider, group, collection, item);
}

PlaybackLock lockOn(Column column, const SongBookmark& anchor)
{
    return PlaybackLock(anchor, column);
}

} // namespace

TEST(PlaybackLock, DerivedValuesFollowTheDepth)
{
    // Without an anchor the derived values are absent and no level counts as locked.
    const PlaybackLock empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(empty.group(), std::nullopt);
    for (const Column column : allCatalogColumns) {
        EXPECT_FALSE(empty.isLocked(column));
    }

    const SongBookmark anchor = at("C1", "S");
    // The anchor holds C1 and S as well, but a group lock must not report them: collection() and
    // identity() go by the column, not by what the anchor contains.
    const PlaybackLock group = lockOn(Column::group, anchor);
    EXPECT_EQ(group.group(), makeGroup("G"));
    EXPECT_EQ(group.collection(), std::nullopt);
    EXPECT_EQ(group.identity(), std::nullopt);
    EXPECT_TRUE(group.isLocked(Column::group));
    EXPECT_FALSE(group.isLocked(Column::collection));

    const PlaybackLock collection = lockOn(Column::collection, anchor);
    EXPECT_EQ(collection.collection(), makeCollection("C1"));
    EXPECT_EQ(collection.identity(), std::nullopt);
    EXPECT_TRUE(collection.isLocked(Column::collection));
    EXPECT_FALSE(collection.isLocked(Column::track));

    // The deepest lock reports all levels, as each wider level counts as locked too.
    const PlaybackLock track = lockOn(Column::track, anchor);
    EXPECT_EQ(track.identity(), songIdentity("S"));
    EXPECT_TRUE(track.isLocked(Column::track));
    EXPECT_FALSE(track.isEmpty());
}

TEST(PlaybackLock, AllowsSelectionsInsideTheLock)
{
    const SongBookmark anchor = at("C1", "S");
    // The three locks share one anchor and differ only in depth, so each row shows what one more
    // level adds.
    const PlaybackLock groupLock = lockOn(Column::group, anchor);
    const PlaybackLock collectionLock = lockOn(Column::collection, anchor);
    const PlaybackLock trackLock = lockOn(Column::track, anchor);
    struct Case {
        const char* name;
        LibrarySelection selection;
        // The expected answer of each of the three locks.
        bool group, collection, track;
    };
    // S inside C2 is refused by the track lock although the identity matches, because the
    // collection is compared first. Bad indices are refused even by the group lock, which
    // otherwise does not look at the collection or song.
    const Case cases[] = {
        {"the anchor's song", makeSelection("p", "G", {"C0", "C1"}, 1, {"A", "S"}, 1), true, true, true},
        {"another song of C1", makeSelection("p", "G", {"C1"}, 0, {"A", "S"}, 0), true, true, false},
        {"another collection of G", makeSelection("p", "G", {"C1", "C2"}, 1, {"S"}, 0), true, false, false},
        {"another group", makeSelection("p", "H", {"C1"}, 0, {"S"}, 0), false, false, false},
        {"another group with bad indices", makeSelection("p", "H", {"C1"}, 5, {"S"}, 9), false, false, false},
        {"another provider", makeSelection("q", "G", {"C1"}, 0, {"S"}, 0), false, false, false},
        {"song index out of range in C1", makeSelection("p", "G", {"C1"}, 0, {"S"}, 1), false, false, false},
        {"collection index out of range", makeSelection("p", "G", {"C1"}, 1, {"S"}, 0), false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(groupLock.allows(c.selection), c.group) << c.name;
        EXPECT_EQ(collectionLock.allows(c.selection), c.collection) << c.name;
        EXPECT_EQ(trackLock.allows(c.selection), c.track) << c.name;
    }
    // Without a lock even invalid indices pass; the exclusions check those.
    EXPECT_TRUE(PlaybackLock{}.allows(makeSelection("p", "G", {"C1"}, 7, {"S"}, 7)));
}

TEST(PlaybackLock, ToggleSetsMovesDeepensAndReleases)
{
    // s and t share C1, while c2 lies in another collection of the same group. A click on t
    // therefore matches s down to the collection, and a click on c2 only down to the group.
    const SongBookmark s = at("C1", "S");
    const SongBookmark t = at("C1", "T");
    const SongBookmark c2 = at("C2", "U");
    struct Case {
        const char* name;
        PlaybackLock before;
        Column column;
        SongBookmark clicked;
        PlaybackLock after;
    };
    // The anchor tells the two outcomes apart: releasing a level keeps s, while setting, moving or
    // deepening takes the clicked bookmark. A collection click on t under a track lock on s
    // matches in C1 and is locked there, so it releases to a group lock on s; under a mere group
    // lock the same click deepens to t.
    const Case cases[] = {
        {"set a song lock", {}, Column::track, s, lockOn(Column::track, s)},
        {"collection click under a track lock leaves a group lock", lockOn(Column::track, s), Column::collection, t,
         lockOn(Column::group, s)},
        {"group click under a track lock removes it", lockOn(Column::track, s), Column::group, c2, {}},
        {"group click under a collection lock removes it", lockOn(Column::collection, s), Column::group, t, {}},
        {"group click under a group lock removes it", lockOn(Column::group, s), Column::group, c2, {}},
        {"collection click on another collection moves the lock", lockOn(Column::collection, s), Column::collection, c2,
         lockOn(Column::collection, c2)},
        {"collection click under a group lock deepens it", lockOn(Column::group, s), Column::collection, t,
         lockOn(Column::collection, t)},
        {"track click on another song moves the lock", lockOn(Column::track, s), Column::track, t,
         lockOn(Column::track, t)},
        {"track click on the locked song releases the song level", lockOn(Column::track, s), Column::track, s,
         lockOn(Column::collection, s)},
        {"track click under a collection lock deepens it", lockOn(Column::collection, s), Column::track, t,
         lockOn(Column::track, t)},
        {"collection click in another group replaces the lock", lockOn(Column::track, s), Column::collection,
         at("C9", "V", "H"), lockOn(Column::collection, at("C9", "V", "H"))},
        {"group click of another provider replaces the lock", lockOn(Column::group, s), Column::group,
         at("C1", "S", "G", "q"), lockOn(Column::group, at("C1", "S", "G", "q"))},
    };
    for (const auto& c : cases) {
        PlaybackLock lock = c.before;
        // True means the click was accepted, whether it set a lock or released one.
        EXPECT_TRUE(lock.toggle(c.column, c.clicked, none)) << c.name;
        EXPECT_EQ(lock, c.after) << c.name;
    }
}

TEST(PlaybackLock, ToggleOnAnExcludedPlaceIsRefused)
{
    const SongBookmark s = at("C1", "S");
    // A group lock anchored elsewhere in G: if a click on s were accepted, it would either remove
    // this lock or move it to s, and both would show in the comparison.
    const PlaybackLock original = lockOn(Column::group, at("C2", "U"));
    struct Case {
        Column excludedLevel;
        Column clicked;
    };
    // All pairs in which the excluded level is the clicked one or a wider one. An exclusion below
    // the clicked level does not refuse the lock, so those pairs are left out.
    const Case cases[] = {
        {Column::group, Column::group},           {Column::group, Column::collection}, {Column::group, Column::track},
        {Column::collection, Column::collection}, {Column::collection, Column::track}, {Column::track, Column::track},
    };
    for (const auto& c : cases) {
        PlaybackExclusions exclusions;
        exclusions.toggle(c.excludedLevel, s);
        PlaybackLock lock = original;
        // The rows have no names, so the raw column values identify a failing pair.
        EXPECT_FALSE(lock.toggle(c.clicked, s, exclusions)) << toRaw(c.excludedLevel) << " " << toRaw(c.clicked);
        EXPECT_EQ(lock, original);
    }
}

TEST(PlaybackLock, UnlockFromALevel)
{
    const SongBookmark s = at("C1", "S");
    struct Case {
        PlaybackLock before;
        Column from;
        PlaybackLock after;
    };
    // Where the given level is deeper than the lock, nothing may change: track on a collection
    // lock, or collection on a group lock. The other rows end one level above the given one, and
    // group leaves no lock at all.
    const Case cases[] = {
        {lockOn(Column::collection, s), Column::track, lockOn(Column::collection, s)},
        {lockOn(Column::track, s), Column::collection, lockOn(Column::group, s)},
        {lockOn(Column::track, s), Column::track, lockOn(Column::collection, s)},
        {lockOn(Column::track, s), Column::group, {}},
        {lockOn(Column::group, s), Column::collection, lockOn(Column::group, s)},
        {{}, Column::group, {}},
    };
    for (const auto& c : cases) {
        PlaybackLock lock = c.before;
        lock.unlock(c.from);
        EXPECT_EQ(lock, c.after) << toRaw(c.from);
    }
}

TEST(PlaybackLock, ReconcileShrinksToWhatIsStillAllowed)
{
    const SongBookmark s = at("C1", "S");
    // Starts from an empty value each time, so exactly one level is excluded and no collection is
    // inherited.
    const auto excluding = [&](Column column, const SongBookmark& bookmark) {
        PlaybackExclusions exclusions;
        exclusions.toggle(column, bookmark);
        return exclusions;
    };
    // Lists C1 as inherited without its group id. With G excluded too, the group test would come
    // first and remove the lock, and the inherited collection would never be reached.
    const PlaybackExclusions inherited{.providerID = QStringLiteral("p"), .inheritedCollectionIDs = {"C1"}};
    struct Case {
        const char* name;
        PlaybackLock before;
        PlaybackExclusions exclusions;
        bool changed;
        PlaybackLock after;
    };
    // The widest excluded level decides: a track lock on S with C1 excluded goes straight to a
    // group lock on G. An exclusion below the lock's own depth changes nothing, as with S excluded
    // under a collection lock, since other songs remain.
    const Case cases[] = {
        {"anchor's collection excluded", lockOn(Column::track, s), excluding(Column::collection, s), true,
         lockOn(Column::group, s)},
        {"anchor's collection inherited", lockOn(Column::collection, s), inherited, true, lockOn(Column::group, s)},
        {"anchor's group excluded", lockOn(Column::track, s), excluding(Column::group, s), true, {}},
        {"anchor's song excluded", lockOn(Column::track, s), excluding(Column::track, s), true,
         lockOn(Column::collection, s)},
        {"song excluded under a collection lock", lockOn(Column::collection, s), excluding(Column::track, s), false,
         lockOn(Column::collection, s)},
        {"collection excluded under a group lock", lockOn(Column::group, s), excluding(Column::collection, s), false,
         lockOn(Column::group, s)},
        {"another provider's exclusions", lockOn(Column::track, s), excluding(Column::group, at("C1", "S", "G", "q")),
         false, lockOn(Column::track, s)},
        {"no exclusions", lockOn(Column::track, s), none, false, lockOn(Column::track, s)},
        {"no lock", {}, excluding(Column::group, s), false, {}},
    };
    for (const auto& c : cases) {
        PlaybackLock lock = c.before;
        // The return value is checked apart from the lock, because it must be false exactly where
        // the lock stays as it was.
        EXPECT_EQ(lock.reconcile(c.exclusions), c.changed) << c.name;
        EXPECT_EQ(lock, c.after) << c.name;
    }
}
