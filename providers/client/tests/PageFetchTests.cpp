/*
 * Exercises how the client fetches a single page from the loopback site. A held fault parks a
 * request at the site, so a test can cancel, join or count callers while the download is in flight
 * and then serve the answer. Outcomes are checked beside request counts, the pending count and the
 * page files, because an extra download or a leftover file would not show in the returned text.
 */
#include "SiteClientFixture.h"

#include <core/urls/RemoteURLPolicy.h>
#include <runtime/errors/ErrorDescription.h>

#include <QFile>

using namespace ferrotune;
using namespace ferrotune::sitetests;

TEST_F(SiteClientTest, ConcurrentCallersShareOneDownloadWrittenToOneFile)
{
    const auto client = makeClient();
    site.setFault(q("/"), Fault::held);
    std::vector<StartedTask<QString>> callers;
    // The third caller forces a fresh page and still joins the download in flight: forcing skips
    // the page file, not the sharing.
    for (int index = 0; index < 3; ++index) {
        callers.emplace_back(client->page(q("/"), index == 2, {}));
    }
    const auto exchange = site.held().take();
    ASSERT_TRUE(exchange);
    // Three callers wait here, but the count is of pages being downloaded, not of waiters.
    EXPECT_EQ(client->pendingPageCountForTest(), 1);
    EXPECT_EQ(exchange->request().header("User-Agent"), QByteArray("Ferrotune (Linux)"));
    site.serve(exchange);
    for (auto& caller : callers) {
        ASSERT_TRUE(caller.wait());
        ASSERT_FALSE(caller.error());
        EXPECT_TRUE(caller.value().contains(q("/music/Folk")));
    }
    EXPECT_EQ(site.requestCount(q("/")), 1);
    EXPECT_EQ(client->pendingPageCountForTest(), 0);
    EXPECT_TRUE(QFile::exists(pageFile("_.json")));

    // The file answers now, without the network.
    site.clearFault(q("/"));
    EXPECT_TRUE(runTask(client->page(q("/"), false, {})).contains(q("/music/Folk")));
    EXPECT_EQ(site.requestCount(q("/")), 1);
}

TEST_F(SiteClientTest, ACancelledWaiterLeavesAloneAndTheLastOneEndsTheDownload)
{
    const auto client = makeClient();
    site.setFault(q("/vol/101"), Fault::held);
    std::stop_source leaving;
    StartedTask<QString> cancelled(client->page(q("/vol/101"), false, leaving.get_token()));
    StartedTask<QString> staying(client->page(q("/vol/101"), false, {}));
    const auto exchange = site.held().take();
    ASSERT_TRUE(exchange);
    // The first caller leaves while the second still waits. Its task has to end before the site
    // answers, and the shared download has to survive for the one who stays.
    leaving.request_stop();
    ASSERT_TRUE(cancelled.wait());
    EXPECT_TRUE(isCancellation(cancelled.error()));
    site.serve(exchange);
    ASSERT_TRUE(staying.wait());
    EXPECT_FALSE(staying.error());

    // Now the stopped caller is the only one, so nobody is left to want the page and the download
    // itself must end.
    std::stop_source only;
    StartedTask<QString> alone(client->page(q("/vol/102"), false, only.get_token()));
    site.setFault(q("/vol/102"), Fault::held);
    const auto second = site.held().take();
    ASSERT_TRUE(second);
    only.request_stop();
    ASSERT_TRUE(alone.wait());
    EXPECT_TRUE(isCancellation(alone.error()));
    EXPECT_EQ(client->pendingPageCountForTest(), 0);
    // The site learns of the closed connection through the event loop, so this has to be waited
    // for.
    EXPECT_TRUE(waitUntil([&] { return !second->isConnected(); }));
    EXPECT_FALSE(QFile::exists(pageFile("_vol_102.json")));
}

TEST_F(SiteClientTest, PageFilesAnswerForLessThanADayAndForcingSkipsThem)
{
    const auto client = makeClient();
    runTask(client->page(q("/music/Rock"), false, {}));
    // Seconds are counted from the first fetch, and each real fetch dates the file anew. The
    // forced one at 86,399 does so, hence at 172,798 the file is 86,399 seconds old and still
    // answers, while at 172,799 it is exactly a day old and request 3 follows. The last step sets
    // the clock one second before that file's date: a file from the future is not used either,
    // which makes request 4.
    const struct {
        qint64 seconds;
        bool force;
        int requests;
    } steps[] = {{86'399, false, 1}, {86'399, true, 2}, {86'399 + 86'399, false, 2}, {86'399 + 86'400, false, 3},
                 {86'399 + 86'400 - 1, false, 4}};
    for (const auto& step : steps) {
        clock.setNow(testStart.addSecs(step.seconds));
        runTask(client->page(q("/music/Rock"), step.force, {}));
        EXPECT_EQ(site.requestCount(q("/music/Rock")), step.requests) << step.seconds;
    }
}

TEST_F(SiteClientTest, WithoutPageFilesNothingIsReadOrWritten)
{
    const auto client = makeClient(false);
    runTask(client->page(q("/music/Rock"), false, {}));
    runTask(client->page(q("/music/Rock"), false, {}));
    // The clock has not moved between the two calls, so a second request also shows that no
    // finished page is kept in memory.
    EXPECT_EQ(site.requestCount(q("/music/Rock")), 2);
    EXPECT_TRUE(QDir(cache.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(SiteClientTest, PagesOutsideTheRulesFail)
{
    const auto client = makeClient();
    // Both routes redirect, but only the second stays on the site. The first must fail on its
    // target address, before the fault set for that path could matter.
    site.server().route("/elsewhere", ferrotune::testing::responses::redirect("https://127.0.0.1/vol/101"));
    site.server().route("/home", ferrotune::testing::responses::redirect("/vol/106"));
    site.setFault(q("/vol/101"), Fault::notUTF8);
    site.setFault(q("/vol/102"), Fault::oversized);
    site.setFault(q("/vol/103"), Fault::wrongType);
    site.setFault(q("/vol/104"), Fault::serverError);
    const struct {
        const char* path;
        // Empty when the page is expected to load.
        std::optional<RemoteRequestError::Kind> kind;
    } cases[] = {
        {"/vol/102", RemoteRequestError::Kind::tooLarge},
        {"/vol/103", RemoteRequestError::Kind::unexpectedContentType},
        {"/vol/104", RemoteRequestError::Kind::invalidResponse},
        {"/elsewhere", RemoteRequestError::Kind::disallowedURL},
        {"/home", std::nullopt},
    };
    for (const auto& entry : cases) {
        const std::exception_ptr error = failureOf(client->page(q(entry.path), false, {}));
        try {
            if (error) {
                std::rethrow_exception(error);
            }
            // Reached only without an error, so a case that names a kind fails here instead of
            // passing silently.
            EXPECT_FALSE(entry.kind) << entry.path;
        } catch (const RemoteRequestError& failure) {
            EXPECT_EQ(std::optional(failure.kind()), entry.kind) << entry.path;
        } catch (...) {
            ADD_FAILURE() << entry.path << ": " << errorDescription(std::current_exception()).toStdString();
        }
    }
    // Bad encoding is checked apart from the table because it arrives as an IndieSourceError,
    // which carries a detail besides the general message shown for it.
    const std::exception_ptr encoding = failureOf(client->page(q("/vol/101"), false, {}));
    EXPECT_EQ(pageDetail(encoding), q("编码异常"));
    EXPECT_EQ(errorDescription(encoding), q("歌单暂时加载不了，请稍后重试"));
    EXPECT_EQ(client->pendingPageCountForTest(), 0);
}

TEST_F(SiteClientTest, AResultAfterCancellingPendingRequestsIsDropped)
{
    const auto client = makeClient();
    site.setFault(q("/vol/105"), Fault::held);
    StartedTask<QString> caller(client->page(q("/vol/105"), false, {}));
    const auto exchange = site.held().take();
    ASSERT_TRUE(exchange);
    // The order matters: the site answers only after the cancellation, so a late page must neither
    // reach the caller nor be written to a file.
    client->cancelPendingRequests();
    site.serve(exchange);
    ASSERT_TRUE(caller.wait());
    EXPECT_TRUE(isCancellation(caller.error()));
    EXPECT_FALSE(QFile::exists(pageFile("_vol_105.json")));
}
