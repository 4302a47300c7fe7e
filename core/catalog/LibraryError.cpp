#include <core/catalog/LibraryError.h>

namespace ferrotune {

LibraryError::LibraryError(Kind kind, QString message)
    : kind_(kind), message_(std::move(message)), text_(description().toStdString())
{
}

QString LibraryError::description() const
{
    switch (kind_) {
    case Kind::invalidData:
        return message_;
    case Kind::sourceMismatch:
        return QStringLiteral("这首歌来自别的主厨，请先切换主厨再听");
    case Kind::unsupportedMedia:
        return QStringLiteral("无法播放这首歌曲，请重试");
    case Kind::noProvider:
        return QStringLiteral("请先选位主厨");
    }
    return {};
}

} // namespace ferrotune
