#pragma once

// The light half of the JSON wrapper: the document type (declared only), the
// decode error, coding options and JsonCoding<T> declarations. Value headers
// include this one; sources that build or read documents include Json.h.

#include <nlohmann/json_fwd.hpp>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ferrotune {

using Json = nlohmann::ordered_json;

// A document that is not valid JSON, or whose values do not fit the type
// being decoded. The message says which key or value was wrong.
class JsonDecodeError : public std::runtime_error {
public:
    enum class Kind {
        dataCorrupted, // not JSON, or a value that breaks its type's rules
        keyNotFound,   // a required key is missing
        valueNotFound, // a required value is null
        typeMismatch,  // a value of the wrong JSON type
    };

    explicit JsonDecodeError(const std::string& reason) : JsonDecodeError(Kind::dataCorrupted, reason) {}
    explicit JsonDecodeError(const char* reason) : JsonDecodeError(Kind::dataCorrupted, std::string(reason)) {}
    explicit JsonDecodeError(const QString& reason) : JsonDecodeError(Kind::dataCorrupted, reason.toStdString()) {}
    JsonDecodeError(Kind kind, std::string reason);

    Kind kind() const noexcept { return kind_; }
    // What was wrong, without the path.
    QString reason() const { return QString::fromStdString(reason_); }
    // Where, from the document's root: "songs[3].identity.itemID"; empty for
    // the root itself.
    QString codingPath() const { return QString::fromStdString(path_); }
    // The reason followed by the path.
    QString message() const { return QString::fromUtf8(what()); }
    const char* what() const noexcept override { return text_.c_str(); }

    // Called while the error travels out of nested values.
    void prependKey(std::string_view key);
    void prependIndex(std::size_t index);

private:
    void rebuildText();

    Kind kind_;
    std::string reason_;
    std::string path_;
    std::string text_;
};

// Arrays and objects nest at most this deep in a document we read. No
// document of ours comes near it; a deeper one is refused before it is parsed,
// since a few megabytes of brackets would otherwise cost gigabytes of memory.
inline constexpr int maximumJsonNestingDepth = 512;

// Parses UTF-8 bytes; throws JsonDecodeError on malformed input, including
// input nested deeper than maximumJsonNestingDepth.
Json parseJson(const QByteArray& bytes);
// Compact UTF-8 text.
QByteArray serializeJson(const Json& value);

inline std::string toStd(const QString& text)
{
    return text.toStdString();
}
inline QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

// ---------------------------------------------------------------------------
// Coding options: the surrounding document decides the date form and how
// strictly integers are read.

enum class JsonDateForm {
    // RFC 3339 internet date-time, written in UTC with "Z" and whole seconds
    // ("2026-01-01T08:30:00Z"); read with "Z" or a numeric offset.
    iso8601,
    // A JSON number of seconds since 2001-01-01T00:00:00Z.
    secondsSinceReferenceDate,
};

enum class JsonIntegerForm {
    // Any JSON number with a whole value that fits 64 bits (3 and 3.0).
    wholeNumber,
    // Only numbers written without fraction or exponent (3, not 3.0).
    withoutFraction,
};

struct JsonCodingOptions {
    JsonDateForm dates = JsonDateForm::iso8601;
    JsonIntegerForm integers = JsonIntegerForm::wholeNumber;
};

template <typename T>
struct JsonCoding;

// Declares JsonCoding<Type> with encode/decode defined in a source file.
// Use inside namespace ferrotune.
#define FERROTUNE_DECLARE_JSON_CODING(Type)                                                                            \
    template <>                                                                                                        \
    struct JsonCoding<Type> {                                                                                          \
        static Json encode(const Type& value, const JsonCodingOptions& options);                                       \
        static Type decode(const Json& json, const JsonCodingOptions& options);                                        \
    };

} // namespace ferrotune
