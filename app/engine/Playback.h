#pragma once

// The audio engine: turns a request to play one song of a queue, with its
// resolved address, into sound. One instance lives as long as the
// application; everything runs on the main thread.
//
// It keeps what the user asked for last (the requested generation: queue,
// index, context, providerID) apart from what the player really holds (the
// installed generation: installedQueue ... installedHistoryEntryID). A
// request replaces the requested generation at once; the installed one
// follows when the loaded item goes into the player: 0.18 s later when the
// old song fades out first, or never when a newer request came first.
//
// On its way to sound a song passes: loading (the old item may still fade
// out), gated (the first start of the run waits for the warm-up, at most
// 0.6 s), resume seeking (a restored song seeks exactly to its stored place,
// watched for 15 s), starting (playing, flow sampled every 0.1 s) and
// audible (time really advances: the first time per song the start is
// reported through onStarted, the checkpoint written, and the volume fades in
// over 0.3 s to the base gain). A stall is judged by the flow monitor:
// buffered audio is pushed on at rate 1.0, and 20 s without progress fail
// the song. Failures set failure() (the text shown), end wanted playback and
// leave the item installed; the next play() clears them.
//
// The checkpoint keeps queue and position in the preferences store: unforced
// at most every 5 s from the 0.1 s time observer, forced on a new request,
// the first audible start, pause, failure, a finished seek and a provider
// reset; an unchanged snapshot is never written again. Nothing is written
// while persistSelection is off (the self-check modes). The snapshot is
// encoded here and its file written on a writer thread of its own, in order
// (a newer snapshot replaces one not yet written), so a slow disk never holds
// the main thread; flushCheckpoint() waits for it (at exit).
//
// Callbacks fire on the main thread (also from inside the operation that
// caused them), and never after the engine is gone:
// every timer, observer, seek completion and warm-up closure checks that the
// engine still exists and that its load, seek or fade serial is unchanged.
// Do not destroy the engine from inside one of its callbacks.

#include <app/engine/EngineTimer.h>
#include <app/engine/FirstPlaybackWarmup.h>
#include <app/engine/PreparedAudio.h>
#include <core/catalog/CatalogValues.h>
#include <core/catalog/PlaybackPosition.h>
#include <core/library/SongBookmark.h>
#include <core/playback/PlaybackCheckpoint.h>
#include <core/playback/PlaybackFlowMonitor.h>
#include <core/playback/PlaybackTimeline.h>
#include <platform/media/MediaPlayer.h>
#include <platform/preferences/SerialPreferencesWriter.h>
#include <platform/preferences/PreferencesStore.h>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune {

struct PlaybackCallbacks {
    // The transport state changed (playing, paused, failed, loading).
    std::function<void()> changed;
    // Position, seek state or loading changed.
    std::function<void()> progressChanged;
    // Duration or seekability changed, or the published position is due.
    std::function<void()> metadataChanged;
    // The installed item played to its end. Without it the engine pauses.
    std::function<void()> onEnded;
    // First audible start of an installed song: its place and history entry.
    std::function<void(const SongBookmark&, const std::optional<QUuid>&)> onStarted;
};

class Playback final : public QObject {
    Q_OBJECT
public:
    struct Options {
        double flowTimeout = 20;
        double initialBuffer = 2;
    };

    static constexpr double fadeOutDuration = 0.18;
    static constexpr double fadeInDuration = 0.3;
    static constexpr double fadeInterval = 1.0 / 60.0;
    static constexpr double flowInterval = 0.1;
    static constexpr double seekTolerance = 0.1;
    static constexpr double resumeSeekTimeout = 15;
    static constexpr double metadataInterval = 1;
    static constexpr float silentVolume = 0.001f;
    // A player taken out of use is destroyed once the song after it is
    // heard, or this long after it was taken out when nothing is heard.
    static constexpr double retiredPlayerLinger = 2;

    // players makes the installed player now and any later one; warmup
    // gates the first start (null: a warm-up over a StartupSilenceOutput on
    // the same output as songOutput).
    Playback(PreferencesStore& defaults, MediaPlayerFactory players, std::unique_ptr<FirstPlaybackWarmup> warmup,
             Clock& clock, Scheduler& scheduler, Options options);
    // The application's engine: players on that output, real time.
    Playback(PreferencesStore& defaults, const MediaPlayerOptions& songOutput);
    ~Playback() override;

    void setCallbacks(PlaybackCallbacks callbacks);
    // Checkpoint writes allowed; off in the self-check modes.
    void setPersistSelection(bool persist) { persistSelection_ = persist; }
    // Mutes the song output (and any player that takes over from it).
    void setMuted(bool muted) { player_->setMuted(muted); }
    bool persistSelection() const noexcept { return persistSelection_; }

    // Requests: new requested generation, then the song loads. An index
    // outside songs does nothing. prepared is the preloaded audio of the
    // song, if any; its player is taken over when it still has its item.
    void play(std::vector<Song> songs, std::int64_t index, const ResolvedMedia& media, const QString& providerID,
              std::optional<SongBookmark> context, std::optional<QUuid> historyEntryID,
              std::unique_ptr<PreparedAudio> prepared);
    void resume();
    void pauseTransport();
    // Seeks the installed song to a fraction of its duration (within 0.1 s).
    // Refused (false) for another track, while loading, failed, resume
    // seeking or without seekable ranges.
    bool seek(double fraction, const QString& expectedTrackID);
    bool canResumeInstalled(const QString& trackID) const;
    // Before resuming the installed song from another list: both
    // generations take the list, index and place; a history entry makes the
    // start be reported again, with that entry.
    void adoptResumedQueue(std::vector<Song> songs, std::int64_t index, const std::optional<SongBookmark>& context,
                           const std::optional<QUuid>& historyEntryID);
    void prepareOutputForCommittedSelection();
    // A song may be asked for soon (the panel shows): the song player makes
    // its mpv instance now, on a worker, rather than on the first request.
    // Nothing happens once it has one.
    void preparePlayer();

    // Restoring and persisting.
    void restore(const QString& providerID);
    void adoptRestoredSelection(const LibrarySelection& selection);
    void resetSource();
    void cancelRestoredPreparation();
    void saveCheckpoint(bool force);
    // Returns once every checkpoint queued so far is in the store.
    void flushCheckpoint();
    // Checkpoints handed to the writer since the engine was made.
    int checkpointWritesForTest() const noexcept { return checkpointWrites_; }

    // Requested generation.
    const std::vector<Song>& queue() const noexcept { return queue_; }
    std::int64_t index() const noexcept { return index_; }
    const std::optional<SongBookmark>& context() const noexcept { return context_; }
    const std::optional<QString>& providerID() const noexcept { return providerID_; }
    const Song* track() const;

    // Installed generation.
    const std::vector<Song>& installedQueue() const noexcept { return installedQueue_; }
    std::int64_t installedIndex() const noexcept { return installedIndex_; }
    const std::optional<QString>& installedProviderID() const noexcept { return installedProviderID_; }
    const std::optional<Song>& installedSong() const noexcept { return installedSong_; }
    const std::optional<SongBookmark>& installedContext() const noexcept { return installedContext_; }
    const std::optional<QString>& installedTrackID() const noexcept { return installedTrackID_; }
    const std::optional<QUuid>& installedHistoryEntryID() const noexcept { return installedHistoryEntryID_; }

    const std::optional<QString>& failure() const noexcept { return failure_; }
    bool needsResumeSeek() const;
    PlaybackTimeline timeline() const;
    double elapsed() const { return timeline().elapsed(); }
    bool isPlaying() const noexcept { return wantsPlayback_ && !failure_; }
    bool isTransitionPending() const;
    const std::vector<Song>& presentedQueue() const noexcept;
    std::int64_t presentedIndex() const noexcept;
    bool wantsPlayback() const noexcept { return wantsPlayback_; }
    bool isActuallyPlaying() const noexcept { return isActuallyPlaying_; }
    // Uptime since which time has advanced without a break; absent while not.
    const std::optional<double>& advancingSince() const noexcept { return advancingSince_; }
    // The player that holds the installed song.
    const MediaPlayer& player() const noexcept { return *player_; }
    bool isSeeking() const noexcept { return isSeeking_; }
    // Seeks that reached their target so far (restoring seeks not counted).
    std::uint64_t finishedSeeks() const noexcept { return finishedSeeks_; }
    bool isEnded() const noexcept { return ended_; }
    bool hasPendingItem() const noexcept { return pendingItem_ != nullptr; }
    // The player holds an item that is ready to play.
    bool isCurrentItemReady() const;
    const std::optional<MediaIdentity>& restoredIdentity() const noexcept { return restoredIdentity_; }
    const std::optional<PlaybackPosition>& restoredPosition() const noexcept { return restoredPosition_; }
    const PlaybackCheckpoint& checkpoint() const noexcept { return checkpoint_; }
    const FirstPlaybackWarmup& warmup() const noexcept { return *firstWarmup_; }

    // Self-check hooks.
    MediaPlayer& playerForTest() const noexcept { return *player_; }
    bool isFadingForTest() const noexcept { return fadeTimer_.isActive(); }
    int fadeInStartsForTest() const noexcept { return fadeInStartsForTest_; }
    int fadeOutStartsForTest() const noexcept { return fadeOutStartsForTest_; }
    bool isFlowSamplingForTest() const noexcept { return flowTimer_.isActive(); }
    // Called after each step of a fade has set the player's volume, with the
    // seconds since the fade started on the engine's clock: the time the
    // step's volume was computed from. The last step of a fade with a
    // completion reports before the completion runs.
    std::function<void(double elapsed)> onFadeStepForTest;
    // Called as a fade starts, before its first step, with the volume it
    // heads for.
    std::function<void(float target)> onFadeStartForTest;

private:
    // Requests, loading and installing.
    void load(const QUrl& url, std::unique_ptr<PreparedAudio> prepared);
    void installPendingItem();
    void startPlayerWhenWarm();
    void discardPendingPlayer();
    void clearTransport();
    void replaceItem(MediaPlayer& player, std::shared_ptr<MediaItem> item);
    void retire(std::unique_ptr<MediaPlayer> player);
    // Once the installed song is heard: retired players go on the next turn.
    void destroyRetiredPlayersSoon();
    void observeItem(const std::shared_ptr<MediaItem>& item);
    void dropItemObservers();
    bool isCurrentLoad(std::uint64_t loadSerial, const MediaItem* item) const;

    // Transport, fades, seeks, flow and failures.
    void observeTransport();
    void dropTransportObservers();
    void periodicTick();
    void sampleFlow();
    void stopFlow();
    void startFadeInIfPlaying();
    void fade(float target, double duration, const std::function<void()>& completion);
    void cancelFade();
    void timelineCapabilitiesChanged();
    PlaybackTimeline transportTimeline() const;
    void fail(const QString& message);
    void itemStatusChanged(const MediaItem& item);
    void itemPlayedToEnd(const MediaItem& item);
    void seekFinished(std::uint64_t seekSerial, std::uint64_t loadSerial, const std::weak_ptr<MediaItem>& item,
                      bool finished);

    // Restoring.
    void attemptResumeSeek();
    void resumeSeekFinished(std::uint64_t seekSerial, std::uint64_t loadSerial, const std::weak_ptr<MediaItem>& item,
                            bool finished);

    void emitChanged();
    void emitProgressChanged();
    void emitMetadataChanged();
    void checkThread() const;

    std::unique_ptr<MediaPlayer> player_;
    std::unique_ptr<MediaPlayer> pendingPlayer_;
    std::vector<Song> queue_;
    std::int64_t index_ = 0;
    std::optional<SongBookmark> context_;
    std::optional<QString> providerID_;
    std::optional<QString> failure_;
    PlaybackCallbacks callbacks_;
    bool persistSelection_ = true;
    PreferencesStore& storageDefaults_;
    SerialPreferencesWriter checkpointWriter_;
    int checkpointWrites_ = 0;
    PlaybackCheckpoint checkpoint_;
    std::optional<MediaIdentity> restoredIdentity_;
    std::optional<PlaybackPosition> restoredPosition_;
    EngineTimer resumeTimeout_;
    std::vector<Song> installedQueue_;
    std::int64_t installedIndex_ = 0;
    std::optional<QString> installedProviderID_;
    std::unique_ptr<QObject> itemObservers_;
    std::unique_ptr<QObject> transportObservers_;
    std::optional<MediaPlayer::ObserverID> timeObserver_;
    std::unique_ptr<FirstPlaybackWarmup> firstWarmup_;
    PlaybackFlowMonitor flow_;
    EngineTimer flowTimer_;
    bool isActuallyPlaying_ = false;
    std::optional<double> advancingSince_;
    bool flowSuspended_ = true;
    bool wantsPlayback_ = false;
    bool ended_ = false;
    EngineTimer fadeTimer_;
    std::uint64_t fadeSerial_ = 0;
    std::uint64_t loadSerial_ = 0;
    std::shared_ptr<MediaItem> pendingItem_;
    std::optional<QString> pendingTrackID_;
    std::optional<QUuid> pendingHistoryEntryID_;
    std::optional<QUuid> installedHistoryEntryID_;
    bool reportedAudibleStart_ = false;
    std::optional<Song> installedSong_;
    std::optional<SongBookmark> installedContext_;
    std::optional<QString> installedTrackID_;
    bool isSeeking_ = false;
    std::uint64_t seekSerial_ = 0;
    std::uint64_t finishedSeeks_ = 0;
    double lastNowPlayingUpdate_ = 0;
    std::optional<bool> lastPublishedSeekable_;
    std::optional<double> lastPublishedDuration_;
    bool awaitingFadeIn_ = false;
    int fadeInStartsForTest_ = 0;
    int fadeOutStartsForTest_ = 0;

    const MediaPlayerFactory players_;
    Clock& clock_;
    Scheduler& scheduler_;
    // Players taken out of use, destroyed on a later turn of the event loop
    // (never inside one of their own signals), after the next song is heard:
    // destroying one waits for mpv to shut it down, which holds this thread
    // for 10 ms and more, and would hold back the report that the new song
    // started.
    std::vector<std::unique_ptr<MediaPlayer>> retired_;
    EngineTimer retiredCleanup_;
};

} // namespace ferrotune
