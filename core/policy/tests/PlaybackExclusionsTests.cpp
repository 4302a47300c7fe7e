/*
 * Checks which bookmarks, selections and locks the exclusions let through, how toggling flips each
 * level, and when a group's collections count as excluded. Exclusions are built mainly through
 * toggle(), so its switch of provider and its refusals are exercised along the way. The resolving
 * cases depend on directory() for the link from a group to its collections.
 */
#include <core/catalog/CatalogDirectory.h>
#include <core/policy/PlaybackExclusions.h>

#include <testsupport/PlaybackFixtures.h>

#include <gtest/gtest.h>

using namespace ferrotune;
using namespace ferrotune::testing;
using Column = CatalogColumn;

namespace {

// Group G lists C1 and C2, group H lists C3.
CatalogDirectory directory()
{
    return CatalogDirectory({makeCollection("C1"), makeCollection("C2"), makeCollection("C3")},
                            {{makeGroup("G"), {"C1", "C2"}}, {makeGroup("H"), {"C3"}}}, 10,
                            QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
}

// Song in collection C1 of group G. Passing another provider changes nothing but the provider id,
// so a differing result comes from that alone.
SongBookmark inC1(const QString& item, const QString& provider = QStringLiteral("p"))
{
    return makeBookmark(provider, "G", "C1", item);
}

} // namespace

TEST(PlaybackExclusions, EmptyAllowsEveryValidPlace)
{
    const PlaybackExclusions none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(none.allows(inC1("A")));
    EXPECT_TRUE(none.allows(makeSelection("p", "G", {"C1"}, 0, {"A", "B"}, 1)));

    PlaybackExclusions otherProvider;
    // Excludes the very group used below, but for provider q.
    otherProvider.toggle(Column::group, makeBookmark("q", "G", "C1", "A"));
    // Neither value says anything about provider p, so each refusal in the loop can come only from
    // the indices.
    for (const PlaybackExclusions* exclusions : {&none, static_cast<const PlaybackExclusions*>(&otherProvider)}) {
        // With two songs, index 2 is the first one past the end.
        EXPECT_FALSE(exclusions->allows(makeSelection("p", "G", {"C1"}, 0, {"A", "B"}, 2)));
        EXPECT_FALSE(exclusions->allows(makeSelection("p", "G", {"C1"}, 0, {"A", "B"}, -1)));
        EXPECT_FALSE(exclusions->allows(makeSelection("p", "G", {"C1"}, 1, {"A", "B"}, 0)));
        EXPECT_FALSE(exclusions->allows(makeSelection("p", "G", {"C1"}, -1, {"A", "B"}, 0)));
        // An empty collection list makes even index 0 invalid.
        EXPECT_FALSE(exclusions->allows(makeSelection("p", "G", {}, 0, {"A"}, 0)));
    }
}

TEST(PlaybackExclusions, AllowsBookmarksAndSelections)
{
    PlaybackExclusions exclusions;
    // One exclusion per level, each at a different place, so a refusal in the table can be traced
    // to a single set.
    exclusions.toggle(Column::group, makeBookmark("p", "H", "C3", "X"));
    exclusions.toggle(Column::collection, makeBookmark("p", "G", "C2", "Y"));
    exclusions.toggle(Column::track, inC1("S"));
    ASSERT_EQ(exclusions.providerID, QString("p"));

    struct Case {
        const char* name;
        SongBookmark bookmark;
        bool allowed;
    };
    // S is excluded by identity, so it stays refused in C9, a collection that no exclusion names.
    // The rows for q repeat refused places and must pass.
    const Case cases[] = {
        {"free song", inC1("A"), true},
        {"excluded song", inC1("S"), false},
        {"excluded song in another collection", makeBookmark("p", "G", "C9", "S"), false},
        {"excluded collection", makeBookmark("p", "G", "C2", "A"), false},
        {"excluded group, before resolving", makeBookmark("p", "H", "C3", "A"), false},
        {"another provider", inC1("S", "q"), true},
        {"another provider's excluded group", makeBookmark("q", "H", "C3", "A"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exclusions.allows(c.bookmark), c.allowed) << c.name;
        const auto& b = c.bookmark;
        // The same place as a selection, with the wanted collection and song at index 1 behind
        // decoys. Reading index 0 instead would find Z and "other", and the excluded song and
        // collection would wrongly pass.
        EXPECT_EQ(exclusions.allows(makeSelection(b.providerID, b.group.id, {"Z", b.collection.id}, 1,
                                                  {"other", b.song.identity.itemID()}, 1)),
                  c.allowed)
            << c.name << " (selection)";
    }
}

TEST(PlaybackExclusions, ResolvingFillsTheGroupsCollections)
{
    PlaybackExclusions exclusions;
    exclusions.toggle(Column::group, inC1("A"));
    // So far only the group id is stored; nothing links C1 to G until the directory is asked.
    EXPECT_FALSE(exclusions.excludesCollection("C1"));
    EXPECT_TRUE(exclusions.excludesGroup("G"));

    exclusions = exclusions.resolved(directory());
    EXPECT_EQ(exclusions.inheritedCollectionIDs, (QSet<QString>{"C1", "C2"}));
    EXPECT_TRUE(exclusions.excludesCollection("C1"));
    // A has no entry of its own, so the inherited C2 alone decides.
    EXPECT_TRUE(exclusions.excludesTrack(songIdentity("A"), "C2"));
    EXPECT_FALSE(exclusions.excludesCollection("C3"));

    // A collection excluded only through its group cannot be toggled.
    const PlaybackExclusions before = exclusions;
    EXPECT_FALSE(exclusions.toggle(Column::collection, inC1("A")));
    // Refused as well, because C1 is excluded and A has no entry that could be removed.
    EXPECT_FALSE(exclusions.toggle(Column::track, inC1("A")));
    EXPECT_EQ(exclusions, before);

    // Re-including the group and resolving again drops the inherited ids.
    EXPECT_TRUE(exclusions.toggle(Column::group, inC1("A")));
    // The toggle changed only groupIDs, so C1 and C2 stay listed until the next resolve.
    EXPECT_EQ(exclusions.inheritedCollectionIDs, (QSet<QString>{"C1", "C2"}));
    exclusions = exclusions.resolved(directory());
    EXPECT_TRUE(exclusions.inheritedCollectionIDs.isEmpty());
    EXPECT_TRUE(exclusions.allows(inC1("A")));

    // A group the directory does not know adds nothing.
    PlaybackExclusions unknown;
    // The bookmark names C1, but resolving looks up group ids only, so C1 is not picked up.
    unknown.toggle(Column::group, makeBookmark("p", "nowhere", "C1", "A"));
    EXPECT_TRUE(unknown.resolved(directory()).inheritedCollectionIDs.isEmpty());
}

TEST(PlaybackExclusions, SongsInsideAnExcludedCollection)
{
    PlaybackExclusions exclusions;
    EXPECT_TRUE(exclusions.toggle(Column::collection, inC1("A")));
    // The collection already covers A, so no separate entry is stored for it.
    EXPECT_FALSE(exclusions.toggle(Column::track, inC1("A")));
    EXPECT_TRUE(exclusions.identities.isEmpty());

    PlaybackExclusions songFirst;
    EXPECT_TRUE(songFirst.toggle(Column::track, inC1("A")));
    EXPECT_TRUE(songFirst.toggle(Column::collection, inC1("A")));
    // Accepted this time, because A had its own entry from before the collection was excluded.
    // Removing it leaves the collection's exclusion in force, so A is still not allowed.
    EXPECT_TRUE(songFirst.toggle(Column::track, inC1("A")));
    EXPECT_TRUE(songFirst.identities.isEmpty());
    EXPECT_TRUE(songFirst.excludesCollection("C1"));
    EXPECT_FALSE(songFirst.allows(inC1("A")));
}

TEST(PlaybackExclusions, ToggleForAnotherProviderStartsOver)
{
    PlaybackExclusions exclusions;
    exclusions.toggle(Column::group, makeBookmark("p", "H", "C3", "X"));
    exclusions.toggle(Column::collection, inC1("A"));
    exclusions = exclusions.resolved(directory());
    // Makes sure there are inherited ids to lose; otherwise the comparison below would prove less.
    ASSERT_FALSE(exclusions.inheritedCollectionIDs.isEmpty());

    EXPECT_TRUE(exclusions.toggle(Column::track, inC1("A", "q")));
    // Comparing whole values shows a leftover in any set: the group, collection and inherited ids
    // of p must all be gone.
    const PlaybackExclusions expected{.providerID = QStringLiteral("q"), .identities = {songIdentity("A")}};
    EXPECT_EQ(exclusions, expected);
}

TEST(PlaybackExclusions, ToggleFlipsEachLevel)
{
    PlaybackExclusions exclusions;
    // The second toggle undoes the first, so each level starts from empty sets again.
    for (const Column column : allCatalogColumns) {
        EXPECT_TRUE(exclusions.toggle(column, inC1("A")));
        EXPECT_FALSE(exclusions.isEmpty());
        EXPECT_TRUE(exclusions.toggle(column, inC1("A")));
        EXPECT_TRUE(exclusions.isEmpty()) << toRaw(column);
    }
    // Removing the last entry does not reset the provider; isEmpty() looks at the sets alone.
    EXPECT_EQ(exclusions.providerID, QString("p"));
}

TEST(PlaybackExclusions, LocksAreTestedDownToTheirColumn)
{
    PlaybackExclusions songOnly;
    songOnly.toggle(Column::track, inC1("A"));
    // Other songs of C1 may still play, so only the lock on A itself is refused.
    EXPECT_TRUE(songOnly.allowsLock(Column::group, inC1("A")));
    EXPECT_TRUE(songOnly.allowsLock(Column::collection, inC1("A")));
    EXPECT_FALSE(songOnly.allowsLock(Column::track, inC1("A")));
    EXPECT_TRUE(songOnly.allowsLock(Column::track, inC1("B")));

    PlaybackExclusions collectionOnly;
    collectionOnly.toggle(Column::collection, inC1("A"));
    EXPECT_TRUE(collectionOnly.allowsLock(Column::group, inC1("A")));
    EXPECT_FALSE(collectionOnly.allowsLock(Column::collection, inC1("A")));
    // B was never clicked; it is refused because a track lock also tests the collection level
    // above it.
    EXPECT_FALSE(collectionOnly.allowsLock(Column::track, inC1("B")));

    PlaybackExclusions groupOnly;
    groupOnly.toggle(Column::group, inC1("A"));
    // The group is tested at each depth, so no column gets past it, while the same place under q
    // does.
    for (const Column column : allCatalogColumns) {
        EXPECT_FALSE(groupOnly.allowsLock(column, inC1("A")));
        EXPECT_TRUE(groupOnly.allowsLock(column, inC1("A", "q")));
        EXPECT_TRUE(PlaybackExclusions{}.allowsLock(column, inC1("A")));
    }
}

TEST(PlaybackExclusions, InheritedCollectionsAloneCountAsEmpty)
{
    // Filled by hand, since toggle() never writes inherited ids. The value counts as empty and yet
    // refuses A, so isEmpty() must not be read as "allows everything".
    PlaybackExclusions exclusions{.providerID = QStringLiteral("p"), .inheritedCollectionIDs = {"C1"}};
    EXPECT_TRUE(exclusions.isEmpty());
    EXPECT_FALSE(exclusions.allows(inC1("A")));
    exclusions.clear();
    EXPECT_EQ(exclusions, PlaybackExclusions{});
}
