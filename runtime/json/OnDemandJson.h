#pragma once

// Reading a document straight into values with simdjson's on-demand API, no
// document tree in between, under the rules and messages of the tree readers
// in runtime/json (JsonObjectReader, JsonTaggedReader, JsonCoding<T>):
// - every byte of the document is checked as the tree parser checks it; a
//   document that is not JSON fails as a whole with the format error, even
//   when a value before the fault already broke its type's rules;
// - an object's keys are read in the order the decoder names them, the first
//   failure in that order wins; a repeated key counts once, its last value;
// - unknown keys are checked and ignored; a null reads as absent where a value
//   is optional.
// Values of type T are read by OnDemandCoding<T>::decode(Value&, options).

#include <runtime/errors/ErrorDescription.h>
#include <runtime/json/Json.h>
#include <runtime/support/Precondition.h>

#include <simdjson.h>

#include <QByteArray>
#include <QSet>
#include <QString>

#include <array>
#include <bitset>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace ferrotune::ondemand {

using Value = simdjson::ondemand::value;
using Object = simdjson::ondemand::object;

// The reason a document with more than one token (a bracket, a separator or
// a value) per two bytes is refused before it is parsed.
inline constexpr const char* tooManyTokensMessage =
    "The data couldn't be read because it holds more than one value or separator per two bytes.";

// Text that is not JSON; becomes the format error at the document's root.
class MalformedJson : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename T>
struct OnDemandCoding;

// The value's kind; a fault in the text throws.
simdjson::ondemand::json_type typeOf(Value& value);

// Throws typeMismatch "Expected <expected>, found <type> instead.".
[[noreturn]] void throwTypeMismatch(Value& value, std::string_view expected);

// The value as an object; typeMismatch when it is none.
Object objectOf(Value& value);

// A string value's text; typeMismatch for any other value.
QString readString(Value& value);

// A string, number, boolean or null as a one-value tree, for the tree
// codings of scalar types; an object or array becomes an empty one (its
// contents unchecked) so that those codings name it in their type error.
Json readScalar(Value& value);

// Checks the value and everything inside it, keeping nothing.
void skipValue(Value& value);

// Whether the value is null (and then consumes it).
bool readNull(Value& value);

// A key's text: a view into the document, or into scratch when it had escapes.
std::string_view keyOf(simdjson::ondemand::field& field, std::string& scratch);

// Runs read() and keeps what it throws for later: the decoding errors of the
// values read and the user-facing errors of values that break their own rules
// (a directory's LibraryError); anything else (text that is not JSON) passes
// through.
template <typename F>
std::exception_ptr capturingValueErrors(F&& read)
{
    try {
        std::forward<F>(read)();
    } catch (const JsonDecodeError&) {
        return std::current_exception();
    } catch (const UserFacingError&) {
        return std::current_exception();
    }
    return nullptr;
}

// Rethrows a value's kept error with key prepended to its coding path.
[[noreturn]] void rethrowAtKey(const std::exception_ptr& error, std::string_view key);

// One pass over an object's keys: the value of a key found in names goes to
// readNamed with the key's index there; any other key's value is checked and
// skipped.
template <typename F>
void readNamedFields(Value& value, std::span<const std::string_view> names, F&& readNamed)
{
    Object object = objectOf(value);
    std::string scratch;
    for (auto entry : object) {
        simdjson::ondemand::field field = std::move(entry);
        const std::string_view key = keyOf(field, scratch);
        Value inner = field.value();
        std::size_t index = 0;
        while (index < names.size() && names[index] != key) {
            ++index;
        }
        if (index == names.size()) {
            skipValue(inner);
        } else {
            readNamed(index, inner);
        }
    }
}

// The named keys of one object, each read as its type in the object's single
// pass, then handed out in the decoder's order.
template <typename... T>
class ObjectFields {
    template <std::size_t I>
    using Type = std::tuple_element_t<I, std::tuple<T...>>;

public:
    static constexpr std::size_t count = sizeof...(T);

    ObjectFields(Value& value, const std::array<std::string_view, count>& keys, const JsonCodingOptions& options)
        : keys_(keys)
    {
        readNamedFields(value, keys_,
                        [&](std::size_t index, Value& inner) {
                            readAt(index, inner, options, std::index_sequence_for<T...>{});
                        });
    }

    // keyNotFound when missing, valueNotFound when null.
    template <std::size_t I>
    auto required()
    {
        Slot<Type<I>>& slot = std::get<I>(slots_);
        const std::string_view key = keys_[I];
        if (!slot.present) {
            throw JsonDecodeError(JsonDecodeError::Kind::keyNotFound,
                                  "No value associated with key \"" + std::string(key) + "\".");
        }
        if (slot.isNull) {
            JsonDecodeError error(JsonDecodeError::Kind::valueNotFound, "Expected a value but found null instead.");
            error.prependKey(key);
            throw error;
        }
        if (slot.error) {
            rethrowAtKey(slot.error, key);
        }
        if (!slot.value) {
            preconditionFailure("a present, non-null field read without an error holds a value");
        }
        return std::move(*slot.value);
    }

    // Missing and null both read as absent.
    template <std::size_t I>
    std::optional<Type<I>> optional()
    {
        Slot<Type<I>>& slot = std::get<I>(slots_);
        if (!slot.present || slot.isNull) {
            return std::nullopt;
        }
        if (slot.error) {
            rethrowAtKey(slot.error, keys_[I]);
        }
        return std::move(slot.value);
    }

private:
    template <typename V>
    struct Slot {
        bool present = false;
        bool isNull = false;
        std::optional<V> value;
        std::exception_ptr error;
    };

    template <std::size_t... I>
    void readAt(std::size_t index, Value& inner, const JsonCodingOptions& options, std::index_sequence<I...>)
    {
        ((index == I ? read<I>(inner, options) : void()), ...);
    }

    // A repeated key replaces what its earlier value gave.
    template <std::size_t I>
    void read(Value& inner, const JsonCodingOptions& options)
    {
        Slot<Type<I>>& slot = std::get<I>(slots_);
        slot.value.reset();
        slot.error = nullptr;
        slot.present = true;
        slot.isNull = readNull(inner);
        if (!slot.isNull) {
            slot.error = capturingValueErrors([&] { slot.value.emplace(OnDemandCoding<Type<I>>::decode(inner, options)); });
        }
    }

    std::array<std::string_view, count> keys_;
    std::tuple<Slot<T>...> slots_;
};

// Reads a variant object {"<case>": {...}}: of its keys only those naming a
// case count, and there must be exactly one; the case's value must be an
// object, handed to readCase with the case's index.
template <typename R, std::size_t N>
R readTagged(Value& value, const std::string_view (&names)[N],
             const std::function<R(std::size_t, Value&)>& readCase)
{
    std::bitset<N> seen;
    std::optional<R> result;
    std::exception_ptr error;
    readNamedFields(value, names, [&](std::size_t index, Value& inner) {
        seen.set(index);
        result.reset();
        error = capturingValueErrors([&] {
            if (typeOf(inner) != simdjson::ondemand::json_type::object) {
                atJsonKey(names[index], [&] { throwTypeMismatch(inner, "an object"); });
            }
            result.emplace(readCase(index, inner));
        });
    });
    if (seen.count() != 1) {
        throw JsonDecodeError(JsonDecodeError::Kind::typeMismatch, std::string(jsonTaggedKeyCountMessage));
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if (!result) {
        preconditionFailure("the one case read without an error holds a value");
    }
    return std::move(*result);
}

// The payload under "_0" of a case's object, its path under the case's name.
template <typename T>
T readPayload(Value& inner, std::string_view caseName, const JsonCodingOptions& options)
{
    return atJsonKey(caseName, [&] { return ObjectFields<T>(inner, {"_0"}, options).template required<0>(); });
}

// A case without payload: its object is checked, its keys ignored.
void readEmptyCase(Value& inner);

// Decodes a whole document into T, or throws JsonDecodeError (or the
// user-facing error of a value that breaks its own rules).
template <typename T>
T decodeDocument(const QByteArray& bytes, const JsonCodingOptions& options);

// The parts of decodeDocument that are the same for every type.
class DocumentReader {
public:
    // Refuses a document nested too deeply before anything else.
    explicit DocumentReader(const QByteArray& bytes);

    // Runs readRoot over the root value, then checks that nothing follows; a
    // scalar root fails with typeMismatch (the roots read are objects).
    // On a decoding error the whole text is checked first, so that text which
    // is not JSON fails with the format error.
    void read(const std::function<void(Value&)>& readRoot);

private:
    void checkWholeDocument();

    simdjson::padded_string copy_;
    simdjson::padded_string_view text_;
    simdjson::ondemand::parser parser_;
};

template <typename T>
T decodeDocument(const QByteArray& bytes, const JsonCodingOptions& options)
{
    DocumentReader reader(bytes);
    std::optional<T> result;
    reader.read([&](Value& root) { result.emplace(OnDemandCoding<T>::decode(root, options)); });
    if (!result) {
        preconditionFailure("a document read without an error holds a value");
    }
    return std::move(*result);
}

// ---------------------------------------------------------------------------
// Codings of plain types.

template <>
struct OnDemandCoding<QString> {
    static QString decode(Value& value, const JsonCodingOptions&) { return readString(value); }
};

// Scalars with a tree coding of their own are read through it.
template <typename T>
struct OnDemandScalarCoding {
    static T decode(Value& value, const JsonCodingOptions& options)
    {
        return JsonCoding<T>::decode(readScalar(value), options);
    }
};

template <>
struct OnDemandCoding<std::int64_t> : OnDemandScalarCoding<std::int64_t> {};
template <>
struct OnDemandCoding<double> : OnDemandScalarCoding<double> {};
template <>
struct OnDemandCoding<bool> : OnDemandScalarCoding<bool> {};
template <>
struct OnDemandCoding<QDateTime> : OnDemandScalarCoding<QDateTime> {};
template <>
struct OnDemandCoding<QUrl> : OnDemandScalarCoding<QUrl> {};

template <typename T>
struct OnDemandCoding<std::vector<T>> {
    static std::vector<T> decode(Value& value, const JsonCodingOptions& options)
    {
        if (typeOf(value) != simdjson::ondemand::json_type::array) {
            throwTypeMismatch(value, "an array");
        }
        std::vector<T> values;
        std::size_t index = 0;
        for (auto entry : value.get_array()) {
            // NOLINTNEXTLINE(performance-move-const-arg): the result turns into its value only as an rvalue
            Value element = std::move(entry);
            values.push_back(atJsonIndex(index, [&] { return OnDemandCoding<T>::decode(element, options); }));
            ++index;
        }
        return values;
    }
};

template <typename T>
struct OnDemandCoding<QSet<T>> {
    static QSet<T> decode(Value& value, const JsonCodingOptions& options)
    {
        const std::vector<T> values = OnDemandCoding<std::vector<T>>::decode(value, options);
        return QSet<T>(values.begin(), values.end());
    }
};

} // namespace ferrotune::ondemand
