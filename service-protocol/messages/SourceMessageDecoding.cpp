// The message decoders: documents read straight into their values (see
// runtime/json/OnDemandJson.h and SourceOnDemandCodings.h).

#include <service-protocol/messages/SourceOnDemandCodings.h>

namespace ferrotune {

// A body handed over with this much room after it is parsed where it lies.
static_assert(SourceServiceProtocol::decoderSlackBytes >= simdjson::SIMDJSON_PADDING);

SourceRequest decodeSourceRequest(const QByteArray& bytes)
{
    return ondemand::decodeDocument<SourceRequest>(bytes, SourceServiceProtocol::codingOptions());
}

SourceResponse decodeSourceResponse(const QByteArray& bytes)
{
    return ondemand::decodeDocument<SourceResponse>(bytes, SourceServiceProtocol::codingOptions());
}

} // namespace ferrotune
