/*
 * Keeps a one-slot cache of a resolved song and its prepared player. The slot's state is shared by
 * the public calls, an expiry timer and two static coroutines. The coroutines hold a guarded
 * pointer and their own copy of the resolver, so they can outlive the object and must check it
 * after each wait. Both cancelling and taking raise the generation counter, which is how a resumed
 * coroutine learns that the slot is no longer the one it started with.
 */
#include <app/engine/PlaybackPreloader.h>

#include <app/engine/Logging.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Precondition.h>

#include <QThread>

namespace ferrotune {

PlaybackPreloader::PlaybackPreloader(Resolver resolver, MediaPlayerFactory playerFactory, Clock& clock,
                                     Scheduler& scheduler)
    : resolver_(std::move(resolver)), playerFactory_(std::move(playerFactory)), clock_(clock),
      scheduler_(scheduler), expiry_(scheduler)
{
}

PlaybackPreloader::~PlaybackPreloader()
{
    expiry_.stop();
    if (entry_ && entry_->task.isValid()) {
        entry_->task.cancel();
    }
}

PreparedAudio* PlaybackPreloader::preparedAudioForTest() const
{
    return entry_ ? entry_->audio.get() : nullptr;
}

bool PlaybackPreloader::isUnexpired(const ResolvedMedia& media) const
{
    // Media without an expiry date stays valid; an expiry equal to the current time already counts
    // as expired.
    return !media.expiresAt || *media.expiresAt > clock_.now();
}

bool PlaybackPreloader::matches(const Song& song, const QString& providerID) const
{
    if (!entry_) {
        return false;
    }
    // Age runs on uptime while media expiry uses clock time. An entry last used at uptime 100
    // matches at 144.9 but not at 145.
    const double age = clock_.uptime() - entry_->lastUsedAt;
    // An entry without media still matches, so a repeated request joins the running resolution and
    // does not restart it.
    return entry_->identity == song.identity && entry_->identity.key() == song.identity.key() &&
           entry_->providerID == providerID && age >= 0 && age < lifetime &&
           (!entry_->media || isUnexpired(*entry_->media));
}

void PlaybackPreloader::prepare(const Song& song, const QString& providerID)
{
    precondition(QThread::currentThread() == thread(), "PlaybackPreloader used off its thread");
    if (matches(song, providerID)) {
        // Until the player is ready the age is not refreshed, so repeated calls cannot keep a
        // stuck preparation alive beyond its lifetime.
        if (entry_ && entry_->audio && entry_->audio->isPlayerReady()) {
            entry_->lastUsedAt = clock_.uptime();
        }
        return;
    }
    cancel();
    // Read after cancel(), which has just raised it.
    const std::uint64_t generation = generation_;
    // The entry exists before its task starts: a resolver that answers at once
    // stores its media in it.
    entry_.emplace(Entry{song.identity, providerID, clock_.uptime(), {}, std::nullopt, nullptr});
    QPointer<PlaybackPreloader> self(this);
    auto task = SharedTask<ResolvedMedia>::start(
        [self, resolver = resolver_, song, generation](std::stop_token stop) {
            return preparation(self, resolver, song, generation, std::move(stop));
        });
    // The resolver may run inside start() and change the entry; a task whose entry is gone is
    // cancelled and not attached to its successor.
    if (entry_ && generation_ == generation) {
        entry_->task = std::move(task);
    } else {
        task.cancel();
    }
    scheduleExpiry(lifetime);
}

QCoro::Task<ResolvedMedia> PlaybackPreloader::preparation(QPointer<PlaybackPreloader> self, Resolver resolver,
                                                          Song song, std::uint64_t generation, std::stop_token stop)
{
    ResolvedMedia media = co_await resolver(song, stop);
    throwIfCancelled(stop);
    // Throwing here also makes the shared task fail, so a waiting resolve() does not receive
    // expired media.
    if (!self || self->generation_ != generation || !self->isUnexpired(media)) {
        throw CancellationError{};
    }
    self->store(generation, media);
    co_return media;
}

void PlaybackPreloader::store(std::uint64_t generation, const ResolvedMedia& media)
{
    if (!entry_ || generation_ != generation) {
        return;
    }
    entry_->media = media;
    entry_->audio = std::make_unique<PreparedAudio>(media, preparationTimeout, playerFactory_(), scheduler_);
}

QCoro::Task<ResolvedMedia> PlaybackPreloader::resolve(Song song, QString providerID, std::stop_token stop)
{
    precondition(QThread::currentThread() == thread(), "PlaybackPreloader used off its thread");
    return resolving(QPointer<PlaybackPreloader>(this), resolver_, std::move(song), std::move(providerID),
                     std::move(stop));
}

QCoro::Task<ResolvedMedia> PlaybackPreloader::resolving(QPointer<PlaybackPreloader> self, Resolver resolver,
                                                        Song song, QString providerID, std::stop_token stop)
{
    if (self && self->matches(song, providerID) && self->entry_ && self->entry_->task.isValid()) {
        const std::uint64_t generation = self->generation_;
        // This copy keeps the task usable if the entry is reset during the wait.
        SharedTask<ResolvedMedia> task = self->entry_->task;
        std::optional<ResolvedMedia> media;
        bool failed = false;
        try {
            media = co_await waitForSharedTask(task, stop);
        } catch (...) {
            // A failed preparation is not passed on: the caller gets a direct attempt below. Its
            // own cancellation is told apart by the stop check that follows.
            failed = true;
        }
        throwIfCancelled(stop);
        if (!self) {
            throw CancellationError{};
        }
        if (self->generation_ != generation) {
            // The entry was dropped or replaced meanwhile (the look-ahead
            // moved on); the caller still wants this song, so it is resolved
            // directly, leaving the new entry alone.
            co_return co_await resolver(song, stop);
        }
        if (!failed && media && self->isUnexpired(*media)) {
            co_return ResolvedMedia(*media);
        }
    }
    // Reached without a matching entry, or when its result failed or expired. Whatever entry
    // exists is dropped, even one for another song.
    if (self) {
        self->cancel();
    }
    co_return co_await resolver(song, stop);
}

std::unique_ptr<PreparedAudio> PlaybackPreloader::take(const Song& song, const QString& providerID,
                                                       const ResolvedMedia& media)
{
    precondition(QThread::currentThread() == thread(), "PlaybackPreloader used off its thread");
    // Media not yet resolved compares unequal, so taking too early cancels the entry and returns
    // null.
    if (!matches(song, providerID) || !entry_ || entry_->media != media) {
        cancel();
        return nullptr;
    }
    auto audio = std::move(entry_->audio);
    entry_.reset();
    ++generation_;
    expiry_.stop();
    return audio;
}

void PlaybackPreloader::cancel()
{
    // Raised before the task is cancelled, so code resumed by the cancellation already sees a new
    // generation.
    ++generation_;
    if (entry_) {
        if (entry_->task.isValid()) {
            entry_->task.cancel();
        }
        // Destroying the prepared audio stops its preparation and releases its player.
        entry_->audio.reset();
    }
    entry_.reset();
    expiry_.stop();
}

void PlaybackPreloader::scheduleExpiry(double after)
{
    expiry_.startOnce(after, [this] {
        if (!entry_) {
            return;
        }
        // Refreshing an entry does not move the timer, so the rest is worked out here. Created at
        // 100 and refreshed at 130, it fires at 145, finds 30 s left and waits until 175.
        const double remaining = entry_->lastUsedAt - clock_.uptime() + lifetime;
        if (remaining > 0) {
            scheduleExpiry(remaining);
        } else {
            qCDebug(lcAppEngine, "a prepared song expired unused");
            cancel();
        }
    });
}

} // namespace ferrotune
