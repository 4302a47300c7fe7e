/*
 * Gives a command rejection its user text, its diagnostic name and its hash, all derived from the
 * kind alone.
 */
#include <core/policy/PlaybackCommandRejection.h>

#include <core/texts/CoreTexts.h>

#include <QHashFunctions>

namespace ferrotune {

QString PlaybackCommandRejection::description() const
{
    switch (kind_) {
    case noContent:
        return texts::core::noPlayableSongs();
    case noHistory:
        return texts::core::noPreviousSong();
    case emptyScope:
        return texts::core::scopeEmpty();
    // These kinds have no user text and yield an empty string, so a caller must be ready for one.
    case busy:
    case notSeekable:
    case staleTrack:
    case invalidPosition:
        break;
    }
    return {};
}

// Returns string literals, so the pointer outlives the exception and nothing is allocated.
const char* PlaybackCommandRejection::what() const noexcept
{
    switch (kind_) {
    case noContent:
        return "noContent";
    case noHistory:
        return "noHistory";
    case emptyScope:
        return "emptyScope";
    case busy:
        return "busy";
    case notSeekable:
        return "notSeekable";
    case staleTrack:
        return "staleTrack";
    case invalidPosition:
        return "invalidPosition";
    }
    return "unknown";
}

size_t qHash(const PlaybackCommandRejection& value, size_t seed) noexcept
{
    // The leading :: is needed because this overload hides Qt's global qHash for int.
    return ::qHash(static_cast<int>(value.kind()), seed);
}

} // namespace ferrotune
