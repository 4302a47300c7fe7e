/*
 * Decodes the catalogue values straight from a JSON document; decodeCatalogDirectory starts at the
 * directory's coding, which leads to those of its nested values. A record's coding gives
 * ObjectFields its value types and keys, then takes the fields out by index, so types, keys and
 * indices have to line up. Fields are taken in the same order as in CatalogJson.cpp, so that both
 * ways report the same first error. A change to a key or its order there needs the same change
 * here.
 */
#pragma once

// The on-demand codings of the catalogue values (see
// runtime/json/OnDemandJson.h): key for key the forms their tree codings in
// CatalogJson.h read, in the same order.

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogValues.h>
#include <runtime/json/OnDemandJson.h>

namespace ferrotune::ondemand {

// The position in this array is the index that decode receives, so directURL has to stay at 0.
inline constexpr std::string_view kReferenceCases[] = {"directURL", "providerItem"};

template <>
struct OnDemandCoding<MediaIdentity> {
    static MediaIdentity decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<QString, QString> fields(value, {"platformID", "itemID"}, options);
        // Arguments in the order the tree coding's call evaluates them.
        return MediaIdentity(fields.required<0>(), fields.required<1>());
    }
};

template <>
struct OnDemandCoding<MediaReference> {
    static MediaReference decode(Value& value, const JsonCodingOptions& options)
    {
        return readTagged<MediaReference>(value, kReferenceCases, [&](std::size_t index, Value& inner) {
            // The payload is a string in both cases, so it is read once before the case is chosen,
            // then moved into the result.
            QString text = readPayload<QString>(inner, kReferenceCases[index], options);
            return index == 0 ? MediaReference::directURL(std::move(text))
                              : MediaReference::providerItem(std::move(text));
        });
    }
};

template <>
struct OnDemandCoding<ResolvedMedia> {
    static ResolvedMedia decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<QUrl, QDateTime> fields(value, {"url", "expiresAt"}, options);
        // Taken before expiresAt, so a broken url is the error reported when both are broken.
        auto url = fields.required<0>();
        return ResolvedMedia{std::move(url), fields.optional<1>()};
    }
};

template <>
struct OnDemandCoding<BrowseColumns> {
    static BrowseColumns decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<QString, QString, QString> fields(value, {"group", "collection", "track"}, options);
        return BrowseColumns{fields.required<0>(), fields.required<1>(), fields.required<2>()};
    }
};

template <>
struct OnDemandCoding<ProviderDescriptor> {
    static ProviderDescriptor decode(Value& value, const JsonCodingOptions& options)
    {
        // Index 3 is preferredGroupID and 4 to 6 are the three sets. A key added in the middle
        // shifts every later index below.
        ObjectFields<QString, QString, BrowseColumns, QString, QSet<QString>, QSet<QString>, QSet<QString>> fields(
            value, {"id", "name", "columns", "preferredGroupID", "identityNamespaces", "mediaHosts", "artworkHosts"},
            options);
        ProviderDescriptor descriptor;
        descriptor.id = fields.required<0>();
        descriptor.name = fields.required<1>();
        descriptor.columns = fields.required<2>();
        // Using required here would reject a provider that has no preferred group.
        descriptor.preferredGroupID = fields.optional<3>();
        descriptor.identityNamespaces = fields.required<4>();
        descriptor.mediaHosts = fields.required<5>();
        descriptor.artworkHosts = fields.required<6>();
        return descriptor;
    }
};

template <>
struct OnDemandCoding<CatalogGroup> {
    static CatalogGroup decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<QString, QString> fields(value, {"id", "title"}, options);
        return CatalogGroup{fields.required<0>(), fields.required<1>()};
    }
};

template <>
struct OnDemandCoding<CatalogCollection> {
    static CatalogCollection decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<QString, QString, QString> fields(value, {"id", "title", "artworkURL"}, options);
        // All three fields are strings, so a wrong index would still compile and fill the wrong
        // member.
        return CatalogCollection{fields.required<0>(), fields.required<1>(), fields.optional<2>()};
    }
};

template <>
struct OnDemandCoding<Song> {
    static Song decode(Value& value, const JsonCodingOptions& options)
    {
        // trackNumber is listed as a plain integer; taking it with optional<4>() is what allows it
        // to be absent.
        ObjectFields<MediaIdentity, QString, QString, QString, std::int64_t, MediaReference> fields(
            value, {"identity", "title", "artist", "durationText", "trackNumber", "reference"}, options);
        // Braced initialisation evaluates in order: the first failing key wins.
        return Song{fields.required<0>(), fields.required<1>(), fields.required<2>(),
                    fields.required<3>(), fields.optional<4>(), fields.required<5>()};
    }
};

template <>
struct OnDemandCoding<ProviderDiagnostics> {
    static ProviderDiagnostics decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<std::int64_t, std::int64_t, std::int64_t> fields(value, {"memoryHits", "diskHits", "entries"},
                                                                      options);
        return ProviderDiagnostics{fields.required<0>(), fields.required<1>(), fields.required<2>()};
    }
};

template <>
struct OnDemandCoding<CatalogDirectory::Section> {
    static CatalogDirectory::Section decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<CatalogGroup, std::vector<QString>> fields(value, {"group", "collectionIDs"}, options);
        // The ids are not matched against any collections here, since a section does not know
        // them; the directory's constructor does that.
        return CatalogDirectory::Section{fields.required<0>(), fields.required<1>()};
    }
};

template <>
struct OnDemandCoding<CatalogDirectory> {
    static CatalogDirectory decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<std::vector<CatalogCollection>, std::vector<CatalogDirectory::Section>, std::int64_t, QDateTime>
            fields(value, {"collections", "sections", "pageSize", "capturedAt"}, options);
        // One statement per field keeps the order fixed, as in the tree coding: collections,
        // sections, pageSize, capturedAt.
        auto collections = fields.required<0>();
        auto sections = fields.required<1>();
        const auto pageSize = fields.required<2>();
        auto capturedAt = fields.required<3>();
        // Section ids can be checked only once both lists are complete. An id that is no
        // collection makes this call throw texts::core::groupDirectoryIncomplete().
        return CatalogDirectory(std::move(collections), std::move(sections), pageSize, std::move(capturedAt));
    }
};

} // namespace ferrotune::ondemand
