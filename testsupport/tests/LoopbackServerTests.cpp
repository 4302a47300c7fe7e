/*
 * Drives a local HTTP or HTTPS server with Qt's own network client and compares what the client
 * got with what the server counted. The tests cover plain HTTP with a kept connection, HTTPS with
 * and without trust in the server's authority, and exchanges that are held and then finished or
 * cut off by hand. Simple requests go through send(), which waits for the reply; the held ones are
 * started directly, because their answers come from the test itself.
 */
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

using namespace ferrotune::testing;

namespace {

// Copied out of the QNetworkReply, which send() destroys on return. The status stays 0 when no
// HTTP response came, as after a failed handshake.
struct Reply {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// A null postBody, the default, means GET; an empty but non-null one is still sent as a POST.
Reply send(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& postBody = {})
{
    std::unique_ptr<QNetworkReply> reply(postBody.isNull() ? manager.get(request) : manager.post(request, postBody));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), reply->error()};
}

TEST(LoopbackServer, PlainHttpKeepsTheConnectionAndReadsBodies)
{
    LoopbackServer server({LoopbackServer::Security::http, std::nullopt, std::nullopt});
    EXPECT_EQ(server.host(), QStringLiteral("127.0.0.1"));
    server.route("/echo", [](ExchangePtr exchange) {
        exchange->respond(200, exchange->request().body, {{"Content-Type", "text/plain"}});
    });
    QNetworkAccessManager manager;
    // The route is registered as /echo, so the query must not keep it from matching; target keeps
    // the query and path() drops it.
    QNetworkRequest request(server.url("/echo?x=1"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const Reply first = send(manager, request, "{\"a\":1}");
    const Reply second = send(manager, request, "second");
    EXPECT_EQ(first.body, "{\"a\":1}");
    EXPECT_EQ(second.body, "second");
    EXPECT_EQ(send(manager, QNetworkRequest(server.url("/missing"))).status, 404);

    const auto requests = server.requests();
    // The request answered with 404 is recorded too: two posts and one get.
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/echo?x=1");
    EXPECT_EQ(requests[0].path(), "/echo");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // Each send() finishes before the next begins, so the client can reuse its connection;
    // overlapping requests could open more.
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    EXPECT_EQ(server.connectionCount(), 1);
}

TEST(LoopbackServer, HttpsOnPort443OfItsOwnAddressIsTrustedThroughTheAuthority)
{
    LoopbackServer server;
    LoopbackServer other;
    EXPECT_NE(server.host(), other.host());
    EXPECT_TRUE(server.host().startsWith(QStringLiteral("127.")));
    EXPECT_EQ(server.port(), 443);
    // 443 is the default port of https, so the URL names none.
    EXPECT_EQ(server.url("/a").toString(), QStringLiteral("https://%1/a").arg(server.host()));
    server.setHandler(responses::ok("hello", "text/plain"));

    QNetworkAccessManager manager;
    QNetworkRequest trusted(server.url("/a"));
    trusted.setSslConfiguration(LoopbackServer::trustingConfiguration());
    EXPECT_EQ(send(manager, trusted).body, "hello");

    // A new manager has no open connection to reuse, so this request needs a handshake of its own,
    // without the authority in its configuration.
    QNetworkAccessManager fresh;
    EXPECT_EQ(send(fresh, QNetworkRequest(server.url("/a"))).error, QNetworkReply::SslHandshakeFailedError);
    // The refused handshake counts as a connection but never becomes a request: one request, two
    // connections.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.connectionCount(), 2);
}

TEST(LoopbackServer, HeldExchangesAreAnsweredLaterOrDropped)
{
    LoopbackServer server({LoopbackServer::Security::http, std::nullopt, std::nullopt});
    HeldExchanges held;
    server.setHandler(held.handler());
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> answered(manager.get(QNetworkRequest(server.url("/1"))));
    std::unique_ptr<QNetworkReply> dropped(manager.get(QNetworkRequest(server.url("/2"))));
    // The checks below pair first with /1 and second with /2.
    ExchangePtr first = held.take();
    ExchangePtr second = held.take();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(server.openExchangeCount(), 2);
    first->writeHead(200, {{"Content-Length", "4"}});
    first->writeBody("ab");
    first->writeBody("cd");
    first->end();
    // Ten bytes are promised and three sent, so the client must report an error instead of taking
    // "abc" for the whole body.
    second->writeHead(200, {{"Content-Length", "10"}});
    second->writeBody("abc");
    second->dropConnection();
    ASSERT_TRUE(waitUntil([&] { return answered->isFinished() && dropped->isFinished(); }));
    EXPECT_EQ(answered->readAll(), "abcd");
    EXPECT_NE(dropped->error(), QNetworkReply::NoError);
    EXPECT_EQ(server.peakOpenExchangeCount(), 2);
    // With nothing held and no time to wait, take() gives null.
    EXPECT_EQ(held.take(std::chrono::milliseconds(0)), nullptr);
}

} // namespace
