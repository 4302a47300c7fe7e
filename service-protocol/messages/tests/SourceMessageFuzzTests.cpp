// Feeds the message decoders mutated documents, starting from valid ones: a
// decoder either reads a value, which then writes and reads back to the same
// bytes, or fails with a decoding error, and agrees with the tree codings of
// the same values on each document. Seeded and bounded, so every run feeds
// the same inputs.

#include <service-protocol/messages/SourceMessages.h>
#include <service-protocol/messages/SourceServiceProtocol.h>
#include <runtime/json/Json.h>
#include <service-protocol/validation/SourceMetadataValidation.h>

#include <core/catalog/LibraryError.h>
#include <runtime/support/RandomSource.h>
#include <testsupport/JsonMutations.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

// Both counts apply to requests and to responses, so each test feeds 12,000 mutated documents
// after its seeds.
constexpr int kByteMutations = 6000;
constexpr int kTreeMutations = 6000;

// One valid request for each of the six operations. Neighbouring literals without a comma between
// them join into one document, so a stray comma would split a seed in two. The cancel seed has a
// lower-case UUID, which reads but is written back in upper case.
const char* const kRequests[] = {
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"manifest":{}}})",
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","providerID":"netease","operation":{"directory":{}}})",
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","providerID":"netease",)"
    R"("operation":{"songPage":{"_0":{"collection":{"id":"c1","title":"第一期","artworkURL":"https://img.example/c1.jpg"},"offset":256,"limit":256,"revision":"r7"}}}})",
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","providerID":"netease",)"
    R"("operation":{"resolve":{"_0":{"identity":{"platformID":"netease","itemID":"186016"},"title":"晴天","artist":"周杰伦","durationText":"4:29","trackNumber":3,"reference":{"directURL":{"_0":"https://m.example.com/a.mp3"}}}}}})",
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","providerID":"netease","operation":{"diagnostics":{}}})",
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7","operation":{"cancel":{"_0":"7c9e6679-7425-40de-944b-e07fc1f90ae7"}}})",
};

// One valid response for each of the seven payload cases. They include optional fields both
// present and left out, an empty artist, and a date with an offset, so that mutations start from
// varied forms.
const char* const kResponses[] = {
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","payload":{"manifest":{"_0":{"providers":[{"id":"netease","name":"网易云",)"
    R"("columns":{"group":"分类","collection":"歌单","track":"歌曲"},"preferredGroupID":"g1","identityNamespaces":["netease","qq"],)"
    R"("mediaHosts":["m.example.com"],"artworkHosts":["img.example"]}],"defaultID":"netease"}}}})",
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","payload":{"directory":{"_0":{"capturedAt":"2024-05-01T20:00:00+08:00",)"
    R"("collections":[{"id":"c1","title":"第一期"},{"id":"c2","title":"第二期","artworkURL":"https://img.example/c2.jpg"}],)"
    R"("sections":[{"group":{"id":"g1","title":"流行"},"collectionIDs":["c1","c2"]},{"group":{"id":"g2","title":"摇滚"},"collectionIDs":["c2"]}],"pageSize":20}}}})",
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","payload":{"songPage":{"_0":{"items":[{"identity":{"platformID":"netease","itemID":"1"},)"
    R"("title":"晴天","artist":"","durationText":"4:29","reference":{"providerItem":{"_0":"1"}}},{"identity":{"platformID":"netease","itemID":"2"},)"
    R"("title":"七里香","artist":"周杰伦","durationText":"5:05","trackNumber":2,"reference":{"directURL":{"_0":"https://m.example.com/2.mp3"}}}],)"
    R"("offset":0,"total":5,"revision":"r1"}}}})",
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","payload":{"media":{"_0":{"url":"https://m.example.com/a.mp3?sig=1","expiresAt":"2024-05-01T13:00:00Z"}}}})",
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","payload":{"diagnostics":{"_0":{"memoryHits":3,"diskHits":2,"entries":1}}}})",
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","payload":{"success":{}}})",
    R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","payload":{"failure":{"_0":"unknownProvider"}}})",
};

// Key names handed to the tree mutator for requests and responses alike, so a document can meet
// keys that belong to the other kind of message. The last one, "unknown", is a key of none of the
// seeds.
const char* const kKeys[] = {"_0",       "version",  "id",        "owner",     "providerID", "operation",
                             "payload",  "manifest", "directory", "songPage",  "resolve",    "diagnostics",
                             "cancel",   "media",    "success",   "failure",   "items",      "offset",
                             "total",    "revision", "providers", "defaultID", "capturedAt", "collections",
                             "sections", "pageSize", "identity",  "reference", "directURL",  "unknown"};

// The numeric values index the tally in fuzzDecoder, so a new outcome needs a larger array there.
// A directoryError is text that decoded as JSON but whose content was refused with a LibraryError.
enum class Outcome { decoded, decodeError, directoryError };

// The message decoders read documents without building a tree; they must
// agree with the tree codings of the same values on every document.
template <typename Message>
void expectSameAsTreeDecoder(const QByteArray& bytes, Message (*decode)(const QByteArray&),
                             QByteArray (*encode)(const Message&))
{
    // The tree side has to use the protocol's coding options, or dates and integers would be read
    // by other rules and the two sides would differ for no fault of the decoder.
    const auto tree = [](const QByteArray& text) {
        return decodeJsonBytes<Message>(text, SourceServiceProtocol::codingOptions());
    };
    // Both sides are written with the same encoder, so a difference comes from decoding. The
    // document is printed on a mismatch, since a mutated one cannot be recognised from its place
    // in the loop.
    EXPECT_EQ(decodingOutcome(bytes, decode, encode), decodingOutcome(bytes, tree, encode))
        << bytes.toStdString();
}

// Decodes, and for a success checks that the value writes and reads back to
// the same bytes and that the protocol's checks run cleanly on it.
template <typename Message>
Outcome feed(const QByteArray& bytes, Message (*decode)(const QByteArray&), QByteArray (*encode)(const Message&))
{
    // The comparison decodes the bytes on its own; the decoding below is repeated to look at the
    // value and the error themselves.
    expectSameAsTreeDecoder(bytes, decode, encode);
    std::optional<Message> message;
    try {
        // The optional lets the message outlive the try block without needing a default
        // constructor, and keeps the later checks outside these handlers.
        message.emplace(decode(bytes));
    } catch (const JsonDecodeError& error) {
        // A failure without a reason would leave nothing to log, so an empty one counts as an
        // error of the decoder.
        EXPECT_FALSE(error.reason().isEmpty());
        return Outcome::decodeError;
    } catch (const LibraryError& error) {
        // Only the kind for invalid data is expected here; any other kind of LibraryError would
        // mean that something besides the content failed.
        EXPECT_EQ(error.kind(), LibraryError::Kind::invalidData);
        return Outcome::directoryError;
    } catch (const std::exception& error) {
        // Any other standard exception marks the test as failed, but the run goes on with the next
        // document. The returned value only feeds the tally.
        ADD_FAILURE() << "unexpected error " << error.what() << " for " << bytes.toStdString();
        return Outcome::decodeError;
    }
    const QByteArray written = encode(*message);
    // The result is compared with the first writing, not with the input, because valid input need
    // not be in the written form: an offset date such as 2024-05-01T20:00:00+08:00 comes back as
    // 2024-05-01T12:00:00Z, and unknown keys are dropped.
    EXPECT_EQ(encode(decode(written)), written) << bytes.toStdString();
    // The choice has to be made at compile time: only a response has a payload and only a request
    // has an operation, so the branch for the other type would not compile.
    if constexpr (std::is_same_v<Message, SourceResponse>) {
        try {
            if (const auto* manifest = message->payload.template get<SourcePayload::Manifest>()) {
                manifest->manifest.validate();
            } else if (const auto* directory = message->payload.template get<SourcePayload::Directory>()) {
                SourceMetadataValidation::directory(directory->directory);
            } else if (const auto* page = message->payload.template get<SourcePayload::SongPage>()) {
                // A page does not carry its provider's descriptor, so the unconfigured one stands
                // in for it.
                SourceMetadataValidation::songs(page->page.items, ProviderDescriptor::unconfigured());
                // The result is not used. The call matters because mutated offsets and totals can
                // be negative or extreme, and working out the next offset must cope with them.
                page->page.nextOffset();
            }
        } catch (const SourceServiceError& error) {
            // A value that decodes may still break the protocol's checks, and that is no failure
            // as long as the error is invalidResponse. An exception of another type leaves this
            // function and fails the test.
            EXPECT_EQ(error, SourceServiceError::invalidResponse());
        }
    } else if (const auto* query = message->operation.template get<SourceOperation::SongPage>()) {
        // Either answer is fine, since a query may decode with a limit or offset outside the
        // allowed range. Only that the check completes matters.
        query->query.isValid();
    }
    return Outcome::decoded;
}

// N is deduced from the seed array, so adding a seed needs no other change. Message is named by
// the caller, and the two function pointers must belong to that type.
template <typename Message, std::size_t N>
void fuzzDecoder(const char* const (&seeds)[N], std::uint64_t seed, Message (*decode)(const QByteArray&),
                 QByteArray (*encode)(const Message&))
{
    // Both loops draw from this one source. Changing the number of byte mutations therefore also
    // changes every document of the tree loop, even with the same seed.
    SeededRandomSource random(seed);
    int outcomes[3] = {0, 0, 0};
    for (const char* text : seeds) {
        // The seeds must read as they stand, otherwise the mutations would start from broken text.
        // The assertion leaves this function at the first bad seed, so no mutation runs, and the
        // seeds themselves are not tallied.
        ASSERT_EQ(feed<Message>(text, decode, encode), Outcome::decoded) << text;
    }
    for (int i = 0; i < kByteMutations; ++i) {
        // Changes to the raw bytes can break the JSON syntax itself, which reaches the parser's
        // errors.
        const QByteArray bytes = mutateJsonBytes(seeds[pick(random, N)], random);
        ++outcomes[int(feed<Message>(bytes, decode, encode))];
    }
    for (int i = 0; i < kTreeMutations; ++i) {
        // Changes to the parsed tree are serialised again, so the text stays well-formed and the
        // failures come from missing keys, wrong types and bad values instead.
        const Json document = mutateJsonTree(parseJson(seeds[pick(random, N)]), random, kKeys);
        ++outcomes[int(feed<Message>(serializeJson(document), decode, encode))];
    }
    // Both kinds of result must actually occur, or the mutations test nothing.
    EXPECT_GT(outcomes[int(Outcome::decoded)], 100);
    // Of the 12,000 mutated documents at least 101 must decode and at least 101 must fail. A
    // directoryError is tallied but has no minimum, as the requests carry no directory.
    EXPECT_GT(outcomes[int(Outcome::decodeError)], 100);
}

} // namespace

TEST(SourceMessageFuzz, RequestDecoderFailsCleanly)
{
    // The fixed seed makes a failing document come up again in the next run. The response test has
    // a different one, so the two do not share a sequence.
    fuzzDecoder<SourceRequest>(kRequests, 0x5eed0001, &decodeSourceRequest, &encodeSourceRequest);
}

TEST(SourceMessageFuzz, ResponseDecoderFailsCleanly)
{
    fuzzDecoder<SourceResponse>(kResponses, 0x5eed0002, &decodeSourceResponse, &encodeSourceResponse);
}

// States no expected results: each case only requires that both decoders do the same, whether they
// read a value or fail. What the right result is belongs to the message tests.
TEST(SourceMessageFuzz, DecodersAgreeWithTreeCodingsOnEdgeCases)
{
    // Left open after a comma, so a case has to add at least one key and close the object itself,
    // unless broken text is what it is about.
    const QByteArray head = R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)";
    const QByteArray song = R"({"identity":{"platformID":"p","itemID":"1"},"title":"t","artist":"a",)"
                            R"("durationText":"1:00","reference":{"providerItem":{"_0":"1"}}})";
    const QByteArray cases[] = {
        // Repeated keys: the last value counts, also for a variant's case.
        head + R"("version":3,"payload":{"success":{}}})",
        head + R"("payload":{"failure":{"_0":"busy"},"failure":{"_0":"unknownProvider"}}})",
        head + R"("payload":{"failure":{"_0":7},"failure":{"_0":"busy"}}})",
        head + R"("payload":{"failure":{"_0":"busy"},"failure":{"_0":7}}})",
        head + R"("payload":{"success":{},"id":null}})",
        // Escapes in keys and strings; surrogate pairs and broken ones.
        head + R"("pay\u006coad":{"success":{}}})",
        head + R"("payload":{"failure":{"_0":"\u0062usy"}}})",
        head + R"("payload":{"songPage":{"_0":{"items":[],"offset":0,"total":0,"revision":"\ud83c\udfb5\n\/"}}}})",
        head + R"("payload":{"songPage":{"_0":{"items":[],"offset":0,"total":0,"revision":"\ud83c"}}}})",
        head + R"("payload":{"songPage":{"_0":{"items":[],"offset":0,"total":0,"revision":"\udfb5"}}}})",
        head + R"("payload":{"songPage":{"_0":{"items":[],"offset":0,"total":0,"revision":"\x"}}}})",
        head + "\"payload\":{\"songPage\":{\"_0\":{\"items\":[],\"offset\":0,\"total\":0,\"revision\":\"a\tb\"}}}}",
        head + "\"pay\tload\":{\"success\":{}}}",
        // Unknown keys: skipped, but their text must be JSON.
        head + R"("payload":{"success":{"x":[1,{"y":null}]},"z":"\u00e9"}})",
        head + R"("payload":{"success":{"x":[1 2]}}})",
        head + R"("payload":{"success":{"x":tru}}})",
        head + R"("payload":{"success":{}},"x":01})",
        head + R"("payload":{"success":{}},"x":1e400})",
        head + R"("payload":{"success":{}},"x":"\q"})",
        // A value of the wrong type before text that is not JSON.
        head + R"("payload":{"failure":{"_0":7}},"x":[nul]})",
        head + R"("payload":{"failure":{"_0":7}}} x)",
        head + R"("payload":{"directory":{"_0":{"capturedAt":"2024-05-01T12:00:00Z","collections":[],)"
               R"("sections":[],"pageSize":0}}},"x":[)",
        // The first failing key in the decoder's order wins, not the document's.
        head + R"("payload":{"songPage":{"_0":{"revision":7,"items":[{"title":1}],"offset":"0"}}}})",
        head + R"("payload":{"songPage":{"_0":{"items":[)" + song + "," + song +
            R"(,{"identity":{"itemID":1}}],"offset":0,"total":3,"revision":"r"}}}})",
        // Numbers at and past the integer bounds, fractions, exponents.
        head + R"("payload":{"diagnostics":{"_0":{"memoryHits":-9223372036854775808,"diskHits":2.0,"entries":1}}}})",
        head + R"("payload":{"diagnostics":{"_0":{"memoryHits":18446744073709551616,"diskHits":2,"entries":1}}}})",
        head + R"("payload":{"diagnostics":{"_0":{"memoryHits":1e2,"diskHits":2,"entries":1}}}})",
        head + R"("payload":{"diagnostics":{"_0":{"memoryHits":-0,"diskHits":2,"entries":-1}}}})",
        // A directory that breaks its own rules, and one that is not an object.
        head + R"("payload":{"directory":{"_0":{"capturedAt":"2024-05-01T12:00:00Z","collections":[{"id":"c","title":"t"}],)"
               R"("sections":[{"group":{"id":"g","title":"g"},"collectionIDs":["missing"]}],"pageSize":20}}}})",
        head + R"("payload":{"directory":{"_0":[[],[],[]]}}})",
        // Roots that are not objects, empty text, whitespace around.
        "[]", "\"text\"", "7", "null", "", "  ", "\"open", "[1,", "{}",
        " \n" + head + R"("payload":{"success":{}}})" + "\t\r\n",
        head + R"("payload":{"success":{}}}{})",
        head + R"("payload":{"success":{}}})" + QByteArray(1, '\0'),
    };
    for (const QByteArray& text : cases) {
        expectSameAsTreeDecoder<SourceResponse>(text, &decodeSourceResponse, &encodeSourceResponse);
    }
    // The bytes' own buffer serves when it has room after the text.
    QByteArray roomy = head + R"("payload":{"success":{}}})";
    // The 4096 spare bytes are far more than the 64 of decoderSlackBytes, so the text can be read
    // where it lies. The message is passed on by const reference, which keeps this capacity.
    roomy.reserve(roomy.size() + 4096);
    expectSameAsTreeDecoder<SourceResponse>(roomy, &decodeSourceResponse, &encodeSourceResponse);
    // One valid resolve, one operation with two cases whose payloads are both bad, and one with an
    // array that is never closed. The second shows whether both decoders settle on the same error.
    const QByteArray requests[] = {
        R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",)"
        R"("operation":{"resolve":{"_0":)" + song + "}}}",
        R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",)"
        R"("operation":{"resolve":{"_0":{}},"cancel":{"_0":"x"}}})",
        R"({"version":2,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","owner":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",)"
        R"("operation":{"directory":{"_0":[}}})",
    };
    for (const QByteArray& text : requests) {
        expectSameAsTreeDecoder<SourceRequest>(text, &decodeSourceRequest, &encodeSourceRequest);
    }
}
