/*
 * Converts the protocol's records and variants to and from Json trees, and works out where the
 * next song page starts. A record's coding hands its fields to their own codings with the same
 * options, so a request leads to SourceOperation and from there to its payload.
 * encodeSourceRequest and encodeSourceResponse start that descent with the protocol's options; the
 * matching byte decoders go through ondemand::decodeDocument instead. The record decoders here
 * call neither isValid nor validate, so those bounds are left to the caller.
 */
#include <service-protocol/messages/SourceMessages.h>
#include <runtime/json/Json.h>

#include <type_traits>

namespace ferrotune {

std::optional<std::int64_t> SourceSongPage::nextOffset() const
{
    const auto count = std::int64_t(items.size());
    // Tested in this order, total - offset cannot overflow or go negative, and once count fits in
    // that remainder, offset + count stays within total.
    if (offset < 0 || total < offset || count > total - offset) {
        return std::nullopt;
    }
    const std::int64_t end = offset + count;
    // With total 250, 100 items at offset 0 give 100; 50 items at 200 end at 250 and give nothing.
    // An empty page at 100 gives 100 again.
    if (end < total) {
        return end;
    }
    return std::nullopt;
}

Json JsonCoding<QUuid>::encode(const QUuid& value, const JsonCodingOptions&)
{
    return SourceServiceProtocol::uuidText(value).toStdString();
}

// Reads the text first and then parses it by the protocol's own rule; a text that rule refuses
// becomes a JsonDecodeError rather than a null QUuid.
QUuid JsonCoding<QUuid>::decode(const Json& json, const JsonCodingOptions& options)
{
    const QString text = JsonCoding<QString>::decode(json, options);
    const std::optional<QUuid> uuid = SourceServiceProtocol::uuid(text);
    if (!uuid) {
        throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted,
                              "Attempted to decode UUID from invalid UUID string.");
    }
    return *uuid;
}

// A value outside the table of names is written as an empty text, which decode refuses.
Json JsonCoding<SourceFailure>::encode(const SourceFailure& value, const JsonCodingOptions&)
{
    return toRaw(value).toStdString();
}

SourceFailure JsonCoding<SourceFailure>::decode(const Json& json, const JsonCodingOptions& options)
{
    const QString text = JsonCoding<QString>::decode(json, options);
    const std::optional<SourceFailure> failure = sourceFailureFromRaw(text);
    if (!failure) {
        throw JsonDecodeError(JsonDecodeError::Kind::dataCorrupted,
                              "Cannot initialize SourceFailure from invalid String value " + text.toStdString());
    }
    return *failure;
}

Json JsonCoding<SourceSongPageQuery>::encode(const SourceSongPageQuery& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("collection", value.collection)
        .set("offset", value.offset)
        .set("limit", value.limit)
        .setOptional("revision", value.revision)
        .take();
}

SourceSongPageQuery JsonCoding<SourceSongPageQuery>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // Braces evaluate from left to right and fill the members in declaration order. offset and
    // limit have the same type, so swapping them would still compile.
    return SourceSongPageQuery{reader.required<CatalogCollection>("collection"),
                               reader.required<std::int64_t>("offset"), reader.required<std::int64_t>("limit"),
                               reader.optional<QString>("revision")};
}

// Names go with alternatives by position. The static_assert beside caseNames compares only the
// counts, so two swapped names would compile and change the documents.
Json JsonCoding<SourceOperation>::encode(const SourceOperation& value, const JsonCodingOptions& options)
{
    return encodeJsonTaggedCases(value.value(), SourceOperation::caseNames, options);
}

SourceOperation JsonCoding<SourceOperation>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonTaggedReader reader(json, SourceOperation::caseNames, options);
    // caseIndex is the position in caseNames: "songPage" is 2, and its payload is read as a
    // SourceSongPageQuery. Cases without data read no payload.
    switch (reader.caseIndex()) {
    case 0:
        return SourceOperation::manifest();
    case 1:
        return SourceOperation::directory();
    case 2:
        return SourceOperation::songPage(reader.payload<SourceSongPageQuery>());
    case 3:
        return SourceOperation::resolve(reader.payload<Song>());
    case 4:
        return SourceOperation::diagnostics();
    // Stands for index 5, cancel. A further name in caseNames needs its own label, or it would be
    // read as cancel too.
    default:
        return SourceOperation::cancel(reader.payload<QUuid>());
    }
}

Json JsonCoding<SourceRequest>::encode(const SourceRequest& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("version", value.version)
        .set("id", value.id)
        .set("owner", value.owner)
        .setOptional("providerID", value.providerID)
        .set("operation", value.operation)
        .take();
}

SourceRequest JsonCoding<SourceRequest>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // Read into locals because the order in which constructor arguments are evaluated is
    // unspecified; this fixes which bad field is reported first.
    const auto version = reader.required<std::int64_t>("version");
    const auto id = reader.required<QUuid>("id");
    const auto owner = reader.required<QUuid>("owner");
    auto providerID = reader.optional<QString>("providerID");
    // version comes last and has a default, so leaving it out would compile and replace the
    // sender's version with the current one.
    return SourceRequest(id, owner, std::move(providerID), reader.required<SourceOperation>("operation"), version);
}

Json JsonCoding<SourceSongPage>::encode(const SourceSongPage& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("items", value.items)
        .set("offset", value.offset)
        .set("total", value.total)
        .set("revision", value.revision)
        .take();
}

SourceSongPage JsonCoding<SourceSongPage>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    // An inconsistent page, such as offset 300 with total 250, is still built here; nextOffset
    // then gives no value for it.
    return SourceSongPage{reader.required<std::vector<Song>>("items"), reader.required<std::int64_t>("offset"),
                          reader.required<std::int64_t>("total"), reader.required<QString>("revision")};
}

Json JsonCoding<SourceManifest>::encode(const SourceManifest& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options).set("providers", value.providers).setOptional("defaultID", value.defaultID).take();
}

SourceManifest JsonCoding<SourceManifest>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    return SourceManifest{reader.required<std::vector<ProviderDescriptor>>("providers"),
                          reader.optional<QString>("defaultID")};
}

Json JsonCoding<SourcePayload>::encode(const SourcePayload& value, const JsonCodingOptions& options)
{
    return encodeJsonTaggedCases(value.value(), SourcePayload::caseNames, options);
}

SourcePayload JsonCoding<SourcePayload>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonTaggedReader reader(json, SourcePayload::caseNames, options);
    switch (reader.caseIndex()) {
    case 0:
        return SourcePayload::manifest(reader.payload<SourceManifest>());
    case 1:
        return SourcePayload::directory(reader.payload<CatalogDirectory>());
    case 2:
        return SourcePayload::songPage(reader.payload<SourceSongPage>());
    case 3:
        return SourcePayload::media(reader.payload<ResolvedMedia>());
    case 4:
        return SourcePayload::diagnostics(reader.payload<ProviderDiagnostics>());
    case 5:
        return SourcePayload::success();
    // Stands for index 6, failure. An unknown failure name throws in
    // JsonCoding<SourceFailure>::decode, so the whole response fails to read.
    default:
        return SourcePayload::failure(reader.payload<SourceFailure>());
    }
}

Json JsonCoding<SourceResponse>::encode(const SourceResponse& value, const JsonCodingOptions& options)
{
    return JsonObjectWriter(options)
        .set("version", value.version)
        .set("id", value.id)
        .set("payload", value.payload)
        .take();
}

SourceResponse JsonCoding<SourceResponse>::decode(const Json& json, const JsonCodingOptions& options)
{
    const JsonObjectReader reader(json, options);
    const auto version = reader.required<std::int64_t>("version");
    const auto id = reader.required<QUuid>("id");
    SourceResponse response(id, reader.required<SourcePayload>("payload"));
    // The constructor sets the current version, so the one read is put in afterwards; without this
    // a response from another version would look current.
    response.version = version;
    return response;
}

// decodeSourceRequest uses the same options; both sides must agree on them for dates and integers
// to read back.
QByteArray encodeSourceRequest(const SourceRequest& request)
{
    return encodeJsonBytes(request, SourceServiceProtocol::codingOptions());
}

QByteArray encodeSourceResponse(const SourceResponse& response)
{
    return encodeJsonBytes(response, SourceServiceProtocol::codingOptions());
}

} // namespace ferrotune
