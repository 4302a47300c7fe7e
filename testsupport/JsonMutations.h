#pragma once

// Seeded mutations of JSON documents for the decoders' fuzz tests, and the
// outcome of one decode in a form two decoders can be compared by. Every run
// with the same seed feeds the same inputs.

#include <runtime/errors/ErrorDescription.h>
#include <runtime/json/Json.h>
#include <runtime/support/RandomSource.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <span>
#include <string>

namespace ferrotune::testing {

// A uniform draw in [0, bound).
std::uint64_t pick(RandomSource& random, std::uint64_t bound);

// One to four byte edits: flipped bits, inserted or deleted bytes, a cut, a
// repeated range, or a fragment that tends to break readers (other types,
// edge numbers, broken escapes, dates and UUIDs just off their forms, deep
// nesting starts, stray separators).
QByteArray mutateJsonBytes(QByteArray bytes, RandomSource& random);

// One to three edits of the document's tree: a value replaced by one of
// another kind, a key or element dropped, one of keys added, an element or
// subtree repeated, a value nested one level deeper, or a number or text
// changed slightly.
Json mutateJsonTree(Json document, RandomSource& random, std::span<const char* const> keys);

// What a decoder made of a document, for comparing two decoders: the value
// written back, or the error's kind, path and reason ("malformed" for text
// that is not JSON, which each parser names in its own words), or the
// description of a user-facing error of a value that breaks its own rules.
template <typename Decode, typename Encode>
std::string decodingOutcome(const QByteArray& bytes, Decode&& decode, Encode&& encode)
{
    try {
        return "decoded " + encode(decode(bytes)).toStdString();
    } catch (const JsonDecodeError& error) {
        const bool malformed = error.reason().startsWith(QStringLiteral("The data couldn't be read because it isn't"));
        return "error " + std::to_string(int(error.kind())) + " at " + error.codingPath().toStdString() + ": " +
               (malformed ? std::string("malformed") : error.reason().toStdString());
    } catch (const UserFacingError& error) {
        return "value error " + error.description().toStdString();
    }
}

} // namespace ferrotune::testing
