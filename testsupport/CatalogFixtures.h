#pragma once

// Small catalogue values for tests and benchmarks: valid songs, collections,
// groups and directories built from ids alone.

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogValues.h>

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace ferrotune::testing {

// A valid song of the namespace: title "Song <item>", a provider item
// reference.
Song makeSong(const QString& platformID, const QString& itemID);
// count valid songs "<prefix>1" ... "<prefix><count>" of the namespace.
std::vector<Song> makeSongs(const QString& platformID, const QString& prefix, int count);

// A group titled "Group <id>", a collection titled "Collection <id>".
CatalogGroup makeGroup(const QString& id);
CatalogCollection makeCollection(const QString& id);

// A group id and the ids of the collections it lists, in order.
using SectionLayout = std::pair<QString, std::vector<QString>>;

// A directory of these sections; its collections are every listed id, once,
// in order of first mention. Throws as the directory's constructor does.
CatalogDirectory makeDirectory(const std::vector<SectionLayout>& sections, std::int64_t pageSize = 100);

} // namespace ferrotune::testing
