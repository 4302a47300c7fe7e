// The message decoders: documents read straight into their values (see
// OnDemandJson.h and SourceOnDemandCodings.h).

#include <service-protocol/messages/SourceOnDemandCodings.h>

namespace ferrotune {

SourceRequest decodeSourceRequest(const QByteArray& bytes)
{
    return ondemand::decodeDocument<SourceRequest>(bytes, SourceServiceProtocol::codingOptions());
}

SourceResponse decodeSourceResponse(const QByteArray& bytes)
{
    return ondemand::decodeDocument<SourceResponse>(bytes, SourceServiceProtocol::codingOptions());
}

} // namespace ferrotune
