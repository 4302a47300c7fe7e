#pragma once

// What the three reels show and how far their loads have come: the groups,
// the loaded collection pages, the songs of the chosen collection, the
// committed row of each column, the counters that tell a late answer from a
// current one, and the listening rules the reels are marked with. One
// instance is shared by the browsing and listening features; only the
// catalogue loaders write the lists, pages and counters.
//
// Main thread only (a plain value; its owners check the thread).

#include <core/catalog/CatalogColumn.h>
#include <core/catalog/CatalogValues.h>
#include <core/playback/PlaybackCommand.h>
#include <core/playback/PlaybackTiming.h>
#include <core/playback/PreparedRandomPool.h>
#include <core/policy/ListeningScope.h>
#include <core/policy/PlaybackExclusions.h>
#include <core/policy/PlaybackLock.h>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace ferrotune {

struct BrowsingState {
    std::vector<CatalogGroup> groups;
    // The items of the loaded pages, in page order, each id once.
    std::vector<CatalogCollection> collections;
    // The songs of collections[collectionIndex].
    std::vector<Song> songs;
    std::int64_t groupIndex = 0;
    std::int64_t collectionIndex = 0;
    std::int64_t songIndex = 0;

    // Moved by every group-list load; the load carries the value it started with.
    std::uint64_t rootSerial = 0;
    // Moved by every group choice; group and page loads carry it.
    std::uint64_t groupEpoch = 0;
    // Moved by every group or collection choice; song loads carry it.
    std::uint64_t collectionEpoch = 0;

    // The loaded collection pages by the number they were asked for.
    std::map<std::int64_t, CatalogPage> pages;
    std::int64_t pageCount = 0;

    bool isLoading = false;
    bool isPaging = false;
    bool isRandomizing = false;
    // Moved when a random move starts and when one is cancelled; the spin
    // steps and the watchdog of a move act only while it is unchanged.
    std::uint64_t randomSerial = 0;
    // The user looks at a selection that is not (yet) playing.
    bool previewing = false;
    // The user chose something on the reels: only then may a grace be armed.
    bool userSelectionRequested = false;
    bool isVisibilityPreview = false;
    bool needsPlaybackRestoration = false;

    // The countdown between a song coming to rest and it playing.
    SelectionGrace grace;
    // Repeats the latest media request; set by every request that passed the
    // exclusion check, dropped by browsing and by listening-rule changes.
    std::function<PlaybackCommandResult()> retryPlaybackRequest;

    PlaybackExclusions playbackExclusions;
    PlaybackLock playbackLock;
    ListeningScope scope = ListeningScope::all;
    RandomStrategy randomStrategy = RandomStrategy::classic;
    bool hidesExcludedContent = false;
    // The column the favourite button acts on (follows the keyboard).
    CatalogColumn favoriteColumn = CatalogColumn::track;
    // Random selections picked ahead of time (filled by the metadata
    // warming, taken by next).
    static constexpr std::int64_t preparedRandomCapacity = 3;
    PreparedRandomPool preparedRandom{preparedRandomCapacity};
    // The playing song for which the progress tick last started warming;
    // cleared by every suspension so that the song warms again.
    std::optional<MediaIdentity> metadataAudioResumeIdentity;

    bool hasGroup() const { return groupIndex >= 0 && groupIndex < std::ssize(groups); }
    bool hasCollection() const { return collectionIndex >= 0 && collectionIndex < std::ssize(collections); }
    bool hasSong() const { return isSongRow(songIndex); }
    bool isSongRow(std::int64_t index) const { return index >= 0 && index < std::ssize(songs); }
    // The number of a loaded page listing the collection, else 1.
    std::int64_t pageOf(const QString& collectionID) const;
};

} // namespace ferrotune
