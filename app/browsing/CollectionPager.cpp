/*
 * Extends the collection reel page by page around the chosen row. A request picks at most one page
 * number, loads it in a task, waits for the reel to rest and merges it into a limited window of
 * pages. The flat collection list is rebuilt from that window, and the selection is followed by id
 * because row numbers shift. The group epoch ties a page to its group, and isPaging admits one
 * request at a time.
 */
#include <app/browsing/CollectionPager.h>

#include <limits>

#include <app/browsing/CatalogLoader.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/Logging.h>
#include <app/texts/BrowsingTexts.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/service/LibraryService.h>
#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>

#include <QSet>
#include <QTextDocument>

#include <limits>

namespace ferrotune {

struct CollectionPager::Context {
    explicit Context(Sources sources) : s(std::move(sources)) {}
    Sources s;
    TaskHandle task;
    // The group epoch to which the visited numbers below belong; a different epoch makes them
    // void.
    std::uint64_t hiddenPageScanEpoch = 0;
    std::set<std::int64_t> hiddenPageScanVisited;
};

CollectionPager::CollectionPager(Sources sources)
    : context_(std::make_shared<Context>(std::move(sources)))
{
}

CollectionPager::~CollectionPager() = default;

void CollectionPager::restartHiddenPageScan()
{
    // No group epoch has this value, so the next scan clears its visits.
    context_->hiddenPageScanEpoch = std::numeric_limits<std::uint64_t>::max();
}

void CollectionPager::clearFailureNote(PlayerWindowView& view)
{
    view.collectionWheel()->setToolTip(QString());
}

// isPaging stays set, since the cancelled task returns without clearing it; callers that want
// paging to go on must reset it themselves, as the catalogue loader's choosers do.
void CollectionPager::cancel()
{
    context_->task.cancel();
}

// Picks the next page or none. It needs a non-empty page store and a valid group index, which
// requestMoreCollections checks first. A scan also records its pick as visited, so calling this
// without loading the result would skip that page.
std::optional<std::int64_t> CollectionPager::targetPage(std::int64_t index)
{
    auto& context = *context_;
    const auto& state = context.s.state;
    const std::int64_t lowest = state.pages.begin()->first;
    const std::int64_t highest = state.pages.rbegin()->first;
    const QString& groupID = state.groups[static_cast<std::size_t>(state.groupIndex)].id;
    // With excluded rows hidden, the loaded pages may leave the reel empty, and then no row can be
    // chosen to trigger paging. The code searches the remaining pages instead, unless the whole
    // group is excluded and no page could help.
    if (state.hidesExcludedContent && context.s.view.collectionWheel()->displayValues().isEmpty() &&
        !state.playbackExclusions.excludesGroup(groupID)) {
        if (context.hiddenPageScanEpoch != state.groupEpoch) {
            context.hiddenPageScanEpoch = state.groupEpoch;
            context.hiddenPageScanVisited.clear();
        }
        // Merging may evict pages, so the page store alone cannot tell what was already looked at.
        // The set remembers evicted pages too, which keeps the scan from fetching them in turns
        // forever.
        for (const auto& entry : state.pages) {
            context.hiddenPageScanVisited.insert(entry.first);
        }
        // Takes the lowest unvisited number: with pages 1 and 2 visited out of 4 it returns 3,
        // then 4, then none.
        for (std::int64_t number = 1; number <= state.pageCount; ++number) {
            if (!context.hiddenPageScanVisited.contains(number)) {
                context.hiddenPageScanVisited.insert(number);
                return number;
            }
        }
        return std::nullopt;
    }
    // Fires within the last two rows, or the first two below. With pages 2 and 3 of 5 loaded and
    // 20 rows, index 18 asks for page 4 and index 1 for page 1. In a very short list both can
    // apply, and going forward wins.
    if (index >= std::ssize(state.collections) - 2 && highest < state.pageCount) {
        return highest + 1;
    }
    if (index <= 1 && lowest >= 2) {
        return lowest - 1;
    }
    return std::nullopt;
}

void CollectionPager::requestMoreCollections(std::int64_t index)
{
    auto& context = *context_;
    auto& state = context.s.state;
    if (state.isPaging || state.isRandomizing || !state.hasGroup() || state.pages.empty()) {
        return;
    }
    const auto target = targetPage(index);
    if (!target) {
        return;
    }
    const CatalogGroup group = state.groups[static_cast<std::size_t>(state.groupIndex)];
    const std::uint64_t epoch = state.groupEpoch;
    // Set before the task starts, so a further request during the load returns at the guard above.
    state.isPaging = true;
    const std::weak_ptr<Context> weak = context_;
    const std::int64_t number = *target;
    context.task.start(
        [weak, group, number, epoch](std::stop_token stop) { return loadPage(weak, group, number, epoch, std::move(stop)); });
}

QCoro::Task<void> CollectionPager::loadPage(std::weak_ptr<Context> weak, CatalogGroup group, std::int64_t number,
                                            std::uint64_t epoch, std::stop_token stop)
{
    LibraryService* catalog = nullptr;
    Scheduler* scheduler = nullptr;
    if (const auto context = weak.lock()) {
        catalog = &context->s.catalog;
        scheduler = &context->s.scheduler;
    } else {
        co_return;
    }
    try {
        auto task = catalog->collectionPage(group, number, stop);
        CatalogPage page = co_await std::move(task);
        // The page waits, held here, until the collection reel is at rest.
        while (true) {
            // Checked on each round, because the group can change while the page is waiting as
            // well as while it is loading.
            const auto context = weak.lock();
            if (!context || stop.stop_requested() || context->s.state.groupEpoch != epoch) {
                co_return;
            }
            // Applying replaces the reel's rows, and a page put in front shifts all row numbers,
            // which must not happen under a turning reel.
            if (!ListeningFacts::isInMotion(*context->s.view.collectionWheel())) {
                apply(*context, number, std::move(page));
                co_return;
            }
            auto wait = sleepFor(restPollInterval, stop, scheduler);
            co_await std::move(wait);
        }
    } catch (...) {
        const auto error = std::current_exception();
        const auto context = weak.lock();
        if (!context || stop.stop_requested() || context->s.state.groupEpoch != epoch) {
            co_return;
        }
        qCWarning(lcAppBrowsing) << "a collection page failed to load:" << errorDescription(error);
        // The loaded pages stay usable; clearing the flag lets the next request near an end try
        // again.
        context->s.state.isPaging = false;
        // Tooltips interpret text that looks like rich text. The conversion escapes the provider's
        // column name, so it is shown literally.
        context->s.view.collectionWheel()->setToolTip(Qt::convertFromPlainText(texts::browsing::pageLoadFailedPrefix() +
                                                      context->s.catalog.descriptor().columns.collection +
                                                      texts::browsing::pageLoadFailedSuffix()));
    }
}

// Adds or replaces a page, trims the window to maximumPages and rebuilds the list. The current
// collection is remembered by id first, since its row number loses its meaning once the pages
// change.
void CollectionPager::merge(BrowsingState& state, std::int64_t number, CatalogPage page)
{
    const std::optional<QString> current =
        state.hasCollection() ? std::optional<QString>(state.collections[static_cast<std::size_t>(state.collectionIndex)].id)
                              : std::nullopt;
    state.pages.insert_or_assign(number, std::move(page));
    while (state.pages.size() > maximumPages) {
        std::vector<std::int64_t> removable;
        for (const auto& [key, loaded] : state.pages) {
            const bool holdsCurrent =
                current && std::any_of(loaded.items.begin(), loaded.items.end(),
                                       [&](const CatalogCollection& item) { return item.id == *current; });
            // Neither the page that just arrived nor one holding the current collection may go. If
            // nothing else is left, the loop stops and the window stays over its limit.
            if (key != number && !holdsCurrent) {
                removable.push_back(key);
            }
        }
        if (removable.empty()) {
            break;
        }
        // Drops from the end opposite to the growth: when the new page has the highest number the
        // lowest removable one goes, otherwise the highest.
        const bool newest = number == state.pages.rbegin()->first;
        state.pages.erase(newest ? removable.front() : removable.back());
    }
    // The map iterates by page number, so the rows come out in catalogue order whatever order the
    // pages loaded in. A collection listed on two pages keeps its first place only.
    state.collections.clear();
    QSet<QString> seen;
    for (const auto& [key, loaded] : state.pages) {
        for (const auto& item : loaded.items) {
            if (!seen.contains(item.id)) {
                seen.insert(item.id);
                state.collections.push_back(item);
            }
        }
    }
    // Finds the remembered collection at its new row. If it was row 5 and a page of 20 new items
    // arrived in front, it is now 25, and state.songs still belongs to it. Without a match the
    // index falls back to 0.
    state.collectionIndex = 0;
    for (std::size_t i = 0; current && i < state.collections.size(); ++i) {
        if (state.collections[i].id == *current) {
            state.collectionIndex = static_cast<std::int64_t>(i);
            break;
        }
    }
}

// The merge has to come first, as the labels, the selected row and the marked rows are all derived
// from the rebuilt list.
void CollectionPager::apply(Context& context, std::int64_t number, CatalogPage page)
{
    auto& state = context.s.state;
    merge(state, number, std::move(page));
    const auto& favorites = context.s.favoriteCollectionIndices;
    context.s.view.collectionWheel()->configure(CatalogLoader::collectionLabels(state), state.collectionIndex,
                                                favorites ? favorites() : WheelIndexSet{},
                                                CatalogLoader::excludedCollectionIndices(state));
    state.isPaging = false;
    clearFailureNote(context.s.view);
    links::call(context.s.links.updateHeader);
}

} // namespace ferrotune
