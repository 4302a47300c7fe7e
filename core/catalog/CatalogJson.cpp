/*
 * Turns the catalogue values into Json trees and back, one encode and decode pair per type. A
 * record's decode asks for the same key names its encode wrote, so the two lists have to change
 * together. Records nest: a directory holds collections and sections, a section holds a group, and
 * a song holds an identity and a media reference, with the same options handed to each level. The
 * order in which decode asks for keys decides which error a broken document gives, and
 * CatalogOnDemandCodings.h repeats that order.
 */
#include <core/catalog/CatalogJson.h>
#include <runtime/json/Json.h>

namespace ferrotune {

Json JsonCoding<MediaIdentity>::encode(const MediaIdentity& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options).set("platformID", value.platformID()).set("itemID", value.itemID()).take();
}

MediaIdentity JsonCoding<MediaIdentity>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // Built through the constructor, so the key is derived afresh.
    return MediaIdentity(reader.required<QString>("platformID"), reader.required<QString>("itemID"));
}

namespace {
// encode and decode share these names, so the tag written is the tag recognised. kReferenceCases
// in CatalogOnDemandCodings.h has to spell them the same way.
constexpr std::string_view directURLCase = "directURL";
constexpr std::string_view providerItemCase = "providerItem";
} // namespace

Json JsonCoding<MediaReference>::encode(const MediaReference& value, const JsonCodingOptions& options)
{
    // Both cases keep their string in text(), so only the tag tells them apart: a provider item
    // with the text 42 becomes {"providerItem": {"_0": "42"}}.
    return encodeJsonTaggedCase(value.isDirectURL() ? directURLCase : providerItemCase, value.text(), options);
}

MediaReference JsonCoding<MediaReference>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonTaggedReader reader(json, {directURLCase, providerItemCase}, options);
    // The index is the position in the list given to the reader: 0 is directURL, 1 is
    // providerItem. Reordering that list alone would swap the two kinds.
    if (reader.caseIndex() == 0) {
        return MediaReference::directURL(reader.payload<QString>());
    }
    return MediaReference::providerItem(reader.payload<QString>());
}

Json JsonCoding<ResolvedMedia>::encode(const ResolvedMedia& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options).set("url", value.url).setOptional("expiresAt", value.expiresAt).take();
}

ResolvedMedia JsonCoding<ResolvedMedia>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // Braces fix the reading order, which a parenthesised call would not: a bad url is reported
    // before a bad expiresAt.
    return ResolvedMedia{reader.required<QUrl>("url"), reader.optional<QDateTime>("expiresAt")};
}

Json JsonCoding<BrowseColumns>::encode(const BrowseColumns& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("group", value.group)
        .set("collection", value.collection)
        .set("track", value.track)
        .take();
}

BrowseColumns JsonCoding<BrowseColumns>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // The values go in by position and all three are strings, so two swapped keys would still
    // compile and mix up the columns.
    return BrowseColumns{reader.required<QString>("group"), reader.required<QString>("collection"),
                         reader.required<QString>("track")};
}

Json JsonCoding<ProviderDescriptor>::encode(const ProviderDescriptor& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("id", value.id)
        .set("name", value.name)
        .set("columns", value.columns)
        .setOptional("preferredGroupID", value.preferredGroupID)
        .set("identityNamespaces", value.identityNamespaces)
        .set("mediaHosts", value.mediaHosts)
        .set("artworkHosts", value.artworkHosts)
        .take();
}

ProviderDescriptor JsonCoding<ProviderDescriptor>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // Keys are read in field order; the first failure wins.
    ProviderDescriptor descriptor;
    descriptor.id = reader.required<QString>("id");
    descriptor.name = reader.required<QString>("name");
    descriptor.columns = reader.required<BrowseColumns>("columns");
    descriptor.preferredGroupID = reader.optional<QString>("preferredGroupID");
    // The three sets hold each string once and in no order, so code that uses them cannot rely on
    // the order in the document.
    descriptor.identityNamespaces = reader.required<QSet<QString>>("identityNamespaces");
    descriptor.mediaHosts = reader.required<QSet<QString>>("mediaHosts");
    descriptor.artworkHosts = reader.required<QSet<QString>>("artworkHosts");
    return descriptor;
}

Json JsonCoding<CatalogGroup>::encode(const CatalogGroup& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options).set("id", value.id).set("title", value.title).take();
}

CatalogGroup JsonCoding<CatalogGroup>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    return CatalogGroup{reader.required<QString>("id"), reader.required<QString>("title")};
}

Json JsonCoding<CatalogCollection>::encode(const CatalogCollection& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("id", value.id)
        .set("title", value.title)
        .setOptional("artworkURL", value.artworkURL)
        .take();
}

CatalogCollection JsonCoding<CatalogCollection>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // artworkURL is read as plain text, not as a QUrl, so this step does not check that it forms a
    // URL.
    return CatalogCollection{reader.required<QString>("id"), reader.required<QString>("title"),
                             reader.optional<QString>("artworkURL")};
}

Json JsonCoding<CatalogPage>::encode(const CatalogPage& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("items", value.items)
        .set("number", value.number)
        .set("pageCount", value.pageCount)
        .take();
}

CatalogPage JsonCoding<CatalogPage>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // The two numbers are not compared with each other or with the items: number 5 with a
    // pageCount of 3 passes through here unchanged.
    return CatalogPage{reader.required<std::vector<CatalogCollection>>("items"),
                       reader.required<std::int64_t>("number"), reader.required<std::int64_t>("pageCount")};
}

Json JsonCoding<Song>::encode(const Song& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("identity", value.identity)
        .set("title", value.title)
        .set("artist", value.artist)
        .set("durationText", value.durationText)
        .setOptional("trackNumber", value.trackNumber)
        .set("reference", value.reference)
        .take();
}

Song JsonCoding<Song>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // Braced initialisation evaluates in order: the first failing key wins.
    return Song{reader.required<MediaIdentity>("identity"),   reader.required<QString>("title"),
                reader.required<QString>("artist"),           reader.required<QString>("durationText"),
                reader.optional<std::int64_t>("trackNumber"), reader.required<MediaReference>("reference")};
}

Json JsonCoding<ProviderDiagnostics>::encode(const ProviderDiagnostics& value, const JsonCodingOptions& options)
{
    // The counters are written even when they are 0, because decode requires all three keys.
    return JsonObjectWriter(options)
        .set("memoryHits", value.memoryHits)
        .set("diskHits", value.diskHits)
        .set("entries", value.entries)
        .take();
}

ProviderDiagnostics JsonCoding<ProviderDiagnostics>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    return ProviderDiagnostics{reader.required<std::int64_t>("memoryHits"), reader.required<std::int64_t>("diskHits"),
                               reader.required<std::int64_t>("entries")};
}

Json JsonCoding<CatalogDirectory::Section>::encode(const CatalogDirectory::Section& value,
                                                   const JsonCodingOptions& options)
{
    // A section names its collections by id alone; their titles and artwork stand in the
    // directory's own list. A collection in two groups is thus written once in full and twice as
    // an id.
    return JsonObjectWriter(options).set("group", value.group).set("collectionIDs", value.collectionIDs).take();
}

CatalogDirectory::Section JsonCoding<CatalogDirectory::Section>::decode(const Json& json,
                                                                        const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    return CatalogDirectory::Section{reader.required<CatalogGroup>("group"),
                                     reader.required<std::vector<QString>>("collectionIDs")};
}

Json JsonCoding<CatalogDirectory>::encode(const CatalogDirectory& value, const JsonCodingOptions& options)
{
    // capturedAt is written first although decode asks for it last. Reading goes by key name, so
    // the two orders need not agree.
    return JsonObjectWriter(options)
        .set("capturedAt", value.capturedAt())
        .set("collections", value.collections())
        .set("sections", value.sections())
        .set("pageSize", value.pageSize())
        .take();
}

CatalogDirectory JsonCoding<CatalogDirectory>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // Separate statements fix the order of reading, which the arguments of the constructor call
    // would leave open. A document lacking both sections and pageSize therefore fails on sections.
    auto collections = reader.required<std::vector<CatalogCollection>>("collections");
    auto sections = reader.required<std::vector<CatalogDirectory::Section>>("sections");
    const auto pageSize = reader.required<std::int64_t>("pageSize");
    auto capturedAt = reader.required<QDateTime>("capturedAt");
    // The rules of a directory are checked here, after every key has been read. A pageSize of 0 is
    // read above as an ordinary number and then refused by the constructor, which accepts
    // 1...1000.
    return CatalogDirectory(std::move(collections), std::move(sections), pageSize, std::move(capturedAt));
}

} // namespace ferrotune
