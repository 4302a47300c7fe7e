#pragma once

// Texts of the built-in provider for the outside music site that a user may
// see: its name, its column titles and the failures of reading its pages.
// Failures it shares with the rules (an unavailable list, an unknown
// collection) are the rules' own texts, in core/texts/CoreTexts.h.

#include <QString>

namespace ferrotune::texts::providers {

// The site's name, shown as the provider's.
inline QString siteName() { return QStringLiteral("雀乐"); }
// The site's own words for the first two columns.
inline QString groupColumn() { return QStringLiteral("类型"); }
inline QString collectionColumn() { return QStringLiteral("期刊"); }
// The group holding the collections that no named group lists.
inline QString otherGroup() { return QStringLiteral("其他"); }

// A page that does not read as the site's.
inline QString groupsNotFound() { return QStringLiteral("没有找到类型"); }
inline QString pageCountInvalid() { return QStringLiteral("目录页数异常"); }
inline QString noPlayableSongs() { return QStringLiteral("没有找到可播放歌曲"); }
inline QString encodingInvalid() { return QStringLiteral("编码异常"); }
inline QString collectionAddressInvalid() { return QStringLiteral("期刊地址异常"); }
inline QString groupAddressInvalid() { return QStringLiteral("类型地址异常"); }
inline QString groupCountInvalid() { return QStringLiteral("目录分类数量异常"); }

// The song list is not complete yet.
inline QString listNotReady() { return QStringLiteral("歌单还没准备好，请稍后重试"); }
inline QString listIncomplete() { return QStringLiteral("歌单还没加载完整，请稍后重试"); }
inline QString listUpdating() { return QStringLiteral("歌单正在更新，请稍后重试"); }

} // namespace ferrotune::texts::providers
