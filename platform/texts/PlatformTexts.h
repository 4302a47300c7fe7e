#pragma once

// Texts of the platform layer that a user may see: the media player's
// failures, in the desktop's own words.

#include <QString>

namespace ferrotune::texts::platform {

inline QString unknownFormat() { return QStringLiteral("无法识别媒体格式。"); }
inline QString nothingToPlay() { return QStringLiteral("媒体中没有可播放的音频。"); }
inline QString audioOutputFailed() { return QStringLiteral("无法打开音频输出。"); }
inline QString loadingFailed() { return QStringLiteral("无法载入媒体。"); }
inline QString cannotPlay() { return QStringLiteral("无法播放媒体。"); }

} // namespace ferrotune::texts::platform
