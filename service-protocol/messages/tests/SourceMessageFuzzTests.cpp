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

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ferrotune;

namespace {

constexpr int kByteMutations = 6000;
constexpr int kTreeMutations = 6000;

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

// Fragments that tend to break readers: other types, edge numbers, broken
// escapes, dates and UUIDs just off their forms, deep nesting starts.
const char* const kFragments[] = {
    "null",
    "true",
    "0",
    "-1",
    "1.5",
    "2.0",
    "1e400",
    "-0",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775809",
    "18446744073709551616",
    "\"\"",
    "\"\\ud800\"",
    "\"\\u0000\"",
    "[]",
    "{}",
    "[[[[",
    "{{",
    "\"2024-05-01\"",
    "\"2024-02-30T00:00:00Z\"",
    "\"2024-05-01T12:00:00.5Z\"",
    "\"0000-01-01T00:00:00+01:00\"",
    "\"0F8FAD5B-D9CB-469F-A165-70867728950\"",
    "\"{0F8FAD5B-D9CB-469F-A165-70867728950E}\"",
    "\"_0\"",
    "\"failure\"",
    "\"success\"",
    "\xff",
    "\xc3",
    "\xe6\xad",
    ",",
    ":",
    "\"",
    "}",
    "]",
};

const char* const kKeys[] = {"_0",       "version",  "id",        "owner",     "providerID", "operation",
                             "payload",  "manifest", "directory", "songPage",  "resolve",    "diagnostics",
                             "cancel",   "media",    "success",   "failure",   "items",      "offset",
                             "total",    "revision", "providers", "defaultID", "capturedAt", "collections",
                             "sections", "pageSize", "identity",  "reference", "directURL",  "unknown"};

std::uint64_t pick(RandomSource& random, std::uint64_t bound)
{
    return random.uniform(bound);
}

QByteArray mutateBytes(QByteArray bytes, RandomSource& random)
{
    const int edits = 1 + int(pick(random, 4));
    for (int e = 0; e < edits; ++e) {
        const auto at = qsizetype(pick(random, std::uint64_t(bytes.size()) + 1));
        switch (pick(random, 6)) {
        case 0: // flip a bit
            if (at < bytes.size()) {
                bytes[at] = char(bytes[at] ^ char(1 << pick(random, 8)));
            }
            break;
        case 1: // random byte
            bytes.insert(at, char(pick(random, 256)));
            break;
        case 2: // delete a range
            bytes.remove(at, qsizetype(pick(random, 16)));
            break;
        case 3: // truncate
            bytes.truncate(at);
            break;
        case 4: // duplicate a range
            bytes.insert(
                at, bytes.mid(qsizetype(pick(random, std::uint64_t(bytes.size()) + 1)), qsizetype(pick(random, 32))));
            break;
        default: // a troublesome fragment
            bytes.insert(at, kFragments[pick(random, std::size(kFragments))]);
            break;
        }
    }
    return bytes;
}

// Values of every JSON kind, for replacing a node of the tree.
const char* const kValues[] = {
    "null",
    "true",
    "0",
    "-1",
    "1.5",
    "2.0",
    "-0",
    "9223372036854775807",
    "9223372036854775808",
    "18446744073709551615",
    "\"\"",
    "\"\\u0000\"",
    "[]",
    "{}",
    "[{}]",
    "{\"_0\":{}}",
    "\"2024-05-01\"",
    "\"2024-05-01T12:00:00Z\"",
    "\"2024-02-30T00:00:00Z\"",
    "\"0F8FAD5B-D9CB-469F-A165-70867728950E\"",
    "\"0F8FAD5B-D9CB-469F-A165-70867728950\"",
    "\"busy\"",
    "\"https://m.example.com/a.mp3\"",
    "\"not a url\"",
};

Json randomValue(RandomSource& random)
{
    return parseJson(kValues[pick(random, std::size(kValues))]);
}

// Collects pointers to every value in the tree, so one can be picked.
void collect(Json& node, std::vector<Json*>& into)
{
    into.push_back(&node);
    if (node.is_structured()) {
        for (auto& child : node) {
            collect(child, into);
        }
    }
}

Json mutateTree(Json document, RandomSource& random)
{
    const int edits = 1 + int(pick(random, 3));
    for (int e = 0; e < edits; ++e) {
        std::vector<Json*> nodes;
        collect(document, nodes);
        Json& node = *nodes[pick(random, nodes.size())];
        switch (pick(random, 6)) {
        case 0: // replace by a value of another kind
            node = randomValue(random);
            break;
        case 1: // drop a key or element
            if (node.is_object() && !node.empty()) {
                auto it = node.begin();
                std::advance(it, std::ptrdiff_t(pick(random, node.size())));
                node.erase(it.key());
            } else if (node.is_array() && !node.empty()) {
                node.erase(node.begin() + std::ptrdiff_t(pick(random, node.size())));
            }
            break;
        case 2: // add a known or unknown key
            if (node.is_object()) {
                node[kKeys[pick(random, std::size(kKeys))]] = pick(random, 2) ? Json::object() : randomValue(random);
            }
            break;
        case 3: // repeat an element or a subtree
            if (node.is_array() && !node.empty()) {
                node.push_back(node[pick(random, node.size())]);
            } else if (node.is_object() && !node.empty()) {
                node[kKeys[pick(random, std::size(kKeys))]] = node.begin().value();
            }
            break;
        case 4: // nest it
            node = pick(random, 2) ? Json::array({node}) : Json{{"_0", node}};
            break;
        default: // change a number or text slightly
            if (node.is_number_integer()) {
                // Wraps around at the ends of the range instead of overflowing.
                node = std::int64_t(std::uint64_t(node.get<std::int64_t>()) + pick(random, 3) - 1);
            } else if (node.is_string()) {
                std::string text = node.get<std::string>();
                if (!text.empty()) {
                    text[pick(random, text.size())] = "09aZ-:+T_ \x7f"[pick(random, 12)];
                }
                node = text;
            }
            break;
        }
    }
    return document;
}

enum class Outcome { decoded, decodeError, directoryError };

// What a decoder made of a document, for comparing two decoders: the value
// written back, or the error's kind, path and reason.
template <typename Message, typename Decode>
std::string resultOf(const QByteArray& bytes, Decode decode, QByteArray (*encode)(const Message&))
{
    try {
        return "decoded " + encode(decode(bytes)).toStdString();
    } catch (const JsonDecodeError& error) {
        // Text that is not JSON is named by each parser in its own words.
        const bool malformed = error.reason().startsWith(QStringLiteral("The data couldn't be read because it isn't"));
        return "error " + std::to_string(int(error.kind())) + " at " + error.codingPath().toStdString() + ": " +
               (malformed ? std::string("malformed") : error.reason().toStdString());
    } catch (const LibraryError& error) {
        return "directory error " + error.message().toStdString();
    }
}

// The message decoders read documents without building a tree; they must
// agree with the tree codings of the same values on every document.
template <typename Message>
void expectSameAsTreeDecoder(const QByteArray& bytes, Message (*decode)(const QByteArray&),
                             QByteArray (*encode)(const Message&))
{
    const auto tree = [](const QByteArray& text) {
        return decodeJsonBytes<Message>(text, SourceServiceProtocol::codingOptions());
    };
    EXPECT_EQ(resultOf<Message>(bytes, decode, encode), resultOf<Message>(bytes, tree, encode))
        << bytes.toStdString();
}

// Decodes, and for a success checks that the value writes and reads back to
// the same bytes and that the protocol's checks run cleanly on it.
template <typename Message>
Outcome feed(const QByteArray& bytes, Message (*decode)(const QByteArray&), QByteArray (*encode)(const Message&))
{
    expectSameAsTreeDecoder(bytes, decode, encode);
    std::optional<Message> message;
    try {
        message.emplace(decode(bytes));
    } catch (const JsonDecodeError& error) {
        EXPECT_FALSE(error.reason().isEmpty());
        return Outcome::decodeError;
    } catch (const LibraryError& error) {
        EXPECT_EQ(error.kind(), LibraryError::Kind::invalidData);
        return Outcome::directoryError;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error " << error.what() << " for " << bytes.toStdString();
        return Outcome::decodeError;
    }
    const QByteArray written = encode(*message);
    EXPECT_EQ(encode(decode(written)), written) << bytes.toStdString();
    if constexpr (std::is_same_v<Message, SourceResponse>) {
        try {
            if (const auto* manifest = message->payload.template get<SourcePayload::Manifest>()) {
                manifest->manifest.validate();
            } else if (const auto* directory = message->payload.template get<SourcePayload::Directory>()) {
                SourceMetadataValidation::directory(directory->directory);
            } else if (const auto* page = message->payload.template get<SourcePayload::SongPage>()) {
                SourceMetadataValidation::songs(page->page.items, ProviderDescriptor::unconfigured());
                page->page.nextOffset();
            }
        } catch (const SourceServiceError& error) {
            EXPECT_EQ(error, SourceServiceError::invalidResponse());
        }
    } else if (const auto* query = message->operation.template get<SourceOperation::SongPage>()) {
        query->query.isValid();
    }
    return Outcome::decoded;
}

template <typename Message, std::size_t N>
void fuzzDecoder(const char* const (&seeds)[N], std::uint64_t seed, Message (*decode)(const QByteArray&),
                 QByteArray (*encode)(const Message&))
{
    SeededRandomSource random(seed);
    int outcomes[3] = {0, 0, 0};
    for (const char* text : seeds) {
        ASSERT_EQ(feed<Message>(text, decode, encode), Outcome::decoded) << text;
    }
    for (int i = 0; i < kByteMutations; ++i) {
        const QByteArray bytes = mutateBytes(seeds[pick(random, N)], random);
        ++outcomes[int(feed<Message>(bytes, decode, encode))];
    }
    for (int i = 0; i < kTreeMutations; ++i) {
        const Json document = mutateTree(parseJson(seeds[pick(random, N)]), random);
        ++outcomes[int(feed<Message>(serializeJson(document), decode, encode))];
    }
    // Both kinds of result must actually occur, or the mutations test nothing.
    EXPECT_GT(outcomes[int(Outcome::decoded)], 100);
    EXPECT_GT(outcomes[int(Outcome::decodeError)], 100);
}

} // namespace

TEST(SourceMessageFuzz, RequestDecoderFailsCleanly)
{
    fuzzDecoder<SourceRequest>(kRequests, 0x5eed0001, &decodeSourceRequest, &encodeSourceRequest);
}

TEST(SourceMessageFuzz, ResponseDecoderFailsCleanly)
{
    fuzzDecoder<SourceResponse>(kResponses, 0x5eed0002, &decodeSourceResponse, &encodeSourceResponse);
}

TEST(SourceMessageFuzz, DecodersAgreeWithTreeCodingsOnEdgeCases)
{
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
    roomy.reserve(roomy.size() + 4096);
    expectSameAsTreeDecoder<SourceResponse>(roomy, &decodeSourceResponse, &encodeSourceResponse);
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
