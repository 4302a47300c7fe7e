/*
 * Tests the in-process source service through the real HTTP transport and the protocol's own
 * encoding. The fixture's ask() wraps an operation in a request, post() sends it and decodes the
 * answer, and failureOf() picks out a failure. The tests then compare the payload with the
 * service's catalogue and counters. They change the service between requests, through its
 * catalogue, faults, holding and answer delay, so the order of the steps matters. Requests that
 * must overlap or be watched while they wait are started as tasks instead of going through post().
 */
#include <core/catalog/CatalogJson.h>
#include <service-client/transport/SourceHTTPTransport.h>
#include <service-protocol/errors/SourceServiceError.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <string>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

// GoogleTest makes a new fixture for each test, so the service's counters, catalogue and faults
// start afresh.
class SourceTestServiceTest : public ::testing::Test {
protected:
    // Posts a body with the given headers: the decoded response, or nothing
    // when the service refused the request.
    std::optional<SourceResponse> post(const QByteArray& body, QList<std::pair<QByteArray, QByteArray>> headers)
    {
        SourceHTTPTransport transport(service.endpoint(), {});
        ServiceHTTPRequest request;
        request.url = service.endpoint();
        request.headers = std::move(headers);
        request.body = body;
        try {
            // Decoding is inside the try as well, so a SourceServiceError from the exchange or
            // from the decoder gives nothing; other exceptions reach the test.
            return decodeSourceResponse(runTask(transport.exchange(request, {})));
        } catch (const SourceServiceError&) {
            return std::nullopt;
        }
    }

    // The full set the service insists on; the refusal test takes them away one at a time.
    QList<std::pair<QByteArray, QByteArray>> headers(const QString& token = SourceTestService::defaultToken) const
    {
        return {{"Content-Type", "application/json"},
                {"Authorization", "Bearer " + token.toUtf8()},
                {"Connection", "close"}};
    }

    // Sends one operation with fresh IDs and checks that the answer carries the request's own ID.
    // The provider is alpha unless told otherwise; the manifest is asked for with none.
    SourcePayload ask(SourceOperation operation, std::optional<QString> provider = QStringLiteral("alpha"))
    {
        const SourceRequest request(QUuid::createUuid(), QUuid::createUuid(), std::move(provider),
                                    std::move(operation));
        std::optional<SourceResponse> response = post(encodeSourceRequest(request), headers());
        EXPECT_TRUE(response);
        EXPECT_EQ(response->id, request.id);
        return response->payload;
    }

    // Gives nothing for a payload that is no failure, so comparing the result with a given failure
    // also fails when the request succeeded.
    static std::optional<SourceFailure> failureOf(const SourcePayload& payload)
    {
        const auto* failure = payload.get<SourcePayload::Failure>();
        return failure ? std::optional(failure->failure) : std::nullopt;
    }

    // Without a revision the query is tied to no snapshot, as for a first page; later pages pass
    // the revision that the first one reported.
    SourceSongPageQuery query(std::int64_t offset, std::int64_t limit, std::optional<QString> revision = {})
    {
        return SourceSongPageQuery{makeCollectionOf(QStringLiteral("alpha-c1")), offset, limit, std::move(revision)};
    }

    static CatalogCollection makeCollectionOf(const QString& id)
    {
        return CatalogCollection{id, QStringLiteral("Collection ") + id, std::nullopt};
    }

    SourceTestService service;
};

TEST_F(SourceTestServiceTest, RefusesRequestsWithoutItsHeadersOrToken)
{
    const QByteArray body = encodeSourceRequest(
        SourceRequest(QUuid::createUuid(), QUuid::createUuid(), std::nullopt, SourceOperation::manifest()));
    // Compares the names byte for byte, so they must be spelled as in headers().
    auto without = [&](const QByteArray& name) {
        auto list = headers();
        list.removeIf([&](const auto& header) { return header.first == name; });
        return list;
    };
    // Each of these five requests has one thing wrong and the rest right, so each refusal has a
    // single cause.
    EXPECT_FALSE(post(body, headers(QStringLiteral("a-wrong-token-that-is-long-enough-000000"))));
    EXPECT_FALSE(post(body, without("Authorization")));
    EXPECT_FALSE(post(body, without("Content-Type")));
    EXPECT_FALSE(post(body, without("Connection")));
    EXPECT_FALSE(post("{not json", headers()));
    EXPECT_EQ(service.refusedCount(), 5);
    // A refused request is not counted under its operation, even where the body was a valid
    // manifest request. The total includes it: five refused and one answered make 6.
    EXPECT_EQ(service.requestCount(SourceOperationKind::manifest), 0);
    EXPECT_TRUE(post(body, headers()));
    EXPECT_EQ(service.requestCount(SourceOperationKind::manifest), 1);
    EXPECT_EQ(service.totalRequestCount(), 6);
}

TEST_F(SourceTestServiceTest, AnswersFromItsCatalogue)
{
    const SourcePayload manifest = ask(SourceOperation::manifest(), std::nullopt);
    ASSERT_TRUE(manifest.get<SourcePayload::Manifest>());
    EXPECT_EQ(manifest.get<SourcePayload::Manifest>()->manifest.providers.size(), 2u);

    const SourcePayload directory = ask(SourceOperation::directory());
    ASSERT_TRUE(directory.get<SourcePayload::Directory>());
    EXPECT_EQ(directory.get<SourcePayload::Directory>()->directory.collections().size(), 3u);
    // An unknown provider is answered with a failure payload, not refused like a bad header, so
    // ask() still gets a response.
    EXPECT_EQ(failureOf(ask(SourceOperation::directory(), QStringLiteral("gamma"))), SourceFailure::unknownProvider);

    // 600 songs do not fit in two pages of 256: the pages start at 0, 256 and 512, and the last
    // has 600 - 512 = 88 songs.
    service.catalogue().provider(QStringLiteral("alpha"))->songs[QStringLiteral("alpha-c1")] =
        makeSongs(QStringLiteral("alpha"), QStringLiteral("many-"), 600);
    const SourcePayload first = ask(SourceOperation::songPage(query(0, 256)));
    ASSERT_TRUE(first.get<SourcePayload::SongPage>());
    const SourceSongPage& page = first.get<SourcePayload::SongPage>()->page;
    EXPECT_EQ(page.items.size(), 256u);
    EXPECT_EQ(page.total, 600);
    EXPECT_EQ(page.revision, QStringLiteral("r1"));
    EXPECT_EQ(page.nextOffset(), 256);
    const SourcePayload last = ask(SourceOperation::songPage(query(512, 256, QStringLiteral("r1"))));
    EXPECT_EQ(last.get<SourcePayload::SongPage>()->page.items.size(), 88u);
    // Offsets count from 0 and the song numbers from 1, so offset 512 is song 513.
    EXPECT_EQ(last.get<SourcePayload::SongPage>()->page.items.front().identity.itemID(), QStringLiteral("many-513"));
    // The catalogue changes between two pages. A page asked for under the old revision must fail,
    // or the client would join pieces of two different lists.
    service.catalogue().provider(QStringLiteral("alpha"))->revision = QStringLiteral("r2");
    EXPECT_EQ(failureOf(ask(SourceOperation::songPage(query(256, 256, QStringLiteral("r1"))))),
              SourceFailure::snapshotChanged);

    // Taken from alpha-c2, whose songs the step above did not replace.
    const Song song = service.catalogue().provider(QStringLiteral("alpha"))->songs[QStringLiteral("alpha-c2")].front();
    const SourcePayload media = ask(SourceOperation::resolve(song));
    ASSERT_TRUE(media.get<SourcePayload::Media>());
    EXPECT_EQ(media.get<SourcePayload::Media>()->media.url.host(), QStringLiteral("media.alpha.test"));
    EXPECT_EQ(failureOf(ask(SourceOperation::resolve(makeSong(QStringLiteral("alpha"), QStringLiteral("unknown"))))),
              SourceFailure::sourceFailure);

    // Requests answered with a failure count too: the directory of gamma, the page under the old
    // revision and the unknown song are all in these numbers.
    EXPECT_EQ(service.requestCount(SourceOperationKind::manifest), 1);
    EXPECT_EQ(service.requestCount(SourceOperationKind::directory), 2);
    EXPECT_EQ(service.requestCount(SourceOperationKind::songPage), 3);
    EXPECT_EQ(service.requestCount(SourceOperationKind::resolve), 2);
}

TEST_F(SourceTestServiceTest, AppliesFaultsToTheOperationsTheyName)
{
    // The first fault waits for a resolve; the second names no operation and applies twice. The
    // directory request uses up one wrongPayload, the first resolve gets busy, the second resolve
    // gets the other wrongPayload, and the third is answered properly.
    service.addFault(SourceTestFault::failing(SourceFailure::busy), SourceOperationKind::resolve);
    service.addFault(SourceTestFault::of(SourceTestFault::Kind::wrongPayload), std::nullopt, 2);
    // wrongPayload shows as a Success payload where a directory or media was asked for.
    EXPECT_TRUE(ask(SourceOperation::directory()).get<SourcePayload::Success>());
    const Song song = service.catalogue().provider(QStringLiteral("alpha"))->songs.begin()->second.front();
    EXPECT_EQ(failureOf(ask(SourceOperation::resolve(song))), SourceFailure::busy);
    EXPECT_TRUE(ask(SourceOperation::resolve(song)).get<SourcePayload::Success>());
    EXPECT_TRUE(ask(SourceOperation::resolve(song)).get<SourcePayload::Media>());
}

TEST_F(SourceTestServiceTest, CountsTheHeldRequestsWhoseClientGaveUp)
{
    // Must come before the requests start, or they would be answered at once.
    service.setHolding(true);
    SourceHTTPTransport transport(service.endpoint(), {});
    // Starts a directory request without waiting for it, so that two can be open together; the
    // stop token cancels that one alone.
    const auto start = [&](std::stop_token stop) {
        ServiceHTTPRequest request;
        request.url = service.endpoint();
        request.headers = headers();
        request.body = encodeSourceRequest(SourceRequest(QUuid::createUuid(), QUuid::createUuid(),
                                                         QStringLiteral("alpha"), SourceOperation::directory()));
        return StartedTask<QByteArray>(transport.exchange(request, std::move(stop)));
    };
    std::stop_source cancelled;
    const StartedTask<QByteArray> given = start(cancelled.get_token());
    // An empty stop token can never be stopped, so this request lasts until the release.
    const StartedTask<QByteArray> kept = start({});
    // Both must be held before the cancellation, since the count is about held requests whose
    // client left.
    ASSERT_TRUE(service.waitForHeld(2));
    EXPECT_EQ(service.abandonedCount(), 0);

    cancelled.request_stop();
    ASSERT_TRUE(given.wait());
    // The service learns of the cancellation only some time after the client gives up, so the
    // count is polled.
    EXPECT_TRUE(waitUntil([&] { return service.abandonedCount() == 1; })) << "counted while it waits";
    service.release();
    ASSERT_TRUE(kept.wait());
    EXPECT_EQ(kept.error(), nullptr);
    EXPECT_EQ(service.abandonedCount(), 1) << "counted once released, and the answered one not at all";
    // The abandoned request still counts as a directory request.
    EXPECT_EQ(service.requestCount(SourceOperationKind::directory), 2);
}

} // namespace

TEST_F(SourceTestServiceTest, TakesUpARequestOnlyOnceItsAnswerDelayHasPassed)
{
    // Long against the 300 ms watched below, so a slow machine does not reach the answer early.
    service.setAnswerDelay(std::chrono::seconds(3));
    SourceHTTPTransport transport(service.endpoint(), {});
    ServiceHTTPRequest request;
    request.url = service.endpoint();
    request.headers = headers();
    request.body = encodeSourceRequest(
        SourceRequest(QUuid::createUuid(), QUuid::createUuid(), QStringLiteral("alpha"), SourceOperation::directory()));
    const StartedTask<QByteArray> exchange(transport.exchange(request, {}));
    // The request is listed as received when it arrives but enters the counts only when it is
    // taken up, which is how the test sees the time in between.
    ASSERT_TRUE(waitUntil([&] { return service.receivedRequests().size() == 1; }));

    // Events keep running during this time, so an answer sent too early would arrive and show.
    drainEvents(std::chrono::milliseconds(300));
    EXPECT_FALSE(exchange.isDone()) << "answered before its delay";
    EXPECT_EQ(service.totalRequestCount(), 0);

    ASSERT_TRUE(exchange.wait());
    // The error is checked first because value() is meaningful only for an exchange that
    // succeeded.
    ASSERT_EQ(exchange.error(), nullptr);
    EXPECT_TRUE(decodeSourceResponse(exchange.value()).payload.get<SourcePayload::Directory>());
    EXPECT_EQ(service.requestCount(SourceOperationKind::directory), 1);
}
