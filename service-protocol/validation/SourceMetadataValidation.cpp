/*
 * Compares manifests, directories, song lists and page queries with the fixed limits of
 * SourceMetadataValidation. The manifest and directory checks throw one and the same error at the
 * first breach, while the song and query checks return false. Texts are measured through
 * utf8Length. Counts of providers, collections, sections and songs are checked before the loops
 * over them, so an oversized list is refused without being walked.
 */
#include <service-protocol/validation/SourceMetadataValidation.h>

#include <service-protocol/messages/SourceMessages.h>

#include <QSet>

namespace ferrotune {

namespace {

using Limits = SourceMetadataValidation;

// Both bounds are inclusive. A minimum of 1 refuses empty text; 43 Chinese characters of 3 bytes
// make 129 and fail a maximum of 128.
bool bytesWithin(const QString& text, std::int64_t minimum, std::int64_t maximum)
{
    const std::int64_t length = utf8Length(text);
    return length >= minimum && length <= maximum;
}

// Host sets may be empty, but at least one identity namespace is needed. Only the size of each set
// is checked here, not the texts in it.
bool isValidDescriptor(const ProviderDescriptor& descriptor)
{
    const auto setWithin = [](const QSet<QString>& set, std::int64_t minimum) {
        return set.size() >= minimum && set.size() <= Limits::maximumProviderSetElements;
    };
    return bytesWithin(descriptor.id, 1, Limits::maximumProviderIDBytes) &&
           bytesWithin(descriptor.name, 1, Limits::maximumProviderNameBytes) &&
           setWithin(descriptor.identityNamespaces, 1) && setWithin(descriptor.mediaHosts, 0) &&
           setWithin(descriptor.artworkHosts, 0) &&
           bytesWithin(descriptor.columns.group, 1, Limits::maximumColumnTitleBytes) &&
           bytesWithin(descriptor.columns.collection, 1, Limits::maximumColumnTitleBytes) &&
           bytesWithin(descriptor.columns.track, 1, Limits::maximumColumnTitleBytes);
}

[[noreturn]] void invalidResponse()
{
    throw SourceServiceError::invalidResponse();
}

} // namespace

// An absent revision passes, but one that is present must not be empty. Offset and limit are
// bounded separately, so the highest offset may go with the highest limit.
bool SourceSongPageQuery::isValid() const
{
    return offset >= 0 && offset <= Limits::maximumSongPageOffset && limit >= 1 &&
           limit <= SourceServiceProtocol::maximumSongPageSize &&
           (!revision || bytesWithin(*revision, 1, Limits::maximumRevisionBytes));
}

void SourceManifest::validate() const
{
    if (std::int64_t(providers.size()) > Limits::maximumProviders) {
        invalidResponse();
    }
    QSet<QString> ids;
    ids.reserve(qsizetype(providers.size()));
    for (const ProviderDescriptor& provider : providers) {
        if (ids.contains(provider.id)) {
            invalidResponse();
        }
        ids.insert(provider.id);
    }
    // Needs the complete id set, so it comes after the loop. Without providers the set is empty
    // and a default id cannot match.
    if (defaultID && !ids.contains(*defaultID)) {
        invalidResponse();
    }
    for (const ProviderDescriptor& provider : providers) {
        if (!isValidDescriptor(provider)) {
            invalidResponse();
        }
    }
}

void SourceMetadataValidation::directory(const CatalogDirectory& directory)
{
    const auto& collections = directory.collections();
    const auto& sections = directory.sections();
    if (std::int64_t(collections.size()) > maximumCollections || std::int64_t(sections.size()) > maximumSections) {
        invalidResponse();
    }
    for (const CatalogCollection& collection : collections) {
        if (!bytesWithin(collection.id, 1, maximumCollectionIDBytes) ||
            utf8Length(collection.title) > maximumCollectionTitleBytes ||
            (collection.artworkURL && utf8Length(*collection.artworkURL) > maximumArtworkURLBytes)) {
            invalidResponse();
        }
    }
    // A collection listed in two sections counts twice. The total needs its own limit because 128
    // sections of 20000 ids would each pass and still add up to 2560000, far above 200000.
    std::int64_t listed = 0;
    for (const auto& section : sections) {
        if (utf8Length(section.group.id) > maximumGroupIDBytes ||
            utf8Length(section.group.title) > maximumGroupTitleBytes ||
            std::int64_t(section.collectionIDs.size()) > maximumSectionCollectionIDs) {
            invalidResponse();
        }
        listed += std::int64_t(section.collectionIDs.size());
    }
    if (listed > maximumListedCollectionIDs) {
        invalidResponse();
    }
}

bool SourceMetadataValidation::songs(const std::vector<Song>& songs, const ProviderDescriptor& descriptor)
{
    if (std::int64_t(songs.size()) > maximumSongs) {
        return false;
    }
    for (const Song& song : songs) {
        if (!song.isValid() || !descriptor.accepts(song.identity) ||
            utf8Length(song.identity.itemID()) > maximumItemIDBytes || utf8Length(song.title) > maximumSongTitleBytes ||
            utf8Length(song.artist) > maximumArtistBytes || utf8Length(song.durationText) > maximumDurationTextBytes) {
            return false;
        }
    }
    // Runs after the first loop, so item ids are known to be within their byte limit before
    // identities are hashed and kept.
    QSet<MediaIdentity> identities;
    identities.reserve(qsizetype(songs.size()));
    for (const Song& song : songs) {
        if (identities.contains(song.identity)) {
            return false;
        }
        identities.insert(song.identity);
    }
    return true;
}

} // namespace ferrotune
