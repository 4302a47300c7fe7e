#pragma once

// Texts of browsing and listening: catalogue loading, paging, the player's
// status and the refusals of commands. Texts that exist in both wordings
// come from the vocabulary instead.

#include <QString>

namespace ferrotune::texts::browsing {

inline QString loadingGroups() { return QStringLiteral("正在读取歌单…"); }
inline QString noGroups() { return QStringLiteral("暂时没有歌单，请稍后重试"); }
inline QString cannotConnect() { return QStringLiteral("暂时无法连接"); }
// Follows the collection column's label.
inline QString columnLoadFailed() { return QStringLiteral("加载失败，请重试"); }
inline QString songsLoadFailed() { return QStringLiteral("歌曲加载失败，请重试"); }
// "更早" + the collection column's label + this.
inline QString pageLoadFailedPrefix() { return QStringLiteral("更早"); }
inline QString pageLoadFailedSuffix() { return QStringLiteral("加载失败，再滚到列表尽头可重试"); }

// The header song's status.
inline QString requestFailed() { return QStringLiteral("这首歌暂时连不上，请重试或换一首"); }
inline QString engineFailed() { return QStringLiteral("这首歌没能加载，点播放键重试"); }
// The tray icon's tooltip while the engine has a failure.
inline QString statusItemFailure() { return QStringLiteral("这首歌暂时播放不了，请重试或换一首"); }
inline QString scopePrefix() { return QStringLiteral("播放范围："); }
// Favourite target of the song column: this + the song's title.
inline QString songTargetPrefix() { return QStringLiteral("歌曲 · "); }
inline QString targetSeparator() { return QStringLiteral(" · "); }

// Refused commands.
inline QString noContent() { return QStringLiteral("没有可播放的歌曲"); }
inline QString noHistory() { return QStringLiteral("这里还没有可返回的上一首"); }
inline QString emptyScope() { return QStringLiteral("这里暂时没有能播放的歌"); }

} // namespace ferrotune::texts::browsing
