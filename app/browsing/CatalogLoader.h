#pragma once

// Fills the three reels with one path through the active provider's
// catalogue: the group list (and the first group to show), a group's first
// collection page with the songs of its first collection, and one
// collection's songs. Each load is a task guarded by a counter (the root
// serial, the group epoch, the collection epoch): an answer that arrives
// after the user moved on is dropped. A landed load refreshes the header,
// arms the grace when the user asked for a song, and warms metadata; a
// failed one puts the reel back and shows an error with a retry.
//
// Main thread only. The tasks hold the loader's state weakly.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <core/wheel/WheelPhysics.h>
#include <runtime/async/Async.h>

#include <QStringList>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace ferrotune {

class LibraryService;
class Playback;
class PlayerProjection;
class PlayerWindowView;
class PreferencesStore;

class CatalogLoader {
public:
    // The group the self-check modes start on.
    static constexpr const char* selfCheckGroupID = "Folk";

    struct Sources {
        BrowsingState& state;
        LibraryService& catalog;
        const Playback& playback;
        PlayerWindowView& view;
        PlayerProjection& projection;
        const ListeningFacts& facts;
        const PlayerLinks& links;
        // The store of the library; browse groups are kept there.
        std::function<std::unique_ptr<PreferencesStore>()> defaults;
        // Favourite rows of the group and collection reels and of a song list.
        std::function<WheelIndexSet()> favoriteGroupIndices;
        std::function<WheelIndexSet()> favoriteCollectionIndices;
        std::function<WheelIndexSet(const std::vector<Song>&)> favoriteSongIndices;
        bool selfCheckMode = false;
    };

    explicit CatalogLoader(Sources sources);
    ~CatalogLoader();

    void loadGroups();
    void chooseGroup(std::int64_t index);
    void chooseCollection(std::int64_t index);
    // Browsing began while a load ran: cancels the loads, moves every
    // counter and unlocks the reels.
    void stopLoads();
    // Cancels every load without touching the state (shutdown).
    void cancelTasks();
    // Cancels the group and collection loads (a navigation result takes
    // their place; the counters it moves drop their answers).
    void cancelSelectionLoads();

    // The reel rows of the present lists.
    static QStringList collectionLabels(const BrowsingState& state);
    static QStringList songLabels(const BrowsingState& state);
    static WheelIndexSet excludedCollectionIndices(const BrowsingState& state);
    static WheelIndexSet excludedSongIndices(const BrowsingState& state);
    static WheelIndexSet excludedGroupIndices(const BrowsingState& state);

    bool isRootLoading() const;

private:
    struct Context;
    static LibraryService* libraryOf(const std::weak_ptr<Context>& weak);
    static QCoro::Task<void> loadGroupList(std::weak_ptr<Context> weak, std::uint64_t serial, std::stop_token stop);
    static QCoro::Task<void> loadGroup(std::weak_ptr<Context> weak, CatalogGroup group, std::uint64_t epoch,
                                       std::int64_t index, std::stop_token stop);
    static QCoro::Task<void> loadCollection(std::weak_ptr<Context> weak, CatalogCollection collection,
                                            std::uint64_t epoch, std::int64_t index, std::stop_token stop);
    static void applyGroupList(Context& context, std::vector<CatalogGroup> groups, std::uint64_t serial);
    static void failGroupList(Context& context, const std::exception_ptr& error);
    static void applyGroup(Context& context, const CatalogGroup& group, LibrarySelection selection,
                           std::int64_t index);
    static void applySongs(Context& context, std::vector<Song> songs, std::int64_t index);
    static void configureSongWheel(Context& context);
    static void showError(Context& context, const QString& text);

    std::shared_ptr<Context> context_;
};

} // namespace ferrotune
