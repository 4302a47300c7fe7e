#pragma once

// The fixed texts of the About card. Header-only, so the views use them
// without linking the application.

#include <QString>

namespace ferrotune::texts::about {

inline QString cardLabel()
{
    return QStringLiteral(u"关于听青梅");
}
inline QString name()
{
    return QStringLiteral(u"听青梅");
}
inline QString story()
{
    return QStringLiteral(u"让好的厨子，\n遇到好的听客。");
}
inline QString support()
{
    return QStringLiteral(u"支持开发");
}
inline QString information()
{
    return QStringLiteral(u"版本信息");
}
inline QString invitation()
{
    return QStringLiteral(u"如果这口青梅合你胃口");
}
inline QString thanks()
{
    return QStringLiteral(u"谢谢你添的一把火。");
}
inline QString back()
{
    return QStringLiteral(u"返回关于");
}
inline QString close()
{
    return QStringLiteral(u"返回播放器");
}
inline QString code()
{
    return QStringLiteral(u"微信收款二维码");
}
inline QString codeUnavailable()
{
    return QStringLiteral(u"二维码暂不可用");
}
inline QString noticeHeading()
{
    return QStringLiteral(u"许可与第三方声明");
}
inline QString noLicense()
{
    return QStringLiteral(u"本软件未授予开源许可。");
}
// Stands in for a missing version.
inline QString noVersion()
{
    return QStringLiteral(u"—");
}
inline QString buildOpen()
{
    return QStringLiteral(u"（");
}
inline QString buildClose()
{
    return QStringLiteral(u"）");
}

} // namespace ferrotune::texts::about
