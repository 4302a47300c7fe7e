/*
 * Drives a ProviderService against the fixture's loopback service and checks both ends of a call:
 * what reached the service, and how the caller saw it end. A test sets up the service first, by
 * queueing a fault, replacing the catalogue or holding answers, and then makes the call. The run
 * helper waits for the outcome. Tests that must act while a call is under way start it, wait until
 * the service holds it, and finish it later. Outcomes are compared as text, and requestAttempts
 * tells a call refused early from one that went out.
 */
#include <service-client/provider/tests/ProviderServiceFixture.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::providertest;
using namespace ferrotune::testing;

namespace {

// The names stand in the order of the payload's alternatives, because the variant's index picks
// one: index 1 gives "directory". Nothing checks the index, so a new alternative needs its name
// here at the same position.
const char* caseName(const SourcePayload& payload)
{
    constexpr const char* names[] = {"manifest", "directory", "songPage", "media", "diagnostics", "success", "failure"};
    return names[payload.value().index()];
}


TEST_F(ProviderServiceTest, EachRequestIsAPostWithExactlyTheThreeHeadersAndAFreshID)
{
    auto provider = makeService();
    // run waits for the end of each call, so the directory request is the first the service
    // records and the manifest request the second. The indexes below rely on that.
    auto directory = run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}));
    auto manifest = run(provider->request(SourceOperation::manifest(), owner, std::nullopt, {}));
    ASSERT_EQ(directory->text, "ok");
    EXPECT_STREQ(caseName(*directory->value), "directory");
    EXPECT_STREQ(caseName(*manifest->value), "manifest");
    EXPECT_EQ(provider->requestAttempts(), 2u);

    // Besides the three, only what the HTTP client needs on the wire.
    const QSet<QByteArray> framing{"host", "content-length", "accept-encoding", "accept-language", "user-agent"};
    const QList<ReceivedRequest> received = service.receivedRequests();
    ASSERT_EQ(received.size(), 2);
    for (const ReceivedRequest& request : received) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v2/rpc");
        QList<std::pair<QByteArray, QByteArray>> own;
        for (const auto& [name, value] : request.headers) {
            // The set holds lower-case names, so the received name is lowered for the comparison
            // only. What goes into the list keeps its spelling.
            if (!framing.contains(name.toLower())) {
                own.append({name, value});
            }
        }
        const QList<std::pair<QByteArray, QByteArray>> expected{{"Content-Type", "application/json"},
                                                                {"Authorization", "Bearer " + service.token().toUtf8()},
                                                                {"Connection", "close"}};
        // List equality also compares order and letter case, so sending the same three headers in
        // another order fails here.
        EXPECT_EQ(own, expected);
    }

    const std::vector<SourceRequest>& decoded = service.decodedRequests();
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].version, 2);
    EXPECT_EQ(decoded[1].version, 2);
    EXPECT_NE(decoded[0].id, decoded[1].id);
    EXPECT_EQ(decoded[0].owner, owner);
    EXPECT_EQ(decoded[0].providerID, QStringLiteral("alpha"));
    EXPECT_EQ(decoded[1].providerID, std::nullopt);
    // The raw bytes are searched as well, so the check on the version does not rest on the decoder
    // alone.
    EXPECT_TRUE(received[0].body.contains(R"("version":2)"));
}

// One provider goes through the cases in turn, so a failed exchange must leave it usable for the
// next. Each fault is queued just before its request and has to be used up by it, or it would
// spoil the following case.
TEST_F(ProviderServiceTest, EveryFaultBecomesTheErrorItStandsFor)
{
    using Kind = SourceTestFault::Kind;
    const QString unavailableText = QStringLiteral("音源暂时连接不上，请重试");
    struct Case {
        const char* name;
        SourceTestFault fault;
        std::string expected;
        // Empty means that the case leaves the description unchecked, not that an empty one is
        // expected.
        QString description;
    };
    // Failures the service reports arrive as rejected with their reason, except versionMismatch
    // and cancelled, which have outcomes of their own. Answers that cannot be accepted end as
    // invalidResponse, while a connection lost in the middle of the body counts as unavailable.
    const std::vector<Case> cases{
        {"wrong id", SourceTestFault::of(Kind::wrongID), "invalidResponse", unavailableText},
        {"version 3", SourceTestFault::of(Kind::version3), "incompatibleVersion",
         QStringLiteral("音源服务与播放器版本不匹配，请检查服务地址和版本")},
        {"versionMismatch", SourceTestFault::failing(SourceFailure::versionMismatch), "incompatibleVersion", {}},
        {"cancelled", SourceTestFault::failing(SourceFailure::cancelled), "cancelled", {}},
        {"unknownProvider", SourceTestFault::failing(SourceFailure::unknownProvider), "rejected(unknownProvider)",
         QStringLiteral("这位主厨暂时无法提供歌单")},
        {"invalidRequest", SourceTestFault::failing(SourceFailure::invalidRequest), "rejected(invalidRequest)",
         unavailableText},
        {"sourceFailure", SourceTestFault::failing(SourceFailure::sourceFailure), "rejected(sourceFailure)", {}},
        {"busy", SourceTestFault::failing(SourceFailure::busy), "rejected(busy)", unavailableText},
        {"snapshotChanged", SourceTestFault::failing(SourceFailure::snapshotChanged), "rejected(snapshotChanged)", {}},
        {"malformed", SourceTestFault::of(Kind::malformedJSON), "invalidResponse", {}},
        {"html", SourceTestFault::of(Kind::htmlContentType), "invalidResponse", {}},
        {"204", SourceTestFault::of(Kind::status204), "invalidResponse", {}},
        {"500", SourceTestFault::of(Kind::status500), "invalidResponse", {}},
        {"302", SourceTestFault::of(Kind::redirect302), "invalidResponse", {}},
        {"declared over 16 MiB", SourceTestFault::of(Kind::oversizedDeclared), "invalidResponse", {}},
        {"streamed over 16 MiB", SourceTestFault::of(Kind::oversizedStreamed), "invalidResponse", {}},
        {"dropped mid-body", SourceTestFault::of(Kind::dropMidBody), "unavailable", unavailableText},
    };
    auto provider = makeService();
    std::uint64_t attempts = 0;
    for (const Case& c : cases) {
        service.addFault(c.fault);
        auto pending = run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}));
        EXPECT_EQ(pending->text, c.expected) << c.name;
        if (!c.description.isEmpty()) {
            EXPECT_EQ(pending->description, c.description) << c.name;
        }
        // The count must rise by exactly one per case, to 1 after the first and 17 after the last.
        // A failed call is counted, and a hidden retry would show here.
        EXPECT_EQ(provider->requestAttempts(), ++attempts) << c.name;
    }
    // The 302 case must end at the redirect itself: following it would have touched the target.
    EXPECT_EQ(service.redirectTargetContacts(), 0);

    // A payload of another case is handed back: the caller checks it.
    service.addFault(SourceTestFault::of(Kind::wrongPayload));
    auto other = run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}));
    ASSERT_EQ(other->text, "ok");
    EXPECT_STREQ(caseName(*other->value), "success");
}

TEST_F(ProviderServiceTest, ALargeAnswerDecodedOnAWorkerArrivesWhole)
{
    // 3,000 collections: an answer of several hundred kilobytes.
    std::vector<QString> ids;
    for (int n = 0; n < 3000; ++n) {
        ids.push_back(QStringLiteral("vol-%1").arg(n));
    }
    const CatalogDirectory large = makeDirectory({{QStringLiteral("g"), ids}});
    service.catalogue().providers[0].directory = large;
    auto provider = makeService();
    // The decoding is the program's work: Qt's pool, kept for painting,
    // can be busy meanwhile.
    const ferrotune::testing::QtPoolHeld qtPoolBusy;

    auto pending = run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}));
    ASSERT_EQ(pending->text, "ok");
    // get gives null when the payload holds another case, so the pointer is checked before the
    // lists are compared.
    const auto* directory = pending->value->get<SourcePayload::Directory>();
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(directory->directory.collections(), large.collections());
    EXPECT_EQ(directory->directory.sections(), large.sections());

    // A large answer that does not decode is refused like a small one.
    service.addFault(SourceTestFault::of(SourceTestFault::Kind::malformedJSON));
    EXPECT_EQ(run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}))->text,
              "invalidResponse");
}

TEST_F(ProviderServiceTest, AnUnreachableServiceIsUnavailable)
{
    // The configuration is copied out because the service it came from is destroyed at the end of
    // the block. What remains is an address where that service no longer listens.
    std::optional<SourceConnectionConfiguration> gone;
    {
        SourceTestService stopped;
        gone = stopped.configuration();
    }
    auto provider = makeService(gone);
    EXPECT_EQ(run(provider->request(SourceOperation::manifest(), owner, std::nullopt, {}))->text, "unavailable");
    EXPECT_EQ(run(provider->manifest(true, {}))->text, "unavailable");
    // An attempt counts even when no service answers: one for the request and one for the
    // manifest.
    EXPECT_EQ(provider->requestAttempts(), 2u);
}

TEST_F(ProviderServiceTest, AServiceThatClosesWithoutAnsweringIsUnavailableAfterOneRequest)
{
    // The service reads the request and closes the connection; it would answer
    // the same request sent again. One call puts one request on the wire, so
    // an operation that changes the service's state never runs twice.
    service.addFault(SourceTestFault::of(SourceTestFault::Kind::dropBeforeAnswer));
    auto provider = makeService();
    EXPECT_EQ(run(provider->request(SourceOperation::directory(), owner, QStringLiteral("alpha"), {}))->text,
              "unavailable");
    // A repeated request could arrive after the call has already failed, so events run a little
    // longer before the service's count is read.
    drainEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(service.totalRequestCount(), 1);
    EXPECT_EQ(provider->requestAttempts(), 1u);
}

TEST_F(ProviderServiceTest, ARequestBodyOverTheLimitIsRefusedBeforeItIsCounted)
{
    // A resolve request whose title pads the encoded body to the wanted size.
    auto resolveOfSize = [&](qint64 bytes) {
        Song song = makeSong(QStringLiteral("alpha"), QStringLiteral("long"));
        song.title.clear();
        // Measures the encoded request with an empty title, then fills the gap with one-byte
        // letters. With a base of 400 bytes, a wanted 131072 takes 130672 of them. The owner and
        // provider must match those of the real call; its different ID does not matter, since UUID
        // text has a fixed length.
        const qint64 base = encodeSourceRequest(SourceRequest(QUuid::createUuid(), owner, QStringLiteral("alpha"),
                                                              SourceOperation::resolve(song)))
                                .size();
        song.title = QString(bytes - base, QLatin1Char('x'));
        return SourceOperation::resolve(song);
    };
    auto provider = makeService();
    // One byte over the limit: the call fails with neither an attempt counted nor a request
    // received.
    auto tooLarge = run(provider->request(resolveOfSize(131073), owner, QStringLiteral("alpha"), {}));
    EXPECT_EQ(tooLarge->text, "invalidResponse");
    EXPECT_EQ(provider->requestAttempts(), 0u);
    EXPECT_EQ(service.totalRequestCount(), 0);

    auto atLimit = run(provider->request(resolveOfSize(131072), owner, QStringLiteral("alpha"), {}));
    // The rejection is the service's own answer to the resolve, which shows that a body of exactly
    // 131072 bytes was let through.
    EXPECT_EQ(atLimit->text, "rejected(sourceFailure)");
    EXPECT_EQ(provider->requestAttempts(), 1u);
    ASSERT_EQ(service.receivedRequests().size(), 1);
    EXPECT_EQ(service.receivedRequests().first().body.size(), 131072);
}

TEST_F(ProviderServiceTest, CancellingACallerCancelsItsExchange)
{
    auto provider = makeService();
    std::stop_source before;
    // The stop is requested before the call starts, so no attempt may be counted.
    before.request_stop();
    EXPECT_EQ(run(provider->request(SourceOperation::manifest(), owner, std::nullopt, before.get_token()))->text,
              "cancelled");
    EXPECT_EQ(provider->requestAttempts(), 0u);

    service.setHolding(true);
    std::stop_source during;
    auto pending = requestDirectory(*provider, during.get_token());
    // Waiting until the service holds the request makes sure the stop hits a running exchange.
    // Stopping sooner could merely repeat the case above.
    ASSERT_TRUE(service.waitForHeld(1));
    during.request_stop();
    EXPECT_EQ(finish(pending), "cancelled");
    // The answer that comes later changes nothing.
    service.release();
    drainEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(pending->text, "cancelled");
}

// A request the service takes but never answers fails after a minute
// without progress: the provider's own time-out, not the transport's longer
// default of two minutes.
TEST_F(ProviderServiceTest, ARequestLeftUnansweredFailsAfterAMinute)
{
    // Two clocks are in play: this one drives the transport's time-outs through the scheduler,
    // while the fixture's clock, given to the provider, stands still.
    ManualClock timeouts;
    ManualScheduler scheduler(timeouts);
    ProviderService::Options options;
    options.clock = &clock;
    options.transport.scheduler = &scheduler;
    auto provider = ProviderService::create(service.configuration(), cacheDirectory(), options);
    service.setHolding(true);
    auto pending = requestDirectory(*provider);
    ASSERT_TRUE(service.waitForHeld(1));
    // 59 seconds leave the call running and one more completes the minute. The request must
    // already be held by then, so that the time passes while it waits for its answer.
    scheduler.advance(59);
    EXPECT_FALSE(pending->done);
    scheduler.advance(1);
    EXPECT_EQ(finish(pending), "unavailable");
    service.setHolding(false);
}

TEST_F(ProviderServiceTest, ShutdownEndsTheConnectionEvenWithASnapshot)
{
    auto provider = makeService();
    ASSERT_EQ(run(provider->manifest(false, {}))->text, "ok");
    // Answered without a request, which is why the totals at the end are 2: the first manifest and
    // the held directory.
    ASSERT_EQ(run(provider->manifest(false, {}))->text, "ok"); // from the snapshot

    service.setHolding(true);
    auto running = requestDirectory(*provider);
    ASSERT_TRUE(service.waitForHeld(1));
    // Shutdown is called from another thread while join blocks this one, so it must return without
    // needing this thread's event loop. The running call then ends as unavailable, not as
    // cancelled.
    std::thread([&] { provider->shutdown(); }).join();
    EXPECT_EQ(finish(running), "unavailable");

    // A second shutdown is allowed and changes nothing. The manifest that the snapshot answered
    // before is now refused too, and the three calls below add no attempts.
    provider->shutdown();
    EXPECT_EQ(run(provider->manifest(false, {}))->text, "unavailable");
    EXPECT_EQ(run(provider->manifest(true, {}))->text, "unavailable");
    EXPECT_EQ(finish(requestDirectory(*provider)), "unavailable");
    EXPECT_EQ(provider->requestAttempts(), 2u);
    EXPECT_EQ(service.totalRequestCount(), 2);
}

} // namespace
