/*
 * Turns the player's state into the entries the desktop's media controls read. The engine is first
 * copied into plain facts, so that the choice of song, position and status in make works on values
 * alone. That choice yields metadata and a status, and toMpris later converts the metadata,
 * seconds to microseconds and identity to track id. The cover's address travels beside the
 * metadata, whose own artwork entry make leaves empty for the caller to fill.
 */
#include <app/nowplaying/NowPlayingContent.h>

#include <app/engine/Playback.h>
#include <app/texts/NowPlayingTexts.h>

#include <cmath>

namespace ferrotune {

NowPlayingEngineFacts NowPlayingEngineFacts::of(const Playback& playback)
{
    NowPlayingEngineFacts facts;
    const auto& queue = playback.queue();
    // An index outside the queue, such as -1 or 0 with an empty queue, leaves the candidate empty
    // instead of reading past the list.
    if (playback.installedSong()) {
        facts.candidate = playback.installedSong();
    } else if (playback.index() >= 0 && playback.index() < std::int64_t(queue.size())) {
        facts.candidate = queue[std::size_t(playback.index())];
    }
    facts.candidateContext = playback.installedContext() ? playback.installedContext() : playback.context();
    if (playback.installedSong()) {
        facts.installedIdentity = playback.installedSong()->identity;
    }
    facts.hasRestoredIdentity = playback.restoredIdentity().has_value();
    facts.timeline = playback.timeline();
    facts.isActuallyPlaying = playback.isActuallyPlaying();
    facts.hasFailure = playback.failure().has_value();
    facts.finishedSeeks = playback.finishedSeeks();
    return facts;
}

NowPlayingMetadata NowPlayingMetadata::idle()
{
    NowPlayingMetadata metadata;
    metadata.title = texts::nowPlaying::idleTitle();
    return metadata;
}

QString nowPlayingTrackID(const MediaIdentity& identity)
{
    // Hex keeps out characters of the key that an object path does not allow: a key of a:1 ends
    // the path as 613a31.
    return QStringLiteral("/app/ferrotune/track/") + QString::fromLatin1(identity.key().toUtf8().toHex());
}

MprisMetadata NowPlayingMetadata::toMpris() const
{
    MprisMetadata mpris;
    if (identity) {
        mpris.trackId = nowPlayingTrackID(*identity);
    }
    mpris.title = title;
    mpris.artist = artist;
    mpris.album = album;
    if (duration) {
        mpris.lengthMicroseconds = std::int64_t(std::llround(*duration * 1e6));
    }
    mpris.artUrl = artwork;
    return mpris;
}

std::optional<SystemNowPlayingContent> SystemNowPlayingContent::make(const NowPlayingEngineFacts& playback,
                                                                     const std::optional<SongBookmark>& selection,
                                                                     bool canPlaySelection)
{
    Song subject;
    std::optional<SongBookmark> context;
    if (playback.candidate) {
        subject = *playback.candidate;
        context = playback.candidateContext;
    } else if (canPlaySelection && selection) {
        subject = selection->song;
        context = selection;
    } else {
        return std::nullopt;
    }
    // The timeline counts for the subject when that song is installed or a restored position
    // waits. A queued song not yet installed shows 0 instead of another song's position.
    const bool positionKnown =
        playback.candidate && ((playback.installedIdentity && *playback.installedIdentity == subject.identity) ||
                               playback.hasRestoredIdentity);
    const bool playing = playback.candidate && playback.isActuallyPlaying;

    SystemNowPlayingContent content;
    NowPlayingMetadata& metadata = content.metadata;
    metadata.identity = subject.identity;
    metadata.title = subject.title;
    metadata.artist = subject.artist;
    metadata.album = context ? context->collection.title : QString();
    metadata.elapsed = positionKnown ? playback.timeline.elapsed() : 0;
    metadata.rate = playing ? 1.0 : 0.0;
    // The timeline's length wins over the catalogue's. A catalogue length that is NaN, infinite,
    // zero or negative leaves the duration out.
    if (positionKnown && playback.timeline.duration()) {
        metadata.duration = playback.timeline.duration();
    } else if (const double seconds = subject.seconds(); std::isfinite(seconds) && seconds > 0) {
        metadata.duration = seconds;
    }

    // A selection that is merely offered counts as paused. A failure is tested before playing, so
    // it shows as stopped either way.
    if (!playback.candidate) {
        content.state = MprisPlaybackStatus::paused;
    } else if (playback.hasFailure) {
        content.state = MprisPlaybackStatus::stopped;
    } else {
        content.state = playing ? MprisPlaybackStatus::playing : MprisPlaybackStatus::paused;
    }
    if (context && context->collection.artworkURL) {
        const QUrl url(*context->collection.artworkURL);
        if (url.isValid()) {
            content.artworkURL = url;
        }
    }
    return content;
}

} // namespace ferrotune
