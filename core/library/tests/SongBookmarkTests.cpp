/*
 * Checks the rules that SongBookmark and PlaybackSnapshot keep as values: what counts as valid,
 * what takes part in equality, and how they turn into JSON and back. The validity tests start from
 * a valid value, apply one change from a table and compare isValid with the expected answer.
 * Decoding is tested apart from validity: a value with an out-of-range number still reads, while a
 * missing required key or a wrong type throws JsonDecodeError. Code that reads stored data
 * therefore has to call isValid itself.
 */
#include <core/library/SongBookmark.h>
#include <runtime/json/Json.h>

#include "LibraryTestValues.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace ferrotune {
namespace {

using namespace testvalues;

// The keys of a JSON object, in the order written.
std::vector<std::string> keysOf(const Json& object)
{
    // A vector rather than a set, so that comparing two key lists compares their order as well.
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

TEST(SongBookmarkTest, ConstructorTakesTheProviderIdLast)
{
    const SongBookmark made(song(QStringLiteral("1")), group(), collection(), 7, QStringLiteral("p"));
    EXPECT_EQ(made.providerID, QStringLiteral("p"));
    EXPECT_EQ(made.song, song(QStringLiteral("1")));
    EXPECT_EQ(made.group, group());
    EXPECT_EQ(made.collection, collection());
    EXPECT_EQ(made.page, 7);
}

TEST(SongBookmarkTest, Validity)
{
    // One row: a name for the failure output, an edit made to a valid bookmark, and the answer
    // isValid should then give.
    struct Case {
        const char* name;
        std::function<void(SongBookmark&)> change;
        bool valid;
    };
    // Pages run from 1 to 10000 with both ends included, so 0 and 10001 are the nearest refused
    // values. Group and collection titles must not be empty but are not trimmed: a single space
    // passes.
    const Case cases[] = {
        {"unchanged", [](SongBookmark&) {}, true},
        {"page 1", [](SongBookmark& b) { b.page = 1; }, true},
        {"page 10000", [](SongBookmark& b) { b.page = 10000; }, true},
        {"page 0", [](SongBookmark& b) { b.page = 0; }, false},
        {"page -1", [](SongBookmark& b) { b.page = -1; }, false},
        {"page 10001", [](SongBookmark& b) { b.page = 10001; }, false},
        {"page min", [](SongBookmark& b) { b.page = std::numeric_limits<std::int64_t>::min(); }, false},
        {"empty provider", [](SongBookmark& b) { b.providerID.clear(); }, false},
        {"invalid song", [](SongBookmark& b) { b.song.trackNumber = 0; }, false},
        {"song without title", [](SongBookmark& b) { b.song.title.clear(); }, false},
        {"empty group id", [](SongBookmark& b) { b.group.id.clear(); }, false},
        {"empty group title", [](SongBookmark& b) { b.group.title.clear(); }, false},
        {"blank group title", [](SongBookmark& b) { b.group.title = QStringLiteral(" "); }, true},
        {"empty collection id", [](SongBookmark& b) { b.collection.id.clear(); }, false},
        {"empty collection title", [](SongBookmark& b) { b.collection.title.clear(); }, false},
        {"blank collection title", [](SongBookmark& b) { b.collection.title = QStringLiteral(" "); }, true},
    };
    for (const Case& testCase : cases) {
        // Each row edits a new bookmark, so changes do not add up. The unchanged row shows that
        // the starting value is valid, which lets a refusal in another row be put down to its
        // edit.
        SongBookmark value = bookmark(QStringLiteral("1"));
        testCase.change(value);
        EXPECT_EQ(value.isValid(), testCase.valid) << testCase.name;
    }
}

TEST(SongBookmarkTest, ComparedAndHashedOverEveryField)
{
    const SongBookmark base = bookmark(QStringLiteral("1"));
    // Entry 0 stays equal to base and entries 1 to 5 each change one field. A set drops equal
    // elements, so a final size of 6 means that no two entries compare equal. A hash collision
    // would not lower that count, since the set still asks for equality.
    std::vector<SongBookmark> variants(6, base);
    variants[1].providerID = QStringLiteral("other");
    variants[2].song.title = QStringLiteral("Other title");
    variants[3].group.title = QStringLiteral("Other group title");
    variants[4].collection.artworkURL = QStringLiteral("https://img.example/c.jpg");
    variants[5].page = 2;
    EXPECT_EQ(variants[0], base);
    EXPECT_EQ(qHash(variants[0]), qHash(base));
    const std::unordered_set<SongBookmark> distinct(variants.begin(), variants.end());
    EXPECT_EQ(distinct.size(), variants.size());
}

TEST(SongBookmarkTest, JsonFormHasEveryKeyInOrderAndRequiresThemAll)
{
    const SongBookmark value = bookmark(QStringLiteral("1"), QStringLiteral("p"), QStringLiteral("c9"), 3);
    const Json json = encodeJson(value);
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"providerID", "song", "group", "collection", "page"}));
    EXPECT_EQ(decodeJson<SongBookmark>(json), value);

    // Each pass starts from the complete object, so exactly one key is absent when decoding has to
    // throw.
    for (const char* key : {"providerID", "song", "group", "collection", "page"}) {
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(decodeJson<SongBookmark>(missing), JsonDecodeError) << key;
    }
    Json wrongType = json;
    // The text holds the same digit as the valid page 3, so it is the JSON type that is refused
    // and not the number.
    wrongType["page"] = "3";
    EXPECT_THROW(decodeJson<SongBookmark>(wrongType), JsonDecodeError);

    // Reading applies no validity rule.
    Json pageZero = json;
    pageZero["page"] = 0;
    // An unknown key is skipped without an error, so data with extra keys still reads.
    pageZero["unknown"] = true;
    const SongBookmark read = decodeJson<SongBookmark>(pageZero);
    EXPECT_EQ(read.page, 0);
    EXPECT_FALSE(read.isValid());
}

// A valid two-song snapshot of provider "p" whose context names the second
// song.
PlaybackSnapshot validSnapshot()
{
    // The index counts from 0, so index 1 is song 2, the song the context names. Changing one
    // without the other makes the snapshot invalid.
    SongBookmark context = bookmark(QStringLiteral("2"), QStringLiteral("p"));
    return PlaybackSnapshot({song(QStringLiteral("1")), song(QStringLiteral("2"))}, 1, context,
                            PlaybackPosition{42.5, 225.0});
}

TEST(PlaybackSnapshotTest, ValidityForAProvider)
{
    const QString provider = QStringLiteral("p");
    struct Case {
        const char* name;
        std::function<void(PlaybackSnapshot&)> change;
        bool valid;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The rows cover each part and the links between parts. With two songs the index may be 0 or
    // 1. Elapsed must be finite and not negative, and a duration, when present, finite and above
    // 0. A context must be valid itself, belong to the given provider and name the song at index.
    const Case cases[] = {
        {"unchanged", [](PlaybackSnapshot&) {}, true},
        {"no context, no position",
         [](PlaybackSnapshot& s) {
             s.context.reset();
             s.position.reset();
         },
         true},
        {"no songs",
         [](PlaybackSnapshot& s) {
             // The context goes too, so that it cannot be the reason for the refusal.
             s.songs.clear();
             s.index = 0;
             s.context.reset();
         },
         false},
        {"index equal to count", [](PlaybackSnapshot& s) { s.index = 2; }, false},
        {"negative index", [](PlaybackSnapshot& s) { s.index = -1; }, false},
        {"an invalid song elsewhere", [](PlaybackSnapshot& s) { s.songs[0].trackNumber = 0; }, false},
        {"elapsed 0 without duration", [](PlaybackSnapshot& s) { s.position = PlaybackPosition{0, std::nullopt}; },
         true},
        {"infinite elapsed", [inf](PlaybackSnapshot& s) { s.position = PlaybackPosition{inf, std::nullopt}; },
         false},
        {"negative elapsed", [](PlaybackSnapshot& s) { s.position = PlaybackPosition{-1, std::nullopt}; }, false},
        {"duration 0", [](PlaybackSnapshot& s) { s.position = PlaybackPosition{1, 0.0}; }, false},
        {"infinite duration", [inf](PlaybackSnapshot& s) { s.position = PlaybackPosition{1, inf}; }, false},
        {"context of another provider", [](PlaybackSnapshot& s) { s.context->providerID = QStringLiteral("q"); },
         false},
        {"context naming another song, same title",
         [](PlaybackSnapshot& s) {
             // Song 1 is given the title of the current song 2. The titles now match and the
             // snapshot is still refused, so identity decides; the Renamed row below shows the
             // reverse.
             s.context->song = song(QStringLiteral("1"));
             s.context->song.title = s.songs[1].title;
         },
         false},
        {"context song of another namespace",
         [](PlaybackSnapshot& s) { s.context->song = song(QStringLiteral("2"), QStringLiteral("other")); }, false},
        {"context song with other details, same identity",
         [](PlaybackSnapshot& s) { s.context->song.title = QStringLiteral("Renamed"); }, true},
        {"invalid context", [](PlaybackSnapshot& s) { s.context->page = 0; }, false},
    };
    for (const Case& testCase : cases) {
        PlaybackSnapshot snapshot = validSnapshot();
        testCase.change(snapshot);
        EXPECT_EQ(snapshot.isValid(provider), testCase.valid) << testCase.name;
    }
    // The provider id is compared with its case, so p and P are different providers.
    EXPECT_FALSE(validSnapshot().isValid(QStringLiteral("P")));
}

TEST(PlaybackSnapshotTest, JsonFormLeavesOutAbsentContextAndPosition)
{
    const PlaybackSnapshot full = validSnapshot();
    const Json json = encodeJson(full);
    EXPECT_EQ(keysOf(json), (std::vector<std::string>{"songs", "index", "context", "position"}));
    EXPECT_EQ(decodeJson<PlaybackSnapshot>(json), full);

    // Context and position are absent when the constructor is not given them.
    const PlaybackSnapshot bare({song(QStringLiteral("1"))}, 0);
    const Json bareJson = encodeJson(bare);
    EXPECT_EQ(keysOf(bareJson), (std::vector<std::string>{"songs", "index"}));
    EXPECT_EQ(decodeJson<PlaybackSnapshot>(bareJson), bare);

    // An explicit null reads the same as a key that is left out, although encoding writes no
    // nulls.
    Json nulls = bareJson;
    nulls["context"] = nullptr;
    nulls["position"] = nullptr;
    EXPECT_EQ(decodeJson<PlaybackSnapshot>(nulls), bare);

    // These two keys are required, unlike context and position.
    for (const char* key : {"songs", "index"}) {
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(decodeJson<PlaybackSnapshot>(missing), JsonDecodeError) << key;
    }
    // One bad song fails the whole snapshot.
    Json badSong = json;
    // The second song loses a required key while the first stays intact, so the error has to come
    // from inside the list.
    badSong["songs"][1].erase("title");
    EXPECT_THROW(decodeJson<PlaybackSnapshot>(badSong), JsonDecodeError);

    // Reading does not validate.
    Json outOfRange = json;
    // Index 5 is out of range for two songs, yet it is read back unchanged.
    outOfRange["index"] = 5;
    EXPECT_EQ(decodeJson<PlaybackSnapshot>(outOfRange).index, 5);
}

TEST(PlaybackSnapshotTest, EqualityCoversEveryField)
{
    const PlaybackSnapshot base = validSnapshot();
    PlaybackSnapshot moved = base;
    // The position can be dereferenced because validSnapshot fills it in.
    moved.position->elapsed += 1;
    PlaybackSnapshot withoutContext = base;
    withoutContext.context.reset();
    PlaybackSnapshot otherIndex = base;
    otherIndex.index = 0;
    // A second, separately built snapshot equals the first, so equality goes by content. The three
    // edited copies each differ from base in one field.
    EXPECT_EQ(validSnapshot(), base);
    EXPECT_NE(moved, base);
    EXPECT_NE(withoutContext, base);
    EXPECT_NE(otherIndex, base);
}

} // namespace
} // namespace ferrotune
