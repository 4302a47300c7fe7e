/*
 * Exercises the tree-based JSON layer from text to value and back: parsing and its depth limit,
 * record, integer, date, tagged-variant, set and URL codings. Documents mostly pass through parse
 * and then a decode call, and failures are caught by decodeFailure so that a test can check kind,
 * reason and coding path separately. The reasons are compared word for word, so rewording a
 * message in the decoder breaks these tests. Tests share no mutable state and can run in any
 * order.
 */
#include <runtime/json/Json.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <functional>

using namespace ferrotune;

namespace {

Json parse(const char* text)
{
    return parseJson(QByteArray(text));
}

// Runs fn, which must throw JsonDecodeError, and returns the error.
JsonDecodeError decodeFailure(const std::function<void()>& fn)
{
    // Only JsonDecodeError is caught. Any other exception leaves the helper and GoogleTest reports
    // it as the failure of the running test.
    try {
        fn();
    } catch (const JsonDecodeError& error) {
        return error;
    }
    // ADD_FAILURE is non-fatal and works in a function that returns a value, where a fatal ASSERT
    // would not compile. The test goes on with the error built below, so its later checks may fail
    // as well.
    ADD_FAILURE() << "no JsonDecodeError was thrown";
    return JsonDecodeError("none");
}

// A minimal record with one required and one optional field, enough to reach the separate handling
// of missing, null and mistyped values.
struct Pair {
    QString name;
    std::optional<std::int64_t> count;
};

} // namespace

namespace ferrotune {
// The specialization has to stand in the namespace of the primary template and before the first
// use that would instantiate it for Pair.
template <>
struct JsonCoding<Pair> {
    static Json encode(const Pair& value, const JsonCodingOptions& options)
    {
        return JsonObjectWriter(options).set("name", value.name).setOptional("count", value.count).take();
    }
    static Pair decode(const Json& json, const JsonCodingOptions& options)
    {
        const JsonObjectReader reader(json, options);
        // Braced initialization evaluates left to right, so name is read before count and its
        // error wins when both are bad.
        return Pair{reader.required<QString>("name"), reader.optional<std::int64_t>("count")};
    }
};
} // namespace ferrotune

TEST(JsonDocument, MalformedBytesFailAsCorruptedData)
{
    const auto error = decodeFailure([] { parseJson("{\"a\": "); });
    EXPECT_EQ(error.kind(), JsonDecodeError::Kind::dataCorrupted);
    // A fault in the text belongs to no value, so the path stays empty.
    EXPECT_TRUE(error.codingPath().isEmpty());
}

TEST(JsonDocument, NestingBeyondTheLimitIsRefused)
{
    const auto nested = [](int depth, const char* open, const char* close) {
        return QByteArray(open).repeated(depth) + QByteArray(close).repeated(depth);
    };
    EXPECT_NO_THROW(parseJson(nested(maximumJsonNestingDepth, "[", "]")));
    // Repeating the object opener leaves the innermost object without a value, which is not JSON.
    // The replace puts an empty array there, and that array is also the last level: with a limit
    // of 3, two objects and the array give {"a":{"a":[]}}, exactly 3 deep.
    EXPECT_NO_THROW(parseJson(nested(maximumJsonNestingDepth - 1, "{\"a\":", "}").replace("{\"a\":}", "{\"a\":[]}")));
    for (const QByteArray& deep : {nested(maximumJsonNestingDepth + 1, "[", "]"),
                                   nested(maximumJsonNestingDepth + 1, "{\"a\":", "}"),
                                   QByteArray(16 * 1024 * 1024, '[')}) {
        const auto error = decodeFailure([&] { parseJson(deep); });
        EXPECT_EQ(error.kind(), JsonDecodeError::Kind::dataCorrupted);
    }
    // Brackets inside strings, also after escaped quotes, are text.
    const QByteArray inString = "[\"" + QByteArray("[{").repeated(1000) + "\\\"[[\"]";
    // The document is one array holding one string. If the escaped quote were taken for the end of
    // the string, or the 2000 brackets before it were counted as nesting, this would fail or give
    // another size.
    EXPECT_EQ(parseJson(inString).size(), 1u);
    // Closing brackets in excess buy no extra depth.
    EXPECT_EQ(decodeFailure([] { parseJson("]]]" + QByteArray("[").repeated(600)); }).kind(),
              JsonDecodeError::Kind::dataCorrupted);
}

TEST(JsonRecords, ErrorsNameTheKindTheReasonAndTheCodingPathOfTheOffendingValue)
{
    using Kind = JsonDecodeError::Kind;
    // A missing key is reported at the object that lacks it, "[1]", while a null or mistyped value
    // is reported at its own key, "[1].name". Faults sit at index 1 in some rows and 0 in others,
    // so a path with a fixed index cannot pass.
    const struct {
        const char* document;
        Kind kind;
        const char* path;
        const char* reason;
    } cases[] = {
        {R"([{"name":"a"},{"count":1}])", Kind::keyNotFound, "[1]", R"(No value associated with key "name".)"},
        {R"([{"name":"a"},{"name":null}])", Kind::valueNotFound, "[1].name", "Expected a value but found null instead."},
        {R"([{"name":"a"},{"name":7}])", Kind::typeMismatch, "[1].name", "Expected a string, found a number instead."},
        {R"([{"name":"a","count":"7"}])", Kind::typeMismatch, "[0].count",
         "Expected an integer, found a string instead."},
        {R"([{"name":"a","count":1.5}])", Kind::dataCorrupted, "[0].count",
         "Number 1.5 is not a whole number that fits in a 64-bit integer."},
        {R"([{"name":"a"}, 3])", Kind::typeMismatch, "[1]", "Expected an object, found a number instead."},
        {R"({"name":"a"})", Kind::typeMismatch, "", "Expected an array, found an object instead."},
    };
    for (const auto& c : cases) {
        const auto error = decodeFailure([&] { decodeJson<std::vector<Pair>>(parse(c.document)); });
        EXPECT_EQ(error.kind(), c.kind) << c.document;
        EXPECT_EQ(error.codingPath(), QString::fromUtf8(c.path)) << c.document;
        EXPECT_EQ(error.reason(), QString::fromUtf8(c.reason)) << c.document;
        EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.path))) << error.what();
        EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.reason))) << error.what();
    }
}

TEST(JsonRecords, AbsentOptionalsAreLeftOutAndNullOrMissingReadAsAbsent)
{
    EXPECT_EQ(encodeJson(Pair{QStringLiteral("a"), std::nullopt}).dump(), R"({"name":"a"})");
    EXPECT_EQ(encodeJson(Pair{QStringLiteral("a"), 3}).dump(), R"({"name":"a","count":3})");
    // The last text puts an unknown key first, which must neither fail nor disturb the reading of
    // name.
    for (const char* text : {R"({"name":"a"})", R"({"name":"a","count":null})", R"({"x":1,"name":"a"})"}) {
        const Pair pair = decodeJson<Pair>(parse(text));
        EXPECT_EQ(pair.name, QStringLiteral("a")) << text;
        EXPECT_FALSE(pair.count.has_value()) << text;
    }
}

TEST(JsonIntegers, WholeValuesWithin64BitsAndTheStrictFormRefusesFractions)
{
    const JsonCodingOptions whole;
    const JsonCodingOptions strict{JsonDateForm::iso8601, JsonIntegerForm::withoutFraction};
    EXPECT_EQ(decodeJson<std::int64_t>(parse("-9223372036854775808"), strict), INT64_MIN);
    EXPECT_EQ(decodeJson<std::int64_t>(parse("9223372036854775807"), strict), INT64_MAX);
    // The default form judges the value, not the spelling: 3.0 and -2e3 are whole and pass.
    EXPECT_EQ(decodeJson<std::int64_t>(parse("3.0"), whole), 3);
    EXPECT_EQ(decodeJson<std::int64_t>(parse("-2e3"), whole), -2000);
    // The first is one above INT64_MAX, the second is the largest unsigned 64-bit value, 9.3e18 is
    // whole but above about 9.22e18, and 1e400 exceeds the range of a double. The parse call is
    // inside the check, so a refusal may come from either step.
    for (const char* text : {"9223372036854775808", "18446744073709551615", "3.5", "9.3e18", "1e400"}) {
        EXPECT_THROW(decodeJson<std::int64_t>(parse(text), whole), JsonDecodeError) << text;
    }
    // Here the spelling counts: 3.0 and 1e2 are whole numbers, yet the strict form refuses them.
    for (const char* text : {"3.0", "1e2", "\"3\"", "true", "null"}) {
        EXPECT_THROW(decodeJson<std::int64_t>(parse(text), strict), JsonDecodeError) << text;
    }
}

TEST(JsonDates, InternetDateTimeIsWrittenInUtcWithWholeSeconds)
{
    const QDateTime instant(QDate(2026, 3, 4), QTime(5, 6, 7, 890), Qt::UTC);
    // The 890 milliseconds are cut off, not rounded up to second 08.
    EXPECT_EQ(formatInternetDateTime(instant), QStringLiteral("2026-03-04T05:06:07Z"));
    EXPECT_EQ(formatInternetDateTime(instant.toOffsetFromUtc(8 * 3600)), QStringLiteral("2026-03-04T05:06:07Z"));
    EXPECT_EQ(encodeJsonDate(instant, JsonDateForm::iso8601), Json("2026-03-04T05:06:07Z"));
}

TEST(JsonDates, InternetDateTimeReadsZuluOrNumericOffsetsAndNothingElse)
{
    const QDateTime utc(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    // Each text names the same instant: 13:06:07 minus 8 hours, and 23:36:07 on the 3rd plus 5:30,
    // both give 05:06:07 on the 4th. The widest offsets move the date by a day, so a mistake in
    // the sign or the carry shows.
    for (const char* text : {"2026-03-04T05:06:07Z", "2026-03-04T13:06:07+08:00", "2026-03-03T23:36:07-05:30",
                             // The widest offsets there are, either way.
                             "2026-03-05T04:06:07+23:00", "2026-03-03T05:07:07-23:59"}) {
        const auto parsed = parseInternetDateTime(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(*parsed, utc) << text;
        // QDateTime equality compares instants whatever the time spec, so the result being in UTC
        // needs its own check.
        EXPECT_EQ(parsed->timeSpec(), Qt::UTC) << text;
    }
    // Nearly every text departs from the accepted form in a single point, such as a missing
    // offset, a fraction, a lower-case letter, a day that does not exist, second 60, an offset
    // without colon or a trailing space.
    for (const char* text :
         {"2026-03-04", "2026-03-04T05:06Z", "2026-03-04T05:06:07", "2026-03-04T05:06:07.5Z", "2026-03-04 05:06:07Z",
          "2026-03-04t05:06:07z", "2026-02-30T05:06:07Z", "2026-13-04T05:06:07Z", "2026-03-04T24:00:00Z",
          "2026-03-04T05:06:60Z", "0000-01-01T00:00:00Z", "2026-03-04T05:06:07+0800", "2026-03-04T05:06:07+24:00",
          "2026-03-04T05:06:07+23:60",
          "+026-03-04T05:06:07Z", "2026-03-04T05:06:07Z ", ""}) {
        EXPECT_FALSE(parseInternetDateTime(text).has_value()) << text;
    }
}

// What a refused date says: the kind of fault and its reason, for each form.
TEST(JsonDates, RefusedDatesNameTheirKindAndReason)
{
    using Kind = JsonDecodeError::Kind;
    // Null gives typeMismatch here, not valueNotFound, because the date is decoded directly and no
    // record reader looks for null first. As for size, 3e11 seconds is about 9,500 years, which
    // lands beyond the year 11000.
    const struct {
        const char* document;
        JsonDateForm form;
        Kind kind;
        const char* reason;
    } cases[] = {
        {"7.5", JsonDateForm::iso8601, Kind::typeMismatch, "Expected a date-time string, found a number instead."},
        {"true", JsonDateForm::iso8601, Kind::typeMismatch, "Expected a date-time string, found a boolean instead."},
        {"\"2026-03-04\"", JsonDateForm::iso8601, Kind::dataCorrupted, "Expected date string to be ISO8601-formatted."},
        {"\"0\"", JsonDateForm::secondsSinceReferenceDate, Kind::typeMismatch,
         "Expected a number of seconds, found a string instead."},
        {"null", JsonDateForm::secondsSinceReferenceDate, Kind::typeMismatch,
         "Expected a number of seconds, found null instead."},
        {"1e300", JsonDateForm::secondsSinceReferenceDate, Kind::dataCorrupted,
         "The date lies outside the supported range."},
        {"-1e13", JsonDateForm::secondsSinceReferenceDate, Kind::dataCorrupted,
         "The date lies outside the supported range."},
        // Within the bound on seconds, past the year 9999.
        {"3e11", JsonDateForm::secondsSinceReferenceDate, Kind::dataCorrupted,
         "The date lies outside the supported range."},
    };
    for (const auto& c : cases) {
        const auto error = decodeFailure([&] { decodeJsonDate(parse(c.document), c.form); });
        EXPECT_EQ(error.kind(), c.kind) << c.document;
        EXPECT_EQ(error.reason(), QString::fromUtf8(c.reason)) << c.document;
    }
}

TEST(JsonDates, ReferenceDateSecondsRoundTrip)
{
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(encodeJsonDate(reference, JsonDateForm::secondsSinceReferenceDate), Json(0.0));
    EXPECT_EQ(decodeJsonDate(parse("-1.5"), JsonDateForm::secondsSinceReferenceDate), reference.addMSecs(-1500));
    EXPECT_EQ(decodeJsonDate(parse("86400"), JsonDateForm::secondsSinceReferenceDate), reference.addDays(1));

    // A quarter of a second is exact in binary floating point, so the round trip can be compared
    // for equality.
    const QDateTime instant(QDate(2030, 7, 1), QTime(12, 0, 1, 250), Qt::UTC);
    const Json written = encodeJsonDate(instant, JsonDateForm::secondsSinceReferenceDate);
    EXPECT_TRUE(written.is_number_float());
    EXPECT_EQ(decodeJsonDate(written, JsonDateForm::secondsSinceReferenceDate), instant);
}

TEST(JsonTaggedVariants, OneCaseKeyCountsAndOthersAreIgnored)
{
    const JsonCodingOptions options;
    EXPECT_EQ(encodeJsonTaggedCase("a", QStringLiteral("x"), options).dump(), R"({"a":{"_0":"x"}})");
    EXPECT_EQ(encodeJsonTaggedCase("none").dump(), R"({"none":{}})");

    const Json document = parse(R"({"junk":1,"b":{"_0":"y","more":2}})");
    // The index is the position in the list of names given here, not in the document: "b" is 1
    // although "junk" precedes it.
    const JsonTaggedReader reader(document, {"a", "b"}, options);
    EXPECT_EQ(reader.caseIndex(), 1u);
    EXPECT_EQ(reader.caseName(), "b");
    EXPECT_EQ(reader.payload<QString>(), QStringLiteral("y"));

    // A case without payload ignores its inner keys.
    const Json noPayload = parse(R"({"none":{"z":1}})");
    EXPECT_EQ(JsonTaggedReader(noPayload, {"some", "none"}, options).caseIndex(), 1u);

    // These hold zero, zero and two known case names. In the last one each case would be valid
    // alone, so it is the count that fails.
    for (const char* text : {R"({})", R"({"junk":{}})", R"({"a":{"_0":"x"},"b":{"_0":"y"}})"}) {
        const Json document = parse(text);
        const auto error = decodeFailure([&] { JsonTaggedReader(document, {"a", "b"}, options); });
        EXPECT_EQ(error.reason(), QStringLiteral("Invalid number of keys found, expected one.")) << text;
    }
    const Json empty = parse(R"({"a":{}})");
    // The missing "_0" is reported at the object that lacks it, so the path ends at the case name
    // "a".
    const auto missing = decodeFailure([&] { JsonTaggedReader(empty, {"a"}, options).payload<QString>(); });
    EXPECT_EQ(missing.kind(), JsonDecodeError::Kind::keyNotFound);
    EXPECT_EQ(missing.codingPath(), QStringLiteral("a"));
    const Json text = parse(R"({"a":"x"})");
    // Constructing the reader is enough to fail here, since payload is never called.
    const auto notObject = decodeFailure([&] { JsonTaggedReader(text, {"a"}, options); });
    EXPECT_EQ(notObject.kind(), JsonDecodeError::Kind::typeMismatch);
    EXPECT_EQ(notObject.codingPath(), QStringLiteral("a"));
}

TEST(JsonSets, DuplicatesCollapseAndOutputIsSorted)
{
    const auto set = decodeJson<QSet<QString>>(parse(R"(["b","a","b"])"));
    EXPECT_EQ(set, (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    // QSet iterates in no defined order, so the writer has to sort for the output to be stable.
    EXPECT_EQ(encodeJson(set).dump(), R"(["a","b"])");
}

TEST(JsonUrls, EmptyOrMalformedTextIsNoUrl)
{
    EXPECT_EQ(decodeJson<QUrl>(parse(R"("https://a.example/x%20y?q=1")")),
              QUrl(QStringLiteral("https://a.example/x%20y?q=1")));
    // All of these are valid JSON, so the refusal comes from the URL coding: among them a space in
    // the host, an unclosed IPv6 bracket and a number in place of a string.
    for (const char* text : {R"("")", R"("https://a b/")", R"("http://[::1")", "5"}) {
        EXPECT_THROW(decodeJson<QUrl>(parse(text)), JsonDecodeError) << text;
    }
}
