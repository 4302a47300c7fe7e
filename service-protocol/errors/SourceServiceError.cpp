/*
 * Gives the failures and errors their texts. One table serves both directions between a
 * SourceFailure and its name in the documents, so what toRaw writes sourceFailureFromRaw reads
 * back. SourceServiceError picks its texts by kind_, and looks at failure_ for rejected only.
 */
#include <service-protocol/errors/SourceServiceError.h>

#include <service-protocol/texts/ProtocolTexts.h>

#include <array>
#include <utility>

namespace ferrotune {

namespace {

// A new enumerator needs a row here, a larger size and a case in what(). A size above the number
// of rows would add a pair with a null text.
constexpr std::array<std::pair<SourceFailure, const char*>, 7> kFailureTexts{{
    {SourceFailure::invalidRequest, "invalidRequest"},
    {SourceFailure::unknownProvider, "unknownProvider"},
    {SourceFailure::sourceFailure, "sourceFailure"},
    {SourceFailure::cancelled, "cancelled"},
    {SourceFailure::busy, "busy"},
    {SourceFailure::versionMismatch, "versionMismatch"},
    {SourceFailure::snapshotChanged, "snapshotChanged"},
}};

} // namespace

// Scans the table; a value without a row, such as one cast from 9, gives a null QString.
QString toRaw(SourceFailure failure)
{
    for (const auto& [value, text] : kFailureTexts) {
        if (value == failure) {
            return QString::fromLatin1(text);
        }
    }
    return {};
}

std::optional<SourceFailure> sourceFailureFromRaw(const QString& raw)
{
    for (const auto& [value, text] : kFailureTexts) {
        if (raw == QLatin1String(text)) {
            return value;
        }
    }
    return std::nullopt;
}

QString SourceServiceError::description() const
{
    if (kind_ == Kind::incompatibleVersion) {
        return texts::serviceProtocol::incompatibleVersion();
    }
    // The kind is tested too because the other kinds also store a failure_, invalidRequest, which
    // means nothing there. The six other rejections share the last text with unavailable and
    // invalidResponse.
    if (kind_ == Kind::rejected && failure_ == SourceFailure::unknownProvider) {
        return texts::serviceProtocol::unknownProvider();
    }
    return texts::serviceProtocol::sourceUnreachable();
}

// Returns string literals, so nothing is allocated and the pointer outlives the error object.
const char* SourceServiceError::what() const noexcept
{
    switch (kind_) {
    case Kind::rejected:
        switch (failure_) {
        case SourceFailure::invalidRequest:
            return "rejected(invalidRequest)";
        case SourceFailure::unknownProvider:
            return "rejected(unknownProvider)";
        case SourceFailure::sourceFailure:
            return "rejected(sourceFailure)";
        case SourceFailure::cancelled:
            return "rejected(cancelled)";
        case SourceFailure::busy:
            return "rejected(busy)";
        case SourceFailure::versionMismatch:
            return "rejected(versionMismatch)";
        case SourceFailure::snapshotChanged:
            return "rejected(snapshotChanged)";
        }
        // Reached only if failure_ holds a value outside the enumerators.
        return "rejected";
    case Kind::unavailable:
        return "unavailable";
    case Kind::invalidResponse:
        return "invalidResponse";
    case Kind::incompatibleVersion:
        return "incompatibleVersion";
    }
    return "SourceServiceError";
}

} // namespace ferrotune
