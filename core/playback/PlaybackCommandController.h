#pragma once

// The gate every command that can change playback passes: each call asks the
// application for a fresh state, judges the command by the decision table,
// and hands only accepted commands to the application's performer. It owns
// the navigator that plans next and previous.
//
// Used on the main thread only (a call from another thread stops the
// program). The application makes both functions refer
// back to itself weakly, so the controller never keeps it alive.

#include <core/playback/PlaybackCommand.h>
#include <core/playback/PlaybackNavigator.h>
#include <runtime/support/RandomSource.h>
#include <runtime/support/ThreadAffinity.h>

#include <functional>

namespace ferrotune {

class LibraryService;

class PlaybackCommandController final {
public:
    // The application's facts at this moment.
    using StateProvider = std::function<PlaybackCommandState()>;
    // Carries out an accepted command; may still refuse it at the last moment.
    using Performer = std::function<PlaybackCommandResult(const PlaybackCommand&)>;

    // Keeps both functions and makes a navigator over the library (which
    // must outlive the controller) with an empty history and recent plays.
    PlaybackCommandController(LibraryService& library, StateProvider state, Performer perform,
                              RandomSource& random = RandomSource::system());
    PlaybackCommandController(const PlaybackCommandController&) = delete;
    PlaybackCommandController& operator=(const PlaybackCommandController&) = delete;

    // The decision table over one fresh state (state is asked once).
    PlaybackCommandAvailability availability() const;
    // What sending the command would be answered now, without performing it.
    PlaybackCommandResult availability(const PlaybackCommand& command) const;

    // Asks for the state once and judges the command. An accepted command is
    // performed and the performer's own result returned unchanged; a refused
    // one is answered with its rejection and has no effect.
    PlaybackCommandResult send(const PlaybackCommand& command);

    // Plans moves, records started songs, and is reset with the provider.
    PlaybackNavigator& navigator() noexcept { return navigator_; }
    const PlaybackNavigator& navigator() const noexcept { return navigator_; }

private:
    ThreadAffinity thread_;
    const StateProvider state_;
    const Performer perform_;
    PlaybackNavigator navigator_;
};

} // namespace ferrotune
