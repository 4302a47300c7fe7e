#pragma once

// Turns a request to play one song of a list into one media resolution at a
// time, and hands the media back only when no newer request or cancel came in
// the meantime. It publishes three facts for the player view: whether a
// resolution is pending, which song was requested last, and the description
// of the last failure.
//
// Everything runs on the main thread: the operations, the resolution task
// after each await, onReady and onChange. The task holds the coordinator only
// weakly; destroying the coordinator cancels it without any callback. A
// public function called from another thread stops the program.

#include <core/catalog/CatalogValues.h>
#include <runtime/support/ThreadAffinity.h>

#include <QCoro/QCoroTask>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace ferrotune {

class PlaybackRequestCoordinator final {
public:
    // Obtains a song's media; runs on the main thread and may wait on others.
    using Resolver = std::function<QCoro::Task<ResolvedMedia>(Song song, std::stop_token stop)>;
    // The song list and index of the request, with the media of that song.
    using ReadyHandler =
        std::function<void(const std::vector<Song>& songs, std::int64_t index, const ResolvedMedia& media)>;
    using ChangeHandler = std::function<void()>;
    // Told that the request failed, once failure() holds its description.
    using FailureHandler = std::function<void()>;

    // The failure recorded when the resolver itself gave up with the
    // cancellation error (its library moved on to another provider or
    // dropped its caches) while the request was still the latest one: the
    // song would otherwise never play and nothing would say so.
    static QString interruptedFailure();

    explicit PlaybackRequestCoordinator(Resolver resolver);
    ~PlaybackRequestCoordinator();
    PlaybackRequestCoordinator(const PlaybackRequestCoordinator&) = delete;
    PlaybackRequestCoordinator& operator=(const PlaybackRequestCoordinator&) = delete;

    // Resolves songs[index]. An index outside the list does nothing at all.
    // Otherwise cancels what came before, records the song's identity, marks
    // itself pending and calls onChange; the resolution starts on a later turn
    // of the event loop. When it succeeds and is still the latest request,
    // onReady gets the media, then onChange runs unless onReady started
    // another request or cancelled. A failure of the latest request becomes
    // failure() and an onChange call, then onFailed runs unless onChange
    // started another request or cancelled; nothing is thrown.
    void request(std::vector<Song> songs, std::int64_t index, ReadyHandler onReady,
                 FailureHandler onFailed = nullptr);

    // Abandons whatever is pending or shown: the running resolution is
    // cancelled and its result will be dropped, the three facts are cleared,
    // and onChange runs when any of them was set.
    void cancel();

    // A resolution is running.
    bool isPending() const;
    // The song last requested; kept after its success or failure until the
    // next request or cancel.
    std::optional<MediaIdentity> requestedIdentity() const;
    // The description of the latest request's failure.
    std::optional<QString> failure() const;

    // Called whenever the three facts may have changed.
    ChangeHandler onChange() const;
    void setOnChange(ChangeHandler handler);

private:
    struct State;

    static void cancel(const std::shared_ptr<State>& state);
    static void notify(const std::shared_ptr<State>& state);
    static QCoro::Task<void> resolve(std::weak_ptr<State> weak, std::shared_ptr<const Resolver> resolver,
                                     std::uint64_t token, std::vector<Song> songs, std::int64_t index,
                                     ReadyHandler onReady, FailureHandler onFailed, std::stop_token stop);

    ThreadAffinity thread_;
    std::shared_ptr<State> state_;
};

} // namespace ferrotune
