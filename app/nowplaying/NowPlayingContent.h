#pragma once

// What the desktop's media controls show, derived from the engine and the
// wheel selection: the song (or a playable selection when nothing is
// installed), its collection, its position and whether it plays.

#include <core/catalog/CatalogValues.h>
#include <core/library/SongBookmark.h>
#include <core/playback/PlaybackTimeline.h>
#include <platform/mpris/MprisService.h>

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace ferrotune {

class Playback;

// The engine's facts the publication is built from.
struct NowPlayingEngineFacts {
    // The installed song; else the queue's song at its index.
    std::optional<Song> candidate;
    // The installed context; else the queue's context.
    std::optional<SongBookmark> candidateContext;
    std::optional<MediaIdentity> installedIdentity;
    // A restored position is waiting to be applied.
    bool hasRestoredIdentity = false;
    PlaybackTimeline timeline;
    bool isActuallyPlaying = false;
    bool hasFailure = false;
    // Seeks of the installed song that have finished so far.
    std::uint64_t finishedSeeks = 0;

    static NowPlayingEngineFacts of(const Playback& playback);
};

// The published entries. Without an identity it is the idle publication.
struct NowPlayingMetadata {
    std::optional<MediaIdentity> identity;
    QString title;
    std::optional<QString> artist;
    // The collection's title; "" without a context.
    std::optional<QString> album;
    double elapsed = 0;
    double rate = 0;
    std::optional<double> duration;
    // A local file of the cover thumbnail.
    std::optional<QUrl> artwork;

    // Title texts::nowPlaying::idleTitle(), rate 0.
    static NowPlayingMetadata idle();

    // The entries as the desktop reads them; the track id is a fixed prefix
    // plus the hex of the identity key, always a valid object path.
    MprisMetadata toMpris() const;

    bool operator==(const NowPlayingMetadata&) const = default;
};

// The track id published for an identity.
QString nowPlayingTrackID(const MediaIdentity& identity);

struct SystemNowPlayingContent {
    NowPlayingMetadata metadata;
    MprisPlaybackStatus state = MprisPlaybackStatus::paused;
    // The context collection's cover address.
    std::optional<QUrl> artworkURL;

    // None when there is no candidate and the selection cannot be played.
    static std::optional<SystemNowPlayingContent>
    make(const NowPlayingEngineFacts& playback, const std::optional<SongBookmark>& selection, bool canPlaySelection);
};

} // namespace ferrotune
