/*
 * Pins the exact JSON of the source service messages and the rules for reading them. Values are
 * encoded and compared byte for byte with written-out text, then decoded and encoded again to show
 * that nothing was lost. Other tests feed hand-written text, through small helpers that supply the
 * envelope and turn a thrown error into a string, to fix what is tolerated, what is refused and
 * with which words. The last two cover the paging arithmetic and the limit on token density.
 */
#include <service-protocol/messages/SourceMessages.h>

#include <runtime/json/OnDemandJson.h>

#include <core/catalog/LibraryError.h>

#include <gtest/gtest.h>

#include <QDate>
#include <QTime>

using namespace ferrotune;

namespace {

// Given here in braces and lower case, while the messages write both in upper case without braces,
// so the expected bytes also check that conversion.
const QUuid kRequestID = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
const QUuid kOwnerID = QUuid::fromString(QStringLiteral("{7c9e6679-7425-40de-944b-e07fc1f90ae7}"));

// The item id serves both as the identity and as the provider reference, so it appears twice in
// the JSON. Without a track number the trackNumber key is left out.
Song song(const QString& item, std::optional<std::int64_t> trackNumber = std::nullopt)
{
    return Song{MediaIdentity(QStringLiteral("netease"), item),
                QStringLiteral("晴天"),
                QStringLiteral("周杰伦"),
                QStringLiteral("4:29"),
                trackNumber,
                MediaReference::providerItem(item)};
}

// Gives the reason of a failed decoding, or "decoded" for a success, so that one comparison covers
// both. The prefix keeps a directory's own error apart from a JSON error, and other exceptions
// pass through and fail the test.
std::string decodeFailure(const QByteArray& bytes)
{
    try {
        decodeSourceResponse(bytes);
    } catch (const JsonDecodeError& error) {
        return error.reason().toStdString();
    } catch (const LibraryError& error) {
        return "LibraryError: " + error.description().toStdString();
    }
    return "decoded";
}

// {"version":2,"id":"...","payload":<payload>}
QByteArray response(const char* payload)
{
    // The payload is inserted unchecked, which lets a test pass broken or unknown content; only
    // the closing brace of the envelope is added.
    return QByteArray(R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","payload":)") + payload + "}";
}

QByteArray directoryResponse(const char* capturedAt)
{
    // The date is inserted as raw JSON, so callers bring their own quotes and can also pass a
    // number or null. The collection and the section that refers to it make the directory valid,
    // which leaves the date alone to decide the result.
    return response((QByteArray(R"({"directory":{"_0":{"capturedAt":)") + capturedAt +
                     R"(,"collections":[{"id":"c1","title":"第一期"}],)"
                     R"("sections":[{"group":{"id":"g1","title":"流行"},"collectionIDs":["c1"]}],"pageSize":20}}})")
                        .constData());
}

} // namespace

TEST(SourceRequest, ManifestRequestIsExactlyTheseBytes)
{
    // An absent provider leaves no providerID key at all, rather than a null. The version is not
    // passed either; the constructor fills in 2.
    const SourceRequest request(kRequestID, kOwnerID, std::nullopt, SourceOperation::manifest());
    EXPECT_EQ(request.version, 2);
    EXPECT_EQ(encodeSourceRequest(request),
              QByteArray(R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                         R"("owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"manifest":{}}})"));
}

TEST(SourceRequest, EveryOperationHasItsFormAndReadsBack)
{
    // The first page has neither artwork nor revision and the later one has both, so the two show
    // optional keys left out and written.
    const SourceSongPageQuery firstPage{CatalogCollection{QStringLiteral("c1"), QStringLiteral("第一期"), std::nullopt},
                                        0, 256, std::nullopt};
    const SourceSongPageQuery laterPage{
        CatalogCollection{QStringLiteral("c1"), QStringLiteral("第一期"), QStringLiteral("https://img.example/c1.jpg")},
        256, 256, QStringLiteral("r7")};
    const QByteArray prefix = R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                              R"("owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","providerID":"netease",)";
    // Each entry holds only the operation's own JSON; the loop puts the common prefix before it.
    const struct {
        SourceOperation operation;
        const char* json;
    } cases[] = {
        {SourceOperation::directory(), R"({"directory":{}})"},
        {SourceOperation::songPage(firstPage),
         R"({"songPage":{"_0":{"collection":{"id":"c1","title":"第一期"},"offset":0,"limit":256}}})"},
        {SourceOperation::songPage(laterPage),
         R"({"songPage":{"_0":{"collection":{"id":"c1","title":"第一期","artworkURL":"https://img.example/c1.jpg"},)"
         R"("offset":256,"limit":256,"revision":"r7"}}})"},
        {SourceOperation::resolve(song(QStringLiteral("186016"), 3)),
         R"({"resolve":{"_0":{"identity":{"platformID":"netease","itemID":"186016"},"title":"晴天","artist":"周杰伦",)"
         R"("durationText":"4:29","trackNumber":3,"reference":{"providerItem":{"_0":"186016"}}}}})"},
        {SourceOperation::diagnostics(), R"({"diagnostics":{}})"},
        {SourceOperation::cancel(kOwnerID), R"({"cancel":{"_0":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"}})"},
    };
    for (const auto& c : cases) {
        const SourceRequest request(kRequestID, kOwnerID, QStringLiteral("netease"), c.operation);
        const QByteArray bytes = encodeSourceRequest(request);
        // The exact comparison also fixes the order of the keys and the absence of spaces, which a
        // comparison of decoded values would miss.
        EXPECT_EQ(bytes, prefix + R"("operation":)" + c.json + "}");
        const SourceRequest read = decodeSourceRequest(bytes);
        EXPECT_EQ(read.id, kRequestID);
        EXPECT_EQ(read.owner, kOwnerID);
        EXPECT_EQ(read.providerID, QStringLiteral("netease"));
        // The index tells which case was read. Its content is covered by the next check, since
        // writing it again must give the same bytes.
        EXPECT_EQ(read.operation.value().index(), c.operation.value().index());
        EXPECT_EQ(encodeSourceRequest(read), bytes);
    }
    // Reads one query's fields directly, so this part does not depend on the encoder to reveal
    // what was decoded.
    const SourceRequest read = decodeSourceRequest(encodeSourceRequest(
        SourceRequest(kRequestID, kOwnerID, QStringLiteral("netease"), SourceOperation::songPage(laterPage))));
    // Asserted, because the next lines use the pointer and must not run when it is null.
    ASSERT_NE(read.operation.get<SourceOperation::SongPage>(), nullptr);
    EXPECT_EQ(read.operation.get<SourceOperation::SongPage>()->query.collection, laterPage.collection);
    EXPECT_EQ(read.operation.get<SourceOperation::SongPage>()->query.revision, QStringLiteral("r7"));
}

TEST(SourceRequest, ReadingIsLenientOnlyWhereTheRulesSay)
{
    // Lower-case UUIDs, free key order, unknown keys, a null optional, an
    // older version: all read.
    const SourceRequest read = decodeSourceRequest(
        R"({"operation":{"manifest":{"x":1},"unknown":{}},"owner":"7c9e6679-7425-40de-944b-e07fc1f90ae7",)"
        R"("providerID":null,"extra":[1,2],"id":"0f8fad5b-d9cb-469f-a165-70867728950e","version":1})");
    // Version 1 is stored as it came, not replaced by 2 and not refused: decoding leaves the
    // judgement of the version to its caller.
    EXPECT_EQ(read.version, 1);
    EXPECT_EQ(read.id, kRequestID);
    EXPECT_EQ(read.owner, kOwnerID);
    EXPECT_EQ(read.providerID, std::nullopt);
    // The key "unknown" beside "manifest" does not count as a second case, and the "x" inside the
    // empty case is ignored.
    EXPECT_NE(read.operation.get<SourceOperation::Manifest>(), nullptr);

    // In order: a version with a fraction, as a string, and one past the largest signed 64-bit
    // integer; an id in braces, without hyphens, and missing; a null in a required field; an
    // optional field of the wrong type, where only null or absence is allowed; an array for an
    // empty case; two known cases; a payload without "_0"; a collection without its title; a root
    // that is no object; and text that breaks off.
    const char* invalid[] = {
        R"({"version":2.0,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"manifest":{}}})",
        R"({"version":"2","id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"manifest":{}}})",
        R"({"version":9223372036854775808,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"manifest":{}}})",
        R"({"version":2,"id":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"manifest":{}}})",
        R"({"version":2,"id":"0F8FAD5BD9CB469FA16570867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"manifest":{}}})",
        R"({"version":2,"owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"manifest":{}}})",
        R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":null,"operation":{"manifest":{}}})",
        R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","providerID":7,"operation":{"manifest":{}}})",
        R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"manifest":[]}})",
        R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"manifest":{},"directory":{}}})",
        R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"cancel":{}}})",
        R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"songPage":{"_0":{"collection":{"id":"c"},"offset":0,"limit":1}}}})",
        R"([])",
        R"({"version":2)",
    };
    for (const char* text : invalid) {
        EXPECT_THROW(decodeSourceRequest(text), JsonDecodeError) << text;
    }
}

TEST(SourceResponse, TaggedPayloadKeys)
{
    // Only known case names are counted, and exactly one must be there. This text has two, while
    // the empty object and the one with just "ok" below have none, so all three give the same
    // message.
    EXPECT_EQ(decodeFailure(response(R"({"success":{},"failure":{"_0":"busy"}})")),
              "Invalid number of keys found, expected one.");
    EXPECT_EQ(decodeFailure(response(R"({})")), "Invalid number of keys found, expected one.");
    EXPECT_EQ(decodeFailure(response(R"({"ok":{}})")), "Invalid number of keys found, expected one.");

    // An unknown key next to a known case is skipped together with its value, so the count is
    // still one.
    const SourceResponse success = decodeSourceResponse(response(R"({"success":{},"notACase":{"_0":1}})"));
    EXPECT_NE(success.payload.get<SourcePayload::Success>(), nullptr);
    EXPECT_EQ(success.id, kRequestID);
    EXPECT_EQ(success.version, 2);

    const SourceResponse busy = decodeSourceResponse(response(R"({"failure":{"_0":"busy"}})"));
    ASSERT_NE(busy.payload.get<SourcePayload::Failure>(), nullptr);
    EXPECT_EQ(busy.payload.get<SourcePayload::Failure>()->failure, SourceFailure::busy);

    // An unknown failure is named in the error the log shows.
    EXPECT_EQ(decodeFailure(response(R"({"failure":{"_0":"overloaded"}})")),
              "Cannot initialize SourceFailure from invalid String value overloaded");
    // Names are matched with their case, so "Busy" is as unknown as "overloaded".
    EXPECT_EQ(decodeFailure(response(R"({"failure":{"_0":"Busy"}})")),
              "Cannot initialize SourceFailure from invalid String value Busy");
    // A wrong type, a missing "_0" and a null must all fail, but their wording is left open here.
    for (const char* failure : {R"({"failure":{"_0":1}})", R"({"failure":{}})", R"({"failure":{"_0":null}})"}) {
        EXPECT_NE(decodeFailure(response(failure)), "decoded") << failure;
    }
}

TEST(SourceResponse, EveryPayloadHasItsFormAndReadsBack)
{
    // Neither absent optional is treated alike in the JSON: the preferred group is left out, but
    // the identity namespaces come out as ["netease"], the provider's own id. The empty list of
    // artwork hosts is written as [], not dropped.
    const ProviderDescriptor descriptor(
        QStringLiteral("netease"), QStringLiteral("网易云"),
        BrowseColumns{QStringLiteral("分类"), QStringLiteral("歌单"), QStringLiteral("歌曲")}, std::nullopt,
        std::nullopt, {QStringLiteral("m.example.com")}, {});
    // The section names collection c1, which has to be in the list: a directory is checked when it
    // is built and when it is decoded.
    const CatalogDirectory directory(
        {CatalogCollection{QStringLiteral("c1"), QStringLiteral("第一期"), std::nullopt}},
        {CatalogDirectory::Section{CatalogGroup{QStringLiteral("g1"), QStringLiteral("流行")}, {QStringLiteral("c1")}}},
        20, QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::UTC));
    // Runs in step with the expected texts below, entry by entry. Manifest and media appear twice,
    // without and with their optional field.
    const SourcePayload payloads[] = {
        SourcePayload::manifest(SourceManifest{{descriptor}, std::nullopt}),
        SourcePayload::manifest(SourceManifest{{descriptor}, QStringLiteral("netease")}),
        SourcePayload::directory(directory),
        SourcePayload::songPage(
            SourceSongPage{{song(QStringLiteral("1")), song(QStringLiteral("2"), 2)}, 0, 5, QStringLiteral("r1")}),
        SourcePayload::media(ResolvedMedia{QUrl(QStringLiteral("https://m.example.com/a.mp3")), std::nullopt}),
        SourcePayload::media(ResolvedMedia{QUrl(QStringLiteral("https://m.example.com/a.mp3?sig=1")),
                                           QDateTime(QDate(2024, 5, 1), QTime(13, 0, 0), Qt::UTC)}),
        SourcePayload::diagnostics(ProviderDiagnostics{3, 2, 1}),
        SourcePayload::success(),
        SourcePayload::failure(SourceFailure::snapshotChanged),
    };
    // The loop takes its length from the payloads, so a payload added above needs its text at the
    // same place here.
    const char* expected[] = {
        R"({"manifest":{"_0":{"providers":[{"id":"netease","name":"网易云","columns":{"group":"分类","collection":"歌单","track":"歌曲"},)"
        R"("identityNamespaces":["netease"],"mediaHosts":["m.example.com"],"artworkHosts":[]}]}}})",
        R"({"manifest":{"_0":{"providers":[{"id":"netease","name":"网易云","columns":{"group":"分类","collection":"歌单","track":"歌曲"},)"
        R"("identityNamespaces":["netease"],"mediaHosts":["m.example.com"],"artworkHosts":[]}],"defaultID":"netease"}}})",
        R"({"directory":{"_0":{"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c1","title":"第一期"}],)"
        R"("sections":[{"group":{"id":"g1","title":"流行"},"collectionIDs":["c1"]}],"pageSize":20}}})",
        R"({"songPage":{"_0":{"items":[{"identity":{"platformID":"netease","itemID":"1"},"title":"晴天","artist":"周杰伦",)"
        R"("durationText":"4:29","reference":{"providerItem":{"_0":"1"}}},{"identity":{"platformID":"netease","itemID":"2"},)"
        R"("title":"晴天","artist":"周杰伦","durationText":"4:29","trackNumber":2,"reference":{"providerItem":{"_0":"2"}}}],)"
        R"("offset":0,"total":5,"revision":"r1"}}})",
        R"({"media":{"_0":{"url":"https://m.example.com/a.mp3"}}})",
        R"({"media":{"_0":{"url":"https://m.example.com/a.mp3?sig=1","expiresAt":"2024-05-01T13:00:00Z"}}})",
        R"({"diagnostics":{"_0":{"memoryHits":3,"diskHits":2,"entries":1}}})",
        R"({"success":{}})",
        R"({"failure":{"_0":"snapshotChanged"}})",
    };
    for (std::size_t i = 0; i < std::size(payloads); ++i) {
        const QByteArray bytes = encodeSourceResponse(SourceResponse(kRequestID, payloads[i]));
        // Wrapping the expected text in the same envelope checks the version, id and key order of
        // the response along with the payload.
        EXPECT_EQ(bytes, response(expected[i]));
        const SourceResponse read = decodeSourceResponse(bytes);
        EXPECT_EQ(read.payload.value().index(), payloads[i].value().index());
        EXPECT_EQ(encodeSourceResponse(read), bytes);
    }
    const SourceResponse manifest = decodeSourceResponse(response(expected[0]));
    ASSERT_NE(manifest.payload.get<SourcePayload::Manifest>(), nullptr);
    EXPECT_EQ(manifest.payload.get<SourcePayload::Manifest>()->manifest.defaultID, std::nullopt);
    // Equality with the original includes the namespaces that were filled in from the id, so the
    // default survives the round trip.
    EXPECT_EQ(manifest.payload.get<SourcePayload::Manifest>()->manifest.providers.front(), descriptor);
}

TEST(SourceResponse, DirectoryDatesAreStrictInternetDateTimes)
{
    // Meant for dates that are accepted, since a refused one throws from here. The return type is
    // deduced as a plain value, so the date is copied out before the temporary response ends.
    const auto capturedAt = [](const char* text) {
        return decodeSourceResponse(directoryResponse(text))
            .payload.get<SourcePayload::Directory>()
            ->directory.capturedAt();
    };
    // 20:00 at an offset of eight hours is 12:00 UTC, so both texts name the same instant.
    EXPECT_EQ(capturedAt(R"("2024-05-01T20:00:00+08:00")"), capturedAt(R"("2024-05-01T12:00:00Z")"));
    EXPECT_EQ(capturedAt(R"("2024-05-01T12:00:00Z")"), QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::UTC));
    // Refused are a date without a time, bare numbers, a time without seconds, one without a zone,
    // a space in place of the "T", and null.
    for (const char* date : {R"("2024-05-01")", R"(1714564800)", R"(736257600.0)", R"("2024-05-01T12:00Z")",
                             R"("2024-05-01T12:00:00")", R"("2024-05-01 12:00:00Z")", R"(null)"}) {
        EXPECT_NE(decodeFailure(directoryResponse(date)), "decoded") << date;
    }
    // A directory that breaks its own rules fails with its own error.
    EXPECT_EQ(decodeFailure(response(R"({"directory":{"_0":{"capturedAt":"2024-05-01T12:00:00Z","collections":[],)"
                                     R"("sections":[],"pageSize":20}}})")),
              "LibraryError: 音乐目录无效");
}

TEST(SourceSongPage, NextOffset)
{
    // Only the number of items matters for the arithmetic, so the page is filled with copies of
    // one song.
    const auto page = [](std::size_t count, std::int64_t offset, std::int64_t total) {
        return SourceSongPage{std::vector<Song>(count, song(QStringLiteral("1"))), offset, total, QStringLiteral("r")};
    };
    // The next offset is the offset plus the count, and exists only while that is below the total:
    // 256 + 256 = 512 of 1000, but 2 + 3 = 5 of 5 is the end. An empty page at 2 of 5 gives 2
    // again, so a caller cannot rely on progress. A negative offset gives nothing, even where -1 +
    // 1 = 0 would lie within the total. The rows with the 64-bit limits show that the sum and
    // difference must not overflow.
    const struct {
        std::size_t count;
        std::int64_t offset;
        std::int64_t total;
        std::optional<std::int64_t> next;
    } cases[] = {
        {3, 0, 5, 3},
        {3, 0, 3, std::nullopt},
        {3, 4, 3, std::nullopt},
        {0, 2, 5, 2},
        {0, 0, 0, std::nullopt},
        {2, 3, 5, std::nullopt},
        {3, 3, 5, std::nullopt},
        {1, -1, 5, std::nullopt},
        {256, 256, 1000, 512},
        {1, INT64_MAX - 1, INT64_MAX, std::nullopt},
        {1, 0, INT64_MAX, 1},
        {1, INT64_MIN, INT64_MAX, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page(c.count, c.offset, c.total).nextOffset(), c.next)
            << c.count << " items at " << c.offset << " of " << c.total;
    }
}

TEST(SourceResponse, TextOfMoreThanOneTokenPerTwoBytesIsRefusedBeforeItIsParsed)
{
    // An unknown key's value is skipped wherever its text is JSON: only the
    // text's density decides here. 100,000 elements put every case far above
    // the floor below which any density passes.
    const struct {
        const char* element;
        const char* separator;
        bool decoded;
    } cases[] = {
        {"[]", ",", false},    // three tokens in three bytes
        {"1", ",", false},     // two in two
        {"{}", ", ", false},   // three in four
        {"100", ",", true},    // two in four
        {R"("a")", ",", true}, // a string is one token
        {"10", ",  ", true},   // whitespace is none: two in five
    };
    for (const auto& c : cases) {
        QByteArray elements = c.element;
        // Starts at 1 because the first element is already there. Each separator is followed by an
        // element, so no trailing comma makes the text invalid and an accepted case can really be
        // decoded.
        for (int i = 1; i < 100000; ++i) {
            elements += c.separator;
            elements += c.element;
        }
        // The array sits under an unknown key beside "success", so once the density passes, its
        // content is skipped and the response reads normally.
        const QByteArray text = response((R"({"success":{},"x":[)" + elements + "]}").constData());
        // The exact message shows that the density check refused the text and not some other rule.
        // On failure only the element and separator are printed, as the text itself runs to
        // hundreds of thousands of bytes.
        EXPECT_EQ(decodeFailure(text), c.decoded ? std::string("decoded") : std::string(ondemand::tooManyTokensMessage))
            << c.element << c.separator;
    }
}
