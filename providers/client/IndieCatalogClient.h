#pragma once

// The one object behind the built-in site provider. It fetches the site's
// pages (a fresh page file answers at once; concurrent callers of one path
// share one download), crawls them into the catalogue directory, parses issue
// pages into songs and keeps page files, song lists and the directory in its
// cache folder.
//
// Lives on the thread that makes it; every operation is called there and may
// overlap others, each touching the client's state between its awaits only.
// cancelPendingRequests() raises the client's epoch: work begun under an older
// one ends with CancellationError and stores nothing.

#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/CatalogValues.h>
#include <runtime/support/Clock.h>

#include <QCoro/QCoroTask>

#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace ferrotune {

class BoundedHTTPClient;

namespace indie {
struct ClientState;
}

class IndieCatalogClient {
public:
    struct Options {
        // The cache folder; by default "Ferrotune/providers-v2/indie" under
        // the user's cache location.
        std::optional<QString> directory;
        // The site's pages; pages are read from its host only.
        QUrl baseURL;
        // Whether page files are read and written.
        bool persistPageCache = true;
        // Gives "now" for every freshness and capture date.
        Clock* clock = &Clock::system();
        // Runs the directory's large work away from the client's thread: the
        // stored directory read and decoded, a crawled one encoded and stored.
        // A thread of Qt's global pool when empty; it must not throw.
        std::function<void(std::function<void()>)> worker;
    };

    struct Statistics {
        std::int64_t memoryHits = 0;
        std::int64_t diskHits = 0;
        std::int64_t entries = 0;
    };

    // Touches no file. The base URL must be one IndieSite::siteBaseURL accepts.
    IndieCatalogClient(const Options& options, std::shared_ptr<BoundedHTTPClient> http);
    // Cancels the work in flight.
    ~IndieCatalogClient();
    IndieCatalogClient(const IndieCatalogClient&) = delete;
    IndieCatalogClient& operator=(const IndieCatalogClient&) = delete;

    static QString defaultDirectory();
    const QString& directory() const;

    // Expires once the client, every task it started and every job it gave
    // its worker have ended. Work cancelled by the destructor ends at the
    // next turns of the event loop (a worker's job when it has run), so
    // whoever must know that everything is gone (a shutdown, a test) waits
    // for this instead of guessing a delay.
    std::weak_ptr<const void> lifetime() const;

    // The text of one site path ("/", "/music/<group>[/<n>]", "/vol/<issue>").
    // Fails with the transport's errors, RemoteRequestError, IndieSourceError
    // (texts::providers::encodingInvalid()) or CancellationError.
    QCoro::Task<QString> page(QString path, bool forceNetwork, std::stop_token stop);

    // The published directory, else the stored one, else the shipped one (a
    // directory older than a day is then refreshed in the background); after
    // clearCache() a directory crawled from the site.
    QCoro::Task<CatalogDirectory> directoryIndex(std::stop_token stop);
    // A directory crawled from the site, page files not read, then published.
    QCoro::Task<CatalogDirectory> refreshDirectoryIndex(std::stop_token stop);
    // One crawl at a time; a caller that finds one running waits for it.
    QCoro::Task<CatalogDirectory> rebuildIndex(bool publish, bool forceNetwork, std::stop_token stop);
    QCoro::Task<CatalogDirectory> collectDirectory(bool forceNetwork, std::int64_t workers, std::stop_token stop);
    QCoro::Task<std::vector<CatalogGroup>> groups(bool forceNetwork, std::stop_token stop);
    QCoro::Task<CatalogPage> collectionPage(CatalogGroup group, std::int64_t number, bool forceNetwork,
                                            std::stop_token stop);

    // The songs of an issue (an id of 1 to 20 ASCII digits).
    QCoro::Task<std::vector<Song>> songs(CatalogCollection collection, std::stop_token stop);

    // The song-list cache's hits and the lists its memory tier holds.
    Statistics metadataStatistics() const;
    // Ends the work in flight; every cache stays.
    void cancelPendingRequests();
    // Also empties every cache and has the next directory crawled from the
    // site. Throws std::system_error when the cache folder cannot be removed.
    void clearCache();

    // The directory shipped with the program.
    static CatalogDirectory bundledDirectory();
    // 1 to 64 ASCII letters, digits, "-" or "_".
    static bool validGroupID(const QString& id);

    // Observation for tests.
    std::int64_t pendingPageCountForTest() const;
    bool isRefreshingInBackgroundForTest() const;
    bool requiresRebuildForTest() const;
    std::optional<CatalogDirectory> activeDirectoryForTest() const;
    // Called when a rebuild has stored its directory, before its callers resume.
    void setRebuildFinishedForTest(std::function<void()> hook);

private:
    indie::ClientState& checked() const;

    std::shared_ptr<indie::ClientState> state_;
};

} // namespace ferrotune
