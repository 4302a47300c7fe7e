#pragma once

// Grows the collection reel one page at a time as the committed collection
// nears either end of the loaded pages, keeps at most three pages, and,
// while excluded rows are hidden and every loaded row is hidden, walks the
// group's pages for one with something to show. A page is merged only while
// the collection reel is at rest (polled every 0.1 s); the page holding the
// current collection and the page just loaded are never trimmed. A failed
// page leaves a note on the collection reel until a page loads or the group
// changes.
//
// Main thread only. The page task holds the pager's state weakly.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/PlayerLinks.h>
#include <core/wheel/WheelPhysics.h>
#include <runtime/async/Async.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>

namespace ferrotune {

class LibraryService;
class PlayerWindowView;
class Scheduler;

class CollectionPager {
public:
    static constexpr std::size_t maximumPages = 3;
    static constexpr double restPollInterval = 0.1;

    struct Sources {
        BrowsingState& state;
        LibraryService& catalog;
        PlayerWindowView& view;
        const PlayerLinks& links;
        Scheduler& scheduler;
        std::function<WheelIndexSet()> favoriteCollectionIndices;
    };

    explicit CollectionPager(Sources sources);
    ~CollectionPager();

    // Asks for one more page near the committed collection, or for the next
    // unvisited page of a hidden-page scan; nothing when nothing is due.
    void requestMoreCollections(std::int64_t index);
    void cancel();
    // The exclusions changed: the next hidden-page scan starts afresh.
    void restartHiddenPageScan();
    // Takes a failed page's note off the collection reel: a later page
    // loaded, or the group changed (its pages are no longer those that
    // failed).
    static void clearFailureNote(PlayerWindowView& view);

    // Adds a page to the loaded ones, trims to three pages and rebuilds the
    // collection list, keeping the current collection.
    static void merge(BrowsingState& state, std::int64_t number, CatalogPage page);

private:
    struct Context;
    static QCoro::Task<void> loadPage(std::weak_ptr<Context> weak, CatalogGroup group, std::int64_t number,
                                      std::uint64_t epoch, std::stop_token stop);
    static void apply(Context& context, std::int64_t number, CatalogPage page);
    std::optional<std::int64_t> targetPage(std::int64_t index);

    std::shared_ptr<Context> context_;
};

} // namespace ferrotune
