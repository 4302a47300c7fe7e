#pragma once

// One song's audio prepared ahead: a muted player (volume 0) on the song's
// item, with a forward buffer of 2 s, that prerolls once when it is ready, so
// the engine can take it over and start at once without a new request.
//
// Life cycle (main thread): the player's status is watched from construction;
// once ready, one preroll at rate 1.0 runs. Preparation stops (no more
// watching, no more prerolls; the player and its buffering stay) when the
// preroll completes, after the preparation timeout, or when the player is
// taken. A player whose status fails is released at once. Releasing the
// player pauses it, stops its item's loading and empties it. Destroying the
// prepared audio releases a player still held; nothing runs afterwards.

#include <app/engine/EngineTimer.h>
#include <app/engine/FirstPlaybackWarmup.h>
#include <core/catalog/CatalogValues.h>
#include <platform/media/MediaPlayer.h>

#include <QObject>

#include <memory>

namespace ferrotune {

class PreparedAudio final : public QObject {
    Q_OBJECT
public:
    static constexpr double forwardBuffer = 2.0;

    PreparedAudio(ResolvedMedia media, double preparationTimeout, std::unique_ptr<MediaPlayer> player,
                  Scheduler& scheduler = Scheduler::qt());
    ~PreparedAudio() override;

    const ResolvedMedia& media() const noexcept { return media_; }

    // Hands the player over (still muted at volume 0, its forward buffer back
    // to automatic) unless its item failed; the second call answers nothing.
    std::unique_ptr<MediaPlayer> takePlayer();

    // A player is held and its status is ready to play.
    bool isPlayerReady() const;

    MediaPlayer* playerForTest() const noexcept { return player_.get(); }
    bool didPreroll() const noexcept { return didPreroll_; }
    bool isPreparing() const noexcept { return status_ != nullptr; }

private:
    void prepareIfReady();
    void stopPrerollPreparation();
    void releasePlayer();

    ResolvedMedia media_;
    std::unique_ptr<MediaPlayer> player_;
    std::shared_ptr<MediaAsset> asset_;
    std::unique_ptr<QObject> status_;
    EngineTimer timeout_;
    bool didPreroll_ = false;
};

} // namespace ferrotune
