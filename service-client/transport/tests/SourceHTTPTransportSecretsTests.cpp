// The source service's endpoint may carry credentials in its user information
// and query, and every request carries the bearer token. However an exchange
// fails, neither reaches a log line nor the error's texts (the description a
// user is shown, the text the provider logs, the error's own text).

#include "TransportFixture.h"

#include <runtime/errors/ErrorDescription.h>
#include <testsupport/ManualTime.h>
#include <testsupport/SecretTexts.h>

#include <functional>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace ferrotune::testing::transportfixture;

namespace {

// Shared by the test and the coroutine that awaits the exchange. An exchange that succeeds leaves
// error null with done true, which the test counts as a failure.
struct Ended {
    bool done = false;
    std::exception_ptr error;
};

// Turns the task's exception into a value the test can inspect, and discards any body. ended is
// taken by value so that the coroutine keeps it alive even when a failed assertion makes the test
// return first.
QCoro::Task<void> keepError(QCoro::Task<QByteArray> task, std::shared_ptr<Ended> ended)
{
    try {
        co_await std::move(task);
    } catch (...) {
        ended->error = std::current_exception();
    }
    // Set last, on both paths: whoever sees done can already read error.
    ended->done = true;
}

// One way an exchange fails: the server's part (it answers the endpoint
// without its secrets; other is a second server), and what happens until the
// exchange ends with the expected outcome.
struct FailedExchange {
    const char* name;
    // Runs before the transport exists, because its result, with the secrets added, becomes the
    // transport's endpoint.
    std::function<QUrl(LoopbackServer& server, LoopbackServer& other, HeldExchanges& held)> serve;
    // Runs once the exchange has started and before the test waits for its end.
    std::function<void(SourceHTTPTransport& transport, ManualScheduler& scheduler, HeldExchanges& held)> meanwhile;
    // Written as outcomeOf spells it, so that a road which fails for some other reason than the
    // intended one is noticed.
    std::string outcome;
};

void nothing(SourceHTTPTransport&, ManualScheduler&, HeldExchanges&)
{
}

// The endpoint on the server, answered by handler.
std::function<QUrl(LoopbackServer&, LoopbackServer&, HeldExchanges&)> answering(Handler handler)
{
    // handler is captured by copy, since the returned function is called long after answering has
    // returned.
    return [handler](LoopbackServer& server, LoopbackServer&, HeldExchanges&) {
        server.route("/v2/rpc", handler);
        return server.url(QStringLiteral("/v2/rpc"));
    };
}

// The error's own text, which some callers log as it is.
QString whatOf(const std::exception_ptr& error)
{
    // error must not be null: rethrowing a null exception_ptr is undefined, so the test asserts it
    // first.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return {};
    }
}

std::string outcomeOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SourceServiceError& failure) {
        return failure.what();
    } catch (const URLError& failure) {
        return std::string("URLError:") + toRaw(failure.code());
    } catch (...) {
        // No road expects this text, so an exception of any other type fails the comparison.
        return "other";
    }
}

} // namespace

TEST(SourceHTTPTransportSecrets, NoFailedExchangeLogsOrShowsTheEndpointsCredentialsOrTheToken)
{
    const QByteArray json = "application/json";
    const FailedExchange roads[] = {
        {"HTTP error", answering(responses::status(500, R"({"error":"down"})", {{"Content-Type", json}})), nothing,
         "invalidResponse"},
        {"refused token", answering(responses::status(401, R"({"error":"token"})", {{"Content-Type", json}})), nothing,
         "invalidResponse"},
        {"not JSON", answering(responses::ok("<html>", "text/html")), nothing, "invalidResponse"},
        {"cut short", answering([](ExchangePtr exchange) {
             // The head announces 100 bytes but only 11 follow before the connection drops, so the
             // failure comes in the middle of the body.
             exchange->writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", "100"}});
             exchange->writeBody(R"({"partial":)");
             exchange->dropConnection();
         }),
         nothing, "URLError:networkConnectionLost"},
        {"redirect",
         [](LoopbackServer& server, LoopbackServer& other, HeldExchanges&) {
             // The second server would answer with valid JSON: a followed redirect would succeed
             // and leave no error. The Location carries the secrets too, so the target's address
             // is covered as well as the endpoint's.
             other.route("/v2/rpc", responses::ok("{}", "application/json"));
             server.route("/v2/rpc",
                          responses::redirect(withSecrets(other.url(QStringLiteral("/v2/rpc"))).toEncoded()));
             return server.url(QStringLiteral("/v2/rpc"));
         },
         nothing, "invalidResponse"},
        {"connection refused",
         [](LoopbackServer&, LoopbackServer&, HeldExchanges&) {
             return refusingLoopbackURL(QStringLiteral("/v2/rpc"));
         },
         nothing, "URLError:cannotConnectToHost"},
        {"timed out",
         [](LoopbackServer& server, LoopbackServer&, HeldExchanges& held) {
             server.route("/v2/rpc", held.handler());
             return server.url(QStringLiteral("/v2/rpc"));
         },
         [](SourceHTTPTransport&, ManualScheduler& scheduler, HeldExchanges& held) {
             // Waits for the server to hold the request, so the time-out strikes an exchange
             // already on the wire. A failed assertion here leaves only the lambda; the test goes
             // on to its own wait.
             ASSERT_TRUE(held.take());
             // The request sets no time-out of its own, so the transport's 120 seconds without
             // progress apply, and 121 passes them without real waiting.
             scheduler.advance(121);
         },
         "URLError:timedOut"},
        {"closed",
         [](LoopbackServer& server, LoopbackServer&, HeldExchanges& held) {
             server.route("/v2/rpc", held.handler());
             return server.url(QStringLiteral("/v2/rpc"));
         },
         [](SourceHTTPTransport& transport, ManualScheduler&, HeldExchanges& held) {
             ASSERT_TRUE(held.take());
             transport.close();
         },
         "URLError:cancelled"},
    };
    for (const FailedExchange& road : roads) {
        SCOPED_TRACE(road.name);
        LoopbackServer server(LoopbackServer::Options{LoopbackServer::Security::http, std::nullopt, std::nullopt});
        LoopbackServer other(LoopbackServer::Options{LoopbackServer::Security::http, std::nullopt, std::nullopt});
        HeldExchanges held;
        ManualClock clock;
        ManualScheduler scheduler(clock);
        const QUrl endpoint = withSecrets(road.serve(server, other, held));

        // Capturing starts before the transport is built, so that lines logged by its constructor
        // count too.
        LogCapture log;
        QStringList texts;
        {
            // The block destroys the transport before the log is read, which brings whatever its
            // destruction logs into the check.
            SourceHTTPTransport::Configuration configuration;
            configuration.scheduler = &scheduler;
            SourceHTTPTransport transport(endpoint, configuration);
            ServiceHTTPRequest request;
            // Must equal the transport's endpoint, secrets included: a request for another URL is
            // refused as invalidResponse without traffic, and several roads would then pass
            // without testing anything.
            request.url = endpoint;
            request.headers = {
                {"Content-Type", "application/json"}, {"Authorization", secretAuthorization}, {"Connection", "close"}};
            request.body = R"({"ping":true})";
            auto ended = std::make_shared<Ended>();
            keepError(transport.exchange(request, {}), ended);
            road.meanwhile(transport, scheduler, held);
            // A failure here ends the whole test, so the remaining roads do not run.
            ASSERT_TRUE(waitUntil([&] { return ended->done; }));
            ASSERT_TRUE(ended->error);
            EXPECT_EQ(outcomeOf(ended->error), road.outcome);
            texts << errorDescription(ended->error) << errorLogText(ended->error) << whatOf(ended->error);
        }
        // The token went out where it belongs.
        for (const ReceivedRequest& received : server.requests()) {
            EXPECT_EQ(received.header("Authorization"), secretAuthorization);
        }
        // Lets events still queued after the transport's end run, so that late log lines are
        // captured before they are read.
        drainEvents();
        texts << LogCapture::lines();
        EXPECT_EQ(textsWithSecrets(texts), QStringList{});
    }
}
