/*
 * Holds a snapshot of collections arranged in ordered groups, and answers look-ups, paging and
 * stepping over it. The constructor checks the whole input, builds hash indexes from ids to vector
 * offsets and sets contents_ as its last step; partition() prepares a section list and ends in
 * that same constructor. The const methods then only read, going from an id through an index to a
 * vector element, and rely on what construction checked, such as unique ids and non-empty lists.
 * Invalid input throws through fail(); a failed look-up throws or gives an empty result, depending
 * on the method.
 */
#include <core/catalog/CatalogDirectory.h>

#include <core/catalog/LibraryError.h>
#include <core/texts/CoreTexts.h>

#include <QSet>

#include <unordered_map>

namespace ferrotune {

namespace {

// Being noreturn, it lets callers use a looked-up pointer right after the null check that calls
// it.
[[noreturn]] void fail(const QString& message)
{
    throw LibraryError::invalidData(message);
}

// (position + step) mod count into 0...count-1, without overflow for any step.
std::size_t wrapped(std::size_t position, std::int64_t step, std::size_t count)
{
    const auto n = std::int64_t(count);
    // The remainder of a negative step is negative in C++, so n is added and the remainder taken
    // again. Position 1, step -3, count 5: -3 becomes 2, and 1 + 2 gives 3. Reducing the step
    // before adding the position is what prevents overflow. The count must not be 0; the
    // constructor refuses the empty lists that would lead to it.
    const std::int64_t offset = ((step % n) + n) % n;
    return std::size_t((std::int64_t(position) + offset) % n);
}

// The value under key, or nullptr.
template <typename Map>
const typename Map::mapped_type* lookUp(const Map& map, const QString& key)
{
    const auto found = map.find(key);
    // The pointer leads into the map itself, so it holds only while that entry stays; the indexes
    // are not changed once construction is over.
    return found == map.end() ? nullptr : &found->second;
}

} // namespace

// The indexes store offsets into the two vectors, so reordering or removing an element would make
// them point at the wrong one.
struct CatalogDirectory::Contents {
    QDateTime capturedAt;
    std::vector<CatalogCollection> collections;
    std::vector<Section> sections;
    std::int64_t pageSize = 1;

    std::unordered_map<QString, std::size_t> collectionOffsets;
    std::unordered_map<QString, std::size_t> sectionOffsets;
    // Group id → (collection id → position in that group's list).
    std::unordered_map<QString, std::unordered_map<QString, std::size_t>> memberships;
    // Collection id → the first group, in section order, that lists it.
    std::unordered_map<QString, QString> primaryGroups;
    // Per section, the offsets in collections of the ids it lists, so that a
    // page is built without a look-up per item.
    std::vector<std::vector<std::size_t>> sectionItemOffsets;
};

// Throws on the first broken rule, so a directory that exists has passed every check here. The id
// maps are built along the way and double as the duplicate checks.
CatalogDirectory::CatalogDirectory(std::vector<CatalogCollection> collections, std::vector<Section> sections,
                                   std::int64_t pageSize, QDateTime capturedAt)
{
    if (collections.empty() || pageSize < minimumPageSize || pageSize > maximumPageSize) {
        fail(texts::core::directoryInvalid());
    }
    for (const CatalogCollection& collection : collections) {
        if (collection.id.isEmpty() || collection.title.isEmpty()) {
            fail(texts::core::directoryInvalid());
        }
    }
    auto contents = std::make_shared<Contents>();
    contents->collectionOffsets.reserve(collections.size());
    for (std::size_t i = 0; i < collections.size(); ++i) {
        contents->collectionOffsets.emplace(collections[i].id, i);
    }
    // emplace leaves an existing key alone, so a repeated id shows as a smaller map: ids a, b, a
    // give 2 entries for 3 collections.
    if (contents->collectionOffsets.size() != collections.size() || sections.empty()) {
        fail(texts::core::directoryInvalid());
    }
    for (const Section& section : sections) {
        if (section.group.id.isEmpty() || section.group.title.isEmpty() || section.collectionIDs.empty()) {
            fail(texts::core::directoryInvalid());
        }
    }
    contents->sectionOffsets.reserve(sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        contents->sectionOffsets.emplace(sections[i].group.id, i);
    }
    if (contents->sectionOffsets.size() != sections.size()) {
        fail(texts::core::directoryInvalid());
    }

    contents->memberships.reserve(sections.size());
    contents->primaryGroups.reserve(collections.size());
    contents->sectionItemOffsets.reserve(sections.size());
    for (const Section& section : sections) {
        std::unordered_map<QString, std::size_t> positions;
        positions.reserve(section.collectionIDs.size());
        std::vector<std::size_t> offsets;
        offsets.reserve(section.collectionIDs.size());
        for (std::size_t position = 0; position < section.collectionIDs.size(); ++position) {
            const QString& id = section.collectionIDs[position];
            const auto offset = contents->collectionOffsets.find(id);
            // An id may appear in several groups but only once within a group, as memberships
            // keeps a single position for it.
            if (offset == contents->collectionOffsets.end() || !positions.emplace(id, position).second) {
                fail(texts::core::groupDirectoryIncomplete());
            }
            offsets.push_back(offset->second);
            // A later group listing the same id changes nothing here, because emplace keeps the
            // first entry.
            contents->primaryGroups.emplace(id, section.group.id);
        }
        contents->memberships.emplace(section.group.id, std::move(positions));
        // Pushed once per section in order, so an offset from sectionOffsets also indexes this
        // vector.
        contents->sectionItemOffsets.push_back(std::move(offsets));
    }
    // Every listed id is a collection, so equal counts mean equal sets.
    if (contents->primaryGroups.size() != collections.size()) {
        fail(texts::core::unownedCollections());
    }

    // The vectors are moved only now, since the loops above still read them; the maps hold their
    // own copies of the ids.
    contents->capturedAt = std::move(capturedAt);
    contents->collections = std::move(collections);
    contents->sections = std::move(sections);
    contents->pageSize = pageSize;
    contents_ = std::move(contents);
}

// Builds the sections from the named ones plus a last group, other, that takes each collection
// none of them lists. Named ids are not checked against collections here; the constructor rejects
// an unknown one.
CatalogDirectory CatalogDirectory::partition(std::vector<CatalogCollection> collections,
                                             const std::vector<Section>& named, const CatalogGroup& other,
                                             std::int64_t pageSize, QDateTime capturedAt)
{
    QSet<QString> namedIDs;
    for (const Section& section : named) {
        // Checked even for a named section that is empty and would be dropped below.
        if (section.group.id == other.id) {
            fail(texts::core::duplicateGroupID());
        }
        for (const QString& id : section.collectionIDs) {
            namedIDs.insert(id);
        }
    }
    std::vector<Section> sections;
    sections.reserve(named.size() + 1);
    for (const Section& section : named) {
        // The constructor refuses empty sections, so they are left out here, as is other when
        // nothing remains for it.
        if (!section.collectionIDs.empty()) {
            sections.push_back(section);
        }
    }
    Section rest{other, {}};
    // Going through collections, not the set, keeps the remaining ids in catalogue order.
    for (const CatalogCollection& collection : collections) {
        if (!namedIDs.contains(collection.id)) {
            rest.collectionIDs.push_back(collection.id);
        }
    }
    if (!rest.collectionIDs.empty()) {
        sections.push_back(std::move(rest));
    }
    return CatalogDirectory(std::move(collections), std::move(sections), pageSize, std::move(capturedAt));
}

const QDateTime& CatalogDirectory::capturedAt() const noexcept
{
    return contents_->capturedAt;
}

const std::vector<CatalogCollection>& CatalogDirectory::collections() const noexcept
{
    return contents_->collections;
}

const std::vector<CatalogDirectory::Section>& CatalogDirectory::sections() const noexcept
{
    return contents_->sections;
}

std::int64_t CatalogDirectory::pageSize() const noexcept
{
    return contents_->pageSize;
}

std::vector<CatalogGroup> CatalogDirectory::groups() const
{
    std::vector<CatalogGroup> groups;
    groups.reserve(contents_->sections.size());
    for (const Section& section : contents_->sections) {
        groups.push_back(section.group);
    }
    return groups;
}

std::optional<CatalogCollection> CatalogDirectory::collection(const QString& id) const
{
    if (const std::size_t* offset = lookUp(contents_->collectionOffsets, id)) {
        return contents_->collections[*offset];
    }
    return std::nullopt;
}

// Without a group this lists every collection in catalogue order. An unknown group gives an empty
// list, whereas page() throws for it.
std::vector<QString> CatalogDirectory::collectionIDs(const std::optional<QString>& groupID) const
{
    if (groupID) {
        const std::size_t* section = lookUp(contents_->sectionOffsets, *groupID);
        return section ? contents_->sections[*section].collectionIDs : std::vector<QString>{};
    }
    std::vector<QString> ids;
    ids.reserve(contents_->collections.size());
    for (const CatalogCollection& collection : contents_->collections) {
        ids.push_back(collection.id);
    }
    return ids;
}

CatalogPage CatalogDirectory::page(const QString& groupID, std::int64_t number) const
{
    const std::size_t* section = lookUp(contents_->sectionOffsets, groupID);
    if (section == nullptr) {
        fail(texts::core::groupNotFound());
    }
    const std::vector<std::size_t>& offsets = contents_->sectionItemOffsets[*section];
    const auto count = std::int64_t(offsets.size());
    const std::int64_t pageSize = contents_->pageSize;
    // Rounds up: 7 items at page size 3 make (7 + 2) / 3 = 3 pages. Page numbers start at 1, and
    // page 3 then covers offsets 6 to 7, a single item.
    const std::int64_t pageCount = (count + pageSize - 1) / pageSize;
    if (number < 1 || number > pageCount) {
        fail(texts::core::pageNumberInvalid());
    }
    const std::int64_t begin = pageSize * (number - 1);
    const std::int64_t end = std::min(pageSize * number, count);
    CatalogPage page;
    page.items.reserve(std::size_t(end - begin));
    for (std::int64_t i = begin; i < end; ++i) {
        page.items.push_back(contents_->collections[offsets[std::size_t(i)]]);
    }
    page.number = number;
    page.pageCount = pageCount;
    return page;
}

bool CatalogDirectory::contains(const QString& collectionID, const QString& groupID) const
{
    const auto* members = lookUp(contents_->memberships, groupID);
    return members != nullptr && members->contains(collectionID);
}

// The preferred group is only a wish: if it is unknown or does not list the collection, the
// collection's primary group is used instead.
CatalogDirectory::Location CatalogDirectory::location(const QString& collectionID,
                                                      const std::optional<QString>& preferring) const
{
    QString groupID;
    if (preferring && contains(collectionID, *preferring)) {
        groupID = *preferring;
    } else {
        const QString* primary = lookUp(contents_->primaryGroups, collectionID);
        if (primary == nullptr) {
            fail(texts::core::collectionNotFound());
        }
        groupID = *primary;
    }
    const std::size_t* section = lookUp(contents_->sectionOffsets, groupID);
    const auto* members = lookUp(contents_->memberships, groupID);
    const std::size_t* position = members ? lookUp(*members, collectionID) : nullptr;
    if (section == nullptr || position == nullptr) {
        fail(texts::core::collectionNotFound());
    }
    const auto p = std::int64_t(*position);
    const std::int64_t pageSize = contents_->pageSize;
    // Position 7 at page size 3 is on page 7 / 3 + 1 = 3, at index 7 % 3 = 1 within it.
    return Location{contents_->sections[*section].group, page(groupID, p / pageSize + 1), p % pageSize};
}

// Steps around the ids of one group, or around all collections in catalogue order when no group is
// given, wrapping at both ends.
QString CatalogDirectory::adjacent(const std::optional<QString>& collectionID, std::int64_t step,
                                   const std::optional<QString>& groupID) const
{
    if (groupID) {
        const std::size_t* section = lookUp(contents_->sectionOffsets, *groupID);
        if (section == nullptr) {
            fail(texts::core::lockedGroupMissing());
        }
        const std::vector<QString>& ids = contents_->sections[*section].collectionIDs;
        if (collectionID) {
            // The inner look-up needs no null check: memberships has the same group ids as
            // sectionOffsets, where this one was just found.
            const std::size_t* position = lookUp(*lookUp(contents_->memberships, *groupID), *collectionID);
            if (position != nullptr) {
                return ids[wrapped(*position, step, ids.size())];
            }
        }
        // With no starting point in this group, a forward step enters at the first id and a
        // backward one at the last. Step 0 counts as backward here, though from a known id it
        // returns that same id.
        return step <= 0 ? ids.back() : ids.front();
    }
    const std::vector<CatalogCollection>& collections = contents_->collections;
    if (collectionID) {
        if (const std::size_t* offset = lookUp(contents_->collectionOffsets, *collectionID)) {
            return collections[wrapped(*offset, step, collections.size())].id;
        }
    }
    return step <= 0 ? collections.back().id : collections.front().id;
}

} // namespace ferrotune
