/*
 * Checks CatalogDirectory, the validated table of collections, group sections and page size,
 * through its public calls. Helpers build collections c1, c2 and so on, and sections that list
 * them by number, so an expected order reads as a list of integers. The tests go from the
 * construction rules to paging, locating, stepping and lookups, then to partition and JSON
 * reading, where broken lists give the same messages as direct construction. Failures are compared
 * by message text, so rewording a message in the directory breaks tests here.
 */
#include <core/catalog/CatalogDirectory.h>
#include <runtime/json/Json.h>
#include <core/catalog/CatalogJson.h>
#include <core/catalog/LibraryError.h>
#include <testsupport/TestSupport.h>

#include <core/catalog/tests/CatalogTestText.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>

using namespace ferrotune;
using Section = CatalogDirectory::Section;

namespace {

using ferrotune::testing::q;
// The JSON tests below spell c1 to c5 and c7 by hand, so the prefix must stay in step with those
// texts.
QString id(int n)
{
    return QStringLiteral("c%1").arg(n);
}

// Whole seconds in UTC, so the ISO 8601 text expected by the JSON test is exact and no fraction
// can be lost in either date form.
const QDateTime captured(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC);

// Ids count from 1 while the vector counts from 0, so c21 is found at collections()[20]. A count
// of 0 gives an empty list.
std::vector<CatalogCollection> collections(int count)
{
    std::vector<CatalogCollection> result;
    for (int n = 1; n <= count; ++n) {
        result.push_back(CatalogCollection{id(n), QStringLiteral("Collection %1").arg(n), std::nullopt});
    }
    return result;
}

std::vector<QString> ids(std::initializer_list<int> numbers)
{
    std::vector<QString> result;
    for (int n : numbers) {
        result.push_back(id(n));
    }
    return result;
}

// Both ends are included: idRange(21, 25) gives five ids. A first above last gives none.
std::vector<QString> idRange(int first, int last)
{
    std::vector<QString> result;
    for (int n = first; n <= last; ++n) {
        result.push_back(id(n));
    }
    return result;
}

// The group title is derived from the id, so section "b" has the title "b title", which later
// comparisons spell out.
Section section(const char* groupID, std::vector<QString> collectionIDs)
{
    return Section{CatalogGroup{q(groupID), q(groupID) + q(" title")}, std::move(collectionIDs)};
}

// The message of the LibraryError::invalidData that fn throws.
QString failureOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const LibraryError& error) {
        // EXPECT_EQ does not end the function, so a wrong kind is recorded and the message still
        // goes back to the caller for its own comparison.
        EXPECT_EQ(error.kind(), LibraryError::Kind::invalidData);
        return error.description();
    }
    // Lets a table hold valid input beside failing input. Exceptions of other types are not caught
    // here and never become a text.
    return q("<no error>");
}

std::vector<QString> itemIDs(const CatalogPage& page)
{
    std::vector<QString> result;
    for (const auto& item : page.items) {
        result.push_back(item.id);
    }
    return result;
}

// Groups a and b: c1...c5 are listed by a, c4...c6 by b (c4 and c5 in both).
CatalogDirectory overlapping(std::int64_t pageSize = 2)
{
    // Group b lists its ids in descending order, so its order differs from the directory's. At the
    // default page size of 2, a has the pages c1 c2, c3 c4 and c5, and b has c6 c5 and c4.
    return CatalogDirectory(collections(6), {section("a", idRange(1, 5)), section("b", ids({6, 5, 4}))}, pageSize,
                            captured);
}

} // namespace

TEST(CatalogDirectory, ConstructionRejectsEveryBrokenRuleWithItsMessage)
{
    // The default values form a valid input in which a lists c1 and c2 and b lists c3. A case has
    // to change only what it wants to break.
    struct Input {
        // The leading :: is needed because the member declared here hides the function of the same
        // name.
        std::vector<CatalogCollection> collections = ::collections(3);
        std::vector<Section> sections = {section("a", ids({1, 2})), section("b", ids({3}))};
        std::int64_t pageSize = 10;
    };
    // The first text covers bad ids, titles, page sizes, empty lists and duplicate ids of
    // collections or groups. The second is for a section that repeats an id or names an unknown
    // one, the third for a collection that no section lists.
    const QString invalid = q("音乐目录无效");
    const QString incomplete = q("分类目录不完整");
    const QString unlisted = q("音乐目录包含未归属的期刊");
    // Page sizes from 1 to 1000 are accepted, both ends included, and the rows test each limit and
    // its outer neighbour. An empty title is refused while a single space passes, so titles are
    // not trimmed before the check. A collection may be in several sections, but only once in
    // each.
    const struct {
        const char* name;
        std::function<void(Input&)> change;
        QString message;
    } cases[] = {
        {"valid", [](Input&) {}, q("<no error>")},
        {"no collections", [](Input& in) { in.collections.clear(); }, invalid},
        {"page size 0", [](Input& in) { in.pageSize = 0; }, invalid},
        {"page size 1001", [](Input& in) { in.pageSize = 1001; }, invalid},
        {"page size -1", [](Input& in) { in.pageSize = -1; }, invalid},
        {"page size 1000", [](Input& in) { in.pageSize = 1000; }, q("<no error>")},
        {"page size 1", [](Input& in) { in.pageSize = 1; }, q("<no error>")},
        {"empty collection id", [](Input& in) { in.collections[1].id.clear(); }, invalid},
        {"empty collection title", [](Input& in) { in.collections[1].title.clear(); }, invalid},
        {"blank collection title", [](Input& in) { in.collections[1].title = q(" "); }, q("<no error>")},
        {"duplicate collection ids", [](Input& in) { in.collections[2].id = id(1); }, invalid},
        {"no sections", [](Input& in) { in.sections.clear(); }, invalid},
        {"empty group id", [](Input& in) { in.sections[1].group.id.clear(); }, invalid},
        {"empty group title", [](Input& in) { in.sections[1].group.title.clear(); }, invalid},
        {"section without ids", [](Input& in) { in.sections.push_back(section("c", {})); }, invalid},
        {"duplicate group ids", [](Input& in) { in.sections[1].group.id = q("a"); }, invalid},
        {"id listed twice", [](Input& in) { in.sections[0].collectionIDs.push_back(id(1)); }, incomplete},
        {"id of no collection", [](Input& in) { in.sections[1].collectionIDs.push_back(q("ghost")); }, incomplete},
        {"collection in two sections", [](Input& in) { in.sections[1].collectionIDs.push_back(id(1)); },
         q("<no error>")},
        {"collection listed by nobody", [](Input& in) { in.sections[0].collectionIDs = ids({1}); }, unlisted},
        // The first broken rule decides the message.
        {"empty title before unlisted",
         [](Input& in) {
             // Replacing the list of a with c2 alone also leaves c1 unlisted, so two rules are
             // broken and the title rule has to win.
             in.collections[0].title.clear();
             in.sections[0].collectionIDs = ids({2});
         },
         invalid},
        {"incomplete before unlisted",
         [](Input& in) {
             // c2 is repeated and c1 is no longer listed. The repeat is reported, so section
             // contents are judged before the search for unlisted collections.
             in.sections[0].collectionIDs = ids({2, 2});
         },
         incomplete},
    };
    for (const auto& c : cases) {
        // A fresh input for each row, so no change leaks into the next one.
        Input input;
        c.change(input);
        // Construction alone runs the checks, so the directory is a temporary that is dropped at
        // once.
        EXPECT_EQ(failureOf([&] { CatalogDirectory(input.collections, input.sections, input.pageSize, captured); }),
                  c.message)
            << c.name;
    }
}

TEST(CatalogDirectory, PagesSplitAGroupsListByThePageSize)
{
    // 25 ids at 10 to a page give three pages, c1 to c10, c11 to c20 and a short last one with c21
    // to c25.
    const CatalogDirectory directory(collections(25), {section("g", idRange(1, 25))}, 10, captured);
    const CatalogPage first = directory.page(q("g"), 1);
    EXPECT_EQ(first.pageCount, 3);
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(itemIDs(first), idRange(1, 10));
    const CatalogPage last = directory.page(q("g"), 3);
    EXPECT_EQ(itemIDs(last), idRange(21, 25));
    // Page items are whole collections, not just ids. Page 3 starts at offset (3 - 1) * 10 = 20,
    // which is also the place in collections() because g lists them in the same order.
    EXPECT_EQ(last.items[0], directory.collections()[20]);

    // Page numbers count from 1, but the index counts from 0 within its page. c21 has offset 20,
    // so it is on page 20 / 10 + 1 = 3 at index 0. c20 has offset 19 and lands on page 2 at index
    // 9. The two ids sit on either side of a page break, where an error of one would show.
    const auto location = directory.location(id(21));
    EXPECT_EQ(location.group.id, q("g"));
    EXPECT_EQ(location.page.number, 3);
    EXPECT_EQ(location.index, 0);
    EXPECT_EQ(itemIDs(location.page), idRange(21, 25));
    EXPECT_EQ(directory.location(id(20)).page.number, 2);
    EXPECT_EQ(directory.location(id(20)).index, 9);

    // A page outside 1 to 3 is an error and is not moved to the nearest page. The extreme values
    // would overflow in (number - 1) * pageSize, so the range has to be checked before such a
    // product is formed.
    for (std::int64_t number : {std::int64_t(0), std::int64_t(4), std::int64_t(-1), INT64_MAX, INT64_MIN}) {
        EXPECT_EQ(failureOf([&] { directory.page(q("g"), number); }), q("目录页码无效")) << number;
    }
    EXPECT_EQ(failureOf([&] { directory.page(q("nope"), 1); }), q("没有找到分类"));

    // With one id on one page, 1 is the only accepted number and both of its neighbours fail.
    const CatalogDirectory single(collections(1), {section("g", ids({1}))}, 1, captured);
    EXPECT_EQ(single.page(q("g"), 1).pageCount, 1);
    EXPECT_EQ(failureOf([&] { single.page(q("g"), 0); }), q("目录页码无效"));
    EXPECT_EQ(failureOf([&] { single.page(q("g"), 2); }), q("目录页码无效"));
}

TEST(CatalogDirectory, LocationPrefersTheAskedGroupOnlyWhenItListsTheCollection)
{
    // c5 is listed by both groups. In b it is second in c6 c5 c4, hence page 1, index 1.
    const CatalogDirectory directory = overlapping();
    const auto inB = directory.location(id(5), q("b"));
    EXPECT_EQ(inB.group, (CatalogGroup{q("b"), q("b title")}));
    EXPECT_EQ(inB.page.number, 1);
    EXPECT_EQ(inB.index, 1);
    EXPECT_EQ(itemIDs(inB.page), ids({6, 5}));

    // c2 is listed by a alone. No preference, a group that does not list it and a group that does
    // not exist all lead to a, so the preference is a hint and a wrong one is no error.
    for (const std::optional<QString>& preferred :
         {std::optional<QString>(), std::optional<QString>(q("b")), std::optional<QString>(q("missing"))}) {
        const auto located = directory.location(id(2), preferred);
        EXPECT_EQ(located.group.id, q("a"));
        EXPECT_EQ(located.index, 1);
    }
    // Without a preference the first section that lists the collection answers. c5 has offset 4 in
    // a, which is page 3, index 0 at two to a page.
    EXPECT_EQ(directory.location(id(5)).group.id, q("a"));
    EXPECT_EQ(directory.location(id(5)).page.number, 3);
    EXPECT_EQ(directory.location(id(5)).index, 0);
    EXPECT_EQ(failureOf([&] { directory.location(q("ghost")); }), q("没有找到期刊"));
    // A known group does not help an unknown collection: there is no fallback and the message
    // stays the same.
    EXPECT_EQ(failureOf([&] { directory.location(q("ghost"), q("a")); }), q("没有找到期刊"));
}

TEST(CatalogDirectory, AdjacentWrapsAtBothEndsForAnyStep)
{
    const CatalogDirectory directory = overlapping();
    const std::optional<QString> a = q("a");
    const std::optional<QString> b = q("b");
    const std::optional<QString> none;
    // With a group, the walk follows that group's list: c1 to c5 in a, and c6 c5 c4 in b. Without
    // one it follows the directory's six collections.
    const struct {
        // The starting point. When it is absent, unknown or not in the walked list, there is no
        // position to step from: a positive step of whatever size gives the first id, and zero or
        // a negative step the last. So c1 in b gives c6 for step 1 and c4 for step 0.
        std::optional<QString> collection;
        // Counts modulo the length of the list. From c3 in a, offset 2, a step of 7 gives 9, which
        // is 4 modulo 5, so c5. The remainder in C++ keeps the sign, so -1 from c1 must be raised
        // by 5 to reach offset 4, again c5.
        std::int64_t step;
        std::optional<QString> group;
        QString expected;
    } cases[] = {
        {id(5), 1, a, id(1)},
        {id(1), -1, a, id(5)},
        {id(3), 0, a, id(3)},
        {id(3), 7, a, id(5)},
        {id(3), -12, a, id(1)},
        {id(4), 1, b, id(6)},
        {id(6), -1, b, id(4)},
        {id(1), 1, b, id(6)},
        {id(1), 0, b, id(4)},
        {std::nullopt, 1, a, id(1)},
        {std::nullopt, 5, a, id(1)},
        {std::nullopt, 0, a, id(5)},
        {std::nullopt, -3, b, id(4)},
        {q("ghost"), 1, a, id(1)},
        {id(6), 1, none, id(1)},
        {id(1), -1, none, id(6)},
        {id(2), 0, none, id(2)},
        {std::nullopt, 1, none, id(1)},
        {std::nullopt, 0, none, id(6)},
        {q("ghost"), -1, none, id(6)},
        // Extreme steps: 2^63 - 1 ≡ 1 (mod 6), -2^63 ≡ -2 ≡ 4 (mod 6); in a: ≡ 2, ≡ 2 (mod 5).
        {id(1), INT64_MAX, none, id(2)},
        {id(1), INT64_MIN, none, id(5)},
        {id(1), INT64_MAX, a, id(3)},
        {id(1), INT64_MIN, a, id(3)},
    };
    for (const auto& c : cases) {
        // A dash in the failure text marks an absent collection or group.
        EXPECT_EQ(directory.adjacent(c.collection, c.step, c.group), c.expected)
            << c.collection.value_or(q("-")).toStdString() << " step " << c.step << " in "
            << c.group.value_or(q("-")).toStdString();
    }
    // A group given here is binding. An unknown one throws although c1 exists, whereas location
    // would fall back to another group.
    EXPECT_EQ(failureOf([&] { directory.adjacent(id(1), 1, q("missing")); }), q("锁定的类型暂时找不到了，请重新选择"));
}

TEST(CatalogDirectory, LookupsAnswerFromTheTables)
{
    // Section order differs from collection order.
    const CatalogDirectory directory(collections(4), {section("z", ids({3, 1})), section("y", ids({2, 4}))}, 5,
                                     captured);
    // Three orders are kept apart: groups follow the sections, the full id list follows the
    // collections, and a group's ids follow its own section.
    EXPECT_EQ(directory.groups(), (std::vector<CatalogGroup>{{q("z"), q("z title")}, {q("y"), q("y title")}}));
    EXPECT_EQ(directory.collectionIDs(), ids({1, 2, 3, 4}));
    EXPECT_EQ(directory.collectionIDs(q("z")), ids({3, 1}));
    // An unknown group gives an empty list or false, and an unknown collection gives no value.
    // These lookups do not throw, unlike page, which reports the same unknown group as an error.
    EXPECT_TRUE(directory.collectionIDs(q("nope")).empty());
    EXPECT_TRUE(directory.contains(id(1), q("z")));
    EXPECT_FALSE(directory.contains(id(2), q("z")));
    EXPECT_FALSE(directory.contains(id(1), q("nope")));
    EXPECT_EQ(directory.collection(id(2)), directory.collections()[1]);
    EXPECT_FALSE(directory.collection(q("nope")).has_value());
    EXPECT_EQ(directory.pageSize(), 5);
    EXPECT_EQ(directory.capturedAt(), captured);
}

TEST(CatalogDirectory, PartitionGathersUnnamedCollectionsUnderTheOtherGroup)
{
    const CatalogGroup other{q("other"), q("其他")};

    // With no named sections every collection goes to the other group, in collection order.
    const auto unnamed = CatalogDirectory::partition(collections(3), {}, other, 10, captured);
    ASSERT_EQ(unnamed.sections().size(), 1u);
    EXPECT_EQ(unnamed.sections()[0], (Section{other, ids({1, 2, 3})}));

    // The named sections keep their order and contents, and c2 may be in both n and m. The empty
    // section is dropped, since the constructor would refuse it. c1, c3 and c5 are named by nobody
    // and form the last section.
    const auto mixed = CatalogDirectory::partition(
        collections(5), {section("n", ids({4, 2})), section("empty", {}), section("m", ids({2}))}, other, 10, captured);
    EXPECT_EQ(mixed.sections(), (std::vector<Section>{section("n", ids({4, 2})), section("m", ids({2})),
                                                      Section{other, ids({1, 3, 5})}}));

    // Nothing is left over, so the other group is not added at all; it would be a section without
    // ids.
    const auto allNamed = CatalogDirectory::partition(collections(2), {section("n", ids({2, 1}))}, other, 10, captured);
    EXPECT_EQ(allNamed.groups(), (std::vector<CatalogGroup>{{q("n"), q("n title")}}));

    // This section is empty and would be dropped, yet its id still clashes with the other group,
    // so the clash has to be checked on the sections as given.
    EXPECT_EQ(
        failureOf([&] { CatalogDirectory::partition(collections(2), {section("other", {})}, other, 10, captured); }),
        q("分类标识重复"));
    EXPECT_EQ(
        failureOf([&] { CatalogDirectory::partition(collections(2), {section("n", ids({9}))}, other, 10, captured); }),
        q("分类目录不完整"));
    // Two named sections sharing an id give the general message of construction, not the one for a
    // clash with the other group.
    EXPECT_EQ(failureOf([&] {
                  CatalogDirectory::partition(collections(2), {section("n", ids({1})), section("n", ids({2}))}, other,
                                              10, captured);
              }),
              q("音乐目录无效"));
}

TEST(CatalogDirectory, JsonRoundTripRebuildsTheTables)
{
    const CatalogDirectory directory = overlapping();
    for (const JsonDateForm form : {JsonDateForm::iso8601, JsonDateForm::secondsSinceReferenceDate}) {
        const JsonCodingOptions options{form};
        const Json json = encodeJson(directory, options);
        // Keys are compared as a sequence, so the field order is part of the expected output.
        std::vector<std::string> keys;
        for (const auto& item : json.items()) {
            keys.push_back(item.key());
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"capturedAt", "collections", "sections", "pageSize"}));
        EXPECT_EQ(json["sections"][0].dump(),
                  R"({"group":{"id":"a","title":"a title"},"collectionIDs":["c1","c2","c3","c4","c5"]})");

        // Going through bytes puts the text writer and the parser into the round trip too.
        const auto back = decodeJsonBytes<CatalogDirectory>(serializeJson(json), options);
        EXPECT_EQ(back.capturedAt(), directory.capturedAt());
        EXPECT_EQ(back.collections(), directory.collections());
        EXPECT_EQ(back.sections(), directory.sections());
        EXPECT_EQ(back.pageSize(), directory.pageSize());
        // Positions are not among the four keys, so they must be rebuilt on reading. The loop also
        // covers fallbacks: c1 to c3 are not in b, and c6 is not in a, so its step of -1 gives c5.
        for (const auto& collection : directory.collections()) {
            const auto before = directory.location(collection.id, q("b"));
            const auto after = back.location(collection.id, q("b"));
            EXPECT_EQ(after.group, before.group);
            EXPECT_EQ(itemIDs(after.page), itemIDs(before.page));
            EXPECT_EQ(after.index, before.index);
            EXPECT_EQ(back.adjacent(collection.id, -1, q("a")), directory.adjacent(collection.id, -1, q("a")));
        }
    }
    EXPECT_EQ(encodeJson(directory)["capturedAt"], Json("2026-02-03T04:05:06Z"));
}

TEST(CatalogDirectory, ReadingRequiresEveryKeyAndRevalidates)
{
    const Json json = encodeJson(overlapping());
    for (const char* key : {"capturedAt", "collections", "sections", "pageSize"}) {
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(decodeJson<CatalogDirectory>(missing), JsonDecodeError) << key;
    }
    // The default options read dates as ISO 8601 text, so a number is refused even though the
    // other date form uses numbers.
    Json numericDate = json;
    numericDate["capturedAt"] = 12.0;
    EXPECT_THROW(decodeJson<CatalogDirectory>(numericDate), JsonDecodeError);
    // 12:05:06 at +08:00 is 04:05:06 in UTC. The offset is applied, so the instant equals
    // captured.
    Json offsetDate = json;
    offsetDate["capturedAt"] = "2026-02-03T12:05:06+08:00";
    EXPECT_EQ(decodeJson<CatalogDirectory>(offsetDate).capturedAt(), captured);

    Json extra = json;
    extra["unknown"] = 1;
    extra["sections"][0]["note"] = "x";
    EXPECT_NO_THROW(decodeJson<CatalogDirectory>(extra));

    // The JSON is well formed, so this fails with a LibraryError from the directory's own rules
    // and not with a JsonDecodeError, which failureOf would let through.
    Json corrupt = json;
    corrupt["sections"][1]["collectionIDs"].push_back("ghost");
    EXPECT_EQ(failureOf([&] { decodeJson<CatalogDirectory>(corrupt); }), q("分类目录不完整"));
    Json orphan = json;
    orphan["collections"].push_back(Json{{"id", "c7"}, {"title", "T"}});
    EXPECT_EQ(failureOf([&] { decodeJson<CatalogDirectory>(orphan); }), q("音乐目录包含未归属的期刊"));
    Json bigPage = json;
    bigPage["pageSize"] = 1001;
    EXPECT_EQ(failureOf([&] { decodeJson<CatalogDirectory>(bigPage); }), q("音乐目录无效"));
}

TEST(CatalogDirectory, CopiesShareContentsAndStayValid)
{
    // Declared outside the block so that it outlives the original.
    std::optional<CatalogDirectory> copy;
    {
        const CatalogDirectory original = overlapping();
        copy = original;
        // Compares addresses, not values: a copy refers to the same stored collections as its
        // source.
        EXPECT_EQ(&copy->collections(), &original.collections());
    }
    // The original is gone by now. The shared contents must be kept alive by the copy, or this
    // lookup would read destroyed data.
    EXPECT_EQ(copy->location(id(6)).group.id, q("b"));
}
