/*
 * Publishes the current song to the desktop over MPRIS and turns the desktop's commands into
 * playback commands. Each update derives the content, passes it through the publication, whose
 * writers fill a pending player state, and commits that state to the service in one go. Covers
 * load in a coroutine, are written as PNG files on a serial queue and are published late if they
 * are still wanted. State is shared, and callbacks and loads hold it weakly, so they can outlive
 * the controller. Updates and shutdown belong to the constructing thread, and nothing is published
 * after shutdown.
 */
#include <app/nowplaying/SystemNowPlayingController.h>

#include <app/engine/Playback.h>
#include <app/nowplaying/Logging.h>
#include <app/nowplaying/SystemNowPlayingPublication.h>
#include <app/texts/NowPlayingTexts.h>
#include <core/playback/PlaybackCommandController.h>
#include <runtime/async/Async.h>
#include <runtime/async/Cancellation.h>
#include <runtime/async/SerialExecutor.h>
#include <runtime/errors/ErrorDescription.h>
#include <runtime/support/Clock.h>
#include <runtime/support/Precondition.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>

namespace ferrotune {
namespace {

// Rounds to the nearest microsecond instead of cutting off: 1.25 seconds become 1250000.
std::int64_t microseconds(double seconds)
{
    return std::int64_t(std::llround(seconds * 1e6));
}

// Writes the thumbnail beside the others under a name taken from its
// address; returns the file, or none when it could not be written.
std::optional<QString> writeThumbnail(const QString& folder, const QUrl& address, const QImage& image)
{
    // An empty folder means that no cache location is known; the cover is then not shown.
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        return std::nullopt;
    }
    // The same address gives the same file name, so loading it again replaces the file. The
    // clean-up in loadArtwork relies on this.
    const QByteArray name = QCryptographicHash::hash(address.toEncoded(), QCryptographicHash::Sha256).toHex();
    QString path = folder + u'/' + QString::fromLatin1(name) + QStringLiteral(".png");
    QSaveFile file(path);
    // QSaveFile puts the file in place at commit, so a failed encoding or write leaves no
    // half-written cover under the final name.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        return std::nullopt;
    }
    return path;
}

} // namespace

// Lives behind a shared pointer so that a load or a service callback can find out, by locking a
// weak one, whether the controller still exists. It has no lock of its own; thread checks in the
// controller guard it.
struct SystemNowPlayingController::State {
    State(Send send, Environment environment);

    // The content last built, with the cover when it is loaded.
    SystemNowPlayingContent contentWithArtwork() const;
    void resetArtwork();
    void updateArtwork(const std::optional<QUrl>& url);
    void removeArtworkFile();
    // Publishes what the writes since the last commit built up.
    void commit() { service->setState(pending); }
    std::int64_t position() const;
    std::optional<MprisError> handle(const MprisCommand& command);
    std::optional<PlaybackCommand> makeCommand(const MprisCommand& command) const;

    const Send send;
    const std::unique_ptr<MprisService> service;
    const LoadArtwork loadArtwork;
    const QString artworkFolder;
    const std::function<void(const QUrl&)> beforeCoverWrite;
    // Writes and removes the thumbnails, in the order asked; shared with the
    // loads, so that a late cover's file can still go.
    const std::shared_ptr<SerialExecutor> covers;
    Clock& clock;
    QThread* const home;
    // Set by the controller's constructor, since no shared pointer exists yet while State is being
    // built. Loads are started with it.
    std::weak_ptr<State> self;

    SystemNowPlayingPublication publication;
    // Collects changes until commit, so that the metadata, status and abilities of one update
    // reach the service together.
    MprisPlayerState pending;
    // The metadata last written, and when (for the position read on demand).
    std::optional<NowPlayingMetadata> written;
    double writtenAt = 0;

    // The metadata of the last update without its cover; empty while there is nothing to show, and
    // then a late cover is dropped.
    std::optional<NowPlayingMetadata> snapshot;
    MprisPlaybackStatus playbackState = MprisPlaybackStatus::stopped;
    std::optional<MediaIdentity> identity;
    std::optional<QUrl> artworkURL;
    std::optional<QUrl> artwork;
    TaskHandle artworkTask;
    // Raised at each change of address and each reset. It tells two loads of one address apart:
    // after the addresses A, B, A the first load carries an older number and is refused although
    // its address matches again.
    std::uint64_t artworkGeneration = 0;
    bool stopped = false;
    // True while update is starting a load; a cover that arrives then is stored but not published
    // by the load itself.
    bool updating = false;
    // The song and finished-seek count of the last update, to tell a seek.
    std::optional<MediaIdentity> seekSubject;
    std::uint64_t seekCount = 0;
};

namespace {

// Whether a cover of this address and load is still the one to show.
bool isCurrentCover(const SystemNowPlayingController::State* state, const QUrl& url, std::uint64_t generation,
                    const std::stop_token& stop)
{
    return state && !stop.stop_requested() && !state->stopped && state->artworkGeneration == generation &&
           state->artworkURL == url && state->snapshot;
}

// Runs in three steps, load, write and publish, and checks after each wait whether the cover is
// still wanted. State is locked only between the waits, never across them, so a slow load does not
// keep it alive.
QCoro::Task<void> loadArtwork(std::weak_ptr<SystemNowPlayingController::State> weak, QUrl url, std::uint64_t generation,
                              std::stop_token stop)
{
    SystemNowPlayingController::LoadArtwork load;
    if (auto state = weak.lock()) {
        // The loader is copied out, so that it stays valid through the wait even if State goes
        // meanwhile.
        load = state->loadArtwork;
    }
    if (!load) {
        co_return;
    }
    ArtworkImagePtr image;
    try {
        QCoro::Task<ArtworkImagePtr> loading = load(url, stop);
        image = co_await std::move(loading);
    } catch (const CancellationError&) {
        co_return;
    } catch (const std::exception&) {
        // The loader's own wording may repeat the cover's address in full.
        qCInfo(lcAppNowPlaying) << "cover not shown:" << errorLogText(std::current_exception());
        co_return;
    }
    std::shared_ptr<SerialExecutor> covers;
    QFuture<std::optional<QString>> writing;
    if (const auto state = weak.lock(); isCurrentCover(state.get(), url, generation, stop) && image) {
        // Keeping the queue here lets the file be removed below even when State is gone by then.
        covers = state->covers;
        writing = covers->run([folder = state->artworkFolder, hook = state->beforeCoverWrite, url, image,
                               stop]() -> std::optional<QString> {
            // A load stopped while its write waited in the queue (another
            // song, or the player's end) writes nothing.
            if (stop.stop_requested()) {
                return std::nullopt;
            }
            if (hook) {
                hook(url);
            }
            return writeThumbnail(folder, url, image->image);
        });
    } else {
        co_return;
    }
    const std::optional<QString> file = co_await writing;
    if (!file) {
        // Only the cover still wanted is news; a stopped load's is not.
        if (!stop.stop_requested()) {
            qCWarning(lcAppNowPlaying, "cover not shown: the thumbnail could not be written");
        }
        co_return;
    }
    // Locked anew, since the controller may have been destroyed while the file was being written.
    const auto state = weak.lock();
    if (!isCurrentCover(state.get(), url, generation, stop)) {
        // The song or its address changed while the cover was written. The
        // file goes unless its address is the one wanted now: the load of
        // that address writes the same file.
        if (!state || state->artworkURL != url) {
            covers->async([path = *file] { QFile::remove(path); });
        }
        co_return;
    }
    const QUrl written = QUrl::fromLocalFile(*file);
    // If the shown cover already is this file, removing it would delete what was just written.
    if (state->artwork != written) {
        state->removeArtworkFile();
    }
    state->artwork = written;
    if (state->updating) {
        // A cover at hand arrives inside the update, which publishes it.
        co_return;
    }
    // No update is running, so the late cover has to be published from here, with the metadata and
    // status of the last update.
    const SystemNowPlayingContent content = state->contentWithArtwork();
    state->publication.writeMetadata(content.metadata);
    state->publication.writeState(content.state);
    state->commit();
}

} // namespace

// The publication's two writers touch only the pending state and the record that position reads;
// nothing reaches the service before commit. The metadata is kept with the time of its writing,
// because its elapsed value is true for that moment only. Without a clock in the environment the
// system's is used, and the constructing thread becomes the home thread.
SystemNowPlayingController::State::State(Send send, Environment environment)
    : send(std::move(send)), service(std::move(environment.service)), loadArtwork(std::move(environment.loadArtwork)),
      artworkFolder(std::move(environment.artworkFolder)), beforeCoverWrite(std::move(environment.beforeCoverWrite)),
      covers(std::make_shared<SerialExecutor>(QStringLiteral("app.ferrotune.now-playing-covers"))),
      clock(environment.clock ? *environment.clock : Clock::system()), home(QThread::currentThread()),
      publication(
          [this](const std::optional<NowPlayingMetadata>& metadata) {
              written = metadata;
              writtenAt = clock.uptime();
              pending.metadata = metadata ? metadata->toMpris() : MprisMetadata{};
          },
          [this](MprisPlaybackStatus status) { pending.status = status; })
{
}

SystemNowPlayingContent SystemNowPlayingController::State::contentWithArtwork() const
{
    SystemNowPlayingContent content;
    content.metadata = snapshot.value_or(NowPlayingMetadata{});
    content.metadata.artwork = artwork;
    content.state = playbackState;
    content.artworkURL = artworkURL;
    return content;
}

// The removal goes through the same queue as the writes, so it runs after the write that made the
// file and does not block the caller.
void SystemNowPlayingController::State::removeArtworkFile()
{
    if (artwork && artwork->isLocalFile()) {
        covers->async([path = artwork->toLocalFile()] { QFile::remove(path); });
    }
    artwork.reset();
}

// Forgets the song together with its cover. With the identity gone, seek and set-position commands
// are refused, and with the generation raised, a load still under way can no longer publish.
void SystemNowPlayingController::State::resetArtwork()
{
    ++artworkGeneration;
    artworkTask.cancel();
    artworkURL.reset();
    removeArtworkFile();
    identity.reset();
    snapshot.reset();
}

void SystemNowPlayingController::State::updateArtwork(const std::optional<QUrl>& url)
{
    // Updates that keep the address leave the cover and a running load alone. A load that failed
    // is therefore not tried again until the address changes.
    if (url == artworkURL) {
        return;
    }
    // Generation and address must be set before the load starts, because it can finish inside
    // start and is compared with both. The old cover goes at once, so the new song is not shown
    // with it.
    const std::uint64_t generation = ++artworkGeneration;
    artworkTask.cancel();
    artworkURL = url;
    removeArtworkFile();
    if (!url) {
        return;
    }
    artworkTask.start([weak = self, address = *url, generation](std::stop_token stop) {
        return ferrotune::loadArtwork(weak, address, generation, std::move(stop));
    });
}

// Answers the desktop's position queries without asking the engine, by carrying the last written
// metadata forward. Idle or missing metadata gives 0.
std::int64_t SystemNowPlayingController::State::position() const
{
    if (!written || !written->identity) {
        return 0;
    }
    // Written 5 seconds ago with 30 elapsed, rate 1 gives 35 and rate 0 stays at 30. A duration of
    // 33 would cap the playing case at 33, returned as 33000000.
    double elapsed = written->elapsed + written->rate * std::max(0.0, clock.uptime() - writtenAt);
    if (written->duration) {
        elapsed = std::min(elapsed, *written->duration);
    }
    return microseconds(std::max(0.0, elapsed));
}

// None means that the request has no playback command at present; handle reports it as failed.
std::optional<PlaybackCommand> SystemNowPlayingController::State::makeCommand(const MprisCommand& command) const
{
    switch (command.kind) {
    case MprisCommand::play:
        return PlaybackCommand::play();
    case MprisCommand::pause:
        return PlaybackCommand::pause();
    case MprisCommand::playPause:
        return PlaybackCommand::togglePlayPause();
    case MprisCommand::next:
        return PlaybackCommand::next();
    case MprisCommand::previous:
        return PlaybackCommand::previous();
    case MprisCommand::setPosition:
        // Meant for the song installed now, and only that one.
        if (!identity || command.trackId != nowPlayingTrackID(*identity)) {
            return std::nullopt;
        }
        // The identity goes along with the target, which is in seconds: 90000000 microseconds seek
        // to 90.
        return PlaybackCommand::seek(PlaybackSeekPosition::seconds(double(command.microseconds) / 1e6), *identity);
    case MprisCommand::seek: {
        // A relative seek is the absolute seek to where the song is now plus
        // the offset, kept inside the song.
        if (!identity) {
            return std::nullopt;
        }
        // From 10 seconds an offset of -15 seconds gives 0; from 170 an offset of 30 in a song of
        // 180 gives 180. Without a known duration only the lower bound holds.
        double target = std::max(0.0, double(position() + command.microseconds) / 1e6);
        if (written && written->duration) {
            target = std::min(target, *written->duration);
        }
        return PlaybackCommand::seek(PlaybackSeekPosition::seconds(target), *identity);
    }
    case MprisCommand::stop:
    case MprisCommand::openUri:
        break;
    }
    return std::nullopt;
}

// Returns none when the command was accepted, otherwise the error the desktop gets. After shutdown
// each command fails without being sent.
std::optional<MprisError> SystemNowPlayingController::State::handle(const MprisCommand& command)
{
    MprisError failed{MprisError::commandFailed, QStringLiteral("command failed")};
    if (stopped) {
        return failed;
    }
    const std::optional<PlaybackCommand> playbackCommand = makeCommand(command);
    if (!playbackCommand) {
        return failed;
    }
    const std::optional<PlaybackCommandRejection> rejection = send(*playbackCommand).rejection();
    if (!rejection) {
        return std::nullopt;
    }
    QString text = rejection->description();
    if (text.isEmpty()) {
        text = QString::fromLatin1(rejection->what());
    }
    // Rejections for want of something to play are told apart from the rest, so that the caller
    // sees missing content and not a general failure.
    switch (rejection->kind()) {
    case PlaybackCommandRejection::noContent:
    case PlaybackCommandRejection::noHistory:
    case PlaybackCommandRejection::emptyScope:
        return MprisError{MprisError::noSuchContent, text};
    default:
        return MprisError{MprisError::commandFailed, text};
    }
}

SystemNowPlayingController::Environment SystemNowPlayingController::Environment::standard()
{
    Environment environment;
    environment.service = std::make_unique<MprisService>(MprisService::Identity{
        QStringLiteral("ferrotune"), texts::nowPlaying::playerIdentity(), QStringLiteral("ferrotune")});
    environment.loadArtwork = [](QUrl url, std::stop_token stop) {
        return ArtworkLoader::shared().image(std::move(url), std::move(stop));
    };
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // An unknown cache location must stay an empty folder; with the suffix added it would become a
    // path at the root of the file system.
    environment.artworkFolder = caches.isEmpty() ? QString() : caches + QStringLiteral("/Ferrotune/NowPlaying");
    environment.clock = &Clock::system();
    return environment;
}

SystemNowPlayingController::SystemNowPlayingController(Send send, Environment environment)
    : state_(std::make_shared<State>(std::move(send), std::move(environment)))
{
    precondition(state_->service != nullptr, "SystemNowPlayingController needs a service");
    state_->self = state_;
    State& state = *state_;
    // State owns the service, and the service keeps these callbacks. Strong pointers in them would
    // form a cycle and State would never be freed.
    std::weak_ptr<State> weak = state_;
    state.service->setCommandHandler([weak](const MprisCommand& command) -> std::optional<MprisError> {
        const auto state = weak.lock();
        if (!state) {
            return MprisError{MprisError::commandFailed, QStringLiteral("command failed")};
        }
        return state->handle(command);
    });
    state.service->setPositionSource([weak] {
        const auto state = weak.lock();
        return state ? state->position() : 0;
    });
    // These four stay true until shutdown whatever the engine allows; a command it cannot carry
    // out is answered with an error by handle. Only canSeek follows the engine.
    state.pending.canPlay = state.pending.canPause = state.pending.canGoNext = state.pending.canGoPrevious = true;
    state.service->start();
    if (!state.publication.started) {
        state.publication.started = true;
        state.publication.publishIdle(true);
    }
    state.commit();
}

SystemNowPlayingController::~SystemNowPlayingController()
{
    state_->artworkTask.cancel();
}

// Stopped is tested before the engine is read, so a call after shutdown does not touch the
// playback or the commands.
void SystemNowPlayingController::update(const Playback& playback, const PlaybackCommandController& commands,
                                        const std::optional<SongBookmark>& selection)
{
    checkThread();
    if (state_->stopped) {
        return;
    }
    update(NowPlayingEngineFacts::of(playback), commands.availability(), selection);
}

// Rebuilds the whole publication from the facts given. Without content the song and its cover are
// dropped and the publication receives none.
void SystemNowPlayingController::update(const NowPlayingEngineFacts& playback,
                                        const PlaybackCommandAvailability& availability,
                                        const std::optional<SongBookmark>& selection)
{
    checkThread();
    State& state = *state_;
    if (state.stopped) {
        return;
    }
    state.identity = playback.installedIdentity;
    // Asks whether a seek to 0 would be accepted, without sending one; with no installed song the
    // answer is no.
    state.pending.canSeek =
        state.identity &&
        availability.result(PlaybackCommand::seek(PlaybackSeekPosition::seconds(0), *state.identity)).isAccepted();
    const bool canPlaySelection = availability.result(PlaybackCommand::play()).isAccepted();
    const std::optional<SystemNowPlayingContent> content =
        SystemNowPlayingContent::make(playback, selection, canPlaySelection);
    if (!content) {
        state.resetArtwork();
        state.publication.update(std::nullopt);
    } else {
        // Both must be in place before updateArtwork: a cover that arrives at once is refused
        // while there is no snapshot.
        state.snapshot = content->metadata;
        state.playbackState = content->state;
        state.updating = true;
        state.updateArtwork(content->artworkURL);
        state.updating = false;
        state.publication.update(state.contentWithArtwork());
    }
    // Committed before the seek is announced, so that the service already holds the new state when
    // the announcement goes out.
    state.commit();

    // A finished seek of the same song since the last update moved the position.
    const bool sameSong = state.identity && state.seekSubject == state.identity;
    if (sameSong && content && playback.finishedSeeks != state.seekCount) {
        state.service->announceSeek(microseconds(content->metadata.elapsed));
    }
    // Remembered even when nothing was announced. The same song going from 3 finished seeks to 4
    // is announced once; a different song is not announced whatever its count, because the subject
    // differs.
    state.seekSubject = state.identity;
    state.seekCount = playback.finishedSeeks;
}

// Ends publishing for good; a second call does nothing. Stopped is set first, so that commands and
// late covers are refused from here on. The empty metadata and the stopped status are committed
// before the service stops, while it can still pass them on.
void SystemNowPlayingController::shutdown()
{
    checkThread();
    State& state = *state_;
    if (state.stopped) {
        return;
    }
    state.stopped = true;
    state.pending.canPlay = state.pending.canPause = state.pending.canGoNext = state.pending.canGoPrevious = false;
    state.pending.canSeek = false;
    state.resetArtwork();
    state.publication.writeMetadata(std::nullopt);
    state.publication.writeState(MprisPlaybackStatus::stopped);
    state.commit();
    state.service->stop();
}

bool SystemNowPlayingController::isStopped() const
{
    return state_->stopped;
}

const std::optional<MediaIdentity>& SystemNowPlayingController::identity() const
{
    return state_->identity;
}

const std::optional<QUrl>& SystemNowPlayingController::artworkURL() const
{
    return state_->artworkURL;
}

// An empty job on the serial queue finishes after the cover writes and removals queued before it.
// Work queued later is not waited for.
QFuture<void> SystemNowPlayingController::coverWorkDone() const
{
    checkThread();
    return state_->covers->run([] {});
}

MprisService& SystemNowPlayingController::service()
{
    return *state_->service;
}

// The members are read and written without a lock, so calls from another thread would race with
// updates and with the publishing of covers.
void SystemNowPlayingController::checkThread() const
{
    precondition(QThread::currentThread() == state_->home, "SystemNowPlayingController used off its thread");
}

} // namespace ferrotune
