#pragma once

// Texts the desktop's media controls show for the player.

#include <QString>

namespace ferrotune::texts::nowPlaying {

// The title shown while nothing is loaded.
inline QString idleTitle()
{
    return QStringLiteral("听青梅");
}
// The player's name in the desktop's media controls.
inline QString playerIdentity()
{
    return QStringLiteral("Ferrotune");
}

} // namespace ferrotune::texts::nowPlaying
