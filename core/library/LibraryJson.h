/*
 * Looks up fields in a parsed JSON object and reports unusable input as a JsonDecodeError that
 * names the key. The field lookup settles whether a value is present, then the number readers
 * check its type.
 */
#pragma once

// Field readers for the library's stored JSON documents.

#include <ferrotune/core/Json.h>

#include <optional>

namespace ferrotune::library_json {

// The result refers into object, so object must outlive it. A missing key and a null value both
// throw, with different messages.
inline const Json& requiredField(const Json& object, const char* key)
{
    if (!object.is_object()) {
        throw JsonDecodeError(std::string("Expected an object holding \"") + key + "\".");
    }
    const auto found = object.find(key);
    if (found == object.end()) {
        throw JsonDecodeError(std::string("No value associated with key \"") + key + "\".");
    }
    if (found->is_null()) {
        throw JsonDecodeError(std::string("Expected a value for key \"") + key + "\" but found null.");
    }
    return *found;
}

// Missing and null both give nullptr, while a non-object throws, so an array is not mistaken for
// an object lacking the key.
inline const Json* optionalField(const Json& object, const char* key)
{
    if (!object.is_object()) {
        throw JsonDecodeError(std::string("Expected an object holding \"") + key + "\".");
    }
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

inline double numberValue(const Json& value, const char* key)
{
    if (!value.is_number()) {
        throw JsonDecodeError(std::string("Expected a number for key \"") + key + "\".");
    }
    return value.get<double>();
}

inline double requiredNumber(const Json& object, const char* key)
{
    return numberValue(requiredField(object, key), key);
}

inline std::optional<double> optionalNumber(const Json& object, const char* key)
{
    // Absence is tolerated, a wrong type is not: the text "12" throws.
    const Json* value = optionalField(object, key);
    return value ? std::optional<double>(numberValue(*value, key)) : std::nullopt;
}

} // namespace ferrotune::library_json
