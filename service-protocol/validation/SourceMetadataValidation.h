#pragma once

// The bounds that catalogue data from a source service must keep. Checks
// change nothing and keep no state; which rule was broken is not reported.
// (SourceManifest::validate and SourceSongPageQuery::isValid are the other
// two checks, beside their types.)

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogValues.h>

#include <cstdint>
#include <vector>

namespace ferrotune {

struct SourceMetadataValidation {
    SourceMetadataValidation() = delete;

    // Limits, texts counted in UTF-8 bytes.
    static constexpr std::int64_t maximumProviders = 64;
    static constexpr std::int64_t maximumProviderIDBytes = 128;
    static constexpr std::int64_t maximumProviderNameBytes = 512;
    static constexpr std::int64_t maximumProviderSetElements = 64;
    static constexpr std::int64_t maximumColumnTitleBytes = 128;

    static constexpr std::int64_t maximumCollections = 20000;
    static constexpr std::int64_t maximumSections = 128;
    static constexpr std::int64_t maximumCollectionIDBytes = 256;
    static constexpr std::int64_t maximumCollectionTitleBytes = 4096;
    static constexpr std::int64_t maximumArtworkURLBytes = 8192;
    static constexpr std::int64_t maximumGroupIDBytes = 128;
    static constexpr std::int64_t maximumGroupTitleBytes = 512;
    static constexpr std::int64_t maximumSectionCollectionIDs = 20000;
    static constexpr std::int64_t maximumListedCollectionIDs = 200000;

    static constexpr std::int64_t maximumSongs = 10000;
    static constexpr std::int64_t maximumItemIDBytes = 512;
    static constexpr std::int64_t maximumSongTitleBytes = 4096;
    static constexpr std::int64_t maximumArtistBytes = 4096;
    static constexpr std::int64_t maximumDurationTextBytes = 64;

    static constexpr std::int64_t maximumSongPageOffset = 10000;
    static constexpr std::int64_t maximumRevisionBytes = 128;

    // The wire limits of a directory (which has already passed its own
    // rules). Throws SourceServiceError::invalidResponse.
    static void directory(const CatalogDirectory& directory);

    // True when the songs are few enough, each valid, accepted by the
    // provider, within the text bounds, and no two share an identity.
    static bool songs(const std::vector<Song>& songs, const ProviderDescriptor& descriptor);
};

} // namespace ferrotune
