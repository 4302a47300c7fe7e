/*
 * Decodes source service requests and responses straight from JSON text, without building a tree
 * first. A request or response takes its fields through ObjectFields, and its operation or payload
 * leads on to a tagged coding, which finds the one case present and reads that case's own value.
 * The order in which fields are taken decides which error a document with several faults reports,
 * so changing it here alone would break the agreement with the tree codings.
 */
#pragma once

// The on-demand codings of the messages (see runtime/json/OnDemandJson.h):
// key for key the forms their tree codings read, in the same order. For the
// message decoders and for the records that keep these values.

#include <core/catalog/CatalogOnDemandCodings.h>
#include <service-protocol/messages/SourceMessages.h>

namespace ferrotune {

namespace ondemand {

// A UUID and a failure are each one JSON scalar, so they have no field list and the shared scalar
// coding does all the work.
template <>
struct OnDemandCoding<QUuid> : OnDemandScalarCoding<QUuid> {};
template <>
struct OnDemandCoding<SourceFailure> : OnDemandScalarCoding<SourceFailure> {};

template <>
struct OnDemandCoding<SourceSongPageQuery> {
    static SourceSongPageQuery decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<CatalogCollection, std::int64_t, std::int64_t, QString> fields(
            value, {"collection", "offset", "limit", "revision"}, options);
        // Braces evaluate their elements from left to right, so the collection is read first and
        // the revision last. The limit is taken as it stands; nothing here compares it with the
        // page maximum.
        return SourceSongPageQuery{fields.required<0>(), fields.required<1>(), fields.required<2>(),
                                   fields.optional<3>()};
    }
};

template <>
struct OnDemandCoding<SourceOperation> {
    static SourceOperation decode(Value& value, const JsonCodingOptions& options)
    {
        // The index is the position of the found key in caseNames, so the switch must follow that
        // list: a case inserted there shifts the number of each later one.
        return readTagged<SourceOperation>(value, SourceOperation::caseNames, [&](std::size_t index, Value& inner) {
            const std::string_view name = SourceOperation::caseNames[index];
            switch (index) {
            case 2:
                return SourceOperation::songPage(readPayload<SourceSongPageQuery>(inner, name, options));
            case 3:
                return SourceOperation::resolve(readPayload<Song>(inner, name, options));
            case 5:
                return SourceOperation::cancel(readPayload<QUuid>(inner, name, options));
            default:
                break;
            }
            // Indices 0, 1 and 4 arrive here. They carry no payload, yet the value must still be
            // an object: {"manifest":{"x":1}} reads, {"manifest":[]} fails.
            readEmptyCase(inner);
            return index == 0 ? SourceOperation::manifest()
                              : (index == 1 ? SourceOperation::directory() : SourceOperation::diagnostics());
        });
    }
};

template <>
struct OnDemandCoding<SourceRequest> {
    static SourceRequest decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<std::int64_t, QUuid, QUuid, QString, SourceOperation> fields(
            value, {"version", "id", "owner", "providerID", "operation"}, options);
        // Arguments in parentheses may be evaluated in any order, so these four are read into
        // locals first. The operation can stay inside the call because it is the only read left
        // there.
        const auto version = fields.required<0>();
        const auto id = fields.required<1>();
        const auto owner = fields.required<2>();
        auto providerID = fields.optional<3>();
        return SourceRequest(id, owner, std::move(providerID), fields.required<4>(), version);
    }
};

template <>
struct OnDemandCoding<SourceSongPage> {
    static SourceSongPage decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<std::vector<Song>, std::int64_t, std::int64_t, QString> fields(
            value, {"items", "offset", "total", "revision"}, options);
        return SourceSongPage{fields.required<0>(), fields.required<1>(), fields.required<2>(), fields.required<3>()};
    }
};

template <>
struct OnDemandCoding<SourceManifest> {
    static SourceManifest decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<std::vector<ProviderDescriptor>, QString> fields(value, {"providers", "defaultID"}, options);
        return SourceManifest{fields.required<0>(), fields.optional<1>()};
    }
};

template <>
struct OnDemandCoding<SourcePayload> {
    static SourcePayload decode(Value& value, const JsonCodingOptions& options)
    {
        return readTagged<SourcePayload>(value, SourcePayload::caseNames, [&](std::size_t index, Value& inner) {
            const std::string_view name = SourcePayload::caseNames[index];
            switch (index) {
            case 0:
                return SourcePayload::manifest(readPayload<SourceManifest>(inner, name, options));
            case 1:
                return SourcePayload::directory(readPayload<CatalogDirectory>(inner, name, options));
            case 2:
                return SourcePayload::songPage(readPayload<SourceSongPage>(inner, name, options));
            case 3:
                return SourcePayload::media(readPayload<ResolvedMedia>(inner, name, options));
            case 4:
                return SourcePayload::diagnostics(readPayload<ProviderDiagnostics>(inner, name, options));
            case 5:
                readEmptyCase(inner);
                return SourcePayload::success();
            // Index 6, failure, lands here, and the default also gives the lambda a return on
            // every path.
            default:
                return SourcePayload::failure(readPayload<SourceFailure>(inner, name, options));
            }
        });
    }
};

template <>
struct OnDemandCoding<SourceResponse> {
    static SourceResponse decode(Value& value, const JsonCodingOptions& options)
    {
        ObjectFields<std::int64_t, QUuid, SourcePayload> fields(value, {"version", "id", "payload"}, options);
        const auto version = fields.required<0>();
        const auto id = fields.required<1>();
        // The constructor call passes no version, so the one read from the text is stored
        // afterwards. It is kept even if it differs from the protocol's own.
        SourceResponse response(id, fields.required<2>());
        response.version = version;
        return response;
    }
};

} // namespace ondemand

} // namespace ferrotune
