/*
 * Walks an opened JSON object once, front to back, and copies the fields it recognises into the
 * lists and scalars a CatalogDirectory is constructed from. The on-demand cursor moves forward
 * through the text, so a value is read while its field is current and nested objects and arrays
 * are handled inside the loop that reached them. A value of the wrong JSON type ends the whole
 * read with a simdjson exception.
 */
#pragma once

// A directory read with simdjson's on-demand API alone, straight into the
// values (strings made QString, the directory validated by its constructor):
// the comparison the decoders' benchmarks measure against. It keeps none of
// the decoders' rules about unknown keys, repeated keys, nulls and numbers.

#include <core/catalog/CatalogDirectory.h>

#include <QDateTime>
#include <QString>

#include <simdjson.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace ferrotune::bench {

inline QString simdjsonText(simdjson::ondemand::value value)
{
    // The view points into memory the parser owns, so the text is copied into the QString before
    // returning. A JSON null is not a string and throws here.
    const std::string_view view = value.get_string();
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

inline CatalogDirectory simdjsonDirectory(simdjson::ondemand::object object)
{
    std::vector<CatalogCollection> collections;
    std::vector<CatalogDirectory::Section> sections;
    // Stays 0 when the document has no pageSize, as capturedAt stays a null QDateTime; the
    // constructor receives both as they are.
    std::int64_t pageSize = 0;
    QDateTime capturedAt;
    for (auto field : object) {
        const std::string_view key = field.unescaped_key();
        if (key == "collections") {
            for (auto element : field.value().get_array()) {
                // Made anew for each element, so a field absent from one entry cannot carry over
                // from the one before.
                CatalogCollection collection;
                for (auto member : element.get_object()) {
                    const std::string_view name = member.unescaped_key();
                    if (name == "id") {
                        collection.id = simdjsonText(member.value());
                    } else if (name == "title") {
                        collection.title = simdjsonText(member.value());
                    } else if (name == "artworkURL") {
                        collection.artworkURL = simdjsonText(member.value());
                    }
                }
                collections.push_back(std::move(collection));
            }
        } else if (key == "sections") {
            for (auto element : field.value().get_array()) {
                CatalogDirectory::Section section;
                for (auto member : element.get_object()) {
                    const std::string_view name = member.unescaped_key();
                    if (name == "group") {
                        simdjson::ondemand::object group = member.value().get_object();
                        for (auto part : group) {
                            const std::string_view partName = part.unescaped_key();
                            if (partName == "id") {
                                section.group.id = simdjsonText(part.value());
                            } else if (partName == "title") {
                                section.group.title = simdjsonText(part.value());
                            }
                        }
                    } else if (name == "collectionIDs") {
                        for (auto id : member.value().get_array()) {
                            section.collectionIDs.push_back(simdjsonText(id.value()));
                        }
                    }
                }
                sections.push_back(std::move(section));
            }
        } else if (key == "pageSize") {
            // Takes whole numbers: 24 is read, 24.5 throws. A repeated pageSize replaces the
            // earlier one, while a repeated collections array adds to the list.
            pageSize = field.value().get_int64();
        } else if (key == "capturedAt") {
            // Text that is not an ISO date gives an invalid QDateTime, not an exception.
            capturedAt = QDateTime::fromString(simdjsonText(field.value()), Qt::ISODate);
        }
    }
    return CatalogDirectory(std::move(collections), std::move(sections), pageSize, capturedAt);
}

} // namespace ferrotune::bench
