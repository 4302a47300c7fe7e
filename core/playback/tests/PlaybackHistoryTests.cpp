/*
 * Checks a history of started songs that behaves like that of a browser, plus equality of
 * navigation requests. recordStarted normally cuts the entries ahead of the cursor, appends the
 * song and moves the cursor to it; given the id of a fitting entry, it moves the cursor alone.
 * Entries beyond the capacity are dropped from the oldest end. The helpers turn entries into
 * strings such as A@p, so one comparison covers songs, providers and order.
 */
#include <core/playback/PlaybackHistory.h>
#include <core/playback/PlaybackNavigation.h>

#include <testsupport/PlaybackFixtures.h>

#include <gtest/gtest.h>

#include <QStringList>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

// Item and provider vary while the other bookmark parts stay fixed, so those are the two
// differences the tests can cause.
SongBookmark song(const QString& item, const QString& provider = QStringLiteral("p"))
{
    return makeBookmark(provider, QStringLiteral("g"), QStringLiteral("c"), item);
}

QStringList items(const std::vector<PlaybackHistory::Entry>& entries)
{
    QStringList names;
    for (const auto& entry : entries) {
        names << entry.bookmark.song.identity.itemID() + QStringLiteral("@") + entry.bookmark.providerID;
    }
    return names;
}

// Must build the same form as items does, item@provider, or no comparison can match.
QStringList names(std::initializer_list<const char*> items, const char* provider = "p")
{
    QStringList list;
    for (const char* item : items) {
        list << QString::fromUtf8(item) + QStringLiteral("@") + QString::fromUtf8(provider);
    }
    return list;
}

} // namespace

TEST(PlaybackHistory, CapacityIsAtLeastTwo)
{
    const std::pair<std::int64_t, std::int64_t> cases[] = {{1, 2}, {0, 2}, {-5, 2}, {2, 2}, {128, 128}};
    for (auto [given, expected] : cases) {
        EXPECT_EQ(PlaybackHistory(given).capacity(), expected) << given;
    }

    // The requested 1 becomes 2, so the third song pushes out A and the cursor ends on index 1,
    // not 2.
    PlaybackHistory history(1);
    for (const char* item : {"A", "B", "C"}) {
        history.recordStarted(song(QString::fromUtf8(item)));
    }
    EXPECT_EQ(items(history.entries()), names({"B", "C"}));
    EXPECT_EQ(history.cursor(), 1u);
}

TEST(PlaybackHistory, BackAndForwardLikeABrowser)
{
    PlaybackHistory history(128);
    EXPECT_EQ(history.cursor(), std::nullopt);
    EXPECT_TRUE(history.previousEntries().empty());

    history.recordStarted(song("A"));
    history.recordStarted(song("B"));
    history.recordStarted(song("C"));
    EXPECT_EQ(history.cursor(), 2u);
    // Nearest first and without the current song: from C, going back meets B and then A.
    EXPECT_EQ(items(history.previousEntries()), names({"B", "A"}));

    // A previous move returns to A: only the cursor moves.
    const QUuid idOfA = history.entries()[0].id;
    history.recordStarted(song("A"), idOfA);
    EXPECT_EQ(history.cursor(), 0u);
    EXPECT_TRUE(history.previousEntries().empty());
    EXPECT_EQ(items(history.entries()), names({"A", "B", "C"}));

    // A new song cuts the entries ahead of the cursor.
    history.recordStarted(song("D"));
    EXPECT_EQ(items(history.entries()), names({"A", "D"}));
    EXPECT_EQ(history.cursor(), 1u);
    // A kept its id through the move back and the cut, so the entry was reused and not recreated.
    EXPECT_EQ(history.entries()[0].id, idOfA);
}

TEST(PlaybackHistory, RecordingTheCurrentSongAgainChangesNothing)
{
    PlaybackHistory history(128);
    history.recordStarted(song("A"));
    history.recordStarted(song("B"));
    // Moves back to A so that B lies ahead of the cursor. Were the repeated A below treated as a
    // new song, B would be cut.
    history.recordStarted(song("A"), history.entries()[0].id);
    const auto before = history.entries();

    // Even from another provider: the provider is not compared here.
    history.recordStarted(song("A", QStringLiteral("q")));
    history.recordStarted(song("A"));
    EXPECT_EQ(history.entries(), before);
    EXPECT_EQ(history.cursor(), 0u);
}

TEST(PlaybackHistory, TraversalIdThatDoesNotFitIsIgnored)
{
    struct Case {
        const char* name;
        SongBookmark started;
        int entryOfTraversal; // -1: an id no entry has
        QStringList expected;
    };
    // An id is honoured when its entry has both the same song and the same provider. Otherwise the
    // song is recorded as new, which here means appended after C.
    const Case cases[] = {
        {"entry of another song", song("B"), 0, names({"A", "B", "C", "B"})},
        {"same song, other provider", song("A", QStringLiteral("q")), 0, QStringList{"A@p", "B@p", "C@p", "A@q"}},
        {"unknown id", song("D"), -1, names({"A", "B", "C", "D"})},
    };
    for (const auto& c : cases) {
        PlaybackHistory history(128);
        history.recordStarted(song("A"));
        history.recordStarted(song("B"));
        history.recordStarted(song("C"));
        const QUuid traversal = c.entryOfTraversal < 0 ? QUuid::createUuid() : history.entries()[0].id;
        history.recordStarted(c.started, traversal);
        EXPECT_EQ(items(history.entries()), c.expected) << c.name;
        // The three songs put the cursor at 2; 3 shows an append, where a followed id would have
        // set it to 0.
        EXPECT_EQ(history.cursor(), 3u) << c.name;
    }
}

TEST(PlaybackHistory, SameSongTwiceGivesTwoEntries)
{
    PlaybackHistory history(128);
    history.recordStarted(song("A"));
    history.recordStarted(song("B"));
    // The current song is B, so this A isn't a repeat of the current one and gets an entry of its
    // own.
    history.recordStarted(song("A"));
    ASSERT_EQ(items(history.entries()), names({"A", "B", "A"}));
    // Separate ids let a move back tell the two entries for A apart.
    EXPECT_NE(history.entries()[0].id, history.entries()[2].id);
    EXPECT_FALSE(history.entries()[0].id.isNull());
}

TEST(PlaybackHistory, CapacityDropsOnlyBeyondTheLimit)
{
    PlaybackHistory full(128);
    for (int i = 0; i < 128; ++i) {
        full.recordStarted(song(QString::number(i)));
    }
    const QUuid secondOldest = full.entries()[1].id;
    // The 129th entry drops item 0, so the former second entry comes first and the cursor stays at
    // 127, the last index.
    full.recordStarted(song("new"));
    EXPECT_EQ(full.entries().size(), 128u);
    EXPECT_EQ(full.cursor(), 127u);
    EXPECT_EQ(full.entries().front().id, secondOldest);
    EXPECT_EQ(full.entries().back().bookmark.song.identity.itemID(), "new");

    PlaybackHistory behind(128);
    for (int i = 0; i < 128; ++i) {
        behind.recordStarted(song(QString::number(i)));
    }
    behind.recordStarted(song("50"), behind.entries()[50].id);
    ASSERT_EQ(behind.cursor(), 50u);
    // Items 51 to 127 are cut before the capacity is applied. That leaves 51 entries plus the new
    // one, 52 in all, so the oldest item 0 survives. Applying the limit first would have dropped
    // it from the full list.
    behind.recordStarted(song("new"));
    EXPECT_EQ(behind.entries().size(), 52u);
    EXPECT_EQ(behind.cursor(), 51u);
    EXPECT_EQ(behind.entries().front().bookmark.song.identity.itemID(), "0");
    EXPECT_EQ(behind.entries()[50].bookmark.song.identity.itemID(), "50");
}

TEST(PlaybackHistory, ClearEmptiesButKeepsCapacity)
{
    PlaybackHistory history(5);
    history.recordStarted(song("A"));
    history.recordStarted(song("B"));
    history.clear();
    EXPECT_TRUE(history.entries().empty());
    EXPECT_EQ(history.cursor(), std::nullopt);
    EXPECT_TRUE(history.previousEntries().empty());
    EXPECT_EQ(history.capacity(), 5);
    // After clear the cursor starts again at index 0, with no trace of the former position.
    history.recordStarted(song("C"));
    EXPECT_EQ(history.cursor(), 0u);
}

TEST(PlaybackNavigation, CasesCompareByValue)
{
    EXPECT_EQ(PlaybackNavigation::next(true), PlaybackNavigation::next(true));
    EXPECT_NE(PlaybackNavigation::next(true), PlaybackNavigation::next(false));
    // Neither of these is automatic, so the direction itself must take part in the comparison.
    EXPECT_NE(PlaybackNavigation::next(false), PlaybackNavigation::previous());
    EXPECT_TRUE(PlaybackNavigation::next(true).isAutomatic());
    EXPECT_FALSE(PlaybackNavigation::previous().isAutomatic());
    EXPECT_TRUE(PlaybackNavigation::previous().isPrevious());
}
