#pragma once

// The player in the desktop's media controls (MPRIS2): publishes the song,
// its collection, cover, length, position and state from the engine and the
// wheel selection, and turns the desktop's calls into playback commands sent
// through the one command path given at construction.
//
// Offered: play, pause, play/pause, next, previous and, while the installed
// song can be sought, setting the position. Stop, relative seeks and opening
// addresses are refused. A refusal is answered with a D-Bus error carrying
// the rejection's text (to callers that wait for an answer).
//
// The cover is loaded from the context collection's address, one load per
// address (a newer address cancels the older load), and published as a local
// thumbnail file. The thumbnail is encoded, written and later removed on a
// serial executor, never on the main thread; a cover whose song or address
// changed before it was written is dropped and its file removed. After
// shutdown() every update is ignored, every call is refused, late covers are
// dropped, and the player leaves the bus.
//
// Main thread only.

#include <app/nowplaying/NowPlayingContent.h>
#include <core/playback/PlaybackCommand.h>
#include <io/artwork/ArtworkLoader.h>
#include <platform/mpris/MprisService.h>

#include <QFuture>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace ferrotune {

class Clock;
class Playback;
class PlaybackCommandController;

class SystemNowPlayingController {
public:
    using Send = std::function<PlaybackCommandResult(const PlaybackCommand&)>;
    using LoadArtwork = std::function<QCoro::Task<ArtworkImagePtr>(QUrl url, std::stop_token stop)>;

    struct Environment {
        // Not yet started; the controller starts it.
        std::unique_ptr<MprisService> service;
        LoadArtwork loadArtwork;
        // Where cover thumbnails are written.
        QString artworkFolder;
        Clock* clock = nullptr;
        // For tests: called off the main thread as a cover starts being
        // encoded and written, with its address.
        std::function<void(const QUrl&)> beforeCoverWrite;

        // The session bus under org.mpris.MediaPlayer2.ferrotune, the shared
        // artwork loader, the cache folder, real time.
        static Environment standard();
    };

    // Takes the bus name (without a bus, logs once and goes on unpublished),
    // and publishes the idle state.
    explicit SystemNowPlayingController(Send send, Environment environment = Environment::standard());
    ~SystemNowPlayingController();
    SystemNowPlayingController(const SystemNowPlayingController&) = delete;
    SystemNowPlayingController& operator=(const SystemNowPlayingController&) = delete;

    // Republishes from the engine, the command gate and the wheel selection.
    void update(const Playback& playback, const PlaybackCommandController& commands,
                const std::optional<SongBookmark>& selection);
    void update(const NowPlayingEngineFacts& playback, const PlaybackCommandAvailability& availability,
                const std::optional<SongBookmark>& selection);
    // Withdraws everything: writes Stopped and leaves the bus.
    void shutdown();

    bool isStopped() const;
    // The installed song at the last update.
    const std::optional<MediaIdentity>& identity() const;
    // The address of the cover shown or being loaded.
    const std::optional<QUrl>& artworkURL() const;
    // Finishes once every cover write and removal queued so far has run (a
    // test waits for it before its cover folder goes).
    QFuture<void> coverWorkDone() const;

    MprisService& service();

    struct State;

private:
    void checkThread() const;

    std::shared_ptr<State> state_;
};

} // namespace ferrotune
