#include <core/policy/PlaybackCommandRejection.h>

#include <QHashFunctions>

namespace ferrotune {

QString PlaybackCommandRejection::description() const
{
    switch (kind_) {
    case noContent:
        return QStringLiteral("没有可播放的歌曲");
    case noHistory:
        return QStringLiteral("这里还没有可返回的上一首");
    case emptyScope:
        return QStringLiteral("这里暂时没有能播放的歌");
    case busy:
    case notSeekable:
    case staleTrack:
    case invalidPosition:
        break;
    }
    return {};
}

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
    return ::qHash(static_cast<int>(value.kind()), seed);
}

} // namespace ferrotune
