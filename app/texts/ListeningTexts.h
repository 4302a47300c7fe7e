#pragma once

// Texts of next and previous, shown as the player's error status.

#include <QString>

namespace ferrotune::texts::listening {

// A random move or a step back could not be planned or finished.
inline QString cannotSwitchSong() { return QStringLiteral("暂时无法切换歌曲，请重试"); }

} // namespace ferrotune::texts::listening
