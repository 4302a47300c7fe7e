// Crawling the site into a directory: the root page for the groups, then every
// listing page of every group, a few groups at a time, within one budget of
// page requests. The group "all" gives the full list of issues.

#include "IndieClientState.h"

#include <core/catalog/LibraryError.h>
#include <core/texts/CoreTexts.h>
#include <providers/site/IndieSourceError.h>
#include <providers/site/PageParser.h>
#include <providers/texts/ProviderTexts.h>

#include <algorithm>
#include <exception>

namespace ferrotune::indie {

namespace {

const QString allGroupID = QStringLiteral("all");
constexpr std::int64_t requestBudget = 2048;
constexpr std::int64_t maximumIssuesPerGroup = 20'000;
constexpr std::int64_t maximumIssues = 200'000;
constexpr std::int64_t directoryPageSize = 10;

using Issues = std::vector<CatalogCollection>;

LibraryError incomplete()
{
    return LibraryError::invalidData(texts::providers::listIncomplete());
}

LibraryError unavailable()
{
    return LibraryError::invalidData(texts::core::listUnavailable());
}

// The listing pages one crawl may still request.
class DirectoryRequestBudget {
public:
    // Called before a listing page is requested, so the 2048th call still passes and the next one
    // throws. The workers of a crawl share one budget, and running out in one of them ends the
    // whole crawl.
    void take()
    {
        if (remaining_ < 1) {
            throw unavailable();
        }
        --remaining_;
    }

private:
    std::int64_t remaining_ = requestBudget;
};

using Budget = std::shared_ptr<DirectoryRequestBudget>;

// The groups of one crawl, the lists recorded so far and the first failure.
struct CrawlRun {
    std::vector<CatalogGroup> groups;
    std::size_t next = 0;
    std::map<QString, Issues> lists;
    // Counts list entries over the groups, so an issue found under "all" and under one named group
    // counts twice.
    std::int64_t total = 0;
    std::exception_ptr failure;
    // Belongs to this crawl, so a failed worker can stop the others without touching the caller's
    // own stop source.
    std::stop_source stop;
};

// Reads page 1 first, as its page count sets how many follow: a count of 3 means requests for
// pages 1, 2 and 3 and takes 3 from the budget. The pages of one group are read in turn, which
// keeps the issues in listing order.
QCoro::Task<Issues> crawlGroup(StatePtr state, CatalogGroup group, Budget budget, bool forceNetwork,
                               std::stop_token stop)
{
    budget->take();
    const CatalogPage first = co_await collectionPage(state, group, 1, forceNetwork, stop);
    Issues issues = first.items;
    for (std::int64_t number = 2; number <= first.pageCount; ++number) {
        throwIfCancelled(stop);
        budget->take();
        const CatalogPage next = co_await collectionPage(state, group, number, forceNetwork, stop);
        issues.insert(issues.end(), next.items.begin(), next.items.end());
        // Checked after each added page, so an overlong group ends before its remaining pages are
        // requested.
        if (std::int64_t(issues.size()) > maximumIssuesPerGroup) {
            throw unavailable();
        }
    }
    // An issue pushed from page 1 to page 2 between the two requests appears in both. The group is
    // then refused as a whole, not stripped of its repeats.
    QSet<QString> ids;
    for (const CatalogCollection& issue : issues) {
        if (ids.contains(issue.id)) {
            // The listing moved while it was read.
            throw LibraryError::invalidData(texts::providers::listUpdating());
        }
        ids.insert(issue.id);
    }
    co_return issues;
}

// Takes the next group until none remains or a crawl has failed; the first
// failure stops the others.
QCoro::Task<void> crawlWorker(StatePtr state, std::shared_ptr<CrawlRun> run, Budget budget, bool forceNetwork)
{
    const std::stop_token stop = run->stop.get_token();
    while (!run->failure && run->next < run->groups.size()) {
        // Nothing suspends between the test above and this step, so workers that take turns at
        // their co_awaits don't get the same group.
        const CatalogGroup group = run->groups[run->next++];
        try {
            Issues issues = co_await crawlGroup(state, group, budget, forceNetwork, stop);
            run->total += std::int64_t(issues.size());
            run->lists.insert_or_assign(group.id, std::move(issues));
            if (run->total > maximumIssues) {
                throw LibraryError::invalidData(texts::providers::groupCountInvalid());
            }
        } catch (...) {
            // A later exception may be no more than the cancellation set off by request_stop();
            // keeping the first preserves the cause.
            if (!run->failure) {
                run->failure = std::current_exception();
            }
            run->stop.request_stop();
        }
    }
}

QCoro::Task<std::map<QString, Issues>> crawlGroups(StatePtr state, std::vector<CatalogGroup> groups, Budget budget,
                                                   bool forceNetwork, std::int64_t workers, std::stop_token stop)
{
    auto run = std::make_shared<CrawlRun>();
    run->groups = std::move(groups);
    // Runs at once if the caller has already stopped, and passes on a stop that comes later, since
    // the workers watch run->stop alone.
    const std::stop_callback forward(stop, [run] { run->stop.request_stop(); });
    std::vector<SharedTask<void>> started;
    // At least 1 and at most one worker per group: 8 workers for 3 groups become 3, and 0 becomes
    // 1. std::clamp needs an upper bound no less than the lower, which holds because
    // crawlDirectory() calls this with the group "all" present.
    const auto count = std::clamp<std::int64_t>(workers, 1, std::int64_t(run->groups.size()));
    for (std::int64_t index = 0; index < count; ++index) {
        auto work = [state, run, budget, forceNetwork](const std::stop_token&) {
            return crawlWorker(state, run, budget, forceNetwork);
        };
        started.push_back(SharedTask<void>::start(std::move(work)));
    }
    // Every worker is awaited, also after a failure, so none outlives the crawl.
    for (const SharedTask<void>& worker : started) {
        // The empty stop token makes the wait go on after the caller stops; the workers end
        // through run->stop instead.
        co_await waitForSharedTask(worker, std::stop_token{});
    }
    if (run->failure) {
        std::rethrow_exception(run->failure);
    }
    // Covers a stop that came too late to make a worker fail.
    throwIfCancelled(stop);
    co_return std::map<QString, Issues>(std::move(run->lists));
}

} // namespace

// The id becomes part of a page path, so / and % are refused. Comparing code units limits it to
// ASCII, where QChar::isLetterOrNumber() would also take é.
bool validGroupID(const QString& id)
{
    if (id.isEmpty() || id.size() > 64) {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_';
    });
}

QCoro::Task<std::vector<CatalogGroup>> groups(StatePtr state, bool forceNetwork, std::stop_token stop)
{
    throwIfCancelled(stop);
    // Noted before the suspension and compared once the page is parsed, so a cache cleared
    // meanwhile ends in a cancellation and not in groups from before.
    const std::int64_t epoch = state->cacheEpoch;
    const QString html = co_await page(state, QString::fromLatin1(rootPath), forceNetwork, stop);
    std::vector<CatalogGroup> found = PageParser::groups(html);
    state->ensure(epoch, stop);
    co_return found;
}

QCoro::Task<CatalogPage> collectionPage(StatePtr state, CatalogGroup group, std::int64_t number, bool forceNetwork,
                                        std::stop_token stop)
{
    throwIfCancelled(stop);
    if (number < 1 || number > PageParser::maximumPageNumber || !validGroupID(group.id)) {
        throw IndieSourceError::invalidPage(texts::providers::groupAddressInvalid());
    }
    QString path = QStringLiteral("/music/") + group.id;
    if (number != 1) {
        // Page 1 has no number in its address: the group Folk gives /music/Folk, then
        // /music/Folk/2.
        path += QLatin1Char('/') + QString::number(number);
    }
    const std::int64_t epoch = state->cacheEpoch;
    const QString html = co_await page(state, path, forceNetwork, stop);
    CatalogPage parsed = PageParser::collectionPage(html, group.id, number);
    if (state->cacheEpoch != epoch) {
        throw CancellationError{};
    }
    co_return parsed;
}

CatalogDirectory CrawledDirectory::build() const
{
    return CatalogDirectory::partition(collections, named,
                                       CatalogGroup{QStringLiteral("other"), texts::providers::otherGroup()},
                                       directoryPageSize, capturedAt);
}

QCoro::Task<CatalogDirectory> collectDirectory(StatePtr state, bool forceNetwork, std::int64_t workers,
                                               std::stop_token stop)
{
    // Taken before the crawl and compared after the build, so it covers both waits.
    const std::int64_t epoch = state->cacheEpoch;
    CrawledDirectory crawled = co_await crawlDirectory(state, forceNetwork, workers, stop);
    // Checking a large directory and building its tables takes a while.
    OnWorker<CatalogDirectory> building(state->worker, [crawled = std::move(crawled), working = state->working] {
        return crawled.build();
    });
    CatalogDirectory directory = co_await std::move(building);
    state->ensure(epoch, stop);
    co_return directory;
}

QCoro::Task<CrawledDirectory> crawlDirectory(StatePtr state, bool forceNetwork, std::int64_t workers,
                                             std::stop_token stop)
{
    throwIfCancelled(stop);
    const std::int64_t epoch = state->cacheEpoch;
    const QString html = co_await page(state, QString::fromLatin1(rootPath), forceNetwork, stop);
    const std::vector<CatalogGroup> groups = PageParser::groups(html);
    state->ensure(epoch, stop);
    // Made after the root page was read, so that request doesn't count.
    const auto budget = std::make_shared<DirectoryRequestBudget>();
    // Tested before the crawl, which spares the listing requests when the full list is not on
    // offer.
    if (std::none_of(groups.begin(), groups.end(), [](const CatalogGroup& group) { return group.id == allGroupID; })) {
        throw incomplete();
    }
    std::map<QString, Issues> lists = co_await crawlGroups(state, groups, budget, forceNetwork, workers, stop);
    const auto all = lists.find(allGroupID);
    if (all == lists.end()) {
        throw incomplete();
    }
    std::vector<CatalogDirectory::Section> named;
    // Goes by the groups and not by the map, because the map is sorted by id and the sections keep
    // the order the parser gave.
    for (const CatalogGroup& group : groups) {
        if (group.id == allGroupID) {
            continue;
        }
        CatalogDirectory::Section section{group, {}};
        if (const auto listed = lists.find(group.id); listed != lists.end()) {
            for (const CatalogCollection& issue : listed->second) {
                section.collectionIDs.push_back(issue.id);
            }
        }
        named.push_back(std::move(section));
    }
    // The clock is read after the last page, so the date marks the end of the crawl.
    co_return CrawledDirectory{std::move(all->second), std::move(named), state->clock.now()};
}

} // namespace ferrotune::indie
