/*
 * Runs the client against loopback servers and checks how each call ends and what reached the
 * network. start() launches a call in the background and record() turns its result or exception
 * into a string; finish() pumps events until that string is there. Tests that need overlapping
 * requests hold the server's exchanges open and answer them by hand. The time-out tests swap in a
 * scheduler on virtual time, and wait for the client to set a timer before they move the clock on.
 */
#include <io/http/BoundedHTTPClient.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>
#include <runtime/async/LibraryLoads.h>
#include <core/urls/URLError.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

const QSet<QString> kPNG{QStringLiteral("image/png")};

// How a call ended, as one comparable string: "ok:<bytes>", the
// RemoteRequestError case, "URLError:<code>" or "cancelled".
struct Outcome {
    bool done = false;
    std::string text;
};

// Takes the outcome by shared pointer, because the coroutine and the test may each let go of it
// first. The text is written before done, so a finished outcome always has its text.
QCoro::Task<void> record(QCoro::Task<QByteArray> task, std::shared_ptr<Outcome> outcome)
{
    try {
        const QByteArray body = co_await std::move(task);
        outcome->text = "ok:" + body.toStdString();
    } catch (const RemoteRequestError& error) {
        outcome->text = error.what();
    } catch (const URLError& error) {
        outcome->text = std::string("URLError:") + toRaw(error.code());
    } catch (const CancellationError&) {
        outcome->text = "cancelled";
    }
    outcome->done = true;
}

std::shared_ptr<Outcome> start(QCoro::Task<QByteArray> task)
{
    auto outcome = std::make_shared<Outcome>();
    // The returned task is dropped: a QCoro task starts at once and its coroutine runs on without
    // it, which lets a test start several calls and look at them later.
    record(std::move(task), outcome);
    return outcome;
}

std::string finish(const std::shared_ptr<Outcome>& outcome)
{
    // Gives up after 20 s of real time and returns a text no test expects, so a stuck call fails
    // its comparison instead of hanging the run.
    if (!waitUntil([&] { return outcome->done; }, std::chrono::seconds(20))) {
        return "still running";
    }
    return outcome->text;
}

// A manual scheduler that also remembers when each timer it was given falls due.
class ObservedScheduler final : public Scheduler {
public:
    ObservedScheduler() : scheduler_(clock_) {}

    TimerId schedule(double delaySeconds, std::function<void()> callback) override
    {
        // Due times are only ever added, not removed on cancel or expiry, so a test can still find
        // a timer that has been replaced since.
        dues_.push_back(clock_.uptime() + delaySeconds);
        return scheduler_.schedule(delaySeconds, std::move(callback));
    }
    void cancel(TimerId id) override { scheduler_.cancel(id); }

    double now() const { return clock_.uptime(); }
    void advance(double seconds)
    {
        scheduler_.advance(seconds);
        // Expired timers may queue further work, such as resuming the caller, so the event queue
        // is emptied before the test looks at the outcome.
        drainEvents();
    }
    // Waits until a timer due at exactly this time was set.
    bool waitForTimerDueAt(double due)
    {
        // The exact comparison of doubles works because tests compute now() + 20 with the same
        // addition schedule() made, provided the clock has not moved in between. As the client
        // restarts its idle timer on a head or a chunk, a hit also shows that it has processed
        // what the server wrote.
        return waitUntil([&] { return std::find(dues_.begin(), dues_.end(), due) != dues_.end(); });
    }

private:
    // Declared before the scheduler, which is constructed from it.
    ManualClock clock_;
    ManualScheduler scheduler_;
    std::vector<double> dues_;
};

// One server, one client that trusts its certificate and a policy that lists its host. The server
// comes first, since the policy needs its host name.
class BoundedHTTPClientTest : public ::testing::Test {
protected:
    QNetworkRequest request(const QString& path) const { return QNetworkRequest(server.url(path)); }

    std::string fetch(const QString& path, qint64 maximumBytes = 64, const QSet<QString>& types = kPNG)
    {
        return finish(start(client.data(request(path), policy, maximumBytes, types, {})));
    }

    LoopbackServer server;
    BoundedHTTPClient client{{LoopbackServer::trustingConfiguration(), nullptr}};
    RemoteURLPolicy policy{{server.host()}};
};

TEST_F(BoundedHTTPClientTest, RefusedRequestsNeverReachTheNetwork)
{
    // The server would answer with an acceptable response, so a request that slipped through would
    // show as "ok:body" as well as in the connection count.
    server.setHandler(responses::ok("body", "image/png"));
    const QString host = server.host();
    // Two limits below 1, then one defect per URL: plain http, a port other than the server's, a
    // user part, an unlisted host and an empty URL.
    const struct {
        QString url;
        qint64 limit;
    } cases[] = {
        {server.url("/a").toString(), 0},
        {server.url("/a").toString(), -1},
        {QStringLiteral("http://%1/a").arg(host), 64},
        {QStringLiteral("https://%1:8443/a").arg(host), 64},
        {QStringLiteral("https://user@%1/a").arg(host), 64},
        {QStringLiteral("https://elsewhere.example/a"), 64},
        {QString(), 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(finish(start(client.data(QNetworkRequest(QUrl(c.url)), policy, c.limit, kPNG, {}))), "disallowedURL")
            << c.url.toStdString() << " limit " << c.limit;
    }
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(BoundedHTTPClientTest, BodyLimitHoldsOnDeclaredAndStreamedLengths)
{
    // Ten bytes against a limit of 10 must pass and eleven must fail. The framed answers are
    // decided by the announced length in receiveHead, the unframed ones by the count in
    // receiveBody.
    const QByteArray ten(10, 'x');
    server.route("/exact", responses::ok(ten, "image/png"));
    server.route("/over", responses::ok(ten + 'y', "image/png"));
    server.route("/exact-unframed", responses::unframed(ten, "image/png"));
    server.route("/over-unframed", responses::unframed(ten + 'y', "image/png"));
    server.route("/empty", responses::ok({}, "image/png"));
    EXPECT_EQ(fetch("/exact", 10), "ok:xxxxxxxxxx");
    EXPECT_EQ(fetch("/over", 10), "tooLarge");
    EXPECT_EQ(fetch("/exact-unframed", 10), "ok:xxxxxxxxxx");
    EXPECT_EQ(fetch("/over-unframed", 10), "tooLarge");
    // An empty body is a success, not a missing response.
    EXPECT_EQ(fetch("/empty", 1), "ok:");
}

TEST_F(BoundedHTTPClientTest, OnlyStatus200IsAccepted)
{
    // The type is acceptable in each case, so the status alone decides. 304 and 204 are served
    // without a body, as HTTP requires for them.
    for (int status : {206, 304, 404, 204, 500}) {
        server.setHandler(responses::status(status, status == 304 || status == 204 ? QByteArray() : "body",
                                            {{"Content-Type", "image/png"}}));
        EXPECT_EQ(fetch("/a"), "invalidResponse") << status;
    }
}

TEST_F(BoundedHTTPClientTest, MimeTypesCompareWithoutCaseOrParameters)
{
    // Case is varied on the served side and on the caller's side, since the client lowers both.
    // "image/pngx" shows that the whole type is compared and not a prefix.
    const struct {
        QByteArray served; // empty: no Content-Type header
        QSet<QString> accepted;
        std::string expected;
    } cases[] = {
        {"IMAGE/PNG", {"image/png"}, "ok:b"},
        {"image/png", {"Image/PNG"}, "ok:b"},
        {"image/png; charset=binary", {"image/png"}, "ok:b"},
        {"text/html", {"image/png"}, "unexpectedContentType"},
        {"", {"image/png"}, "unexpectedContentType"},
        {"image/pngx", {"image/png"}, "unexpectedContentType"},
    };
    for (const auto& c : cases) {
        HeaderList headers;
        if (!c.served.isEmpty()) {
            headers.append({"Content-Type", c.served});
        }
        server.setHandler(responses::status(200, "b", headers));
        EXPECT_EQ(fetch("/a", 64, c.accepted), c.expected) << c.served.toStdString();
    }
}

TEST_F(BoundedHTTPClientTest, FollowsFiveRedirectsAndRefusesTheSixth)
{
    // /hop/N redirects to /hop/N-1, alternately by relative and absolute
    // Location; /hop/0 answers.
    server.setHandler([this](ExchangePtr exchange) {
        // "/hop/" is five characters long, so mid(5) leaves the number: "/hop/5" gives 5.
        const int n = exchange->request().path().mid(5).toInt();
        if (n == 0) {
            exchange->respond(200, "end", {{"Content-Type", "image/png"}});
            return;
        }
        const QByteArray next = "/hop/" + QByteArray::number(n - 1);
        // Odd numbers answer 307 with a relative Location, even ones 301 with an absolute one.
        exchange->respond(n % 2 ? 307 : 301, {},
                          {{"Location", n % 2 ? next : server.url(QString::fromLatin1(next)).toEncoded()}});
    });
    EXPECT_EQ(fetch("/hop/5"), "ok:end");
    // Five redirects and the final answer make 6 requests. The second call also makes 6, for
    // /hop/6 down to /hop/1, whose redirect is the sixth and is refused; /hop/0 is not asked for,
    // and the total is 12.
    EXPECT_EQ(server.requestCount(), 6);
    EXPECT_EQ(fetch("/hop/6"), "tooManyRedirects");
    EXPECT_EQ(server.requestCount(), 12);
}

TEST_F(BoundedHTTPClientTest, FollowsEveryRedirectStatusAndNoOtherThreeHundredStatus)
{
    // Every answer carries a Location to /target: only a redirect status
    // may lead there; any other ends the call as a refused response.
    server.route("/target", responses::ok("moved", "image/png"));
    for (const auto& c : ferrotune::testing::redirectStatusCases) {
        SCOPED_TRACE(c.status);
        server.route("/a", responses::status(c.status, {}, {{"Location", "/target"}, {"Content-Type", "image/png"}}));
        // The server's list grows over the whole loop, so each round looks just at the requests
        // added since this count.
        const int before = server.requestCount();
        EXPECT_EQ(fetch("/a"), c.followed ? "ok:moved" : "invalidResponse");
        const QList<ReceivedRequest> requests = server.requests();
        std::string paths;
        for (qsizetype i = before; i < requests.size(); ++i) {
            paths += (paths.empty() ? "" : " ") + requests.at(i).path().toStdString();
        }
        // Comparing the paths shows that a status which is not followed leaves /target untouched,
        // beyond the call merely failing.
        EXPECT_EQ(paths, c.followed ? "/a /target" : "/a");
    }
}

TEST_F(BoundedHTTPClientTest, RedirectOutsideThePolicyIsNotFollowed)
{
    LoopbackServer elsewhere;
    elsewhere.setHandler(responses::ok("elsewhere", "image/png"));
    const QByteArray host = server.host().toLatin1();
    const QByteArray targets[] = {
        elsewhere.url("/x").toEncoded(), "http://" + host + "/x",   "https://" + host + ":8443/x",
        "https://user@" + host + "/x",   "https://@" + host + "/x", "//" + elsewhere.host().toLatin1() + "/x",
    };
    for (const QByteArray& target : targets) {
        server.setHandler(responses::redirect(target));
        EXPECT_EQ(fetch("/a"), "disallowedURL") << target.toStdString();
    }
    // The refusal has to come before a connection is made, not after the other server has
    // answered.
    EXPECT_EQ(elsewhere.connectionCount(), 0);

    // The same redirect is followed once the other host is listed.
    server.setHandler(responses::redirect(elsewhere.url("/x").toEncoded()));
    // data() takes the policy by value, so the new one applies to the calls started from here on.
    policy = RemoteURLPolicy({server.host(), elsewhere.host()});
    EXPECT_EQ(fetch("/a"), "ok:elsewhere");
}

TEST_F(BoundedHTTPClientTest, TransportFailuresPassThrough)
{
    // Announces 20 bytes and sends 10. The head was accepted and the bytes are within the limit,
    // so the reply's error is what keeps the partial body from being returned.
    server.route("/short", responses::declaredLength(20, "only ten b", "image/png"));
    server.route("/drop", [](ExchangePtr exchange) {
        exchange->writeHead(200, {{"Content-Type", "image/png"}, {"Content-Length", "10"}});
        exchange->writeBody("part");
        exchange->dropConnection();
    });
    EXPECT_EQ(fetch("/short"), "URLError:networkConnectionLost");
    EXPECT_EQ(fetch("/drop"), "URLError:networkConnectionLost");
}

TEST_F(BoundedHTTPClientTest, RefusedAnswersEndWithoutQtReportingAnErrorTwice)
{
    // Aborting a reply inside one of its own signals makes Qt report its
    // error a second time ("... must only be called once").
    LogCapture log;
    // One answer for each way the client refuses a response while handling the reply's signals: by
    // status, by type, by announced length, by streamed length and by redirect target.
    server.route("/missing", responses::status(404, "gone", {{"Content-Type", "image/png"}}));
    server.route("/html", responses::ok("<p>", "text/html"));
    server.route("/declared", responses::ok(QByteArray(100, 'x'), "image/png"));
    server.route("/streamed", responses::unframed(QByteArray(100, 'x'), "image/png"));
    server.route("/away", responses::redirect("https://elsewhere.example/x"));
    EXPECT_EQ(fetch("/missing"), "invalidResponse");
    EXPECT_EQ(fetch("/html"), "unexpectedContentType");
    EXPECT_EQ(fetch("/declared", 10), "tooLarge");
    EXPECT_EQ(fetch("/streamed", 10), "tooLarge");
    EXPECT_EQ(fetch("/away"), "disallowedURL");
    // The aborts are queued, so a message they cause could appear after the calls have ended.
    drainEvents(std::chrono::milliseconds(50));
    for (const QString& line : LogCapture::messages()) {
        EXPECT_FALSE(line.contains(QLatin1String("must only be called once"))) << line.toStdString();
    }
}

TEST_F(BoundedHTTPClientTest, AGetSentAgainAfterAnUnansweredConnectionCountsItsBodyOnce)
{
    // Qt sends a GET once more when the connection closes before any byte of
    // the answer. Harmless for a GET as long as nothing of the first attempt
    // counts: the body of exactly the limit still fits.
    server.setHandler([](ExchangePtr exchange) {
        // Drops the first connection without an answer; a request on a later connection gets ten
        // bytes, exactly the limit used below.
        if (exchange->request().connection == 1) {
            exchange->dropConnection();
        } else {
            exchange->respond(200, "0123456789", {{"Content-Type", "image/png"}});
        }
    });
    EXPECT_EQ(fetch("/a", 10), "ok:0123456789");
    // An upper bound instead of an exact count, since only a single repeat is to be allowed.
    EXPECT_LE(server.requestCount(), 2);
}

TEST_F(BoundedHTTPClientTest, VerificationRefusesAnUntrustedCertificate)
{
    server.setHandler(responses::ok("secret", "image/png"));
    // Built with the default configuration, so it lacks the test certificate authority that the
    // fixture's client has.
    BoundedHTTPClient untrusting;
    const std::string outcome = finish(start(untrusting.data(request("/a"), policy, 64, kPNG, {})));
    EXPECT_EQ(outcome, "URLError:serverCertificateUntrusted");
    // The TLS handshake fails first, so no HTTP request is ever sent to the unverified server.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(BoundedHTTPClientTest, SendsNoCookies)
{
    server.route("/set", [](ExchangePtr exchange) {
        exchange->respond(200, "s", {{"Content-Type", "image/png"}, {"Set-Cookie", "session=1; Path=/"}});
    });
    server.route("/check", responses::ok("c", "image/png"));
    EXPECT_EQ(fetch("/set"), "ok:s");
    EXPECT_EQ(fetch("/check"), "ok:c");
    // Fatal on failure, because the next line reads the second entry of the list.
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_FALSE(server.requests().at(1).hasHeader("Cookie"));
}

TEST_F(BoundedHTTPClientTest, CancellingAbortsTheTransferAtOnce)
{
    HeldExchanges held;
    server.setHandler(held.handler());
    std::stop_source stop;
    auto outcome = start(client.data(request("/a"), policy, 1000, kPNG, stop.get_token()));
    ExchangePtr exchange = held.take();
    ASSERT_TRUE(exchange);
    // Leaves the call in the middle of its body: 100 bytes announced, 5 sent, and a limit of 1000
    // that plays no part.
    exchange->writeHead(200, {{"Content-Type", "image/png"}, {"Content-Length", "100"}});
    exchange->writeBody("first");
    stop.request_stop();
    EXPECT_EQ(finish(outcome), "cancelled");
    // The outcome is set at once, but the reply is aborted through the event queue, so the closed
    // connection has to be waited for.
    EXPECT_TRUE(waitUntil([&] { return !exchange->isConnected(); }));
    // Late body bytes change nothing.
    exchange->writeBody(QByteArray(95, 'x'));
    drainEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(outcome->text, "cancelled");

    std::stop_source already;
    already.request_stop();
    EXPECT_EQ(finish(start(client.data(request("/b"), policy, 1000, kPNG, already.get_token()))), "cancelled");
    // The call with the stopped token ended before it was begun, so the count still stands at the
    // one earlier request.
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(BoundedHTTPClientTest, AtMostThreeRequestsPerHostAtOnce)
{
    HeldExchanges held;
    server.setHandler(held.handler());
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 5; ++i) {
        outcomes.push_back(start(client.data(request(QStringLiteral("/%1").arg(i)), policy, 64, kPNG, {})));
    }
    ASSERT_TRUE(waitUntil([&] { return held.count() == 3; }));
    // Gives a wrongly launched fourth request time to arrive before the count is checked again.
    drainEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(held.count(), 3);
    for (int i = 0; i < 5; ++i) {
        // Three exchanges are held at first; each answer frees a slot, which brings in the fourth
        // and fifth request while the loop runs.
        ExchangePtr exchange = held.take();
        ASSERT_TRUE(exchange);
        // The path serves as the body, so each outcome can be matched to its own request.
        exchange->respond(200, exchange->request().path(), {{"Content-Type", "image/png"}});
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(finish(outcomes[i]), "ok:/" + std::to_string(i));
    }
    EXPECT_EQ(server.peakOpenExchangeCount(), 3);
}

// A redirect to another host gives its slot back to the host it leaves, so
// the next request there goes out at once, and waits for a free one among
// the requests to the host it leads to.
TEST_F(BoundedHTTPClientTest, ARedirectToAnotherHostMovesToThatHostsLimit)
{
    LoopbackServer elsewhere;
    HeldExchanges here;
    HeldExchanges there;
    server.setHandler(here.handler());
    server.route("/moved", responses::redirect(elsewhere.url("/x").toEncoded()));
    elsewhere.setHandler(there.handler());
    policy = RemoteURLPolicy({server.host(), elsewhere.host()});
    const auto call = [this](const QUrl& url) {
        return start(client.data(QNetworkRequest(url), policy, 64, kPNG, {}));
    };

    std::vector<std::shared_ptr<Outcome>> outcomes;
    // Fills the three slots of the other host, so the redirected call has to queue there.
    for (int i = 0; i < 3; ++i) {
        outcomes.push_back(call(elsewhere.url(QStringLiteral("/e%1").arg(i))));
    }
    ASSERT_TRUE(waitUntil([&] { return there.count() == 3; }));
    outcomes.push_back(call(server.url("/a0")));
    outcomes.push_back(call(server.url("/a1")));
    // Takes the third slot here after /a0 and /a1, so /a2 has to wait. The redirect gives that
    // slot back, and /a2 then becomes the third held exchange. /moved is answered by its own route
    // and is not among the held ones.
    const auto moved = call(server.url("/moved"));
    outcomes.push_back(call(server.url("/a2")));
    EXPECT_TRUE(waitUntil([&] { return here.count() == 3; })) << "the redirect kept its first host's slot";
    drainEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(there.count(), 3) << "the redirect went past the other host's limit";

    // Three exchanges are held here and four come in there: answering the first of /e0 to /e2
    // frees the slot that the redirected /x is waiting for.
    for (HeldExchanges* held : {&here, &here, &here, &there, &there, &there, &there}) {
        ExchangePtr exchange = held->take();
        ASSERT_TRUE(exchange);
        exchange->respond(200, exchange->request().path(), {{"Content-Type", "image/png"}});
    }
    EXPECT_EQ(finish(moved), "ok:/x");
    // In the order the calls were added to outcomes; the redirected call is kept apart and checked
    // above.
    const char* const bodies[] = {"ok:/e0", "ok:/e1", "ok:/e2", "ok:/a0", "ok:/a1", "ok:/a2"};
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(finish(outcomes[i]), bodies[i]);
    }
    EXPECT_EQ(elsewhere.peakOpenExchangeCount(), 3);
}

// The client's first request starts its HTTP thread, which would wait for a
// library's load: nothing goes out until the program's loads are over. Once
// the thread runs, loads hold nothing back.
TEST_F(BoundedHTTPClientTest, TheFirstRequestsWaitForALibrarysLoadAndLaterOnesDoNot)
{
    server.setHandler([](ExchangePtr exchange) {
        exchange->respond(200, exchange->request().path(), {{"Content-Type", "image/png"}});
    });
    // Counts as a library load for as long as it exists. It is a pointer so that the load can be
    // ended on another thread below.
    auto loading = std::make_unique<libraryloads::Scope>();
    std::stop_source gaveUp;
    const auto first = start(client.data(request("/first"), policy, 64, kPNG, {}));
    const auto dropped = start(client.data(request("/dropped"), policy, 64, kPNG, gaveUp.get_token()));
    const auto second = start(client.data(request("/second"), policy, 64, kPNG, {}));
    drainEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_FALSE(first->done);
    gaveUp.request_stop();
    // A held call can be cancelled while the load goes on. It stays in the client's list of held
    // requests, and launching has to pass it over.
    EXPECT_EQ(finish(dropped), "cancelled");

    // Ends the load off the client's thread, so the held requests have to be brought back to the
    // thread they belong to.
    std::thread([&loading] { loading.reset(); }).join();
    EXPECT_EQ(finish(first), "ok:/first");
    EXPECT_EQ(finish(second), "ok:/second");
    EXPECT_EQ(server.requestCount(), 2) << "the dropped request never went out";

    // A new load is under way, but the client has already launched a request and no longer checks
    // for loads.
    const libraryloads::Scope another;
    EXPECT_EQ(fetch("/later"), "ok:/later");
}

TEST_F(BoundedHTTPClientTest, DestroyingTheClientEndsItsCalls)
{
    HeldExchanges held;
    server.setHandler(held.handler());
    auto owned = std::make_unique<BoundedHTTPClient>(
        BoundedHTTPClient::Configuration{LoopbackServer::trustingConfiguration(), nullptr});
    auto outcome = start(owned->data(request("/a"), policy, 64, kPNG, {}));
    ExchangePtr exchange = held.take();
    ASSERT_TRUE(exchange);
    // Destroys the session as well, since the suspended call keeps no reference to it; the
    // session's destructor then ends the call.
    owned.reset();
    EXPECT_EQ(finish(outcome), "cancelled");
    EXPECT_TRUE(waitUntil([&] { return !exchange->isConnected(); }));
}

class BoundedHTTPClientTimeTest : public BoundedHTTPClientTest {
protected:
    // Starts a call on virtual time whose response the test writes.
    std::shared_ptr<Outcome> startHeld(QNetworkRequest request)
    {
        server.setHandler(held.handler());
        auto outcome = start(timedClient.data(std::move(request), policy, 1000, kPNG, {}));
        // Waits for the request to reach the server, so the client's timers are set before a test
        // moves the clock. The tests check the pointer, as it is null when no request came.
        exchange = held.take();
        return outcome;
    }

    // Declared before timedClient and therefore destroyed after it, as the client uses the
    // scheduler to the end.
    ObservedScheduler scheduler;
    BoundedHTTPClient timedClient{{LoopbackServer::trustingConfiguration(), &scheduler}};
    HeldExchanges held;
    ExchangePtr exchange;
};

TEST_F(BoundedHTTPClientTimeTest, StalledBodyEndsWithTheIdleTimeout)
{
    auto outcome = startHeld(request("/a"));
    ASSERT_TRUE(exchange);
    scheduler.advance(1);
    exchange->writeHead(200, {{"Content-Type", "image/png"}, {"Content-Length", "100"}});
    // The wait comes before the clock moves on: if the client handled the head after the next
    // advance, its idle period would start a second late and the times below would not hold.
    ASSERT_TRUE(scheduler.waitForTimerDueAt(scheduler.now() + 20));
    scheduler.advance(1);
    exchange->writeBody("part");
    ASSERT_TRUE(scheduler.waitForTimerDueAt(scheduler.now() + 20));

    // The head at 1 s moved the idle limit to 21 s and the chunk at 2 s moved it to 22 s. This
    // step reaches 21.9 s and the next one 22.1 s.
    scheduler.advance(19.9);
    EXPECT_FALSE(outcome->done);
    scheduler.advance(0.2);
    EXPECT_EQ(finish(outcome), "URLError:timedOut");
    EXPECT_TRUE(waitUntil([&] { return !exchange->isConnected(); }));
}

TEST_F(BoundedHTTPClientTimeTest, SlowBodyEndsWithTheTotalLimit)
{
    auto outcome = startHeld(request("/a"));
    ASSERT_TRUE(exchange);
    exchange->writeHead(200, {{"Content-Type", "image/png"}, {"Content-Length", "100"}});
    // Chunks at 11, 22 and 33 s keep restarting the idle timer, which ends up due at 53 s. The
    // total timer, set once at the start, is due at 35 s and has to be the one that fires.
    for (int step = 0; step < 3; ++step) {
        scheduler.advance(11);
        exchange->writeBody("x");
        ASSERT_TRUE(scheduler.waitForTimerDueAt(scheduler.now() + 20));
        EXPECT_FALSE(outcome->done);
    }
    scheduler.advance(1.9); // 34.9 s after the start
    EXPECT_FALSE(outcome->done);
    scheduler.advance(0.2);
    EXPECT_EQ(finish(outcome), "URLError:timedOut");
}

TEST_F(BoundedHTTPClientTimeTest, ShorterRequestTimeoutTakesPrecedence)
{
    QNetworkRequest shortRequest = request("/a");
    // In milliseconds, so the idle limit becomes 5 s instead of 20. The server never answers, and
    // the call is still running at 4.9 s and over at 5.1 s.
    shortRequest.setTransferTimeout(5000);
    auto outcome = startHeld(shortRequest);
    ASSERT_TRUE(exchange);
    scheduler.advance(4.9);
    EXPECT_FALSE(outcome->done);
    scheduler.advance(0.2);
    EXPECT_EQ(finish(outcome), "URLError:timedOut");
}

} // namespace
