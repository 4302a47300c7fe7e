#pragma once

// The two documents of the source service protocol, a request and a
// response, with the records and tagged variants inside them. Every message
// is coded with SourceServiceProtocol::codingOptions(): dates as RFC 3339
// text, integers without fraction. The catalogue values inside keep their
// own JSON forms.

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogJson.h>
#include <core/catalog/CatalogValues.h>
#include <runtime/json/JsonCoding.h>
#include <service-protocol/errors/SourceServiceError.h>
#include <service-protocol/messages/SourceServiceProtocol.h>

#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace ferrotune {

// One page of the songs of one collection, as asked for.
struct SourceSongPageQuery {
    // The whole collection value whose songs are wanted.
    CatalogCollection collection;
    // Index, from 0, of the first song wanted in the collection's full list.
    std::int64_t offset = 0;
    // Number of songs wanted.
    std::int64_t limit = 0;
    // The revision the service reported on the first page of this listing;
    // absent when asking for the first page.
    std::optional<QString> revision;

    // Within the protocol's bounds: offset 0 to 10000, limit 1 to 256, a
    // revision absent or 1 to 128 bytes.
    bool isValid() const;
};

// What a request asks for.
class SourceOperation {
public:
    struct Manifest {};
    struct Directory {};
    struct SongPage {
        SourceSongPageQuery query;
    };
    struct Resolve {
        Song song;
    };
    struct Diagnostics {};
    struct Cancel {
        QUuid id;
    };
    using Case = std::variant<Manifest, Directory, SongPage, Resolve, Diagnostics, Cancel>;
    // The cases' names in the documents, in the order of Case's alternatives.
    static constexpr std::string_view caseNames[] = {"manifest", "directory",   "songPage",
                                                     "resolve",  "diagnostics", "cancel"};
    static_assert(std::size(caseNames) == std::variant_size_v<Case>);

    SourceOperation(Case value) : value_(std::move(value)) {}

    static SourceOperation manifest() { return Case(Manifest{}); }
    static SourceOperation directory() { return Case(Directory{}); }
    static SourceOperation songPage(SourceSongPageQuery query) { return Case(SongPage{std::move(query)}); }
    static SourceOperation resolve(Song song) { return Case(Resolve{std::move(song)}); }
    static SourceOperation diagnostics() { return Case(Diagnostics{}); }
    static SourceOperation cancel(QUuid id) { return Case(Cancel{id}); }

    const Case& value() const noexcept { return value_; }
    template <typename T> const T* get() const noexcept { return std::get_if<T>(&value_); }

private:
    Case value_;
};

// One request document.
struct SourceRequest {
    // The sender's protocol version.
    std::int64_t version = SourceServiceProtocol::version;
    // Drawn afresh for every request; the response must carry the same.
    QUuid id;
    // The party on whose behalf the request is made.
    QUuid owner;
    // The addressed provider; absent for the manifest request.
    std::optional<QString> providerID;
    SourceOperation operation;

    SourceRequest(QUuid id, QUuid owner, std::optional<QString> providerID, SourceOperation operation,
                  std::int64_t version = SourceServiceProtocol::version)
        : version(version), id(id), owner(owner), providerID(std::move(providerID)), operation(std::move(operation))
    {
    }
};

// One page of songs, as answered.
struct SourceSongPage {
    std::vector<Song> items;
    // Index of items[0] within the collection's full song list.
    std::int64_t offset = 0;
    // Length of the full song list.
    std::int64_t total = 0;
    // The version of the song list the page was cut from.
    QString revision;

    // The offset of the next page: absent when this page reaches the end of
    // the list or is inconsistent (negative offset, total below offset, more
    // items than remain).
    std::optional<std::int64_t> nextOffset() const;
};

// The service's providers.
struct SourceManifest {
    // In the service's order.
    std::vector<ProviderDescriptor> providers;
    // The provider to use when the user has chosen none.
    std::optional<QString> defaultID;

    // Checks the protocol's bounds; throws SourceServiceError::invalidResponse
    // on the first rule broken.
    void validate() const;
};

// What a response answers.
class SourcePayload {
public:
    struct Manifest {
        SourceManifest manifest;
    };
    struct Directory {
        CatalogDirectory directory;
    };
    struct SongPage {
        SourceSongPage page;
    };
    struct Media {
        ResolvedMedia media;
    };
    struct Diagnostics {
        ProviderDiagnostics diagnostics;
    };
    struct Success {};
    struct Failure {
        SourceFailure failure;
    };
    using Case = std::variant<Manifest, Directory, SongPage, Media, Diagnostics, Success, Failure>;
    // The cases' names in the documents, in the order of Case's alternatives.
    static constexpr std::string_view caseNames[] = {"manifest",    "directory", "songPage", "media",
                                                     "diagnostics", "success",   "failure"};
    static_assert(std::size(caseNames) == std::variant_size_v<Case>);

    SourcePayload(Case value) : value_(std::move(value)) {}

    static SourcePayload manifest(SourceManifest manifest) { return Case(Manifest{std::move(manifest)}); }
    static SourcePayload directory(const CatalogDirectory& directory) { return Case(Directory{directory}); }
    static SourcePayload songPage(SourceSongPage page) { return Case(SongPage{std::move(page)}); }
    static SourcePayload media(ResolvedMedia media) { return Case(Media{std::move(media)}); }
    static SourcePayload diagnostics(ProviderDiagnostics diagnostics) { return Case(Diagnostics{diagnostics}); }
    static SourcePayload success() { return Case(Success{}); }
    static SourcePayload failure(SourceFailure failure) { return Case(Failure{failure}); }

    const Case& value() const noexcept { return value_; }
    template <typename T> const T* get() const noexcept { return std::get_if<T>(&value_); }

private:
    Case value_;
};

// One response document.
struct SourceResponse {
    // The answering service's protocol version.
    std::int64_t version = SourceServiceProtocol::version;
    // The id of the request answered.
    QUuid id;
    SourcePayload payload;

    // Always of the current version.
    SourceResponse(QUuid id, SourcePayload payload) : id(id), payload(std::move(payload)) {}
};

// UUIDs as their upper-case 36-character text.
FERROTUNE_DECLARE_JSON_CODING(QUuid)
// A failure as its case name; any other text fails to read.
FERROTUNE_DECLARE_JSON_CODING(SourceFailure)
FERROTUNE_DECLARE_JSON_CODING(SourceSongPageQuery)
FERROTUNE_DECLARE_JSON_CODING(SourceOperation)
FERROTUNE_DECLARE_JSON_CODING(SourceRequest)
FERROTUNE_DECLARE_JSON_CODING(SourceSongPage)
FERROTUNE_DECLARE_JSON_CODING(SourceManifest)
FERROTUNE_DECLARE_JSON_CODING(SourcePayload)
FERROTUNE_DECLARE_JSON_CODING(SourceResponse)

// A document's bytes, in the protocol's coding. Decoding fails as a whole
// with JsonDecodeError (or, for a directory that breaks its own rules, with
// the directory's LibraryError).
QByteArray encodeSourceRequest(const SourceRequest& request);
SourceRequest decodeSourceRequest(const QByteArray& bytes);
QByteArray encodeSourceResponse(const SourceResponse& response);
SourceResponse decodeSourceResponse(const QByteArray& bytes);

} // namespace ferrotune
