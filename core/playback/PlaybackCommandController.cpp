/*
 * Judges each command against a state fetched at that moment and performs it only when the verdict
 * accepts it. Sending goes through the same query that callers can make beforehand, so both follow
 * one decision. The constructor refuses empty functions, since later calls invoke them without a
 * test.
 */
#include <core/playback/PlaybackCommandController.h>

#include <runtime/support/Precondition.h>

#include <utility>

namespace ferrotune {

PlaybackCommandController::PlaybackCommandController(LibraryService& library, StateProvider state, Performer perform,
                                                     RandomSource& random)
    : state_(std::move(state)), perform_(std::move(perform)), navigator_(library, random)
{
    // The parameters were already moved from in the initializer list, so the checks must read the
    // members.
    precondition(static_cast<bool>(state_), "a command controller needs a state function");
    precondition(static_cast<bool>(perform_), "a command controller needs a perform function");
}

PlaybackCommandAvailability PlaybackCommandController::availability() const
{
    thread_.check("PlaybackCommandController");
    return PlaybackCommandAvailability(state_());
}

PlaybackCommandResult PlaybackCommandController::availability(const PlaybackCommand& command) const
{
    thread_.check("PlaybackCommandController");
    return availability().result(command);
}

PlaybackCommandResult PlaybackCommandController::send(const PlaybackCommand& command)
{
    thread_.check("PlaybackCommandController");
    const PlaybackCommandResult verdict = availability(command);
    if (!verdict.isAccepted()) {
        return verdict;
    }
    return perform_(command);
}

} // namespace ferrotune
