#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ferrotune {

// The three wheels of the catalogue, which double as the depth of a place:
// group, then collection, then track. Columns compare by their raw values.
enum class CatalogColumn : std::int64_t { group = 0, collection = 1, track = 2 };

constexpr std::int64_t toRaw(CatalogColumn column) noexcept
{
    return static_cast<std::int64_t>(column);
}

constexpr std::optional<CatalogColumn> catalogColumnFromRaw(std::int64_t raw) noexcept
{
    if (raw < 0 || raw > 2) {
        return std::nullopt;
    }
    return static_cast<CatalogColumn>(raw);
}

inline constexpr std::array<CatalogColumn, 3> allCatalogColumns{CatalogColumn::group, CatalogColumn::collection,
                                                               CatalogColumn::track};

} // namespace ferrotune
