#pragma once

// What the engine's tests share: virtual time for the engine's own timers,
// real players on the null audio output, a loopback server with tone MP3s,
// an in-memory preferences store that watches the stored queues, and the
// engine's callbacks counted.

#include <app/engine/Playback.h>
#include <app/engine/PlaybackPreloader.h>

#include <platform/preferences/PreferencesStore.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune::testing {

// An in-memory store whose hook runs inside every write of a stored queue, on
// the writing thread, before the value is stored; set it while none runs.
class CountingPreferencesStore final : public PreferencesStore {
public:
    std::optional<QVariant> object(const QString& key) const override { return store_.object(key); }
    bool set(const QString& key, const QVariant& value) override;
    bool setValues(const QVariantMap& values) override { return store_.setValues(values); }
    void remove(const QString& key) override { store_.remove(key); }
    QStringList keys() const override { return store_.keys(); }
    void removePersistentDomain(const QString& suite) override { store_.removePersistentDomain(suite); }

    std::function<void()> queueWriteHook;

private:
    InMemoryPreferencesStore store_;
};

// What the engine reported, kept in a shared record so it outlives the engine.
struct EngineEvents {
    int changed = 0;
    int progress = 0;
    int metadata = 0;
    int ended = 0;
    std::vector<SongBookmark> started;

    int total() const { return changed + progress + metadata + ended + int(started.size()); }
};

MediaPlayerFactory nullOutputPlayers();
// Null-output players whose periodic time observers are called only when
// time jumps or starts to move: their regular ticks are an hour apart.
MediaPlayerFactory nullOutputPlayersWithoutRegularTicks();

// A song of the test namespace whose media is the given path of the server.
Song toneSong(const QString& item, int seconds);
SongBookmark bookmarkOf(const Song& song, const QString& providerID = QStringLiteral("provider"));

class EngineFixture {
public:
    explicit EngineFixture(Playback::Options options = {});
    ~EngineFixture();

    // A fresh engine over the fixture's store, clock and scheduler; its
    // warm-up's output cannot start, so the gate opens at once.
    std::unique_ptr<Playback> makeEngine();
    PlaybackCallbacks callbacks();

    // Serves a tone of seconds at path (ranges honoured unless options say).
    QUrl serveTone(const QString& path, int seconds, responses::RangedOptions options = {});

    // Plays songs[index] of songs with its context.
    void play(Playback& engine, const std::vector<Song>& songs, std::int64_t index, const QUrl& url,
              std::unique_ptr<PreparedAudio> prepared = nullptr);

    // Real time and virtual time move together: events for step, then the
    // scheduler by as much.
    void tick(std::chrono::milliseconds step = std::chrono::milliseconds(10));
    bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void run(std::chrono::milliseconds duration);

    ManualClock clock;
    ManualScheduler scheduler{clock};
    CountingPreferencesStore store;
    LoopbackServer server;
    std::shared_ptr<EngineEvents> events = std::make_shared<EngineEvents>();
    Playback::Options options;
    MediaPlayerFactory players = nullOutputPlayers();
    std::unique_ptr<Playback> engine;
};

} // namespace ferrotune::testing
