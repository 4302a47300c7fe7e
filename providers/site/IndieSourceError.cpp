#include <providers/site/IndieSourceError.h>

namespace ferrotune {

IndieSourceError::IndieSourceError(QString detail)
    : detail_(std::move(detail)), what_("invalid site page: " + detail_.toStdString())
{
}

QString IndieSourceError::description() const
{
    return QStringLiteral("歌单暂时加载不了，请稍后重试");
}

} // namespace ferrotune
