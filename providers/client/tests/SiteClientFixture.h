#pragma once

// A site client over the loopback fixture site, with a manual clock and a
// private cache folder.

#include <core/catalog/CatalogJson.h>
#include <io/http/BoundedHTTPClient.h>
#include <io/storage/SQLiteMetadataStore.h>
#include <providers/client/IndieCatalogClient.h>
#include <providers/site/IndieSite.h>
#include <providers/site/IndieSourceError.h>
#include <runtime/async/Cancellation.h>
#include <runtime/json/Json.h>
#include <runtime/support/Clock.h>
#include <testsupport/IndieTestSite.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune::sitetests {

using testing::IndieSiteTable;
using testing::IndieTestSite;
using testing::runTask;
using testing::StartedTask;
using testing::waitUntil;
using Fault = IndieTestSite::Fault;

inline const QDateTime testStart(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

inline QString q(const char* text)
{
    return QString::fromUtf8(text);
}

// The exception a task ends with (null when it succeeds).
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    try {
        runTask(std::move(task), timeout);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

inline std::optional<QString> pageDetail(const std::exception_ptr& error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const IndieSourceError& failure) {
        return failure.detail();
    } catch (...) {
    }
    return std::nullopt;
}

class SiteClientTest : public ::testing::Test {
protected:
    SiteClientTest() { clock.setNow(testStart); }

    // Work a test left running (a background refresh, a crawl) was cancelled
    // with its client; it ends at the next turns of the event loop, before the
    // site and the cache folder go away.
    ~SiteClientTest() override
    {
        waitUntil([this] {
            return std::all_of(lifetimes.begin(), lifetimes.end(),
                               [](const std::weak_ptr<const void>& lifetime) { return lifetime.expired(); });
        });
    }

    // The worker runs the directory's large work; Qt's global pool when empty.
    std::shared_ptr<IndieCatalogClient> makeClient(bool persistPageCache = true,
                                                   std::function<void(std::function<void()>)> worker = {})
    {
        BoundedHTTPClient::Configuration configuration;
        configuration.sslConfiguration = testing::LoopbackServer::trustingConfiguration();
        auto client = std::make_shared<IndieCatalogClient>(
            IndieCatalogClient::Options{cache.path(), site.baseURL(), persistPageCache, &clock, std::move(worker)},
            std::make_shared<BoundedHTTPClient>(configuration));
        lifetimes.push_back(client->lifetime());
        return client;
    }

    QString pageFile(const char* name) const { return QDir(cache.path()).filePath(q(name)); }

    // The store the clients keep their directory and song lists in.
    std::shared_ptr<SQLiteMetadataStore> openStore() const
    {
        return std::make_shared<SQLiteMetadataStore>(QDir(cache.path()).filePath(q("parsed")), 128, 285'212'672,
                                                     16'777'216);
    }

    // Stores a directory of one collection as a crawl would, dated as given.
    void storeDirectory(const QDateTime& capturedAt, const char* collectionID = "900") const
    {
        const CatalogDirectory directory({{q(collectionID), q("Stored"), std::nullopt}},
                                         {{{q("Folk"), q("民谣")}, {q(collectionID)}}}, 10, capturedAt);
        openStore()->store(encodeJsonBytes(directory), q("directory-v2"), q("directory"), capturedAt);
    }

    std::vector<std::weak_ptr<const void>> lifetimes;
    QTemporaryDir cache;
    ManualClock clock;
    IndieTestSite site{testing::smallIndieSiteTable(QString::fromLatin1(IndieSite::mediaHost))};
};

} // namespace ferrotune::sitetests
