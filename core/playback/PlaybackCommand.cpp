/*
 * Judges a playback command against a PlaybackCommandState and gives the reason when it is
 * refused. PlaybackCommandAvailability::result visits the command's variant with Judge, whose
 * overloads share judgeStart, judgePause and judgeNext where commands follow the same rules. The
 * order of the checks matters, because the first one that fails decides which rejection is
 * reported.
 */
#include <core/playback/PlaybackCommand.h>

#include <QHashFunctions>

#include <cmath>

namespace ferrotune {

// NOLINTNEXTLINE(bugprone-exception-escape): the variant always holds a case (its cases never throw)
double PlaybackSeekPosition::number() const noexcept
{
    // Both cases hold a double named value, so one generic lambda serves them.
    return std::visit([](const auto& position) { return position.value; }, value_);
}

bool PlaybackSeekPosition::isValid() const noexcept
{
    const double value = number();
    // The finite check also refuses NaN, which value < 0 would let through.
    if (!std::isfinite(value) || value < 0) {
        return false;
    }
    // 1.5 is refused as a fraction but accepted as seconds.
    return !isFraction() || value <= 1;
}


std::optional<PlaybackCommandRejection> PlaybackCommandResult::rejection() const
{
    if (!rejection_) {
        return std::nullopt;
    }
    return PlaybackCommandRejection(*rejection_);
}


namespace {

using Result = PlaybackCommandResult;
using Rejection = PlaybackCommandRejection;

Result unavailable(Rejection::Kind kind)
{
    return Result::unavailable(kind);
}

// pause, and togglePlayPause while playing.
Result judgePause(const PlaybackCommandState& state)
{
    // Being busy is enough by itself, so a start that is still loading can be paused.
    if (state.hasTrack || state.hasSelection || state.isBusy) {
        return Result::accepted();
    }
    return unavailable(Rejection::noContent);
}

// play, and togglePlayPause while not playing: play while playback is
// already wanted is not refused as busy.
Result judgeStart(const PlaybackCommandState& state)
{
    if (state.isBusy && !state.isPlaying) {
        return unavailable(Rejection::busy);
    }
    // Comes before the content check, so an excluded selection is refused even when a track is
    // installed.
    if (state.selectionExcluded) {
        return unavailable(Rejection::emptyScope);
    }
    if (state.hasSelection || state.hasTrack) {
        return Result::accepted();
    }
    return unavailable(Rejection::noContent);
}

// next and naturalEnd.
Result judgeNext(const PlaybackCommandState& state)
{
    if (state.isBusy) {
        return unavailable(Rejection::busy);
    }
    if (state.emptyScope) {
        return unavailable(Rejection::emptyScope);
    }
    if (state.hasTrack || state.hasSelection) {
        return Result::accepted();
    }
    return unavailable(Rejection::noContent);
}

// One overload per command; every case must be handled.
struct Judge {
    // A reference, so a Judge must not outlive the state; result uses it within a single visit.
    const PlaybackCommandState& state;

    Result operator()(const PlaybackCommand::Select& select) const
    {
        // The state holds no song count, so just the sign of the index can be judged. Both
        // conditions are reported ahead of busy.
        if (select.index < 0 || !state.hasSelection) {
            return unavailable(Rejection::noContent);
        }
        if (state.isBusy) {
            return unavailable(Rejection::busy);
        }
        return Result::accepted();
    }

    // Judged by position, identity and seekability only, never as busy.
    Result operator()(const PlaybackCommand::Seek& seek) const
    {
        if (!seek.position.isValid()) {
            return unavailable(Rejection::invalidPosition);
        }
        // With nothing installed there is no identity to match, so the seek counts as stale too.
        if (!state.identity || *state.identity != seek.expectedIdentity) {
            return unavailable(Rejection::staleTrack);
        }
        if (!state.canSeek) {
            return unavailable(Rejection::notSeekable);
        }
        return Result::accepted();
    }

    Result operator()(const PlaybackCommand::Play&) const { return judgeStart(state); }
    Result operator()(const PlaybackCommand::Pause&) const { return judgePause(state); }

    Result operator()(const PlaybackCommand::TogglePlayPause&) const
    {
        // While busy, a toggle is accepted as a pause if playback is wanted and refused as busy if
        // not.
        return state.isPlaying ? judgePause(state) : judgeStart(state);
    }

    Result operator()(const PlaybackCommand::Next&) const { return judgeNext(state); }
    // An ended song gets no special treatment: it is refused while busy, just like next.
    Result operator()(const PlaybackCommand::NaturalEnd&) const { return judgeNext(state); }

    // An empty scope is reported before a missing history.
    Result operator()(const PlaybackCommand::Previous&) const
    {
        if (state.isBusy) {
            return unavailable(Rejection::busy);
        }
        if (state.emptyScope) {
            return unavailable(Rejection::emptyScope);
        }
        if (!state.hasTrack && !state.hasSelection) {
            return unavailable(Rejection::noContent);
        }
        if (!state.hasHistory) {
            return unavailable(Rejection::noHistory);
        }
        return Result::accepted();
    }

    Result operator()(const PlaybackCommand::Retry&) const
    {
        if (state.isBusy) {
            return unavailable(Rejection::busy);
        }
        return state.canRetry ? Result::accepted() : unavailable(Rejection::noContent);
    }
};

} // namespace

PlaybackCommandResult PlaybackCommandAvailability::result(const PlaybackCommand& command) const
{
    return std::visit(Judge{state}, command.value());
}

} // namespace ferrotune
