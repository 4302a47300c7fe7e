#pragma once

// The fixed texts of the player window: its header, buttons, seek bar and
// cover. Header-only, so the views use them without linking the application.

#include <QString>

namespace ferrotune::texts::player {

inline QString productName()
{
    return QStringLiteral(u"听青梅");
}
// The view's accessibility label before a layout or wording is known.
inline QString viewLabel()
{
    return QStringLiteral(u"听青梅 播放器");
}
// The view's label: the product name and the layout's name.
inline QString viewLabel(const QString& layoutName)
{
    return productName() + QStringLiteral(u" ") + layoutName;
}

// The column names of the three reels.
inline QString groupColumn() { return QStringLiteral(u"分组"); }
inline QString collectionColumn() { return QStringLiteral(u"歌单"); }
inline QString songColumn() { return QStringLiteral(u"歌曲"); }

inline QString notConnected()
{
    return QStringLiteral(u"尚未连接");
}

inline QString coverPlaceholder()
{
    return QStringLiteral(u"期刊封面");
}
inline QString coverLoading()
{
    return QStringLiteral(u"封面加载中");
}
inline QString coverLoaded()
{
    return QStringLiteral(u"封面");
}
inline QString coverFailed()
{
    return QStringLiteral(u"封面暂时无法加载，不影响播放");
}

inline QString play()
{
    return QStringLiteral(u"播放");
}
inline QString pause()
{
    return QStringLiteral(u"暂停");
}
inline QString pin()
{
    return QStringLiteral(u"固定窗口");
}
inline QString unpin()
{
    return QStringLiteral(u"取消固定窗口");
}
// The scope button's label before the scope is known.
inline QString scopePrefix()
{
    return QStringLiteral(u"播放范围：");
}
// Joins a favourite button's action with what it acts on.
inline QString targetSeparator()
{
    return QStringLiteral(u"：");
}

inline QString progress()
{
    return QStringLiteral(u"播放进度");
}
inline QString progressWaiting()
{
    return QStringLiteral(u"播放进度，正在准备播放");
}

} // namespace ferrotune::texts::player
