// The engine's memory across runs: the checkpoint of queue and position in
// the preferences store, the restore of a provider's stored queue (shown
// without loading audio), the exact seek back to the stored place when the
// restored song is played, and forgetting a provider.

#include <app/engine/Playback.h>

#include <app/engine/Logging.h>
#include <app/texts/PlaybackTexts.h>
#include <core/library/LibraryStorage.h>
#include <core/playback/PlaybackTiming.h>

#include <QPointer>

#include <cmath>

namespace ferrotune {

// The writer is flushed before the read, so a checkpoint still waiting there is in the store when
// the queue is read. With no stored queue, only providerID_ has changed and nothing is reported.
// The player is not touched here.
void Playback::restore(const QString& providerID)
{
    checkThread();
    providerID_ = providerID;
    flushCheckpoint(); // the stored queue includes every checkpoint given so far
    auto snapshot = LibraryStorage::readQueue(providerID, storageDefaults_);
    if (!snapshot) {
        return;
    }
    queue_ = snapshot->songs;
    index_ = snapshot->index;
    context_ = snapshot->context;
    checkpoint_.restore(*snapshot, providerID);
    // Without a current track the identity stays empty, and then both adoptRestoredSelection and
    // cancelRestoredPreparation do nothing.
    restoredIdentity_ = track() ? std::optional<MediaIdentity>(track()->identity) : std::nullopt;
    restoredPosition_ = snapshot->position;
    // A callback may destroy the engine, so the guarded pointer is checked before the second
    // report.
    QPointer<Playback> self(this);
    emitChanged();
    if (self) {
        emitProgressChanged();
    }
}

// Swaps the restored queue for a library selection that holds the same song, so the song gains its
// full context. Any mismatch leaves the restored queue as it was, and restoredPosition_ is
// untouched either way.
void Playback::adoptRestoredSelection(const LibrarySelection& selection)
{
    checkThread();
    if (!restoredIdentity_ || !providerID_ || *providerID_ != selection.providerID) {
        return;
    }
    const auto& collections = selection.page.items;
    // Both bounds are checked while the indexes are still signed, because -1 cast to size_t would
    // become a huge index. With 3 songs, 0 to 2 pass and 3 is refused.
    if (selection.collectionIndex < 0 || selection.collectionIndex >= std::int64_t(collections.size()) ||
        selection.songIndex < 0 || selection.songIndex >= std::int64_t(selection.songs.size())) {
        return;
    }
    const Song& song = selection.songs[std::size_t(selection.songIndex)];
    if (song.identity != *restoredIdentity_) {
        return;
    }
    queue_ = selection.songs;
    index_ = selection.songIndex;
    context_ = SongBookmark(song, selection.group, collections[std::size_t(selection.collectionIndex)],
                            selection.page.number, selection.providerID);
}

// Gives up a pending load of the restored song. restoredIdentity_ is kept, and the position is
// read again from the checkpoint's snapshot, so the song is shown at its stored place as before
// the attempt.
void Playback::cancelRestoredPreparation()
{
    checkThread();
    if (!restoredIdentity_ || !isTransitionPending()) {
        return;
    }
    clearTransport();
    restoredPosition_ = checkpoint_.snapshot ? checkpoint_.snapshot->position : std::nullopt;
    QPointer<Playback> self(this);
    emitChanged();
    if (self) {
        emitProgressChanged();
    }
}

void Playback::resetSource()
{
    checkThread();
    // Must come before the clearing below: the save reads the player's item, the installed song
    // and the provider in checkpoint_.
    saveCheckpoint(true);
    clearTransport();
    checkpoint_ = PlaybackCheckpoint{};
    restoredIdentity_.reset();
    restoredPosition_.reset();
    queue_.clear();
    index_ = 0;
    context_.reset();
    providerID_.reset();
    QPointer<Playback> self(this);
    emitChanged();
    if (self) {
        emitProgressChanged();
    }
}

// Also called by timelineCapabilitiesChanged, so it may run several times for one load. isSeeking_
// keeps a second seek from starting while one is under way.
void Playback::attemptResumeSeek()
{
    auto item = player_->currentItem();
    if (!needsResumeSeek() || isSeeking_ || failure_ || !restoredPosition_ || !item ||
        item->status() != MediaItem::Status::readyToPlay) {
        return;
    }
    QPointer<Playback> self(this);
    // One time limit covers all attempts of a load, since a later call finds the timer active and
    // leaves it. The load serial and item address let a late timeout for a replaced load pass
    // without failing the new one.
    if (!resumeTimeout_.isActive()) {
        const std::uint64_t loadSerial = loadSerial_;
        const MediaItem* watched = item.get();
        resumeTimeout_.startOnce(resumeSeekTimeout, [self, loadSerial, watched] {
            if (self && self->isCurrentLoad(loadSerial, watched) && self->needsResumeSeek()) {
                qCInfo(lcAppEngine, "the restored position was not reached in time");
                self->fail(texts::playback::resumeFailed());
            }
        });
    }
    const std::optional<double> target = resumeTarget(*restoredPosition_, transportTimeline());
    // No seek is possible yet. The timer keeps running, so either a later call finds a target or
    // the song fails in time.
    if (!target) {
        return;
    }
    const std::uint64_t seekSerial = ++seekSerial_;
    const std::uint64_t loadSerial = loadSerial_;
    std::weak_ptr<MediaItem> sought = item;
    isSeeking_ = true;
    emitProgressChanged();
    if (!self) {
        return;
    }
    player_->seekExact(*target, [self, seekSerial, loadSerial, sought](bool finished) {
        if (self) {
            self->resumeSeekFinished(seekSerial, loadSerial, sought, finished);
        }
    });
}

void Playback::resumeSeekFinished(std::uint64_t seekSerial, std::uint64_t loadSerial,
                                  const std::weak_ptr<MediaItem>& item, bool finished)
{
    // A completion counts only for the same load, the newest seek and the current item. If seek 4
    // is under way and fail() raises the serial to 5, the completion of 4 is ignored.
    if (loadSerial_ != loadSerial || seekSerial_ != seekSerial || item.lock() != player_->currentItem()) {
        return;
    }
    isSeeking_ = false;
    if (!finished) {
        fail(texts::playback::resumeFailed());
        return;
    }
    resumeTimeout_.stop();
    restoredPosition_.reset();
    ended_ = false;
    // Wanted playback starts silent, and startFadeInIfPlaying raises the volume once the player
    // really plays. Otherwise the player rests at the base volume.
    if (wantsPlayback_) {
        player_->setVolume(0.0f);
        awaitingFadeIn_ = true;
        startPlayerWhenWarm();
    } else {
        player_->pause();
        player_->setVolume(float(PlaybackOutputPolicy::baseGain));
    }
    QPointer<Playback> self(this);
    emitProgressChanged();
    if (self) {
        emitChanged();
    }
}

void Playback::saveCheckpoint(bool force)
{
    if (!persistSelection_) {
        return;
    }
    const double now = clock_.uptime();
    // An unforced save passes when nothing has been written yet or the interval has fully elapsed.
    // A clock value that is not finite blocks it, while a forced save skips the whole test.
    if (!force && !(std::isfinite(now) && (!checkpoint_.lastWriteTime ||
                                           now - *checkpoint_.lastWriteTime >= PlaybackCheckpoint::writeInterval))) {
        return;
    }
    auto item = player_->currentItem();
    // The position is refreshed only when the player's time is meaningful. During a seek, or
    // before the stored place is reached, the earlier position stays, so a song still loading at 0
    // does not overwrite it.
    if ((reportedAudibleStart_ || restoredIdentity_) && !isSeeking_ && !needsResumeSeek() && installedSong_ && item &&
        item->status() == MediaItem::Status::readyToPlay) {
        const PlaybackTimeline progress = transportTimeline();
        checkpoint_.updatePosition(PlaybackPosition{progress.elapsed(), progress.duration()}, installedSong_->identity);
    }
    const auto snapshot = checkpoint_.takeWrite(now, force);
    if (!snapshot || !checkpoint_.providerID) {
        return;
    }
    if (auto bytes = LibraryStorage::encodeQueue(*snapshot, *checkpoint_.providerID)) {
        checkpointWriter_.setData(LibraryStorage::queueKey(*checkpoint_.providerID), *bytes);
        ++checkpointWrites_;
    }
}

void Playback::flushCheckpoint()
{
    checkpointWriter_.flush();
}

} // namespace ferrotune
