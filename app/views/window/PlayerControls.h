#pragma once

#include <core/policy/ListeningScope.h>

#include <variant>

namespace ferrotune {

// What the player's buttons show, as the application computes it.
struct ControlsState {
    bool playing = false;
    bool buffering = false;
    bool hasTracks = false;
    bool canPlay = false;
    bool canRetry = false;
    bool favorite = false;
    ListeningScope scope = ListeningScope::all;

    bool operator==(const ControlsState&) const = default;
};

// What the play button shows: play (enabled or not) or pause.
struct PlayControl {
    struct Play {
        bool enabled = false;
        bool operator==(const Play&) const = default;
    };
    struct Pause {
        bool operator==(const Pause&) const = default;
    };

    std::variant<Play, Pause> value;

    static PlayControl play(bool enabled) { return PlayControl{Play{enabled}}; }
    static PlayControl pause() { return PlayControl{Pause{}}; }
    bool isPause() const { return std::holds_alternative<Pause>(value); }
    // A pause, or an enabled play.
    bool isEnabled() const { return isPause() || std::get<Play>(value).enabled; }

    bool operator==(const PlayControl&) const = default;
};

// The panel's background: the desktop's translucent material, or the design
// token surface. Chosen once for the process; this desktop has no material
// the program can rely on, so it is always the token surface.
enum class PlayerAppearance { glass, token };

inline PlayerAppearance currentPlayerAppearance()
{
    return PlayerAppearance::token;
}

} // namespace ferrotune
