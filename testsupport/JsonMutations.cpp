#include <testsupport/JsonMutations.h>

#include <iterator>
#include <vector>

namespace ferrotune::testing {

namespace {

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

} // namespace

std::uint64_t pick(RandomSource& random, std::uint64_t bound)
{
    return random.uniform(bound);
}

QByteArray mutateJsonBytes(QByteArray bytes, RandomSource& random)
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

Json mutateJsonTree(Json document, RandomSource& random, std::span<const char* const> keys)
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
                node[keys[pick(random, keys.size())]] = pick(random, 2) ? Json::object() : randomValue(random);
            }
            break;
        case 3: // repeat an element or a subtree
            if (node.is_array() && !node.empty()) {
                node.push_back(node[pick(random, node.size())]);
            } else if (node.is_object() && !node.empty()) {
                node[keys[pick(random, keys.size())]] = node.begin().value();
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

} // namespace ferrotune::testing
