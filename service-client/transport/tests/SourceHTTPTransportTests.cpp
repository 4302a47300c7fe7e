#include <core/urls/URLError.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>
#include <runtime/async/LibraryLoads.h>
#include <service-client/transport/SourceHTTPTransport.h>
#include <service-protocol/errors/SourceServiceError.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include "TransportFixture.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace ferrotune::testing::transportfixture;

namespace {

TEST_F(SourceHTTPTransportTest, PostsThePreparedRequestAndReturnsTheBody)
{
    server.route("/v2/rpc", responses::ok(R"({"answer":1})", "application/json"));
    auto transport = makeTransport();
    auto outcome = start(*transport, request());
    EXPECT_EQ(finish(outcome), "ok:12");
    EXPECT_EQ(outcome->body, R"({"answer":1})");

    ASSERT_EQ(server.requestCount(), 1);
    const ReceivedRequest received = server.requests().first();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/v2/rpc");
    EXPECT_EQ(received.body, R"({"ping":true})");
    EXPECT_EQ(received.header("Content-Type"), "application/json");
    EXPECT_EQ(received.header("Connection"), "close");
    EXPECT_FALSE(received.hasHeader("Cookie"));
}

TEST_F(SourceHTTPTransportTest, ARequestForAnyOtherURLIsRefusedWithoutTraffic)
{
    server.setHandler(responses::ok("{}", "application/json"));
    server.route("/v2/rpc", responses::ok("{}", "application/json"));
    auto transport = makeTransport();
    for (const QUrl& url : {server.url(QStringLiteral("/v2/other")), server.url(QStringLiteral("/v2/rpc?x=1")),
                            server.url(QStringLiteral("/v2/rpc/")), QUrl(QStringLiteral("not a url"))}) {
        EXPECT_EQ(finish(start(*transport, request(url))), "invalidResponse") << url.toString().toStdString();
    }
    ServiceHTTPRequest withoutURL = request();
    withoutURL.url = QUrl();
    EXPECT_EQ(finish(start(*transport, withoutURL)), "invalidResponse");
    drainEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(SourceHTTPTransportTest, RefusesEveryResponseButAJSONStatus200)
{
    struct Case {
        const char* name;
        Handler handler;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"json with charset", responses::ok("{}", "application/json; charset=utf-8"), "ok:2"},
        {"json in capitals", responses::ok("{}", "Application/JSON"), "ok:2"},
        {"html", responses::ok("{}", "text/html"), "invalidResponse"},
        {"json-like type", responses::ok("{}", "application/jsonp"), "invalidResponse"},
        {"no type", responses::status(200, "{}"), "invalidResponse"},
        {"204", responses::status(204, {}, {{"Content-Type", "application/json"}}), "invalidResponse"},
        {"500", responses::status(500, "{}", {{"Content-Type", "application/json"}}), "invalidResponse"},
        {"401", responses::status(401, "{}", {{"Content-Type", "application/json"}, {"WWW-Authenticate", "Bearer"}}),
         "invalidResponse"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send(c.handler), c.expected) << c.name;
    }
}

TEST_F(SourceHTTPTransportTest, RefusesARedirectWithoutFollowingIt)
{
    bool contacted = false;
    server.route("/v2/elsewhere", [&](ExchangePtr exchange) {
        contacted = true;
        exchange->respond(200, "{}", {{"Content-Type", "application/json"}});
    });
    for (int status : {301, 302, 307, 308}) {
        EXPECT_EQ(send(responses::redirect(server.url(QStringLiteral("/v2/elsewhere")).toEncoded(), status)),
                  "invalidResponse")
            << status;
        EXPECT_EQ(send(responses::redirect("/v2/rpc", status)), "invalidResponse") << status;
    }
    drainEvents(std::chrono::milliseconds(50));
    EXPECT_FALSE(contacted);
    for (const ReceivedRequest& received : server.requests()) {
        EXPECT_EQ(received.path(), "/v2/rpc");
    }
    EXPECT_EQ(server.requestCount(), 8);
}

// The threads of this process that Qt's network clients run their HTTP on
// (their names, as the kernel keeps them, cut to 15 bytes).
int networkClientThreads()
{
    return ferrotune::testing::threadsNamed("QNetworkAccessM");
}

// Ending a client waits for its HTTP thread to end: each exchange's client
// is ended by a job of the worker, once its reply is gone, whether the
// exchange was answered or cancelled, never on the transport's thread.
TEST_F(SourceHTTPTransportTest, EachExchangesClientIsEndedOnTheWorker)
{
    std::vector<std::function<void()>> jobs;
    SourceHTTPTransport::Configuration configuration;
    configuration.worker = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    SourceHTTPTransport transport(endpoint(), configuration);
    HeldExchanges held;
    server.route("/v2/rpc", held.handler());
    const int before = networkClientThreads();

    auto answered = start(transport, request());
    ExchangePtr exchange = held.take();
    ASSERT_TRUE(exchange);
    exchange->respond(200, R"({"answer":1})", {{"Content-Type", "application/json"}});
    EXPECT_EQ(finish(answered), "ok:12");
    std::stop_source source;
    auto cancelled = start(transport, request(), source.get_token());
    ASSERT_TRUE(held.take());
    // From a turn of the event loop, as the program cancels.
    QTimer::singleShot(0, [&source] { source.request_stop(); });
    EXPECT_EQ(finish(cancelled), "cancelled");

    // Both replies are gone and both clients handed over, still running.
    ASSERT_TRUE(waitUntil([&] { return jobs.size() >= 2; }));
    drainEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(jobs.size(), 2u);
    EXPECT_EQ(networkClientThreads(), before + 2);
    std::thread worker([&] {
        for (auto& job : std::exchange(jobs, {})) {
            job();
        }
    });
    worker.join();
    EXPECT_TRUE(waitUntil([&] { return networkClientThreads() == before; }));
}

// The default worker is the program's pool: with Qt's pool busy (painting's
// helpers), a large answer, whose buffer a worker makes ready, still comes.
TEST_F(SourceHTTPTransportTest, ALargeAnswerComesWhileQtsPoolIsBusy)
{
    QByteArray whole(2 << 20, 'x');
    for (qsizetype i = 0; i < whole.size(); ++i) {
        whole[i] = char('a' + (i / 4096) % 26);
    }
    server.route("/v2/rpc", responses::ok(whole, "application/json"));
    auto transport = makeTransport();
    const QtPoolHeld qtPoolBusy;
    auto outcome = start(*transport, request());
    EXPECT_EQ(finish(outcome), "ok:" + std::to_string(whole.size()));
    EXPECT_TRUE(outcome->body == whole);
}

// A large answer's buffer is made ready on a worker before the answer is
// taken in. Here the worker's jobs wait until the test runs them, so the
// answer ends first: whole, cut short or cancelled.
TEST_F(SourceHTTPTransportTest, ALargeAnswerThatEndsBeforeItsBufferIsReadyEndsAsItWouldHave)
{
    std::vector<std::function<void()>> jobs;
    SourceHTTPTransport::Configuration configuration;
    configuration.worker = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    SourceHTTPTransport transport(endpoint(), configuration);
    const auto runJobs = [&] {
        for (auto& job : std::exchange(jobs, {})) {
            job();
        }
    };
    // A letter per 4 KiB: a piece taken in twice, lost or out of order shows.
    QByteArray whole(6 << 20, 'x');
    for (qsizetype i = 0; i < whole.size(); ++i) {
        whole[i] = char('a' + (i / 4096) % 26);
    }
    HeldExchanges held;
    server.route("/v2/rpc", held.handler());

    // Whole: the answer has all arrived; nothing is handed back before the
    // buffer, and then all of it.
    auto complete = start(transport, request());
    ExchangePtr exchange = held.take();
    ASSERT_TRUE(exchange);
    exchange->respond(200, whole, {{"Content-Type", "application/json"}});
    EXPECT_TRUE(waitUntil([&] { return !exchange->isConnected() && !jobs.empty(); }));
    drainEvents(std::chrono::milliseconds(100));
    EXPECT_FALSE(complete->done);
    runJobs();
    EXPECT_EQ(finish(complete), "ok:" + std::to_string(whole.size()));
    EXPECT_TRUE(complete->body == whole);
    EXPECT_GE(complete->body.capacity() - complete->body.size(), SourceHTTPTransport::bodySlackBytes);

    // Cut short: the connection closes after 2 MiB of the 8 announced.
    auto cut = start(transport, request());
    exchange = held.take();
    ASSERT_TRUE(exchange);
    exchange->writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(8 << 20)}});
    exchange->writeBody(whole.left(2 << 20));
    exchange->dropConnection();
    const std::string text = finish(cut);
    EXPECT_EQ(text.rfind("URLError:", 0), 0u) << text;
    runJobs();

    // Cancelled while it streams in.
    std::stop_source source;
    auto cancelled = start(transport, request(), source.get_token());
    exchange = held.take();
    ASSERT_TRUE(exchange);
    exchange->writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(8 << 20)}});
    exchange->writeBody(whole.left(2 << 20));
    EXPECT_TRUE(waitUntil([&] { return !jobs.empty(); }));
    source.request_stop();
    EXPECT_EQ(finish(cancelled), "cancelled");
    EXPECT_TRUE(waitUntil([&] { return !exchange->isConnected(); }));
    runJobs();
    drainEvents(std::chrono::milliseconds(20));
}

TEST_F(SourceHTTPTransportTest, RefusesADeclaredLengthOverTheLimitBeforeTheBody)
{
    HeldExchanges held;
    server.route("/v2/rpc", held.handler());
    auto transport = makeTransport();
    auto outcome = start(*transport, request());
    ExchangePtr exchange = held.take();
    ASSERT_TRUE(exchange);
    exchange->writeHead(200,
                        {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(kLimit + 1)}});
    EXPECT_EQ(finish(outcome), "invalidResponse");
    // The transfer is given up: the server sees the connection close.
    EXPECT_TRUE(waitUntil([&] { return !exchange->isConnected(); }));
}

TEST_F(SourceHTTPTransportTest, ADroppedConnectionIsTheHTTPClientsError)
{
    const std::string text = send([](ExchangePtr exchange) {
        exchange->writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", "100"}});
        exchange->writeBody(R"({"partial":)");
        exchange->dropConnection();
    });
    EXPECT_EQ(text.rfind("URLError:", 0), 0u) << text;
}

TEST_F(SourceHTTPTransportTest, AConnectionClosedBeforeTheAnswerFailsAndTheRequestGoesOutOnce)
{
    // The service reads the request and closes; a second request would be
    // answered. Qt's HTTP client would send the same body again on a new
    // connection: the exchange must fail instead, with one request sent.
    server.route("/v2/rpc", [](ExchangePtr exchange) {
        if (exchange->request().connection == 1) {
            exchange->dropConnection();
        } else {
            exchange->respond(200, "{}", {{"Content-Type", "application/json"}});
        }
    });
    auto transport = makeTransport();
    const std::string text = finish(start(*transport, request()));
    EXPECT_EQ(text.rfind("URLError:", 0), 0u) << text;
    drainEvents(std::chrono::milliseconds(50));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().at(0).body, QByteArray(R"({"ping":true})"));
    EXPECT_EQ(server.requests().at(0).header("Content-Length"), "13");

    // The transport stays usable: the next exchange goes out once and succeeds.
    EXPECT_EQ(finish(start(*transport, request())), "ok:2");
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(SourceHTTPTransportTest, ClientsMadeAheadServeOneExchangeEach)
{
    // The transport makes each next client on a turn of its own; one made
    // ahead must still carry a single exchange: the first exchange ending
    // (and its client going away) leaves the second one running.
    HeldExchanges held;
    server.route("/v2/rpc", held.handler());
    auto transport = makeTransport();
    drainEvents(std::chrono::milliseconds(20));
    auto first = start(*transport, request());
    const ExchangePtr firstHeld = held.take();
    drainEvents(std::chrono::milliseconds(20));
    auto second = start(*transport, request());
    const ExchangePtr secondHeld = held.take();
    ASSERT_TRUE(firstHeld && secondHeld);

    firstHeld->respond(200, "{}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(finish(first), "ok:2");
    drainEvents(std::chrono::milliseconds(20));
    EXPECT_FALSE(second->done);
    secondHeld->respond(200, R"({"b":1})", {{"Content-Type", "application/json"}});
    EXPECT_EQ(finish(second), "ok:7");
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.connectionCount(), 2);
}

// Numbered exchanges (thirteen unless told) started together against a
// server that holds each one it receives.
struct NumberedExchanges {
    std::vector<std::shared_ptr<Outcome>> outcomes;
    std::vector<ExchangePtr> onTheWire;

    // Each is base with its number for a body.
    void start(SourceHTTPTransport& transport, const ServiceHTTPRequest& base, int count = 13)
    {
        for (int n = 1; n <= count; ++n) {
            ServiceHTTPRequest numbered = base;
            numbered.body = QByteArray::number(n);
            outcomes.push_back(transportfixture::start(transport, numbered));
        }
    }

    // The first twelve the server holds.
    ::testing::AssertionResult takeTwelve(HeldExchanges& held)
    {
        for (int n = 1; n <= 12; ++n) {
            ExchangePtr exchange = held.take();
            if (!exchange) {
                return ::testing::AssertionFailure() << "only " << n - 1 << " exchanges reached the server";
            }
            onTheWire.push_back(exchange);
        }
        return ::testing::AssertionSuccess();
    }

    // Answers the first on the wire; they arrive in any order, and the body
    // tells which one ends.
    void endOne()
    {
        const int ended = onTheWire.front()->request().body.toInt();
        ASSERT_TRUE(ended >= 1 && ended <= 12) << ended;
        onTheWire.front()->respond(200, "{}", {{"Content-Type", "application/json"}});
        EXPECT_EQ(finish(outcomes.at(std::size_t(ended - 1))), "ok:2");
    }

    // Answers all the others, and each exchange ends with its answer.
    void endTheRest()
    {
        for (std::size_t i = 1; i < onTheWire.size(); ++i) {
            onTheWire[i]->respond(200, "{}", {{"Content-Type", "application/json"}});
        }
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            EXPECT_EQ(finish(outcomes[i]), "ok:2") << "exchange " << i + 1;
        }
    }
};

TEST_F(SourceHTTPTransportTest, TwelveExchangesAreOnTheWireAtOnceAndTheThirteenthWaitsForOneToEnd)
{
    HeldExchanges held;
    server.route("/v2/rpc", held.handler());
    auto transport = makeTransport();
    NumberedExchanges exchanges;
    exchanges.start(*transport, request(), 14);
    ASSERT_TRUE(exchanges.takeTwelve(held));
    // All fourteen were started together: one more on the wire would be
    // there by now.
    drainEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(held.count(), 12);
    EXPECT_EQ(server.connectionCount(), 12);
    EXPECT_FALSE(exchanges.outcomes.back()->done);

    // One ends: the next waiting one takes its place, and only that one.
    exchanges.endOne();
    const ExchangePtr thirteenth = held.take();
    ASSERT_TRUE(thirteenth) << "the waiting exchange did not start when one ended";
    EXPECT_EQ(thirteenth->request().body, "13");
    drainEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(held.count(), 13) << "a thirteenth connection was opened";
    exchanges.onTheWire.push_back(thirteenth);

    exchanges.onTheWire[1]->respond(200, "{}", {{"Content-Type", "application/json"}});
    exchanges.onTheWire.erase(exchanges.onTheWire.begin() + 1);
    const ExchangePtr fourteenth = held.take();
    ASSERT_TRUE(fourteenth) << "the last waiting exchange did not start when a second one ended";
    EXPECT_EQ(fourteenth->request().body, "14");
    exchanges.onTheWire.push_back(fourteenth);
    exchanges.endTheRest();
    EXPECT_EQ(server.requestCount(), 14);
    EXPECT_EQ(server.peakOpenExchangeCount(), 12);
}

// Each exchange's client starts a thread, which would wait for a library's
// load: none goes on the wire until the program's loads are over.
TEST_F(SourceHTTPTransportTest, NoExchangeGoesOnTheWireWhileALibraryLoadsAndEachGoesOnceTheLoadsEnd)
{
    server.route("/v2/rpc", responses::ok(R"({"after":"load"})", "application/json"));
    auto transport = makeTransport();
    drainEvents(std::chrono::milliseconds(20)); // the client made ahead
    auto loading = std::make_unique<libraryloads::Scope>();
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (const char* body : {"1", "2"}) {
        ServiceHTTPRequest numbered = request();
        numbered.body = body;
        outcomes.push_back(start(*transport, numbered));
    }
    std::stop_source cancelled;
    auto dropped = start(*transport, request(), cancelled.get_token());
    drainEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_FALSE(outcomes[0]->done);
    EXPECT_FALSE(outcomes[1]->done);
    cancelled.request_stop();
    EXPECT_EQ(finish(dropped), "cancelled") << "a caller may give up while it waits";

    // The load ends on a worker, as the audio library's does.
    std::thread([&loading] { loading.reset(); }).join();
    for (const auto& outcome : outcomes) {
        EXPECT_EQ(finish(outcome), "ok:16");
        EXPECT_EQ(outcome->body, R"({"after":"load"})");
    }
    drainEvents(std::chrono::milliseconds(50));
    ASSERT_EQ(server.requestCount(), 2) << "the cancelled exchange never went out";
    QStringList bodies;
    for (const ReceivedRequest& received : server.requests()) {
        bodies.append(QString::fromUtf8(received.body));
    }
    bodies.sort();
    EXPECT_EQ(bodies, (QStringList{"1", "2"}));
}

TEST_F(SourceHTTPTransportTest, AnExchangeWaitingForAConnectionAlsoWaitsForALoadThatBeganMeanwhile)
{
    HeldExchanges held;
    server.route("/v2/rpc", held.handler());
    auto transport = makeTransport();
    NumberedExchanges exchanges;
    exchanges.start(*transport, request());
    ASSERT_TRUE(exchanges.takeTwelve(held));
    auto loading = std::make_unique<libraryloads::Scope>();
    exchanges.endOne();
    drainEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(held.count(), 12) << "the thirteenth went on the wire during the load";
    EXPECT_EQ(server.requestCount(), 12);

    std::thread([&loading] { loading.reset(); }).join();
    const ExchangePtr thirteenth = held.take();
    ASSERT_TRUE(thirteenth) << "the waiting exchange did not start when the load ended";
    EXPECT_EQ(thirteenth->request().body, "13");
    exchanges.onTheWire.push_back(thirteenth);
    exchanges.endTheRest();
}

TEST_F(SourceHTTPTransportTest, ACallerCancelledBeforeTheStartSendsNothing)
{
    server.route("/v2/rpc", responses::ok("{}", "application/json"));
    auto transport = makeTransport();
    std::stop_source source;
    source.request_stop();
    EXPECT_EQ(finish(start(*transport, request(), source.get_token())), "cancelled");
    drainEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(SourceHTTPTransportTest, CancellingMidTransferAbortsTheRequest)
{
    HeldExchanges held;
    server.route("/v2/rpc", held.handler());
    auto transport = makeTransport();
    std::stop_source source;
    auto outcome = start(*transport, request(), source.get_token());
    ExchangePtr exchange = held.take();
    ASSERT_TRUE(exchange);
    exchange->writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", "100"}});
    exchange->writeBody("{");
    drainEvents(std::chrono::milliseconds(20));
    // The cancellation may come from any thread.
    std::thread([&] { source.request_stop(); }).join();
    EXPECT_EQ(finish(outcome), "cancelled");
    EXPECT_TRUE(waitUntil([&] { return !exchange->isConnected(); }));
}

TEST_F(SourceHTTPTransportTest, CloseEndsRunningExchangesAndRefusesNewOnes)
{
    HeldExchanges held;
    server.route("/v2/rpc", held.handler());
    auto transport = makeTransport();
    auto running = start(*transport, request());
    ExchangePtr exchange = held.take();
    ASSERT_TRUE(exchange);

    std::thread([&] { transport->close(); }).join();
    EXPECT_EQ(finish(running), "URLError:cancelled");
    EXPECT_TRUE(transport->isClosed());
    EXPECT_TRUE(waitUntil([&] { return !exchange->isConnected(); }));

    transport->close();
    EXPECT_EQ(finish(start(*transport, request())), "unavailable");
    drainEvents(std::chrono::milliseconds(50));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST_F(SourceHTTPTransportTest, DestroyingTheTransportEndsItsExchanges)
{
    HeldExchanges held;
    server.route("/v2/rpc", held.handler());
    auto transport = makeTransport();
    auto running = start(*transport, request());
    ASSERT_TRUE(held.take());
    transport.reset();
    EXPECT_EQ(finish(running), "URLError:cancelled");
}

TEST_F(SourceHTTPTransportTest, TimesOutWhenNothingArrivesAndAfterTheWholeAllowance)
{
    ManualClock clock;
    ManualScheduler scheduler(clock);
    HeldExchanges held;
    server.route("/v2/rpc", held.handler());
    auto transport = makeTransport(&scheduler);

    // A request's own time-out counts from the last progress.
    ServiceHTTPRequest quick = request();
    quick.timeout = 60;
    auto idle = start(*transport, quick);
    ASSERT_TRUE(held.take());
    scheduler.advance(59);
    drainEvents();
    EXPECT_FALSE(idle->done);
    scheduler.advance(1);
    EXPECT_EQ(finish(idle), "URLError:timedOut");

    // Without one the transport waits 120 seconds for progress, and no
    // exchange outlives 180 seconds however steadily bytes arrive.
    auto steady = start(*transport, request());
    ExchangePtr exchange = held.take();
    ASSERT_TRUE(exchange);
    exchange->writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", "100"}});
    for (int step = 0; step < 3; ++step) {
        exchange->writeBody("x");
        drainEvents(std::chrono::milliseconds(20));
        scheduler.advance(59);
        drainEvents();
        EXPECT_FALSE(steady->done) << step;
    }
    scheduler.advance(3);
    EXPECT_EQ(finish(steady), "URLError:timedOut");
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(SourceHTTPTransportTLSTest, VerifiesTheServerCertificate)
{
    LoopbackServer server;
    server.route("/v2/rpc", responses::ok("{}", "application/json"));
    const QUrl endpoint = server.url(QStringLiteral("/v2/rpc"));
    ServiceHTTPRequest prepared;
    prepared.url = endpoint;
    prepared.headers = {{"Content-Type", "application/json"}};

    SourceHTTPTransport::Configuration trusting;
    trusting.sslConfiguration = LoopbackServer::trustingConfiguration();
    SourceHTTPTransport trustingTransport(endpoint, trusting);
    auto accepted = std::make_shared<Outcome>();
    record(trustingTransport.exchange(prepared, {}), accepted);
    EXPECT_EQ(finish(accepted), "ok:2");

    SourceHTTPTransport defaultTransport(endpoint, {});
    auto refused = std::make_shared<Outcome>();
    record(defaultTransport.exchange(prepared, {}), refused);
    EXPECT_EQ(finish(refused), "URLError:serverCertificateUntrusted");
    EXPECT_EQ(server.requestCount(), 1);
}

} // namespace
