#pragma once

// The audio engine's failure texts, shown on the player's header.

#include <QString>

namespace ferrotune::texts::playback {

// The item failed to load and gave no reason of its own.
inline QString loadFailed() { return QStringLiteral("歌曲加载失败"); }
// The song stopped before its end and gave no reason of its own.
inline QString connectionInterrupted() { return QStringLiteral("音频连接中断"); }
// No progress within the flow time-out.
inline QString connectionTimedOut() { return QStringLiteral("音频连接超时，请重试或选择其他歌曲"); }
// The restored song could not be sought back to its stored place.
inline QString resumeFailed() { return QStringLiteral("无法恢复上次播放进度，请重试或选择其他歌曲"); }

} // namespace ferrotune::texts::playback
