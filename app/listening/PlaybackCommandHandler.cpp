/*
 * Carries out playback commands and reports the ones that are refused. A command enters through
 * sendPlaybackCommand and goes to the controller, which calls back for the state it judges by and
 * for the work itself. The work ends in the engine, the selection playback or a navigation link,
 * and its result travels back through the controller to the sender. Calling a perform method
 * directly would skip both the judgement and the reporting. Links may be unset, so they are called
 * through links::call or tested first.
 */
#include <app/listening/PlaybackCommandHandler.h>

#include <app/engine/Playback.h>
#include <app/listening/SelectionPlayback.h>
#include <app/texts/BrowsingTexts.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>

#include <algorithm>

namespace ferrotune {
namespace {

PlaybackCommandResult refused(PlaybackCommandRejection::Kind kind)
{
    return PlaybackCommandResult::unavailable(PlaybackCommandRejection(kind));
}

} // namespace

// The state callback dereferences controller_, which stays null until make_unique returns, so the
// controller must not ask for the state while it is being constructed. Both callbacks capture
// this, which ties them to the address of this handler.
PlaybackCommandHandler::PlaybackCommandHandler(Sources sources) : s_(sources)
{
    // The controller lives inside this handler and never outlives it.
    controller_ = std::make_unique<PlaybackCommandController>(
        s_.catalog, [this] { return playbackCommandState(); },
        [this](const PlaybackCommand& command) { return performPlaybackCommand(command); },
        s_.random ? *s_.random : RandomSource::system());
}

PlaybackCommandHandler::~PlaybackCommandHandler() = default;

PlaybackCommandResult PlaybackCommandHandler::sendPlaybackCommand(const PlaybackCommand& command)
{
    const PlaybackCommandResult result = controller_->send(command);
    // Runs for accepted and refused commands alike, and before the refusal is reported below.
    links::call(s_.links.settleWelcomeForPlaybackCommand, command, result);
    if (const auto rejection = result.rejection()) {
        reportUnavailable(*rejection, command.is<PlaybackCommand::NaturalEnd>());
    }
    return result;
}

PlaybackCommandState PlaybackCommandHandler::playbackCommandState() const
{
    return s_.facts.playbackCommandState(controller_->navigator());
}

// Called back by the controller from within send(). A refusal returned here is reported by
// sendPlaybackCommand like one of the controller's own, so nothing is shown to the user from this
// method.
PlaybackCommandResult PlaybackCommandHandler::performPlaybackCommand(const PlaybackCommand& command)
{
    const bool intent = s_.facts.hasPlaybackIntent();
    if (const auto* select = command.as<PlaybackCommand::Select>()) {
        return performSelect(*select);
    }
    if (const auto* seek = command.as<PlaybackCommand::Seek>()) {
        return performSeek(*seek);
    }
    // Without a playback intent both commands start the current selection. With one, the toggle
    // pauses, while a plain play has nothing left to start and only refreshes the controls.
    if (command.is<PlaybackCommand::Play>() || command.is<PlaybackCommand::TogglePlayPause>()) {
        if (!intent) {
            return s_.selection.performPlayCurrentSelection();
        }
        if (command.is<PlaybackCommand::TogglePlayPause>()) {
            return pause();
        }
        links::call(s_.links.updateControls);
        return PlaybackCommandResult::accepted();
    }
    if (command.is<PlaybackCommand::Pause>()) {
        return pause();
    }
    if (command.is<PlaybackCommand::Next>() || command.is<PlaybackCommand::Previous>()) {
        links::call(s_.links.startNavigation, command.is<PlaybackCommand::Next>(), false);
        links::call(s_.links.updateControls);
        return PlaybackCommandResult::accepted();
    }
    if (command.is<PlaybackCommand::NaturalEnd>()) {
        // Without a navigation to continue with, the song simply stops.
        if (!s_.state.previewing && !s_.requests.isPending() && s_.links.startNavigation) {
            // Called directly because the condition has already tested that the link is set. The
            // second argument is what differs from the Next command above, which passes false.
            s_.links.startNavigation(true, true);
        } else {
            s_.playback.pauseTransport();
        }
        links::call(s_.links.updateControls);
        return PlaybackCommandResult::accepted();
    }
    // Retry.
    if (s_.state.retryPlaybackRequest) {
        // The copy keeps the action alive while it runs: a retry that makes a new request assigns
        // a new action to the same field, which would otherwise destroy the function being
        // executed.
        const auto retry = s_.state.retryPlaybackRequest;
        return retry();
    }
    return refused(PlaybackCommandRejection::noContent);
}

PlaybackCommandResult PlaybackCommandHandler::performSelect(const PlaybackCommand::Select& select)
{
    const auto& state = s_.state;
    if (!state.isSongRow(select.index)) {
        return refused(PlaybackCommandRejection::noContent);
    }
    // hasCollection() guards the cast of collectionIndex to an array index. Without a collection
    // this test is skipped, and the exclusion check made when the playback is requested decides.
    if (state.hasCollection() &&
        state.playbackExclusions.excludesTrack(state.songs[static_cast<std::size_t>(select.index)].identity,
                                               state.collections[static_cast<std::size_t>(state.collectionIndex)].id)) {
        return refused(PlaybackCommandRejection::emptyScope);
    }
    s_.selection.performSongSelection(select.index, select.allowResume, std::nullopt, std::nullopt);
    links::call(s_.links.updateControls);
    return PlaybackCommandResult::accepted();
}

// Seeks only in the song the command was meant for: if another song was installed since the
// command was made, it is refused as stale. Nothing is changed before the engine has accepted the
// seek.
PlaybackCommandResult PlaybackCommandHandler::performSeek(const PlaybackCommand::Seek& seek)
{
    const auto& installed = s_.playback.installedSong();
    const auto& expected = seek.expectedIdentity;
    if (!installed || !ListeningFacts::sameIdentity(installed->identity, expected)) {
        return refused(PlaybackCommandRejection::staleTrack);
    }
    // The engine takes a fraction of the song, so any other position is divided by the duration.
    // With a duration of 240, position 90 becomes 0.375 and position 300 is capped from 1.25 to
    // 1.0. An unknown or zero duration is refused first, which also avoids the division by zero.
    double fraction = seek.position.number();
    if (!seek.position.isFraction()) {
        const auto duration = s_.playback.timeline().duration();
        if (!duration || *duration <= 0) {
            return refused(PlaybackCommandRejection::notSeekable);
        }
        fraction = std::min(1.0, fraction / *duration);
    }
    if (!s_.playback.seek(fraction, expected.key())) {
        return refused(PlaybackCommandRejection::notSeekable);
    }
    // Reached only after a successful seek, so a refused one leaves the preparation of the next
    // song alone.
    links::call(s_.links.invalidateAudioPreparation);
    links::call(s_.links.updateControls);
    return PlaybackCommandResult::accepted();
}

PlaybackCommandResult PlaybackCommandHandler::pause()
{
    links::call(s_.links.cancelAutomaticSelection);
    s_.playback.pauseTransport();
    links::call(s_.links.updateControls);
    return PlaybackCommandResult::accepted();
}

QString PlaybackCommandHandler::rejectionText(PlaybackCommandRejection::Kind kind) const
{
    const ProductLexicon vocabulary = s_.view.vocabulary();
    switch (kind) {
    case PlaybackCommandRejection::noContent:
        return texts::browsing::noContent();
    case PlaybackCommandRejection::noHistory:
        return texts::browsing::noHistory();
    default:
        break;
    }
    // A selected song that is itself excluded is the more precise reason, so it goes before the
    // lock. Only when that does not apply does the text depend on whether a playback lock is set.
    if (const auto selected = s_.facts.selectedBookmark(); selected && !s_.state.playbackExclusions.allows(*selected)) {
        return vocabulary[VocabularyTerm::excludedTrack];
    }
    return s_.state.playbackLock.isEmpty() ? texts::browsing::emptyScope() : vocabulary[VocabularyTerm::emptyLock];
}

void PlaybackCommandHandler::reportUnavailable(const PlaybackCommandRejection& rejection, bool automatic)
{
    // Stands before the switch so that it applies to every kind of rejection, including busy,
    // which shows nothing.
    if (automatic) {
        s_.playback.pauseTransport();
    }
    switch (rejection.kind()) {
    case PlaybackCommandRejection::noContent:
    case PlaybackCommandRejection::noHistory:
    case PlaybackCommandRejection::emptyScope:
        s_.view.setStatusToolTip(rejectionText(rejection.kind()));
        s_.view.setStatusIsError(true);
        s_.view.renderPlayControl();
        s_.view.onRetry = nullptr;
        s_.view.renderPlayControl();
        links::call(s_.links.updateControls);
        break;
    // No status is set here: the refused command changed no playback, so redrawing the progress
    // from the engine is enough.
    case PlaybackCommandRejection::notSeekable:
    case PlaybackCommandRejection::staleTrack:
    case PlaybackCommandRejection::invalidPosition:
        links::call(s_.links.updatePlaybackProgress);
        break;
    case PlaybackCommandRejection::busy:
        break;
    }
}

} // namespace ferrotune
