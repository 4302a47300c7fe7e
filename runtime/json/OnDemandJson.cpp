#include <runtime/json/OnDemandJson.h>

#include <runtime/json/JsonNesting.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ferrotune::ondemand {

namespace {

using simdjson::ondemand::json_type;

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The token of a scalar value without the whitespace after it.
std::string_view tokenOf(Value& value)
{
    std::string_view token = value.raw_json_token();
    while (!token.empty() && isJsonSpace(token.back())) {
        token.remove_suffix(1);
    }
    return token;
}

// Whether text holds no backslash and no control character: then it is the
// string's own UTF-8 (the document's encoding is checked as a whole).
bool isPlain(std::string_view text)
{
    const char* data = text.data();
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    for (; at + 16 <= text.size(); at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i escapes = _mm_cmpeq_epi8(chunk, backslash);
        // Unsigned chunk <= 0x1f exactly where max(chunk, 0x1f) == 0x1f.
        const __m128i controls = _mm_cmpeq_epi8(_mm_max_epu8(chunk, lastControl), lastControl);
        if (_mm_movemask_epi8(_mm_or_si128(escapes, controls)) != 0) {
            return false;
        }
    }
#endif
    for (; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(data[at]);
        if (c == '\\' || c < 0x20) {
            return false;
        }
    }
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The four hex digits after "\u" at text[at].
unsigned codeUnit(std::string_view text, std::size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        throw MalformedJson("a \\u escape must be followed by four hex digits");
    }
    unsigned unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) {
            throw MalformedJson("a \\u escape must be followed by four hex digits");
        }
        unit = unit * 16 + unsigned(digit);
    }
    return unit;
}

void appendUtf8(std::string& out, unsigned codePoint)
{
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xc0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3f));
    } else if (codePoint < 0x10000) {
        out += char(0xe0 | (codePoint >> 12));
        out += char(0x80 | ((codePoint >> 6) & 0x3f));
        out += char(0x80 | (codePoint & 0x3f));
    } else {
        out += char(0xf0 | (codePoint >> 18));
        out += char(0x80 | ((codePoint >> 12) & 0x3f));
        out += char(0x80 | ((codePoint >> 6) & 0x3f));
        out += char(0x80 | (codePoint & 0x3f));
    }
}

// The UTF-8 text of a string's contents (between its quotes), escapes
// resolved; the strict rules of the tree parser: no raw control characters,
// only the JSON escapes, surrogates only in pairs.
std::string unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (static_cast<unsigned char>(c) < 0x20) {
            throw MalformedJson("control characters must be escaped in a string");
        }
        if (c != '\\') {
            out += c;
            ++at;
            continue;
        }
        if (at + 1 >= text.size()) {
            throw MalformedJson("a string ends inside an escape");
        }
        const char kind = text[at + 1];
        static constexpr std::string_view escapes = "\"\\/bfnrt";
        static constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
        if (const std::size_t found = escapes.find(kind); found != std::string_view::npos) {
            out += meanings[found];
            at += 2;
            continue;
        }
        if (kind != 'u') {
            throw MalformedJson("invalid escape in a string");
        }
        unsigned codePoint = codeUnit(text, at);
        at += 6;
        if (codePoint >= 0xdc00 && codePoint <= 0xdfff) {
            throw MalformedJson("a low surrogate must follow a high surrogate");
        }
        if (codePoint >= 0xd800 && codePoint <= 0xdbff) {
            const unsigned low = codeUnit(text, at);
            if (low < 0xdc00 || low > 0xdfff) {
                throw MalformedJson("a high surrogate must be followed by a low surrogate");
            }
            codePoint = 0x10000 + ((codePoint - 0xd800) << 10) + (low - 0xdc00);
            at += 6;
        }
        appendUtf8(out, codePoint);
    }
    return out;
}

// The contents of a string token, between its quotes.
std::string_view stringContents(Value& value)
{
    const std::string_view token = tokenOf(value);
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') {
        throw MalformedJson("a string is not closed");
    }
    return token.substr(1, token.size() - 2);
}

// An empty tree of the value's kind, for naming it in messages.
Json stand_in(json_type type)
{
    switch (type) {
    case json_type::object:
        return Json::object();
    case json_type::array:
        return Json::array();
    case json_type::string:
        return Json::string_t();
    case json_type::boolean:
        return false;
    case json_type::number:
        return 0;
    case json_type::null:
        break;
    }
    return nullptr;
}

Json readAtom(std::string_view token)
{
    if (token == "true") {
        return true;
    }
    if (token == "false") {
        return false;
    }
    if (token == "null") {
        return nullptr;
    }
    throw MalformedJson("invalid literal");
}

Json readNumber(std::string_view token)
{
    // The tree parser's own reading, so that integers, fractions and numbers
    // beyond 64 bits are told apart exactly as there.
    try {
        Json number = Json::parse(token.begin(), token.end());
        if (number.is_number()) {
            return number;
        }
    } catch (const Json::exception& error) {
        throw MalformedJson(error.what());
    }
    throw MalformedJson("invalid number");
}

// The scalar readers below check a token's text themselves, then move past
// it through simdjson: a value left unread would be skipped by counting
// brackets only, which lets faulty text after it pass.
void consumeString(Value& value)
{
    value.get_raw_json_string().value();
}

void consumeNumber(Value& value)
{
    value.get_double().value();
}

void consumeAtom(Value& value, const Json& atom)
{
    if (atom.is_null()) {
        value.is_null().value();
    } else {
        value.get_bool().value();
    }
}

// The index after the string whose contents start at `at`: past its closing
// quote, or the end of the text when it is not closed.
std::size_t endOfString(const char* data, std::size_t size, std::size_t at)
{
    while (at < size) {
#if defined(__SSE2__)
        if (at + 16 <= size) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            const int stops = _mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))));
            if (stops == 0) {
                at += 16;
                continue;
            }
            at += std::size_t(__builtin_ctz(unsigned(stops)));
        }
#endif
        if (data[at] == '"') {
            return at + 1;
        }
        at += data[at] == '\\' ? 2 : 1;
    }
    return size;
}

// What one pass over the text tells before it is parsed: whether its arrays
// and objects nest within the limit, and how many tokens (brackets,
// separators and the values between them) it holds. The parser keeps four
// bytes of index per token.
struct TextShape {
    bool nestsWithinLimit = true;
    std::size_t tokens = 0;
};

TextShape shapeOf(const char* data, std::size_t size)
{
    TextShape shape;
    int depth = 0;
    bool inScalar = false;
    for (std::size_t at = 0; at < size;) {
        const char c = data[at];
        if (c == '"') {
            ++shape.tokens;
            inScalar = false;
            at = endOfString(data, size, at + 1);
            continue;
        }
        ++at;
        if (c == '[' || c == '{') {
            if (++depth > maximumJsonNestingDepth) {
                shape.nestsWithinLimit = false;
                return shape;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c != ':' && c != ',') {
            if (!isJsonSpace(c) && !inScalar) {
                ++shape.tokens;
            }
            inScalar = !isJsonSpace(c);
            continue;
        }
        ++shape.tokens;
        inScalar = false;
    }
    return shape;
}

// The most tokens a text of size bytes may hold: one per two bytes (an index
// of twice the text), and any number up to a small floor.
std::size_t tokenAllowance(std::size_t size)
{
    constexpr std::size_t floor = 65536;
    return std::max(size / 2, floor);
}

} // namespace

json_type typeOf(Value& value)
{
    return value.type();
}

void throwTypeMismatch(Value& value, std::string_view expected)
{
    throwJsonTypeMismatch(stand_in(typeOf(value)), expected);
}

Object objectOf(Value& value)
{
    if (typeOf(value) != json_type::object) {
        throwTypeMismatch(value, "an object");
    }
    return value.get_object();
}

QString readString(Value& value)
{
    if (typeOf(value) != json_type::string) {
        throwTypeMismatch(value, "a string");
    }
    const std::string_view contents = stringContents(value);
    QString text;
    if (isPlain(contents)) {
        text = QString::fromUtf8(contents.data(), qsizetype(contents.size()));
    } else {
        const std::string unescaped = unescape(contents);
        text = QString::fromUtf8(unescaped.data(), qsizetype(unescaped.size()));
    }
    consumeString(value);
    return text;
}

Json readScalar(Value& value)
{
    const json_type type = typeOf(value);
    switch (type) {
    case json_type::string: {
        const std::string_view contents = stringContents(value);
        Json text = isPlain(contents) ? Json(std::string(contents)) : Json(unescape(contents));
        consumeString(value);
        return text;
    }
    case json_type::number: {
        Json number = readNumber(tokenOf(value));
        consumeNumber(value);
        return number;
    }
    case json_type::boolean:
    case json_type::null: {
        Json atom = readAtom(tokenOf(value));
        consumeAtom(value, atom);
        return atom;
    }
    case json_type::object:
    case json_type::array:
        break;
    }
    return stand_in(type);
}

bool readNull(Value& value)
{
    if (typeOf(value) != json_type::null) {
        return false;
    }
    consumeAtom(value, readAtom(tokenOf(value)));
    return true;
}

void skipValue(Value& value)
{
    switch (typeOf(value)) {
    case json_type::object: {
        std::string scratch;
        for (auto entry : value.get_object()) {
            simdjson::ondemand::field field = std::move(entry);
            keyOf(field, scratch);
            Value inner = field.value();
            skipValue(inner);
        }
        break;
    }
    case json_type::array:
        for (auto entry : value.get_array()) {
            // NOLINTNEXTLINE(performance-move-const-arg): the result turns into its value only as an rvalue
            Value element = std::move(entry);
            skipValue(element);
        }
        break;
    case json_type::string:
    case json_type::number:
    case json_type::boolean:
    case json_type::null:
        readScalar(value);
        break;
    }
}

std::string_view keyOf(simdjson::ondemand::field& field, std::string& scratch)
{
    // The raw key runs from after its opening quote to the first quote not
    // escaped; the document's strings are known to be closed.
    const char* start = field.key().raw();
    const char* end = start;
    while (*end != '"') {
        end += *end == '\\' ? 2 : 1;
    }
    const std::string_view raw(start, std::size_t(end - start));
    if (isPlain(raw)) {
        return raw;
    }
    scratch = unescape(raw);
    return scratch;
}

void rethrowAtKey(const std::exception_ptr& error, std::string_view key)
{
    try {
        std::rethrow_exception(error);
    } catch (JsonDecodeError& decodeError) {
        decodeError.prependKey(key);
        throw;
    }
}

void readEmptyCase(Value& inner)
{
    skipValue(inner);
}

DocumentReader::DocumentReader(const QByteArray& bytes)
{
    const TextShape shape = shapeOf(bytes.constData(), std::size_t(bytes.size()));
    if (!shape.nestsWithinLimit) {
        requireJsonNestingWithinLimit(bytes);
    }
    // Text denser than that (such as megabytes of "[],") would make the
    // parser's index several times the text; no message comes near it.
    if (shape.tokens > tokenAllowance(std::size_t(bytes.size()))) {
        throw JsonDecodeError(tooManyTokensMessage);
    }
    // The tree parser takes a NUL byte for the end of the text, and skips a
    // byte order mark at its start; so do we.
    const qsizetype end = bytes.indexOf('\0');
    const auto size = std::size_t(end < 0 ? bytes.size() : end);
    constexpr std::string_view byteOrderMark = "\xef\xbb\xbf";
    const std::size_t start =
        std::string_view(bytes.constData(), size).starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    const char* const data = bytes.constData() + start;
    if (std::size_t(bytes.capacity()) >= size + simdjson::SIMDJSON_PADDING) {
        // The bytes' own buffer has room for the padding the parser reads.
        text_ = simdjson::padded_string_view(data, size - start, std::size_t(bytes.capacity()) - start);
    } else {
        copy_ = simdjson::padded_string(data, size - start);
        text_ = simdjson::padded_string_view(copy_.data(), copy_.size(), copy_.size() + simdjson::SIMDJSON_PADDING);
    }
}

void DocumentReader::read(const std::function<void(Value&)>& readRoot)
{
    try {
        simdjson::ondemand::document document = parser_.iterate(text_);
        try {
            const json_type type = document.type();
            if (type != json_type::object && type != json_type::array) {
                // The roots read are objects; a scalar is checked and named.
                checkWholeDocument();
                throwJsonTypeMismatch(stand_in(type), "an object");
            }
            Value root = document.get_value();
            readRoot(root);
            if (!document.current_location().error()) {
                throw MalformedJson("unexpected text after the document");
            }
        } catch (const JsonDecodeError&) {
            checkWholeDocument();
            throw;
        } catch (const UserFacingError&) {
            checkWholeDocument();
            throw;
        }
    } catch (const simdjson::simdjson_error& error) {
        throw malformedJsonError(error.what());
    } catch (const MalformedJson& error) {
        throw malformedJsonError(error.what());
    }
}

void DocumentReader::checkWholeDocument()
{
    simdjson::ondemand::document document = parser_.iterate(text_);
    const json_type type = document.type();
    if (type == json_type::object || type == json_type::array) {
        Value root = document.get_value();
        skipValue(root);
        if (!document.current_location().error()) {
            throw MalformedJson("unexpected text after the document");
        }
        return;
    }
    // A scalar root is one token, and nothing after it.
    std::string_view token = document.raw_json_token();
    while (!token.empty() && isJsonSpace(token.back())) {
        token.remove_suffix(1);
    }
    const std::string_view all(text_.data(), text_.size());
    std::string_view rest = all.substr(std::size_t(token.data() + token.size() - all.data()));
    while (!rest.empty() && isJsonSpace(rest.front())) {
        rest.remove_prefix(1);
    }
    if (!rest.empty()) {
        throw MalformedJson("unexpected text after the document");
    }
    if (type == json_type::string) {
        if (token.size() < 2 || token.back() != '"') {
            throw MalformedJson("a string is not closed");
        }
        if (const std::string_view contents = token.substr(1, token.size() - 2); !isPlain(contents)) {
            unescape(contents);
        }
    } else if (type == json_type::number) {
        readNumber(token);
    } else {
        readAtom(token);
    }
}

} // namespace ferrotune::ondemand
