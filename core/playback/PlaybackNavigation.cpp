/*
 * Reads the flag through get_if, whose null for a previous move gives false.
 */
#include <core/playback/PlaybackNavigation.h>

namespace ferrotune {

bool PlaybackNavigation::isAutomatic() const noexcept
{
    const auto* next = std::get_if<Next>(&value_);
    return next && next->automatic;
}

} // namespace ferrotune
