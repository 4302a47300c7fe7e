/*
 * Loads one song into a silent player and warms it up for a later handover. Status reports, a
 * first queued check and a timer lead into prepareIfReady and stopPrerollPreparation, which share
 * didPreroll_ and status_ to make sure that the preroll is asked for at most once. takePlayer ends
 * the preparation before it gives the player away, so no callback from here acts on it afterwards.
 */
#include <app/engine/PreparedAudio.h>

#include <app/engine/Logging.h>
#include <io/streaming/ProgressiveAudioLoader.h>
#include <runtime/support/Precondition.h>

#include <QPointer>
#include <QThread>

namespace ferrotune {

PreparedAudio::PreparedAudio(ResolvedMedia media, double preparationTimeout, std::unique_ptr<MediaPlayer> player,
                             Scheduler& scheduler)
    : media_(std::move(media)), player_(std::move(player)), timeout_(scheduler)
{
    precondition(player_ != nullptr, "PreparedAudio needs a player");
    auto item = ProgressiveAudioAsset::item(media_.url);
    asset_ = item->asset();
    item->setPreferredForwardBufferDuration(forwardBuffer);
    player_->setVolume(0.0f);
    player_->setMuted(true);
    player_->setAutomaticallyWaitsToMinimizeStalling(true);
    player_->replaceCurrentItem(item);

    status_ = std::make_unique<QObject>();
    // Queued, so prepareIfReady runs from the event loop and not inside the player's own status
    // change.
    QObject::connect(player_.get(), &MediaPlayer::statusChanged, status_.get(), [this] { prepareIfReady(); },
                     Qt::QueuedConnection);
    // The current status counts as the first report.
    QMetaObject::invokeMethod(status_.get(), [this] { prepareIfReady(); }, Qt::QueuedConnection);
    timeout_.startOnce(preparationTimeout, [this] { stopPrerollPreparation(); });
}

PreparedAudio::~PreparedAudio()
{
    timeout_.stop();
    status_.reset();
    if (player_) {
        releasePlayer();
    }
}

void PreparedAudio::prepareIfReady()
{
    // didPreroll_ is also set when preparation stops early, so after a time-out or a handover this
    // check ends every later call.
    if (!player_ || didPreroll_) {
        return;
    }
    switch (player_->status()) {
    case MediaPlayer::Status::failed:
        qCInfo(lcAppEngine, "the prepared player failed; it is released");
        stopPrerollPreparation();
        if (player_) {
            releasePlayer();
        }
        return;
    case MediaPlayer::Status::readyToPlay:
        // A player that is already running is not prerolled; the preroll is asked for only at rate
        // 0.
        if (player_->rate() == 0.0) {
            didPreroll_ = true;
            QPointer<PreparedAudio> self(this);
            player_->preroll(1.0, [self](bool) {
                if (self) {
                    self->stopPrerollPreparation();
                }
            });
        }
        return;
    case MediaPlayer::Status::unknown:
        return;
    }
}

void PreparedAudio::stopPrerollPreparation()
{
    didPreroll_ = true;
    status_.reset();
    timeout_.stop();
    if (player_) {
        player_->cancelPendingPrerolls();
    }
}

bool PreparedAudio::isPlayerReady() const
{
    return player_ && player_->status() == MediaPlayer::Status::readyToPlay;
}

std::unique_ptr<MediaPlayer> PreparedAudio::takePlayer()
{
    precondition(QThread::currentThread() == thread(), "PreparedAudio used off its thread");
    stopPrerollPreparation();
    if (!player_) {
        return nullptr;
    }
    auto item = player_->currentItem();
    // Only a failed item keeps the player back; a player without an item is still handed over. The
    // buffer of 0 gives the choice of its length back to the player.
    if (!item || item->status() != MediaItem::Status::failed) {
        if (item) {
            item->setPreferredForwardBufferDuration(0);
        }
        return std::move(player_);
    }
    releasePlayer();
    return nullptr;
}

// Needs a held player, which each caller checks. asset_ is kept as its own member, so the loading
// can be stopped whatever item the player has by then.
void PreparedAudio::releasePlayer()
{
    player_->pause();
    ProgressiveAudioAsset::cancelLoading(asset_);
    player_->replaceCurrentItem(nullptr);
    player_.reset();
}

} // namespace ferrotune
