#pragma once

// How recently songs and collections of one provider were played, and the
// choosing rule of every random pick.

#include <core/catalog/CatalogValues.h>
#include <core/policy/ListeningScope.h>
#include <runtime/support/RandomSource.h>

#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

namespace ferrotune {

// Each value is the 1-based position, in the recent list, of the latest play
// of that song or of any song of that collection; larger is more recent, a
// missing key means not played recently.
struct RandomFreshness {
    QHash<MediaIdentity, std::int64_t> tracks;
    QHash<QString, std::int64_t> collections;

    bool isEmpty() const { return tracks.isEmpty() && collections.isEmpty(); }

    // The collection's value, 0 when missing.
    std::int64_t collectionPenalty(const QString& collectionID) const;

    // song value × 256 + collection value: ordered first by how recently the
    // song itself was played, then by its collection; 0 is best.
    std::int64_t penalty(const MediaIdentity& identity, const QString& collectionID) const;

    // The index to pick from elements: uniform for classic or when nothing was
    // played recently; otherwise one of the elements with the lowest penalty,
    // each equally likely. Absent only for no elements. identity and
    // collection give an element's song identity and collection id.
    template <typename Elements, typename IdentityOf, typename CollectionOf>
    std::optional<std::size_t> chooseIndex(const Elements& elements, RandomStrategy strategy, IdentityOf&& identity,
                                           CollectionOf&& collection,
                                           RandomSource& random = RandomSource::system()) const
    {
        const auto count = static_cast<std::size_t>(std::size(elements));
        if (count == 0) {
            return std::nullopt;
        }
        if (strategy == RandomStrategy::classic || isEmpty()) {
            return static_cast<std::size_t>(random.uniform(count));
        }
        std::size_t best = 0;
        std::optional<std::int64_t> lowest;
        std::uint64_t ties = 0;
        std::size_t index = 0;
        for (const auto& element : elements) {
            const std::int64_t value = penalty(identity(element), collection(element));
            if (!lowest || value < *lowest) {
                best = index;
                lowest = value;
                ties = 1;
            } else if (value == *lowest) {
                // Reservoir sampling over the tied elements.
                ++ties;
                if (random.uniform(ties) == 0) {
                    best = index;
                }
            }
            ++index;
        }
        return best;
    }

    bool operator==(const RandomFreshness&) const = default;
};

} // namespace ferrotune
