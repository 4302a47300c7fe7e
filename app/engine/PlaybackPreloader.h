#pragma once

// Resolves and prerolls one song before it is asked for, so that its request
// needs no second resolution and its audio starts from a player that has
// already buffered the beginning. Holds at most one song (an entry).
//
// Calling order on the request path: prepare (the grace, next-track
// preparation) -> resolve (the request coordinator's resolver) -> take (the
// ready closure) -> PreparedAudio::takePlayer (the engine).
//
// - prepare() keeps a fresh entry of the same song and provider (refreshing
//   its age when its player is ready), otherwise cancels the entry and starts
//   resolving the song; the resolved media then gets a PreparedAudio.
// - An entry lives 45 s from its creation or last refresh; it matches only
//   while younger than that and while its media has not expired.
// - resolve() answers the entry's media (waiting for the running resolution)
//   or resolves directly, without making an entry.
// - take() hands the prepared audio over only for the same song, provider
//   and media, and empties the preloader either way.
// - cancel() drops the entry: its resolution is cancelled and its player
//   released. A resolution whose generation moved on stores nothing; a
//   resolve() that was waiting for it resolves the song directly (its caller
//   still wants it) and leaves the new entry alone.
// Everything runs on the main thread; destroying the preloader cancels its
// resolution and releases its player, and no callback runs afterwards.

#include <app/engine/EngineTimer.h>
#include <app/engine/FirstPlaybackWarmup.h>
#include <app/engine/PreparedAudio.h>
#include <core/catalog/CatalogValues.h>
#include <runtime/async/SharedTask.h>
#include <runtime/support/Clock.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace ferrotune {

class PlaybackPreloader final : public QObject {
    Q_OBJECT
public:
    using Resolver = std::function<QCoro::Task<ResolvedMedia>(Song song, std::stop_token stop)>;

    static constexpr double lifetime = 45;
    static constexpr double preparationTimeout = 15;

    PlaybackPreloader(Resolver resolver, MediaPlayerFactory playerFactory, Clock& clock = Clock::system(),
                      Scheduler& scheduler = Scheduler::qt());
    ~PlaybackPreloader() override;

    void prepare(const Song& song, const QString& providerID);
    QCoro::Task<ResolvedMedia> resolve(Song song, QString providerID, std::stop_token stop);
    std::unique_ptr<PreparedAudio> take(const Song& song, const QString& providerID, const ResolvedMedia& media);
    void cancel();

    // The entry is for this song and provider and still fresh.
    bool matches(const Song& song, const QString& providerID) const;

    std::uint64_t generation() const noexcept { return generation_; }
    bool hasEntryForTest() const noexcept { return entry_.has_value(); }
    PreparedAudio* preparedAudioForTest() const;

private:
    struct Entry {
        MediaIdentity identity;
        QString providerID;
        double lastUsedAt = 0;
        SharedTask<ResolvedMedia> task;
        std::optional<ResolvedMedia> media;
        std::unique_ptr<PreparedAudio> audio;
    };

    bool isUnexpired(const ResolvedMedia& media) const;
    void scheduleExpiry(double after);
    void store(std::uint64_t generation, const ResolvedMedia& media);

    static QCoro::Task<ResolvedMedia> preparation(QPointer<PlaybackPreloader> self, Resolver resolver, Song song,
                                                  std::uint64_t generation, std::stop_token stop);
    static QCoro::Task<ResolvedMedia> resolving(QPointer<PlaybackPreloader> self, Resolver resolver, Song song,
                                                QString providerID, std::stop_token stop);

    const Resolver resolver_;
    const MediaPlayerFactory playerFactory_;
    Clock& clock_;
    Scheduler& scheduler_;
    std::optional<Entry> entry_;
    std::uint64_t generation_ = 0;
    EngineTimer expiry_;
};

} // namespace ferrotune
