#pragma once

// Texts of next and previous, the listening policy and restoring the last
// playback, shown on the player.

#include <QString>

namespace ferrotune::texts::listening {

// A random move or a step back could not be planned or finished.
inline QString cannotSwitchSong() { return QStringLiteral("暂时无法切换歌曲，请重试"); }
// The scope button while listening to favourites with none of them.
inline QString emptyFavoritesScope() { return QStringLiteral("播放范围：我的收藏（暂无收藏，请点击收藏按钮）"); }
// The engine kept no song (or no place of it) from the last run.
inline QString lastSongMissing() { return QStringLiteral("上次听的歌找不到了，请重新选一首"); }
// The last song could not be found again in the catalogue; offers a retry.
inline QString lastSongUnavailable() { return QStringLiteral("上次歌曲暂时无法恢复，请重试或重新选择"); }

} // namespace ferrotune::texts::listening
