#pragma once

// The operations the browsing and listening features ask of one another and
// of the features that live elsewhere (sources, navigation, metadata
// warming, the self-check log). The application fills it once, after every
// feature exists; a feature holds a reference to the one instance and calls
// through it, so no feature needs another's header. An operation left unset
// does nothing (or answers the neutral value given below).

#include <app/browsing/ListeningTrace.h>
#include <core/catalog/CatalogColumn.h>
#include <core/catalog/CatalogValues.h>
#include <core/library/Favorites.h>
#include <core/library/SongBookmark.h>
#include <core/playback/PlaybackCommand.h>
#include <core/playback/PlaybackNavigation.h>
#include <core/wheel/WheelPhysics.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ferrotune {

// What the favourite button acts on: a column and the bookmark of the row
// it names, and whether that is a favourite now.
struct FavoriteTarget {
    CatalogColumn column = CatalogColumn::track;
    SongBookmark bookmark;
    bool isFavorite = false;
};

struct PlayerLinks {
    // Projection of the header, controls and progress.
    std::function<void()> updateHeader;
    std::function<void()> updateControls;
    std::function<void()> updatePlaybackProgress;
    // With no header song: the text as song title, the collection title empty;
    // the text also as error status when error is set.
    std::function<void(const QString& text, bool error)> showSourceConnectionStatus;

    // Preview and grace.
    std::function<void()> beginBrowsing;
    std::function<void()> armPendingPlayback;
    std::function<void(bool preservingPreparedAudio)> cancelPendingPlayback;
    std::function<void()> cancelAutomaticSelection;

    // Playing the selection: where a navigation, a request or a grace ended
    // without a load, stops a song that ended when nothing else is on its
    // way to the engine.
    std::function<void()> stopEndedPlaybackIfNothingComes;

    // Catalogue loading and paging.
    std::function<void()> loadGroups;
    std::function<void(std::int64_t index)> chooseGroup;
    std::function<void(std::int64_t index)> chooseCollection;
    std::function<void(std::int64_t index)> requestMoreCollections;
    // Cancels the running page load.
    std::function<void()> cancelPaging;

    // The one command path (controller, welcome, report); answers accepted
    // when unset.
    std::function<PlaybackCommandResult(const PlaybackCommand&)> sendPlaybackCommand;

    // Features of other parts of the program.
    std::function<void(const PlaybackCommand&, const PlaybackCommandResult&)> settleWelcomeForPlaybackCommand;
    std::function<void()> beginWelcomeCatalogLoad;
    std::function<void()> reconcileWelcomeCatalog;
    std::function<void(std::uint64_t serial)> restorePlaybackSelection;
    std::function<void(bool next, bool automatic)> startNavigation;
    std::function<void(bool preserveEndedIntent)> cancelNavigation;
    std::function<bool()> hasNavigationTask;
    // Whether a result decided under the context still fits the listening
    // rules; true when unset.
    std::function<bool(const PlaybackNavigationContext&)> navigationPolicyMatches;
    // Makes a located selection the current one (lists, rows, reels);
    // false, changing nothing, when it does not fit the catalogue.
    std::function<bool(const LibrarySelection&)> installCatalogSelection;
    // Keeps the committed rows off rows hidden as excluded.
    std::function<void()> reconcileVisibleCatalogSelection;
    // Favourite rows of the group reel, of a collection list and of a song
    // list (none when unset).
    std::function<WheelIndexSet()> favoriteGroupIndices;
    std::function<WheelIndexSet(const std::vector<CatalogCollection>&)> favoriteCollectionIndices;
    std::function<WheelIndexSet(const std::vector<Song>&)> favoriteSongIndices;
    std::function<void()> prepareMetadata;
    std::function<void()> prepareNearbyMetadata;
    std::function<void()> suspendSpeculativeMetadata;
    std::function<void()> invalidatePreparedMetadata;
    // Drops the next-track plan and the preloader's entry.
    std::function<void()> invalidateAudioPreparation;
    // The progress tick: warms the catalogue once per steadily playing song,
    // then plans and prefetches the next song.
    std::function<void()> prepareNextAudioIfNeeded;
    std::function<void()> updateExclusionStyles;
    // Favourites: the favourite button's target (none when unset), and the
    // favourites of the active provider.
    std::function<std::optional<FavoriteTarget>()> favoriteTarget;
    std::function<FavoriteSnapshot()> activeFavoriteSnapshot;
    // Whether speculative work may run now (false when unset).
    std::function<bool()> canWarmMetadata;
    std::function<void()> updateNowPlaying;
    // Puts the active descriptor's artwork hosts and column names on the
    // artwork loader and the reels.
    std::function<void()> updateSourceLabels;
    // What the smoke run's trace hears (called only in smoke mode).
    ListeningTrace trace;
};

namespace links {

template <typename Function, typename... Arguments>
void call(const Function& function, Arguments&&... arguments)
{
    if (function) {
        function(std::forward<Arguments>(arguments)...);
    }
}

} // namespace links

} // namespace ferrotune
