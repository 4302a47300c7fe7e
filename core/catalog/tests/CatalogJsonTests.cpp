/*
 * Checks the JSON form of the catalog's value types: what is written, what is read back and what
 * is refused. Samples of a song and a provider descriptor are encoded, then compared, or damaged
 * in one key and decoded. Written text is compared character by character, so key order, left-out
 * optionals and the order of set members are all fixed. Reading is looser: unknown keys are
 * ignored, and a song that breaks its own validity rule still decodes.
 */
#include <core/catalog/CatalogJson.h>
#include <runtime/json/Json.h>
#include <testsupport/TestSupport.h>

#include <core/catalog/tests/CatalogTestText.h>

#include <gtest/gtest.h>

using namespace ferrotune;

namespace {

using ferrotune::testing::q;
Json parse(const char* text)
{
    return parseJson(QByteArray(text));
}

// The non-ASCII item id, the empty artist and the track number all appear in the exact text
// expected further down, so a change here must be made there too.
Song sampleSong()
{
    return Song{MediaIdentity(q("site"), q("歌 1")),
                q("Title"),
                q(""),
                q("3:45"),
                2,
                MediaReference::directURL(q("https://media.example.com/a.mp3"))};
}

ProviderDescriptor sampleDescriptor()
{
    return ProviderDescriptor(q("prov"), q("名字"), BrowseColumns{q("g"), q("c"), q("t")}, q("g1"),
                              QSet<QString>{q("prov"), q("other")}, {q("media.example.com")}, {});
}

// The same options serve both directions. A date written as a number could not be read back with
// the default options, which expect text.
template <typename T>
T roundTrip(const T& value, const JsonCodingOptions& options = {})
{
    return decodeJsonBytes<T>(encodeJsonBytes(value, options), options);
}

} // namespace

TEST(CatalogJson, ValuesWithEqualityRoundTrip)
{
    const Song song = sampleSong();
    // Covers what the first song does not: an absent track number and the other case of the
    // reference.
    Song itemSong = song;
    itemSong.trackNumber.reset();
    itemSong.reference = MediaReference::providerItem(q("item-7"));
    for (const Song& s : {song, itemSong}) {
        const Song back = roundTrip(s);
        EXPECT_EQ(back, s);
        // The id is derived from the identity and is not in the JSON, so this shows that it was
        // rebuilt.
        EXPECT_EQ(back.id(), s.id());
    }

    EXPECT_EQ(roundTrip(sampleDescriptor()), sampleDescriptor());
    ProviderDescriptor bare = sampleDescriptor();
    bare.preferredGroupID.reset();
    EXPECT_EQ(roundTrip(bare), bare);
    EXPECT_EQ(roundTrip(ProviderDescriptor::unconfigured()), ProviderDescriptor::unconfigured());

    EXPECT_EQ(roundTrip(CatalogGroup{q("g"), q("G")}), (CatalogGroup{q("g"), q("G")}));
    EXPECT_EQ(roundTrip(CatalogCollection{q("c"), q("C"), q("https://img/x.jpg")}),
              (CatalogCollection{q("c"), q("C"), q("https://img/x.jpg")}));
    EXPECT_EQ(roundTrip(CatalogCollection{q("c"), q("C"), std::nullopt}),
              (CatalogCollection{q("c"), q("C"), std::nullopt}));

    // %2B is an encoded plus sign. Turning it into a bare plus on the way would give a different
    // link, so the encoding has to survive.
    const ResolvedMedia media{QUrl(q("https://media.example.com/a.mp3?sig=x%2By")),
                              QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC)};
    EXPECT_EQ(roundTrip(media), media);
    const JsonCodingOptions referenceDates{JsonDateForm::secondsSinceReferenceDate};
    EXPECT_EQ(roundTrip(media, referenceDates), media);
    EXPECT_EQ(roundTrip(ResolvedMedia{media.url, std::nullopt}), (ResolvedMedia{media.url, std::nullopt}));
}

TEST(CatalogJson, ValuesWithoutEqualityRoundTripFieldByField)
{
    // These types are compared one field at a time, so a field added to them is not covered until
    // it gets its own line here.
    const CatalogPage page{
        {CatalogCollection{q("a"), q("A"), std::nullopt}, CatalogCollection{q("b"), q("B"), q("u")}}, 2, 3};
    const CatalogPage pageBack = roundTrip(page);
    EXPECT_EQ(pageBack.items, page.items);
    EXPECT_EQ(pageBack.number, 2);
    EXPECT_EQ(pageBack.pageCount, 3);

    // Three different numbers, so two swapped fields would be noticed.
    const ProviderDiagnostics diagnostics{7, 8, 9};
    const ProviderDiagnostics diagnosticsBack = roundTrip(diagnostics);
    EXPECT_EQ(diagnosticsBack.memoryHits, 7);
    EXPECT_EQ(diagnosticsBack.diskHits, 8);
    EXPECT_EQ(diagnosticsBack.entries, 9);
}

TEST(CatalogJson, KeysAreTheFieldNamesInFieldOrderAndDerivedOrAbsentFieldsAreLeftOut)
{
    // A reference is an object with its case name as the key and the payload under _0. The
    // identity has just its two texts, without the derived key. An empty artist is still written,
    // since only absent values are left out.
    EXPECT_EQ(encodeJson(sampleSong()).dump(),
              R"({"identity":{"platformID":"site","itemID":"歌 1"},"title":"Title","artist":"","durationText":"3:45",)"
              R"("trackNumber":2,"reference":{"directURL":{"_0":"https://media.example.com/a.mp3"}}})");
    // An absent optional has no key at all. It is not written as null, although null is accepted
    // on reading.
    Song noTrack = sampleSong();
    noTrack.trackNumber.reset();
    EXPECT_FALSE(encodeJson(noTrack).contains("trackNumber"));

    // The namespaces are in a QSet, which has no fixed order. The sample names prov first and the
    // text has other first, so the writer must sort to give stable output.
    EXPECT_EQ(encodeJson(sampleDescriptor()).dump(),
              R"({"id":"prov","name":"名字","columns":{"group":"g","collection":"c","track":"t"},)"
              R"("preferredGroupID":"g1","identityNamespaces":["other","prov"],"mediaHosts":["media.example.com"],)"
              R"("artworkHosts":[]})");
    ProviderDescriptor bare = sampleDescriptor();
    bare.preferredGroupID.reset();
    EXPECT_FALSE(encodeJson(bare).contains("preferredGroupID"));

    EXPECT_EQ(encodeJson(CatalogCollection{q("c"), q("C"), std::nullopt}).dump(), R"({"id":"c","title":"C"})");
    EXPECT_EQ(encodeJson(ResolvedMedia{QUrl(q("https://h/a")), std::nullopt}).dump(), R"({"url":"https://h/a"})");
    // Reference dates count seconds from the start of 2001 in UTC, so one day later is 86400,
    // written with a fraction because it is a floating-point number.
    EXPECT_EQ(encodeJson(ResolvedMedia{QUrl(q("https://h/a")), QDateTime(QDate(2001, 1, 2), QTime(0, 0), Qt::UTC)},
                         JsonCodingOptions{JsonDateForm::secondsSinceReferenceDate})
                  .dump(),
              R"({"url":"https://h/a","expiresAt":86400.0})");
    EXPECT_EQ(encodeJson(ProviderDiagnostics{1, 2, 3}).dump(), R"({"memoryHits":1,"diskHits":2,"entries":3})");
    EXPECT_EQ(encodeJson(CatalogPage{{}, 1, 1}).dump(), R"({"items":[],"number":1,"pageCount":1})");
}

TEST(CatalogJson, ReadingIgnoresUnknownKeysAndRebuildsTheIdentityKey)
{
    // Unknown keys appear at the top, in the identity, beside the reference's case key and inside
    // its payload, and none of them disturbs the reading.
    const Song song = decodeJson<Song>(parse(R"({
        "extra": [1, 2],
        "reference": {"providerItem": {"_0": "p1", "more": true}, "unrelated": 3},
        "identity": {"itemID": "???", "platformID": "ab", "key": "media:forged:key"},
        "title": "T", "artist": "", "durationText": "", "trackNumber": null})"));
    EXPECT_EQ(song.identity.key(), q("media:YWI:Pz8_"));
    EXPECT_FALSE(song.trackNumber.has_value());
    EXPECT_EQ(song.reference, MediaReference::providerItem(q("p1")));

    // Decoding applies no validity rule.
    const Song invalid = decodeJson<Song>(parse(R"({"identity":{"platformID":"","itemID":""},"title":"",)"
                                                R"("artist":"","durationText":"","trackNumber":0,)"
                                                R"("reference":{"directURL":{"_0":"not a link"}}})"));
    // The identity texts and title are empty, the track is 0 and the link is unusable. Code that
    // reads songs must call isValid() itself.
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.reference, MediaReference::directURL(q("not a link")));
}

TEST(CatalogJson, MediaReferenceNeedsExactlyOneCaseKey)
{
    // Two cases, none, and a single unknown key. Unknown keys do not count as cases, so the last
    // input has zero of them.
    for (const char* text : {R"({"directURL":{"_0":"a"},"providerItem":{"_0":"b"}})", R"({})", R"({"other":{}})"}) {
        try {
            decodeJson<MediaReference>(parse(text));
            // Reached only when nothing was thrown; without this line a successful decode would
            // pass unnoticed.
            ADD_FAILURE() << "decoded " << text;
        } catch (const JsonDecodeError& error) {
            EXPECT_EQ(error.reason(), q("Invalid number of keys found, expected one.")) << text;
        }
    }
    try {
        // The case key is there but its payload is not. The reported path names the object that
        // lacks the key, not the missing key itself.
        decodeJson<Song>(parse(R"({"identity":{"platformID":"a","itemID":"b"},"title":"t","artist":"",)"
                               R"("durationText":"","reference":{"directURL":{}}})"));
        ADD_FAILURE() << "decoded a reference without _0";
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.kind(), JsonDecodeError::Kind::keyNotFound);
        EXPECT_EQ(error.codingPath(), q("reference.directURL"));
    }
}

TEST(CatalogJson, ReadingFailsOnMissingNullOrMistypedRequiredFields)
{
    const Json song = encodeJson(sampleSong());
    // trackNumber is not in this list because it may be absent or null.
    for (const char* key : {"identity", "title", "artist", "durationText", "reference"}) {
        Json missing = song;
        missing.erase(key);
        EXPECT_THROW(decodeJson<Song>(missing), JsonDecodeError) << key;
        Json null = song;
        null[key] = nullptr;
        EXPECT_THROW(decodeJson<Song>(null), JsonDecodeError) << key;
    }
    // Being optional does not excuse a wrong type: a text or a fraction is an error and is not
    // treated as absent.
    Json badTrack = song;
    badTrack["trackNumber"] = "2";
    EXPECT_THROW(decodeJson<Song>(badTrack), JsonDecodeError);
    badTrack["trackNumber"] = 2.5;
    EXPECT_THROW(decodeJson<Song>(badTrack), JsonDecodeError);

    // The first failing key in field order is the one reported.
    Json twoBad = song;
    // identity is read before title, so the missing itemID inside it is met first and the missing
    // title goes unreported.
    twoBad.erase("title");
    twoBad["identity"].erase("itemID");
    try {
        decodeJson<Song>(twoBad);
        ADD_FAILURE();
    } catch (const JsonDecodeError& error) {
        EXPECT_EQ(error.codingPath(), q("identity"));
    }

    const Json descriptor = encodeJson(sampleDescriptor());
    for (const char* key : {"id", "name", "columns", "identityNamespaces", "mediaHosts", "artworkHosts"}) {
        Json missing = descriptor;
        missing.erase(key);
        EXPECT_THROW(decodeJson<ProviderDescriptor>(missing), JsonDecodeError) << key;
    }

    // An empty text is not accepted as a link. The next two lines damage optional fields, which
    // must still be well formed when present.
    EXPECT_THROW(decodeJson<ResolvedMedia>(parse(R"({"url":""})")), JsonDecodeError);
    EXPECT_THROW(decodeJson<ResolvedMedia>(parse(R"({"url":"https://h/a","expiresAt":"tomorrow"})")), JsonDecodeError);
    EXPECT_THROW(decodeJson<CatalogCollection>(parse(R"({"id":"c","title":"C","artworkURL":5})")), JsonDecodeError);
    EXPECT_THROW(decodeJson<ProviderDiagnostics>(parse(R"({"memoryHits":1,"diskHits":2})")), JsonDecodeError);
    // One bad element fails the whole list, even though the song before it is good.
    EXPECT_THROW(decodeJson<std::vector<Song>>(Json::array({song, Json::object()})), JsonDecodeError);
}

TEST(CatalogJson, DescriptorSetsCollapseDuplicatesAndMayBeEmpty)
{
    const ProviderDescriptor descriptor = decodeJson<ProviderDescriptor>(
        parse(R"({"id":"p","name":"n","columns":{"group":"g","collection":"c","track":"t"},"preferredGroupID":null,)"
              R"("identityNamespaces":[],"mediaHosts":["a","a","b"],"artworkHosts":[]})"));
    EXPECT_FALSE(descriptor.preferredGroupID.has_value());
    EXPECT_TRUE(descriptor.identityNamespaces.isEmpty());
    // An empty set of namespaces stays empty on reading. It is not filled with the provider's own
    // id, so even an identity from p is refused.
    EXPECT_FALSE(descriptor.accepts(MediaIdentity(q("p"), q("x"))));
    EXPECT_EQ(descriptor.mediaHosts, (QSet<QString>{q("a"), q("b")}));
}
