#pragma once

#include <runtime/json/JsonCoding.h>

#include <QByteArray>

#include <string_view>

namespace ferrotune {

// True when no array or object in the text opens deeper than maximumDepth
// (the outermost one is at depth 1). Brackets inside strings do not count;
// malformed text is left to the parser. Lets a reader refuse a document before
// parsing it, so that no parse or decode of it recurses or allocates per level
// beyond what the reader allows.
bool jsonNestsWithin(const QByteArray& bytes, int maximumDepth);

// Throws the decoding error for a document nested deeper than
// maximumJsonNestingDepth.
void requireJsonNestingWithinLimit(const QByteArray& bytes);

// The decoding error for text that is not JSON; detail says what was wrong.
JsonDecodeError malformedJsonError(std::string_view detail);

} // namespace ferrotune
