#pragma once

// Hashing helpers for value types: qHash of optional members, and a
// std::hash specialisation that calls a type's qHash.

#include <QHashFunctions>

#include <cstddef>
#include <functional>
#include <optional>

namespace ferrotune {

// An absent value hashes apart from every present one.
template <typename T>
size_t qHashOptional(const std::optional<T>& value, size_t seed = 0) noexcept
{
    using ::qHash;
    return value ? qHashMulti(seed, true, *value) : qHash(false, seed);
}

} // namespace ferrotune

// Declares std::hash<Type> in terms of ferrotune::qHash(const Type&, size_t),
// so the type works as a key of unordered containers. Use at global scope.
#define FERROTUNE_STD_HASH_FROM_QHASH(Type)                                                                            \
    template <>                                                                                                        \
    struct std::hash<Type> {                                                                                           \
        size_t operator()(const Type& value) const noexcept { return ferrotune::qHash(value); }                        \
    };
