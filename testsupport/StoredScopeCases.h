#pragma once

// How a stored listening scope comes back at start: the cases shared by the
// policy's own tests and by the listening session's restoring of it.

#include <core/policy/ListeningScope.h>

#include <QString>

#include <optional>
#include <vector>

namespace ferrotune::testing {

struct StoredScopeCase {
    // The raw text stored; absent when nothing was stored.
    std::optional<QString> stored;
    // Whether the active provider has favourites.
    bool hasFavorites = false;
    ListeningScope expected = ListeningScope::all;
};

// Only an exact "favorites" with favourites gives the favourites scope.
inline std::vector<StoredScopeCase> storedScopeCases()
{
    return {
        {std::nullopt, true, ListeningScope::all},
        {QStringLiteral("favorites"), false, ListeningScope::all},
        {QStringLiteral("favorites"), true, ListeningScope::favorites},
        {QStringLiteral("Favorites"), true, ListeningScope::all},
        {QStringLiteral("all"), true, ListeningScope::all},
        {QStringLiteral("favorites "), true, ListeningScope::all},
    };
}

} // namespace ferrotune::testing
