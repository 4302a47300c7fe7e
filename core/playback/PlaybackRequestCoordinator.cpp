#include <core/playback/PlaybackRequestCoordinator.h>

#include <core/playback/Logging.h>
#include <core/texts/CoreTexts.h>
#include <runtime/async/Async.h>
#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>

#include <exception>
#include <utility>

namespace ferrotune {

struct PlaybackRequestCoordinator::State {
    std::shared_ptr<const Resolver> resolver;
    TaskHandle task;
    // Moved by every cancel, wrapping at 2^64; a resolution whose token no
    // longer matches is stale.
    std::uint64_t generation = 0;
    bool isPending = false;
    std::optional<MediaIdentity> requestedIdentity;
    std::optional<QString> failure;
    ChangeHandler onChange;
    // Set when the coordinator is destroyed while its state is still held by
    // a resolution that is calling onReady: nothing more is reported.
    bool released = false;
};

QString PlaybackRequestCoordinator::interruptedFailure()
{
    return texts::core::playRequestInterrupted();
}

PlaybackRequestCoordinator::PlaybackRequestCoordinator(Resolver resolver) : state_(std::make_shared<State>())
{
    state_->resolver = std::make_shared<const Resolver>(std::move(resolver));
}

PlaybackRequestCoordinator::~PlaybackRequestCoordinator()
{
    state_->released = true;
    state_->task.cancel();
}

void PlaybackRequestCoordinator::notify(const std::shared_ptr<State>& state)
{
    // A copy, so that the handler may replace itself while it runs.
    const ChangeHandler handler = state->onChange;
    if (handler) {
        handler();
    }
}

void PlaybackRequestCoordinator::cancel(const std::shared_ptr<State>& state)
{
    ++state->generation;
    state->task.cancel();
    const bool wasVisible = state->isPending || state->failure || state->requestedIdentity;
    state->isPending = false;
    state->requestedIdentity.reset();
    state->failure.reset();
    if (wasVisible) {
        notify(state);
    }
}

void PlaybackRequestCoordinator::cancel()
{
    thread_.check("PlaybackRequestCoordinator");
    // The local copy keeps the state alive should onChange destroy us.
    const auto state = state_;
    cancel(state);
}

void PlaybackRequestCoordinator::request(std::vector<Song> songs, std::int64_t index, ReadyHandler onReady,
                                         FailureHandler onFailed)
{
    thread_.check("PlaybackRequestCoordinator");
    if (index < 0 || static_cast<std::size_t>(index) >= songs.size()) {
        return;
    }
    const auto state = state_;
    cancel(state);
    const std::uint64_t token = state->generation;
    state->requestedIdentity = songs[static_cast<std::size_t>(index)].identity;
    state->isPending = true;
    notify(state);
    if (state->generation != token) {
        // onChange already moved on to another request or cancelled.
        return;
    }
    state->task.start([weak = std::weak_ptr<State>(state), resolver = state->resolver, token, songs = std::move(songs),
                       index, onReady = std::move(onReady), onFailed = std::move(onFailed)](std::stop_token stop) {
        return resolve(weak, resolver, token, songs, index, onReady, onFailed, std::move(stop));
    });
}

QCoro::Task<void> PlaybackRequestCoordinator::resolve(std::weak_ptr<State> weak,
                                                      std::shared_ptr<const Resolver> resolver, std::uint64_t token,
                                                      std::vector<Song> songs, std::int64_t index, ReadyHandler onReady,
                                                      FailureHandler onFailed, std::stop_token stop)
{
    std::optional<ResolvedMedia> media;
    std::exception_ptr error;
    try {
        // Never resolve inside request(): onReady must not run before the
        // caller got back control.
        co_await sleepFor(0, stop);
        media = co_await (*resolver)(songs[static_cast<std::size_t>(index)], stop);
        throwIfCancelled(stop);
    } catch (...) {
        error = std::current_exception();
        media.reset();
    }

    const auto state = weak.lock();
    // Our own stop comes only from a cancel, a newer request or the
    // coordinator going away; all three make this result stale.
    if (!state || state->released || state->generation != token || stop.stop_requested()) {
        if (error && !isCancellation(error)) {
            qCDebug(lcCorePlayback) << "failure of an abandoned media request dropped:" << errorLogText(error);
        }
        co_return;
    }
    state->isPending = false;
    if (media) {
        if (onReady) {
            onReady(songs, index, *media);
        }
        if (!state->released && state->generation == token) {
            notify(state);
        }
        co_return;
    }
    // Still the latest request, so a cancellation error here was raised by
    // the resolver itself; recording it keeps the song retryable instead of
    // leaving it looking resolved with nothing to play.
    state->failure = isCancellation(error) ? interruptedFailure() : errorDescription(error);
    notify(state);
    if (onFailed && !state->released && state->generation == token) {
        onFailed();
    }
}

bool PlaybackRequestCoordinator::isPending() const
{
    thread_.check("PlaybackRequestCoordinator");
    return state_->isPending;
}

std::optional<MediaIdentity> PlaybackRequestCoordinator::requestedIdentity() const
{
    thread_.check("PlaybackRequestCoordinator");
    return state_->requestedIdentity;
}

std::optional<QString> PlaybackRequestCoordinator::failure() const
{
    thread_.check("PlaybackRequestCoordinator");
    return state_->failure;
}

PlaybackRequestCoordinator::ChangeHandler PlaybackRequestCoordinator::onChange() const
{
    thread_.check("PlaybackRequestCoordinator");
    return state_->onChange;
}

void PlaybackRequestCoordinator::setOnChange(ChangeHandler handler)
{
    thread_.check("PlaybackRequestCoordinator");
    state_->onChange = std::move(handler);
}

} // namespace ferrotune
