/*
 * Builds engines that play real audio files without sound while their timers run on virtual time.
 * A test serves a tone, makes an engine over the fixture's store, clock and scheduler, starts a
 * song with play and then advances both times with tick, runUntil or run. The callbacks write into
 * a shared event record that the test reads. A wrapping player with sparse ticks lets a test see
 * what the engine does without regular periodic calls.
 */
#include "EngineFixture.h"

#include <core/library/LibraryStorage.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/ManualTime.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/TestAudio.h>

#include <QElapsedTimer>

namespace ferrotune::testing {

namespace {

LoopbackServer::Options plainHTTP()
{
    LoopbackServer::Options options;
    options.security = LoopbackServer::Security::http;
    return options;
}

// A player that hands everything to a real one, stretching the interval of
// every periodic time observer to an hour.
class SparseTickPlayer final : public MediaPlayer {
public:
    explicit SparseTickPlayer(std::unique_ptr<MediaPlayer> inner) : inner_(std::move(inner))
    {
        // The engine connects to this wrapper and not to the inner player, so each signal has to
        // be passed on or its handlers would stay silent.
        connect(inner_.get(), &MediaPlayer::statusChanged, this, &MediaPlayer::statusChanged);
        connect(inner_.get(), &MediaPlayer::timeControlStatusChanged, this, &MediaPlayer::timeControlStatusChanged);
        connect(inner_.get(), &MediaPlayer::rateChanged, this, &MediaPlayer::rateChanged);
        connect(inner_.get(), &MediaPlayer::currentItemChanged, this, &MediaPlayer::currentItemChanged);
    }

    Status status() const override { return inner_->status(); }
    void prepareInstance() override { inner_->prepareInstance(); }
    std::shared_ptr<MediaItem> currentItem() const override { return inner_->currentItem(); }
    void replaceCurrentItem(std::shared_ptr<MediaItem> item) override { inner_->replaceCurrentItem(std::move(item)); }
    void play() override { inner_->play(); }
    void pause() override { inner_->pause(); }
    void playImmediately(double rate) override { inner_->playImmediately(rate); }
    double rate() const override { return inner_->rate(); }
    TimeControlStatus timeControlStatus() const override { return inner_->timeControlStatus(); }
    bool automaticallyWaitsToMinimizeStalling() const override { return inner_->automaticallyWaitsToMinimizeStalling(); }
    void setAutomaticallyWaitsToMinimizeStalling(bool waits) override
    {
        inner_->setAutomaticallyWaitsToMinimizeStalling(waits);
    }
    double currentTime() const override { return inner_->currentTime(); }
    void seek(double seconds, double before, double after, SeekCompletion completion) override
    {
        inner_->seek(seconds, before, after, std::move(completion));
    }
    void cancelPendingSeeks() override { inner_->cancelPendingSeeks(); }
    void preroll(double rate, PrerollCompletion completion) override { inner_->preroll(rate, std::move(completion)); }
    void cancelPendingPrerolls() override { inner_->cancelPendingPrerolls(); }
    float volume() const override { return inner_->volume(); }
    void setVolume(float volume) override { inner_->setVolume(volume); }
    bool isMuted() const override { return inner_->isMuted(); }
    void setMuted(bool muted) override { inner_->setMuted(muted); }
    // The requested interval is dropped and 3600 s is used, so the engine's periodicTick does not
    // come at its usual pace.
    ObserverID addPeriodicTimeObserver(double, TimeObserver observer) override
    {
        return inner_->addPeriodicTimeObserver(3600, std::move(observer));
    }
    void removeTimeObserver(ObserverID id) override { inner_->removeTimeObserver(id); }

private:
    std::unique_ptr<MediaPlayer> inner_;
};

} // namespace

bool CountingPreferencesStore::set(const QString& key, const QVariant& value)
{
    // Only keys with the queue prefix reach the hook. It runs before the value is stored, so a
    // test can hold back or observe a write that is not yet visible in the store.
    if (queueWriteHook && key.startsWith(QStringLiteral("library.queue."))) {
        queueWriteHook();
    }
    return store_.set(key, value);
}

MediaPlayerFactory nullOutputPlayers()
{
    return [] { return makeMediaPlayer(nullAudioOutput()); };
}

MediaPlayerFactory nullOutputPlayersWithoutRegularTicks()
{
    return [] { return std::make_unique<SparseTickPlayer>(makeMediaPlayer(nullAudioOutput())); };
}

Song toneSong(const QString& item, int seconds)
{
    Song song = makeSong(QStringLiteral("test"), item);
    // Minutes, then seconds padded to two digits: 75 gives 1:15 and 5 gives 0:05. There is no hour
    // field, so 3600 gives 60:00.
    song.durationText = QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return song;
}

SongBookmark bookmarkOf(const Song& song, const QString& providerID)
{
    // Group, collection and page are fixed, so two bookmarks differ only by song and provider.
    return SongBookmark(song, makeGroup(QStringLiteral("g")), makeCollection(QStringLiteral("c")), 1, providerID);
}

EngineFixture::EngineFixture(Playback::Options options) : server(plainHTTP()), options(options) {}

// The engine goes first, while the store, clock and scheduler it was built on still exist.
EngineFixture::~EngineFixture() { engine.reset(); }

std::unique_ptr<Playback> EngineFixture::makeEngine()
{
    // The start function answers false at once, within the call, so tests do not wait for a
    // warm-up sound.
    auto warmup = std::make_unique<FirstPlaybackWarmup>([](std::function<void(bool)> completion) { completion(false); },
                                                        [] {}, scheduler);
    auto made = std::make_unique<Playback>(store, players, std::move(warmup), clock, scheduler, options);
    made->setCallbacks(callbacks());
    return made;
}

PlaybackCallbacks EngineFixture::callbacks()
{
    // Held weakly, so the callbacks neither keep the record alive nor write to it once it is gone;
    // a late report is simply not counted.
    std::weak_ptr<EngineEvents> weak = events;
    PlaybackCallbacks callbacks;
    callbacks.changed = [weak] {
        if (auto record = weak.lock()) {
            ++record->changed;
        }
    };
    callbacks.progressChanged = [weak] {
        if (auto record = weak.lock()) {
            ++record->progress;
        }
    };
    callbacks.metadataChanged = [weak] {
        if (auto record = weak.lock()) {
            ++record->metadata;
        }
    };
    // Because this callback is set, an engine that reaches the end of a song counts it here and
    // does not pause itself.
    callbacks.onEnded = [weak] {
        if (auto record = weak.lock()) {
            ++record->ended;
        }
    };
    callbacks.onStarted = [weak](const SongBookmark& bookmark, const std::optional<QUuid>&) {
        if (auto record = weak.lock()) {
            record->started.push_back(bookmark);
        }
    };
    return callbacks;
}

// An empty address means that the tone could not be made and no route was added, so a test should
// check it before playing. The file is read once, when the route is set up.
QUrl EngineFixture::serveTone(const QString& path, int seconds, responses::RangedOptions options)
{
    const QString file = toneMp3(seconds, 128);
    if (file.isEmpty()) {
        return {};
    }
    server.route(path.toUtf8(), responses::rangedBytes(readFileBytes(file), std::move(options)));
    return server.url(path);
}

// The index must lie within songs, as it is used unchecked for the bookmark. The provider is the
// same one that bookmarkOf uses by default, so queue and context agree.
void EngineFixture::play(Playback& target, const std::vector<Song>& songs, std::int64_t index, const QUrl& url,
                         std::unique_ptr<PreparedAudio> prepared)
{
    target.play(songs, index, ResolvedMedia{url, std::nullopt}, QStringLiteral("provider"),
                bookmarkOf(songs[std::size_t(index)]), std::nullopt, std::move(prepared));
}

void EngineFixture::tick(std::chrono::milliseconds step)
{
    tickAlong(scheduler, step);
}

bool EngineFixture::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    return runAlong(scheduler, predicate, timeout);
}

// Measured in real time, in ticks of 10 ms. The last tick may pass the end slightly, and a
// duration of 0 runs none.
void EngineFixture::run(std::chrono::milliseconds duration)
{
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < duration.count()) {
        tick();
    }
}

} // namespace ferrotune::testing
