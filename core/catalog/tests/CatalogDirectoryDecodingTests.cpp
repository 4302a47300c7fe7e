// The directory decoder reads documents without building a tree; on every
// text it must give what the tree coding of the directory gives, under the
// options of the document it reads.

#include <core/catalog/CatalogJson.h>
#include <runtime/json/Json.h>
#include <testsupport/JsonMutations.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

// The forms of the stored site directory and of the protocol's messages.
const JsonCodingOptions kStoredForm{JsonDateForm::iso8601, JsonIntegerForm::wholeNumber};
const JsonCodingOptions kMessageForm{JsonDateForm::secondsSinceReferenceDate, JsonIntegerForm::withoutFraction};

const QByteArray kCollections =
    R"("collections":[{"id":"c1","title":"第一期"},{"id":"c2","title":"第二期","artworkURL":"https://img.example/c2.jpg"}])";
const QByteArray kSections = R"("sections":[{"group":{"id":"g1","title":"流行"},"collectionIDs":["c1","c2"]}])";

// A directory document with the given date and page size, then more keys.
QByteArray directory(const char* capturedAt = R"("2024-05-01T20:00:00+08:00")", const char* pageSize = "20",
                     const char* more = "")
{
    return QByteArray(R"({"capturedAt":)") + capturedAt + "," + kCollections + "," + kSections + R"(,"pageSize":)" +
           pageSize + more + "}";
}

std::string onDemandOutcome(const QByteArray& bytes, const JsonCodingOptions& options)
{
    return decodingOutcome(
        bytes, [&](const QByteArray& text) { return decodeCatalogDirectory(text, options); },
        [&](const CatalogDirectory& value) { return encodeJsonBytes(value, options); });
}

std::string treeOutcome(const QByteArray& bytes, const JsonCodingOptions& options)
{
    return decodingOutcome(
        bytes, [&](const QByteArray& text) { return decodeJsonBytes<CatalogDirectory>(text, options); },
        [&](const CatalogDirectory& value) { return encodeJsonBytes(value, options); });
}

bool decoded(const std::string& outcome)
{
    return outcome.starts_with("decoded");
}

} // namespace

TEST(CatalogDirectoryDecoding, ReadsEveryDocumentAsTheTreeCodingDoes)
{
    const struct {
        QByteArray text;
        bool storedFormDecodes;
    } cases[] = {
        {directory(), true},
        // Dates: internet date-times only in the stored form, numbers only in
        // the message form; null and missing dates.
        {directory(R"("2024-05-01T12:00:00Z")"), true},
        {directory(R"("2024-05-01t12:00:00z")"), false},
        {directory(R"("2024-05-01T12:00:00.5Z")"), false},
        {directory(R"("2024-02-30T00:00:00Z")"), false},
        {directory("736214400"), false},
        {directory("736214400.25"), false},
        {directory("null"), false},
        {"{" + kCollections + "," + kSections + R"(,"pageSize":20})", false},
        // Whole numbers: fractions and exponents with a whole value pass in
        // the stored form only; no others, nothing beyond 64 bits.
        {directory(R"("2024-05-01T12:00:00Z")", "20.0"), true},
        {directory(R"("2024-05-01T12:00:00Z")", "2e1"), true},
        {directory(R"("2024-05-01T12:00:00Z")", "-0"), false},
        {directory(R"("2024-05-01T12:00:00Z")", "20.5"), false},
        {directory(R"("2024-05-01T12:00:00Z")", "9223372036854775808"), false},
        {directory(R"("2024-05-01T12:00:00Z")", R"("20")"), false},
        {directory(R"("2024-05-01T12:00:00Z")", "1e400"), false},
        // A repeated key counts once, its last value, right or wrong.
        {directory(R"("2024-05-01T12:00:00Z")", R"("x","pageSize":20)"), true},
        {directory(R"("2024-05-01T12:00:00Z")", R"(20,"pageSize":"x")"), false},
        {directory(R"("2024-05-01T12:00:00Z")", "20", R"(,"collections":[])"), false},
        // Unknown keys are skipped, but their text must be JSON; an escaped
        // key is the key it spells.
        {directory(R"("2024-05-01T12:00:00Z")", "20", R"(,"extra":{"deep":[1,{"x":null}],"s":"\u00e9"})"), true},
        {directory(R"("2024-05-01T12:00:00Z")", "20", R"(,"extra":[1 2])"), false},
        {directory(R"("2024-05-01T12:00:00Z")", "20", R"(,"extra":tru)"), false},
        {directory(R"("2024-05-01T12:00:00Z")", "20", R"(,"page\u0053ize":-1)"), false},
        // Keys that end in an escape, each followed by a line break: in the
        // document's own object and in one nobody reads.
        {R"({"x\\")" "\n" R"(:1,"say \"hi\"")" "\n" R"(:2,"capturedAt":"2024-05-01T12:00:00Z",)" + kCollections +
             "," + kSections + R"(,"pageSize":20})",
         true},
        {directory(R"("2024-05-01T12:00:00Z")", "20", ",\"extra\":{\"a\\/\"\n:[1],\"b\\\\\"\n:{}}"), true},
        // Optional keys: a null reads as absent; a broken null is no JSON.
        {R"({"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c","title":"t","artworkURL":null}],)"
         R"("sections":[{"group":{"id":"g","title":"g"},"collectionIDs":["c"]}],"pageSize":1})",
         true},
        {R"({"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c","title":"t","artworkURL":nul}],)"
         R"("sections":[{"group":{"id":"g","title":"g"},"collectionIDs":["c"]}],"pageSize":1})",
         false},
        // Escapes and surrogates in strings (hex digits of either case),
        // broken ones.
        {R"({"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c","title":"\ud83c\udfb5\n\/\u0041"}],)"
         R"("sections":[{"group":{"id":"g","title":"g"},"collectionIDs":["c"]}],"pageSize":1})",
         true},
        {R"({"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c","title":"\u00C9t\u00e9 \uD83C\uDFB5"}],)"
         R"("sections":[{"group":{"id":"g","title":"g"},"collectionIDs":["c"]}],"pageSize":1})",
         true},
        {R"({"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c","title":"\u00g9"}],"sections":[],"pageSize":1})",
         false},
        {R"({"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c","title":"\ud83c"}],"sections":[],"pageSize":1})",
         false},
        {"{\"capturedAt\":\"2024-05-01T12:00:00Z\",\"collections\":[{\"id\":\"c\",\"title\":\"a\tb\"}],"
         "\"sections\":[],\"pageSize\":1}",
         false},
        // The first failing key in the decoder's order wins, not the text's.
        {R"({"pageSize":"x","sections":7,"collections":[{"id":1}],"capturedAt":7})", false},
        {R"({"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c","title":"t"},{"title":"u"}],)"
         R"("sections":[{"group":{"id":7}}],"pageSize":1})",
         false},
        // A directory that breaks its own rules; the same before text that is
        // not JSON, which then fails as a whole.
        {R"({"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c","title":"t"}],)"
         R"("sections":[{"group":{"id":"g","title":"g"},"collectionIDs":["missing"]}],"pageSize":20})",
         false},
        {R"({"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c","title":"t"}],)"
         R"("sections":[{"group":{"id":"g","title":"g"},"collectionIDs":["missing"]}],"pageSize":20,"x":[nul]})",
         false},
        {directory(R"("2024-05-01T12:00:00Z")", R"("x")", ",\"y\":[1,"), false},
        // Nesting at and past the limit, in a key nobody reads.
        {directory(R"("2024-05-01T12:00:00Z")", "20",
                   (",\"deep\":" + std::string(500, '[') + std::string(500, ']')).c_str()),
         true},
        {directory(R"("2024-05-01T12:00:00Z")", "20",
                   (",\"deep\":" + std::string(600, '[') + std::string(600, ']')).c_str()),
         false},
        // Roots that are no object, empty text, text around the document.
        {"[]", false},
        {"\"text\"", false},
        {"7", false},
        {"null", false},
        {"", false},
        {"  ", false},
        {"{", false},
        {" \n" + directory() + "\t\r\n", true},
        {directory() + "{}", false},
        {directory() + "x", false},
        {directory() + QByteArray(1, '\0') + "junk", true},
        {"\xef\xbb\xbf" + directory(), true},
    };
    for (const auto& entry : cases) {
        const std::string stored = onDemandOutcome(entry.text, kStoredForm);
        EXPECT_EQ(stored, treeOutcome(entry.text, kStoredForm)) << entry.text.toStdString();
        EXPECT_EQ(decoded(stored), entry.storedFormDecodes) << entry.text.toStdString() << "\n" << stored;
        EXPECT_EQ(onDemandOutcome(entry.text, kMessageForm), treeOutcome(entry.text, kMessageForm))
            << entry.text.toStdString();
    }
    // An escaped title reads as the characters it spells, whatever the case
    // of its hex digits.
    const CatalogDirectory escaped = decodeCatalogDirectory(
        R"({"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c","title":"\u00C9t\u00e9 \uD83C\uDFB5"}],)"
        R"("sections":[{"group":{"id":"g","title":"g"},"collectionIDs":["c"]}],"pageSize":1})",
        kStoredForm);
    EXPECT_EQ(escaped.page(QStringLiteral("g"), 1).items.at(0).title, QStringLiteral("Été 🎵"));

    // In the message form the number dates and plain integers are read.
    EXPECT_TRUE(decoded(onDemandOutcome(directory("736214400.25"), kMessageForm)));
    EXPECT_FALSE(decoded(onDemandOutcome(directory("736214400", "20.0"), kMessageForm)));

    // The bytes' own buffer serves when it has room after the text.
    QByteArray roomy = directory();
    roomy.reserve(roomy.size() + 4096);
    EXPECT_EQ(onDemandOutcome(roomy, kStoredForm), treeOutcome(directory(), kStoredForm));
}

TEST(CatalogDirectoryDecoding, MutatedDocumentsDecodeAsTheTreeCodingDoes)
{
    const QByteArray seeds[] = {
        directory(),
        R"({"capturedAt":"2026-01-01T00:00:00Z","collections":[],"sections":[],"pageSize":1})",
        R"({"pageSize":10,"sections":[{"collectionIDs":["a"],"group":{"title":"民谣","id":"Folk"}},)"
        R"({"group":{"id":"other","title":"其他"},"collectionIDs":["b","a"]}],)"
        R"("collections":[{"title":"Vol. 1","id":"a","artworkURL":"https://img.example/a.jpg"},{"id":"b","title":""}],)"
        R"("capturedAt":"2024-05-01T23:59:59-01:30"})",
    };
    const char* const keys[] = {"capturedAt", "collections", "sections", "pageSize",      "id",
                                "title",      "artworkURL",  "group",    "collectionIDs", "unknown"};
    SeededRandomSource random(0x5eed0d1c);
    int decodedCount = 0;
    int failedCount = 0;
    const auto feed = [&](const QByteArray& text) {
        const std::string outcome = onDemandOutcome(text, kStoredForm);
        EXPECT_EQ(outcome, treeOutcome(text, kStoredForm)) << text.toStdString();
        ++(decoded(outcome) ? decodedCount : failedCount);
    };
    for (int i = 0; i < 3000; ++i) {
        feed(mutateJsonBytes(seeds[pick(random, std::size(seeds))], random));
        feed(serializeJson(mutateJsonTree(parseJson(seeds[pick(random, std::size(seeds))]), random, keys)));
    }
    // Both kinds of result must occur, or the mutations test nothing.
    EXPECT_GT(decodedCount, 100);
    EXPECT_GT(failedCount, 100);
}
