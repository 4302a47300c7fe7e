/*
 * Runs a remote provider against a scripted loopback source and checks the results of resolving,
 * loading, cancelling, shutting down and clearing. A test either sets a script, which answers a
 * request on arrival, or sets none, which leaves the request held so that the test can act while
 * it is in flight. Results are compared as the short strings of outcome(), which waits for the
 * task first, so a failed expectation shows the error that arrived. The counts of recorded
 * requests tell a refusal made before sending from one made on the answer.
 */
#include "RemoteProviderTestSupport.h"

#include <testsupport/CatalogFixtures.h>

namespace ferrotune::testing {
namespace {

using Resolve = SourceOperation::Resolve;

class RemoteRequestsTest : public RemoteProviderFixture {
protected:
    Song song(const QString& item = QStringLiteral("1"), const QString& provider = QStringLiteral("alpha"))
    {
        return makeSong(provider, item);
    }
    static SourcePayload media(const QString& url, std::optional<QDateTime> expiresAt = std::nullopt)
    {
        return SourcePayload::media(ResolvedMedia{QUrl(url), std::move(expiresAt)});
    }
};

TEST_F(RemoteRequestsTest, ResolvedMediaMustBeAnAllowedAddressThatHasNotExpired)
{
    // The provider is built on this same clock, so the cases can sit right on the boundary: an
    // expiry equal to now is refused, one a second later is accepted.
    const QDateTime now = clock.now();
    struct Case {
        const char* label;
        SourcePayload answer;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"listed host, no expiry", media("https://media.alpha.test/1.mp3"), "ok"},
        {"listed host, host in another case", media("https://MEDIA.alpha.test/1.mp3"), "ok"},
        {"expires a second from now", media("https://media.alpha.test/1.mp3", now.addSecs(1)), "ok"},
        {"expires now", media("https://media.alpha.test/1.mp3", now), "invalidResponse"},
        {"expired", media("https://media.alpha.test/1.mp3", now.addSecs(-5)), "invalidResponse"},
        {"http", media("http://media.alpha.test/1.mp3"), "invalidResponse"},
        {"unlisted host", media("https://media.beta.test/1.mp3"), "invalidResponse"},
        {"user information", media("https://user@media.alpha.test/1.mp3"), "invalidResponse"},
        {"another port", media("https://media.alpha.test:8443/1.mp3"), "invalidResponse"},
        {"not media", SourcePayload::success(), "invalidResponse"},
        {"the service refuses", SourcePayload::failure(SourceFailure::sourceFailure), "rejected(sourceFailure)"},
    };
    for (const Case& c : cases) {
        source.setScript([&c](const SourceRequest&) { return c.answer; });
        const StartedTask<ResolvedMedia> resolved(provider->resolve(song(), {}));
        EXPECT_EQ(outcome(resolved), c.expected) << c.label;
        if (c.expected == "ok") {
            EXPECT_EQ(resolved.value(), c.answer.get<SourcePayload::Media>()->media) << c.label;
        }
    }
    // One request per case, the refused ones included: what is judged here is the answer, after
    // the round trip.
    ASSERT_EQ(source.count<Resolve>(), int(cases.size()));
    const SourceRequest& sent = source.requests().back();
    EXPECT_EQ(sent.providerID, QStringLiteral("alpha"));
    EXPECT_EQ(sent.operation.get<Resolve>()->song, song());
}

TEST_F(RemoteRequestsTest, SongsTheProviderCannotTakeAreRefusedWithoutARequest)
{
    // Set to a valid answer, so a song that slipped through would come back as "ok" instead of
    // waiting without an answer.
    source.setScript([](const SourceRequest&) { return media("https://media.alpha.test/1.mp3"); });
    Song longReference = song();
    longReference.reference = MediaReference::providerItem(QString(8193, QLatin1Char('x')));
    Song invalid = song();
    invalid.title.clear();
    for (const Song& refused : {song(QStringLiteral("1"), QStringLiteral("beta")), longReference, invalid}) {
        EXPECT_EQ(outcome(provider->resolve(refused, {})), "invalidResponse");
    }
    EXPECT_TRUE(source.requests().empty());
}

// With no script set nothing is answered, so the 24 requests stay in flight until the test
// releases them.
TEST_F(RemoteRequestsTest, TheTwentyFifthRequestInFlightIsRefusedAtOnce)
{
    std::vector<StartedTask<ResolvedMedia>> running;
    for (int i = 0; i < 24; ++i) {
        running.emplace_back(provider->resolve(song(QString::number(i)), {}));
    }
    EXPECT_EQ(provider->requestsInFlight(), 24);
    const StartedTask<ResolvedMedia> refused(provider->resolve(song(QStringLiteral("x")), {}));
    // Done without waiting: the refusal comes from the provider's own count, before a request is
    // sent, as the total of 26 below confirms.
    EXPECT_TRUE(refused.isDone());
    EXPECT_EQ(outcome(refused), "rejected(busy)");

    // Another provider of the same connection has its own allowance.
    const auto other = makeProvider(beta);
    const StartedTask<ResolvedMedia> ofBeta(other->resolve(song(QStringLiteral("b"), QStringLiteral("beta")), {}));
    EXPECT_FALSE(ofBeta.isDone());
    EXPECT_EQ(other->requestsInFlight(), 1);

    // Once one has finished, the next is taken.
    ASSERT_TRUE(source.waitForHeld(1));
    // One held request is enough to go on, since the client's connection limit keeps the later
    // ones from reaching the source yet. The oldest is alpha's, because alpha's songs were queued
    // before beta's, so an address on alpha's host is a valid answer.
    source.answerNext(media("https://media.alpha.test/0.mp3"));
    ASSERT_TRUE(waitUntil([&] { return provider->requestsInFlight() == 23; }));
    const StartedTask<ResolvedMedia> accepted(provider->resolve(song(QStringLiteral("y")), {}));
    EXPECT_FALSE(accepted.isDone());
    EXPECT_EQ(provider->requestsInFlight(), 24);

    // The address is built from the asking provider, since alpha and beta list different hosts;
    // one fixed host would fail the resolve of the other.
    source.answerAll([](const SourceRequest& request) {
        return media(QStringLiteral("https://media.%1.test/n.mp3").arg(*request.providerID));
    });
    EXPECT_EQ(outcome(accepted), "ok");
    EXPECT_EQ(outcome(ofBeta), "ok");
    for (const auto& task : running) {
        EXPECT_EQ(outcome(task), "ok");
    }
    EXPECT_EQ(provider->requestsInFlight(), 0);
    // The first 24 songs, one of beta and "y" make 26; the refused "x" is not among them.
    EXPECT_EQ(source.count<Resolve>(), 26);
}

TEST_F(RemoteRequestsTest, AnAnswerArrivingAfterCancelPendingRequestsIsDropped)
{
    const StartedTask<ResolvedMedia> resolving(provider->resolve(song(), {}));
    // The request must have reached the source before the cancel, otherwise the test would cover
    // one that was still being sent.
    ASSERT_TRUE(source.waitForHeld(1));
    runTask(provider->cancelPendingRequests());
    EXPECT_EQ(outcome(resolving), "cancelled");
    EXPECT_EQ(provider->requestsInFlight(), 0);

    // The provider goes on working afterwards.
    source.setScript([](const SourceRequest&) { return media("https://media.alpha.test/1.mp3"); });
    EXPECT_EQ(outcome(provider->resolve(song(), {})), "ok");
}

TEST_F(RemoteRequestsTest, ACancelledCallerCancelsItsRequest)
{
    std::stop_source stop;
    const StartedTask<ResolvedMedia> resolving(provider->resolve(song(), stop.get_token()));
    ASSERT_TRUE(source.waitForHeld(1));
    stop.request_stop();
    EXPECT_EQ(outcome(resolving), "cancelled");
    EXPECT_EQ(provider->requestsInFlight(), 0);
    // Cancelling also ends the connection: the transport aborts the reply on a later turn and the
    // server notices after that, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return !source.held().front().exchange->isConnected(); }));
}

TEST_F(RemoteRequestsTest, AfterShutdownEveryCatalogueCallIsUnavailable)
{
    source.setScript([](const SourceRequest&) {
        return SourcePayload::directory(makeDirectory({{QStringLiteral("g"), {"c1"}}}));
    });
    // Loads a directory first, so that a snapshot exists and the refusal after shutdown cannot be
    // put down to having nothing to return.
    EXPECT_EQ(outcome(provider->directory({})), "ok");
    service->shutdown();
    const int sent = int(source.requests().size());
    EXPECT_EQ(outcome(provider->directory({})), "unavailable"); // even with a snapshot
    EXPECT_EQ(outcome(provider->songs(makeCollection(QStringLiteral("c1")), {})), "unavailable");
    EXPECT_EQ(outcome(provider->resolve(song(), {})), "unavailable");
    EXPECT_EQ(int(source.requests().size()), sent);
    // Local work still runs.
    EXPECT_EQ(outcome(provider->clearCache({})), "ok");
    EXPECT_EQ(outcome(provider->diagnostics({})), "ok");
}

TEST_F(RemoteRequestsTest, ClearingWhileADirectoryLoadsCancelsItAndLaterCallsLoadAgain)
{
    const StartedTask<CatalogDirectory> waiting(provider->directory({}));
    ASSERT_TRUE(source.waitForHeld(1));

    // Two overlapping clears, and a directory call issued while they run.
    const StartedTask<void> firstClear(provider->clearCache({}));
    const StartedTask<void> secondClear(provider->clearCache({}));
    // Set once the first request is already held: the source consults the script when a request
    // arrives, so this one answers the new load and leaves the first waiting.
    source.setScript([](const SourceRequest&) {
        return SourcePayload::directory(makeDirectory({{QStringLiteral("g"), {"c2"}}}));
    });
    const StartedTask<CatalogDirectory> during(provider->directory({}));

    EXPECT_EQ(outcome(waiting), "cancelled");
    EXPECT_EQ(outcome(firstClear), "ok");
    EXPECT_EQ(outcome(secondClear), "ok");
    ASSERT_EQ(outcome(during), "ok");
    EXPECT_EQ(during.value().collectionIDs(), std::vector<QString>{"c2"});
    EXPECT_EQ(source.count<SourceOperation::Directory>(), 2);

    // The late answer to the abandoned request is not stored: a new provider
    // over the file still finds the directory loaded after the clear.
    ScriptedSource::answer(source.held().front(),
                           SourcePayload::directory(makeDirectory({{QStringLiteral("g"), {"old"}}})));
    drainEvents(std::chrono::milliseconds(20));
    const auto later = makeProvider(alpha);
    EXPECT_EQ(runTask(later->directory({})).collectionIDs(), std::vector<QString>{"c2"});
    EXPECT_EQ(source.count<SourceOperation::Directory>(), 2);
}

TEST_F(RemoteRequestsTest, DiagnosticsAreThoseOfTheWholeConnection)
{
    source.setScript([](const SourceRequest&) {
        return SourcePayload::directory(makeDirectory({{QStringLiteral("g"), {"c1"}}}));
    });
    // Beta's providers do the loading while alpha's is asked for the figures, which shows that the
    // counters belong to the shared service.
    const auto other = makeProvider(beta);
    runTask(other->directory({}));
    runTask(makeProvider(beta)->directory({})); // a memory hit of beta's record
    const ProviderDiagnostics counts = runTask(provider->diagnostics({}));
    // The first call loads from the source and stores one record, the second is served from
    // memory: one memory hit, no disk hit, one entry.
    EXPECT_EQ(counts.memoryHits, 1);
    EXPECT_EQ(counts.diskHits, 0);
    EXPECT_EQ(counts.entries, 1);
    // A clear does not reset the counters.
    runTask(other->clearCache({}));
    const ProviderDiagnostics after = runTask(provider->diagnostics({}));
    EXPECT_EQ(after.memoryHits, 1);
    EXPECT_EQ(after.entries, 0);
}

} // namespace
} // namespace ferrotune::testing
