// The 16 MiB limit on an answer's body, whatever the timing: a body that grows
// past it fails with invalidResponse whether the end of the answer is seen
// before, with or after the piece that crosses it, and one of exactly the
// limit is delivered whole.

#include <service-client/transport/SourceHTTPTransport.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include "TransportFixture.h"

#include <QByteArray>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace ferrotune::testing::transportfixture;
using namespace std::chrono_literals;

namespace {

// A letter per 4 KiB: a piece taken in twice, lost or out of order shows.
QByteArray lettered(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) {
        bytes[i] = char('a' + (i / 4096) % 26);
    }
    return bytes;
}

const QByteArray unframedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

// The body in chunks of 1 MiB, without the last (empty) chunk: cut off.
QByteArray chunksCutOff(const QByteArray& body)
{
    QByteArray encoded;
    for (qsizetype at = 0; at < body.size(); at += 1 << 20) {
        const QByteArray chunk = body.mid(at, 1 << 20);
        encoded += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return encoded;
}

// A server on a thread of its own for one exchange: it reads the request,
// writes the whole answer, ends its side of the connection and waits until
// the client has closed its side. Meanwhile the test's thread can keep its
// event loop still, so the client has the whole answer and its end before the
// transport (on the test's thread) takes a byte of the body.
class AnswerThenClose {
public:
    explicit AnswerThenClose(QByteArray answer) : answer_(std::move(answer))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~AnswerThenClose()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (listener_ >= 0) {
            ::close(listener_);
        }
    }

    AnswerThenClose(const AnswerThenClose&) = delete;
    AnswerThenClose& operator=(const AnswerThenClose&) = delete;

    QUrl endpoint() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/v2/rpc").arg(port_)); }
    bool requestReceived() const { return received_; }

    // Blocks this thread, and so its event loop, until the client has closed
    // its side; false when it did not within the time.
    bool waitForClientClose(std::chrono::seconds timeout)
    {
        std::unique_lock guard(lock_);
        return ended_.wait_for(guard, timeout, [this] { return clientClosed_; });
    }

private:
    // Waits for the socket to be ready for events, checking stop_ every 50 ms
    // for at most 20 s.
    bool ready(int socket, short events) const
    {
        pollfd entry{socket, events, 0};
        for (int turn = 0; turn < 400 && !stop_; ++turn) {
            if (::poll(&entry, 1, 50) > 0) {
                return true;
            }
        }
        return false;
    }

    void serve()
    {
        if (!ready(listener_, POLLIN)) {
            return;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return;
        }
        readRequest(connection);
        received_ = true;
        for (qsizetype sent = 0; sent < answer_.size() && ready(connection, POLLOUT);) {
            const ssize_t wrote = ::send(connection, answer_.constData() + sent, std::size_t(answer_.size() - sent),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
            if (wrote < 0 && errno != EAGAIN) {
                break;
            }
            sent += std::max<ssize_t>(wrote, 0);
        }
        ::shutdown(connection, SHUT_WR);
        char sink[4096];
        while (ready(connection, POLLIN) && ::recv(connection, sink, sizeof sink, 0) > 0) {
        }
        ::close(connection);
        std::lock_guard guard(lock_);
        clientClosed_ = true;
        ended_.notify_all();
    }

    // The head and the body its Content-Length announces.
    void readRequest(int connection) const
    {
        QByteArray request;
        char buffer[4096];
        qsizetype wanted = -1;
        while (ready(connection, POLLIN)) {
            const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0) {
                return;
            }
            request.append(buffer, count);
            const qsizetype headEnd = request.indexOf("\r\n\r\n");
            if (headEnd >= 0 && wanted < 0) {
                const QByteArray head = request.first(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                const qsizetype length =
                    at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
                wanted = headEnd + 4 + length;
            }
            if (wanted >= 0 && request.size() >= wanted) {
                return;
            }
        }
    }

    const QByteArray answer_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> received_ = false;
    std::mutex lock_;
    std::condition_variable ended_;
    bool clientClosed_ = false;
    std::thread thread_;
};

ServiceHTTPRequest requestFor(const QUrl& endpoint)
{
    ServiceHTTPRequest prepared;
    prepared.url = endpoint;
    prepared.headers = {{"Content-Type", "application/json"}, {"Connection", "close"}};
    prepared.body = R"({"ping":true})";
    return prepared;
}

TEST_F(SourceHTTPTransportTest, DeliversABodyOfExactlyTheLimitAndRefusesOneByteMore)
{
    const QByteArray atLimit = lettered(kLimit);
    const QByteArray overLimit = atLimit + 'x';
    server.route("/v2/rpc", responses::ok(atLimit, "application/json"));
    auto transport = makeTransport();
    auto whole = start(*transport, request());
    EXPECT_EQ(finish(whole), "ok:16777216");
    EXPECT_TRUE(whole->body == atLimit);
    // Handed back with the slack free after it, so it is decoded in place.
    EXPECT_GE(whole->body.capacity() - whole->body.size(), SourceHTTPTransport::bodySlackBytes);
    EXPECT_EQ(send(responses::ok(overLimit, "application/json")), "invalidResponse");
    // Without a declared length the body is cut off while it streams in.
    server.route("/v2/rpc", responses::unframed(atLimit, "application/json"));
    auto unframed = start(*transport, request());
    EXPECT_EQ(finish(unframed), "ok:16777216");
    EXPECT_TRUE(unframed->body == atLimit);
    EXPECT_GE(unframed->body.capacity() - unframed->body.size(), SourceHTTPTransport::bodySlackBytes);
    EXPECT_EQ(send(responses::unframed(overLimit, "application/json")), "invalidResponse");
}

// The piece that crosses the limit is taken before any end: the server keeps
// sending. The transfer is given up there.
TEST_F(SourceHTTPTransportTest, ABodyThatKeepsGrowingIsRefusedAtTheLimit)
{
    HeldExchanges held;
    server.route("/v2/rpc", held.handler());
    auto transport = makeTransport();
    auto outcome = start(*transport, request());
    ExchangePtr exchange = held.take();
    ASSERT_TRUE(exchange);
    exchange->writeHead(200, {{"Content-Type", "application/json"}});
    exchange->writeBody(lettered(kLimit + 1));
    EXPECT_EQ(finish(outcome), "invalidResponse");
    EXPECT_TRUE(waitUntil([&] { return !exchange->isConnected(); }));
}

// The whole answer and its end reach the client before the transport takes a
// byte of the body: the end comes first, cleanly or as a failure (a chunked
// body cut off), and the body that passed the limit is still refused.
TEST(SourceHTTPTransportLimitTest, TheEndSeenBeforeTheCrossingPieceStillRefusesTheBody)
{
    struct Case {
        const char* name;
        QByteArray answer;
        std::string expected; // a "URLError:" prefix matches any code
    };
    const std::vector<Case> cases{
        {"unframed, exactly the limit", unframedHead + lettered(kLimit), "ok:16777216"},
        {"unframed, one byte more", unframedHead + lettered(kLimit + 1), "invalidResponse"},
        {"chunked, cut off one byte past the limit", chunkedHead + chunksCutOff(lettered(kLimit + 1)),
         "invalidResponse"},
        {"chunked, cut off within the limit", chunkedHead + chunksCutOff(lettered(1 << 20)), "URLError:"},
    };
    for (const Case& c : cases) {
        AnswerThenClose server(c.answer);
        SourceHTTPTransport transport(server.endpoint(), {});
        auto outcome = start(transport, requestFor(server.endpoint()));
        ASSERT_TRUE(waitUntil([&] { return server.requestReceived(); })) << c.name;
        ASSERT_TRUE(server.waitForClientClose(20s)) << c.name;
        const std::string text = finish(outcome);
        if (c.expected == "URLError:") {
            EXPECT_EQ(text.rfind("URLError:", 0), 0u) << c.name << ": " << text;
        } else {
            EXPECT_EQ(text, c.expected) << c.name;
        }
        if (c.expected == "ok:16777216") {
            EXPECT_TRUE(outcome->body == lettered(kLimit)) << c.name;
        }
    }
}

} // namespace
