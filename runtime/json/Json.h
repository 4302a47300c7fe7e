#pragma once

// The project's one JSON library: nlohmann's ordered JSON, which keeps key
// insertion order when writing and tells integers from fractions when reading.
// Every encode/decode of ours goes through these helpers.
//
// Values are coded through JsonCoding<T>, specialised once per type:
//   static Json encode(const T&, const JsonCodingOptions&);
//   static T decode(const Json&, const JsonCodingOptions&);
// encodeJson/decodeJson call it; JsonObjectReader/JsonObjectWriter and the
// tagged-variant helpers below build record and variant forms from it. A
// failed read throws JsonDecodeError naming the coding path of the offending
// value ("sections[2].group.id").

#include <runtime/json/JsonCoding.h>

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace ferrotune {

template <typename T>
Json encodeJson(const T& value, const JsonCodingOptions& options = {})
{
    return JsonCoding<T>::encode(value, options);
}

template <typename T>
T decodeJson(const Json& json, const JsonCodingOptions& options = {})
{
    return JsonCoding<T>::decode(json, options);
}

// Parses and decodes in one step; both failures throw JsonDecodeError (and a
// type may add its own, such as a directory's validation error).
template <typename T>
T decodeJsonBytes(const QByteArray& bytes, const JsonCodingOptions& options = {})
{
    return JsonCoding<T>::decode(parseJson(bytes), options);
}

template <typename T>
QByteArray encodeJsonBytes(const T& value, const JsonCodingOptions& options = {})
{
    return serializeJson(JsonCoding<T>::encode(value, options));
}

// ---------------------------------------------------------------------------
// Paths and errors.

// Runs read(); a JsonDecodeError escaping from it gets key (or index)
// prepended to its coding path.
template <typename F>
decltype(auto) atJsonKey(std::string_view key, F&& read)
{
    try {
        return std::forward<F>(read)();
    } catch (JsonDecodeError& error) {
        error.prependKey(key);
        throw;
    }
}

template <typename F>
decltype(auto) atJsonIndex(std::size_t index, F&& read)
{
    try {
        return std::forward<F>(read)();
    } catch (JsonDecodeError& error) {
        error.prependIndex(index);
        throw;
    }
}

// "string", "number", "object", ... for messages.
std::string_view jsonTypeName(const Json& value) noexcept;

// Throws typeMismatch: "Expected <expected>, found <type> instead.".
[[noreturn]] void throwJsonTypeMismatch(const Json& found, std::string_view expected);

// ---------------------------------------------------------------------------
// Dates.

// Seconds from the Unix epoch to 2001-01-01T00:00:00Z.
inline constexpr std::int64_t referenceDateSecondsSince1970 = 978307200;

// "2026-01-01T08:30:00Z": UTC, whole seconds (milliseconds are dropped). The
// date must be valid and lie in the years 1 to 9999.
QString formatInternetDateTime(const QDateTime& date);
// Reads "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM"/"-HH:MM"; nothing
// else (no fractional seconds, no lower-case letters, no spaces). The result
// is in UTC. Absent when the text is not such a date-time.
std::optional<QDateTime> parseInternetDateTime(std::string_view text);

Json encodeJsonDate(const QDateTime& date, JsonDateForm form);
QDateTime decodeJsonDate(const Json& value, JsonDateForm form);

// ---------------------------------------------------------------------------
// Records.

// Reads the keys of one JSON object. Keys it is not asked for are ignored.
class JsonObjectReader {
public:
    // Throws typeMismatch when value is not an object.
    JsonObjectReader(const Json& value, const JsonCodingOptions& options);
    // The reader refers to the value: it must outlive the reader.
    JsonObjectReader(Json&& value, const JsonCodingOptions& options) = delete;

    const Json& json() const noexcept { return object_; }
    const JsonCodingOptions& options() const noexcept { return options_; }

    // The value under key: keyNotFound when missing, valueNotFound when null.
    const Json& requiredValue(std::string_view key) const;
    // The value under key, or nullptr when it is missing or null.
    const Json* optionalValue(std::string_view key) const;

    template <typename T>
    T required(std::string_view key) const
    {
        const Json& value = requiredValue(key);
        return atJsonKey(key, [&] { return JsonCoding<T>::decode(value, options_); });
    }

    // A missing key and a null both read as absent.
    template <typename T>
    std::optional<T> optional(std::string_view key) const
    {
        const Json* value = optionalValue(key);
        if (value == nullptr) {
            return std::nullopt;
        }
        return atJsonKey(key, [&] { return JsonCoding<T>::decode(*value, options_); });
    }

private:
    const Json& object_;
    JsonCodingOptions options_;
};

// Builds one JSON object, keys in the order they are set.
class JsonObjectWriter {
public:
    explicit JsonObjectWriter(const JsonCodingOptions& options) : options_(options), object_(Json::object()) {}

    template <typename T>
    JsonObjectWriter& set(std::string_view key, const T& value)
    {
        object_[std::string(key)] = JsonCoding<T>::encode(value, options_);
        return *this;
    }

    // An absent value is left out entirely (never written as null).
    template <typename T>
    JsonObjectWriter& setOptional(std::string_view key, const std::optional<T>& value)
    {
        if (value) {
            set(key, *value);
        }
        return *this;
    }

    Json take() { return std::move(object_); }

private:
    JsonCodingOptions options_;
    Json object_;
};

// ---------------------------------------------------------------------------
// Tagged variants: {"caseName": {"_0": payload}}, or {"caseName": {}} for a
// case without payload.

// The description of a variant object with no case key or several.
inline constexpr std::string_view jsonTaggedKeyCountMessage = "Invalid number of keys found, expected one.";

Json encodeJsonTaggedCase(std::string_view caseName);
Json encodeJsonTaggedCase(std::string_view caseName, Json payload);

template <typename T>
Json encodeJsonTaggedCase(std::string_view caseName, const T& payload, const JsonCodingOptions& options)
{
    return encodeJsonTaggedCase(caseName, JsonCoding<T>::encode(payload, options));
}

// Writes the alternative a variant holds under its name in names (one per
// alternative, in order): {"<case>": {}} for an empty struct, else
// {"<case>": {"_0": payload}} for a struct of one member.
template <typename... Cases>
Json encodeJsonTaggedCases(const std::variant<Cases...>& value, const std::string_view (&names)[sizeof...(Cases)],
                           const JsonCodingOptions& options)
{
    const std::string_view name = names[value.index()];
    return std::visit(
        [&](const auto& alternative) -> Json {
            if constexpr (std::is_empty_v<std::decay_t<decltype(alternative)>>) {
                return encodeJsonTaggedCase(name);
            } else {
                const auto& [payload] = alternative;
                return encodeJsonTaggedCase(name, payload, options);
            }
        },
        value);
}

// Reads a variant object: of its keys only those naming a case count, and
// there must be exactly one (else typeMismatch with jsonTaggedKeyCountMessage
// at the object's path). The case's value must be an object.
class JsonTaggedReader {
public:
    JsonTaggedReader(const Json& value, std::initializer_list<std::string_view> caseNames,
                     const JsonCodingOptions& options)
        : JsonTaggedReader(value, std::span(caseNames.begin(), caseNames.size()), options)
    {
    }
    // The names must outlive the reader (caseName() refers to them).
    JsonTaggedReader(const Json& value, std::span<const std::string_view> caseNames, const JsonCodingOptions& options);
    // The reader refers to the value: it must outlive the reader.
    JsonTaggedReader(Json&& value, std::initializer_list<std::string_view> caseNames,
                     const JsonCodingOptions& options) = delete;

    // Index of the case in the list given to the constructor.
    std::size_t caseIndex() const noexcept { return caseIndex_; }
    std::string_view caseName() const noexcept { return caseName_; }
    // The case's inner object.
    const Json& inner() const noexcept { return *inner_; }

    // The payload under "_0" of the case's inner object (required).
    template <typename T>
    T payload() const
    {
        return atJsonKey(caseName_, [&] { return JsonObjectReader(*inner_, options_).required<T>("_0"); });
    }

private:
    std::size_t caseIndex_ = 0;
    std::string_view caseName_;
    const Json* inner_ = nullptr;
    JsonCodingOptions options_;
};

// ---------------------------------------------------------------------------
// Codings of plain types.

template <>
struct JsonCoding<QString> {
    static Json encode(const QString& value, const JsonCodingOptions&) { return value.toStdString(); }
    static QString decode(const Json& json, const JsonCodingOptions& options);
};

template <>
struct JsonCoding<std::string> {
    static Json encode(const std::string& value, const JsonCodingOptions&) { return value; }
    static std::string decode(const Json& json, const JsonCodingOptions& options);
};

template <>
struct JsonCoding<bool> {
    static Json encode(bool value, const JsonCodingOptions&) { return value; }
    static bool decode(const Json& json, const JsonCodingOptions& options);
};

// Signed 64-bit integers, read after options.integers.
template <>
struct JsonCoding<std::int64_t> {
    static Json encode(std::int64_t value, const JsonCodingOptions&) { return value; }
    static std::int64_t decode(const Json& json, const JsonCodingOptions& options);
};

// Any JSON number; written as given (non-finite values cannot be written).
template <>
struct JsonCoding<double> {
    static Json encode(double value, const JsonCodingOptions& options);
    static double decode(const Json& json, const JsonCodingOptions& options);
};

// In options.dates form.
template <>
struct JsonCoding<QDateTime> {
    static Json encode(const QDateTime& value, const JsonCodingOptions& options)
    {
        return encodeJsonDate(value, options.dates);
    }
    static QDateTime decode(const Json& json, const JsonCodingOptions& options)
    {
        return decodeJsonDate(json, options.dates);
    }
};

// The URL's fully encoded text; reading fails (dataCorrupted) for a text that
// is empty or no well-formed URL.
template <>
struct JsonCoding<QUrl> {
    static Json encode(const QUrl& value, const JsonCodingOptions& options);
    static QUrl decode(const Json& json, const JsonCodingOptions& options);
};

// A list is an array in list order.
template <typename T>
struct JsonCoding<std::vector<T>> {
    static Json encode(const std::vector<T>& values, const JsonCodingOptions& options)
    {
        Json array = Json::array();
        for (const T& value : values) {
            array.push_back(JsonCoding<T>::encode(value, options));
        }
        return array;
    }

    static std::vector<T> decode(const Json& json, const JsonCodingOptions& options)
    {
        if (!json.is_array()) {
            throwJsonTypeMismatch(json, "an array");
        }
        std::vector<T> values;
        values.reserve(json.size());
        std::size_t index = 0;
        for (const Json& element : json) {
            values.push_back(atJsonIndex(index, [&] { return JsonCoding<T>::decode(element, options); }));
            ++index;
        }
        return values;
    }
};

// A set is an array; duplicates collapse on reading. Written sorted so that
// equal sets give equal documents.
template <typename T>
struct JsonCoding<QSet<T>> {
    static Json encode(const QSet<T>& values, const JsonCodingOptions& options)
    {
        std::vector<T> sorted(values.begin(), values.end());
        std::sort(sorted.begin(), sorted.end());
        return JsonCoding<std::vector<T>>::encode(sorted, options);
    }

    static QSet<T> decode(const Json& json, const JsonCodingOptions& options)
    {
        const std::vector<T> values = JsonCoding<std::vector<T>>::decode(json, options);
        return QSet<T>(values.begin(), values.end());
    }
};

} // namespace ferrotune
