#pragma once

// The whole catalogue of one provider in one value: every collection, the
// groups in display order with the collections each lists, the page size of
// the collection wheel and the capture date. Validated when made (a directory
// that exists is always consistent) and never changed afterwards; lookup
// tables built once answer pages, locations and neighbours in constant time.
// Copies share the same immutable contents, so passing one by value is cheap.
// Every failure is a LibraryError::invalidData with a user-facing message.

#include <core/catalog/CatalogValues.h>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune {

class CatalogDirectory {
public:
    // A group with the ids of the collections it lists, in display order.
    struct Section {
        CatalogGroup group;
        std::vector<QString> collectionIDs;

        bool operator==(const Section&) const = default;
    };

    // Where a collection was found: its group, the whole page holding it and
    // its index within page.items.
    struct Location {
        CatalogGroup group;
        CatalogPage page;
        std::int64_t index = 0;
    };

    static constexpr std::int64_t minimumPageSize = 1;
    static constexpr std::int64_t maximumPageSize = 1000;

    // Validates and builds the lookup tables; throws LibraryError on the first
    // broken rule: texts::core::directoryInvalid() (empty collections, page
    // size outside 1...1000, an empty id or title, duplicate collection ids, no
    // sections, a section without ids, duplicate group ids),
    // texts::core::groupDirectoryIncomplete() (a section lists an id twice or
    // an id that is no collection), texts::core::unownedCollections() (a
    // collection no section lists).
    CatalogDirectory(std::vector<CatalogCollection> collections, std::vector<Section> sections, std::int64_t pageSize,
                     QDateTime capturedAt);

    // Copies share the contents. There is no move: a moved-from directory
    // would be empty, and a directory is never empty.
    CatalogDirectory(const CatalogDirectory&) = default;
    CatalogDirectory& operator=(const CatalogDirectory&) = default;

    // The named sections in order (those without ids left out), then one
    // section under other holding every collection no named section lists, in
    // collection order (only when there is one). Throws
    // texts::core::duplicateGroupID() when other's id is a named section's
    // group id, else the constructor's errors.
    static CatalogDirectory partition(std::vector<CatalogCollection> collections, const std::vector<Section>& named,
                                      const CatalogGroup& other, std::int64_t pageSize, QDateTime capturedAt);

    const QDateTime& capturedAt() const noexcept;
    const std::vector<CatalogCollection>& collections() const noexcept;
    const std::vector<Section>& sections() const noexcept;
    std::int64_t pageSize() const noexcept;

    // The groups of all sections, in section order.
    std::vector<CatalogGroup> groups() const;
    std::optional<CatalogCollection> collection(const QString& id) const;
    // The ids the group lists (empty for an unknown group); without a group,
    // the ids of all collections in collection order.
    std::vector<QString> collectionIDs(const std::optional<QString>& groupID = std::nullopt) const;
    // Page number counted from 1. Throws texts::core::groupNotFound() for an
    // unknown group, texts::core::pageNumberInvalid() for a number outside
    // 1...pageCount.
    CatalogPage page(const QString& groupID, std::int64_t number) const;
    // True when the group lists the collection (false for an unknown group).
    bool contains(const QString& collectionID, const QString& groupID) const;
    // In the preferred group when it lists the collection, else in the first
    // group that does. Throws texts::core::collectionNotFound() when no group
    // lists it.
    Location location(const QString& collectionID, const std::optional<QString>& preferring = std::nullopt) const;
    // The id step places away from collectionID, wrapping at both ends,
    // within the group's list or, without a group, within all collections.
    // Without a collection id, or one the list lacks: the last id for a step
    // of 0 or less, the first for 1 or more. Throws
    // texts::core::lockedGroupMissing() for an unknown group.
    QString adjacent(const std::optional<QString>& collectionID, std::int64_t step,
                     const std::optional<QString>& groupID = std::nullopt) const;

private:
    struct Contents;
    std::shared_ptr<const Contents> contents_;
};

} // namespace ferrotune
