#pragma once

// An HTTP/1.1 server on a loopback address for tests, HTTPS by default. It
// runs on the event loop of the thread that made it (tests drive that loop
// through runTask/waitUntil) and hands every request to a handler that answers
// when and how it likes: at once, in slow pieces, never (a stall), with a
// wrong length or type, or by dropping the connection.
//
// An HTTPS server listens on port 443 of a loopback address of its own
// (127.x.y.z, chosen at random so parallel test processes do not collide), so
// its URLs carry no port; its certificate is signed by the
// TestCertificateAuthority, which clients trust through trustingConfiguration().
// Binding port 443 needs root or net.ipv4.ip_unprivileged_port_start <= 443.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace ferrotune::testing {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct ServerConnection; // the server's side of one TCP connection

// One request as the server received it.
struct ReceivedRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    HeaderList headers; // in the order sent, names as sent
    QByteArray body;
    int connection = 0; // serial number of the connection that carried it, from 1

    QByteArray path() const;
    // The first header of this name (compared without case), empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

// The response to one request. Every method may be called later, from the
// server's thread; calls after the connection closed do nothing.
class ServerExchange {
public:
    ServerExchange(std::weak_ptr<ServerConnection> connection, ReceivedRequest request);

    const ReceivedRequest& request() const noexcept { return request_; }

    // A whole response: a Content-Length of the body is added unless headers
    // already carry one.
    void respond(int status, const QByteArray& body = {}, HeaderList headers = {});
    // The status line and exactly these headers.
    void writeHead(int status, const HeaderList& headers);
    void writeBody(const QByteArray& bytes);
    // Ends the response. The connection stays open for the next request when
    // the head announced a length the body met; otherwise it is closed.
    void end();
    // Closes the connection now, in the middle of the response or before it:
    // what was written is still delivered, nothing more. (Qt's HTTP client
    // sends a request once more when its connection closes before any answer.)
    void dropConnection();

    bool isConnected() const;
    bool isEnded() const noexcept { return ended_; }
    // Bytes written that the connection has not yet handed to the system
    // (a client that stops reading leaves them here).
    qint64 pendingBytes() const;

private:
    std::weak_ptr<ServerConnection> connection_;
    ReceivedRequest request_;
    std::optional<qint64> declaredLength_;
    qint64 bodyWritten_ = 0;
    bool headWritten_ = false;
    bool closeAfter_ = false;
    bool ended_ = false;
};

using ExchangePtr = std::shared_ptr<ServerExchange>;
using Handler = std::function<void(ExchangePtr)>;

class LoopbackServer {
public:
    enum class Security { https, http };

    struct Options {
        Security security = Security::https;
        // Defaults: a random 127.x.y.z for HTTPS, 127.0.0.1 for HTTP.
        std::optional<QHostAddress> address;
        // Defaults: 443 for HTTPS, any free port for HTTP.
        std::optional<quint16> port;
    };

    LoopbackServer();
    explicit LoopbackServer(Options options);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    QString host() const;
    quint16 port() const;
    // https://<host><pathAndQuery> (the port written out only when it is not
    // the scheme's default).
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    // The default TLS configuration plus the test authority.
    static QSslConfiguration trustingConfiguration();

    // Answers requests whose path has no route; the default answers 404.
    void setHandler(Handler handler);
    // Answers requests for exactly this path (query ignored).
    void route(const QByteArray& path, Handler handler);

    QList<ReceivedRequest> requests() const;
    int requestCount() const;
    // TCP connections accepted, whether or not their TLS handshake succeeded.
    int connectionCount() const;
    // Responses begun and not yet ended on a live connection; and the most at once.
    int openExchangeCount() const;
    int peakOpenExchangeCount() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// http://127.0.0.1:<port><pathAndQuery> on a port where nothing listens: a
// connection to it is refused. (The port was free a moment ago; nothing in
// the tests listens on a port it did not ask for.)
QUrl refusingLoopbackURL(const QString& pathAndQuery = QStringLiteral("/"));

// Keeps every exchange it is given, for the test to answer later.
class HeldExchanges {
public:
    HeldExchanges();
    Handler handler() const;
    int count() const;
    // Runs the event loop until an exchange not yet taken arrives; null on time-out.
    ExchangePtr take(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Ready-made handlers.
// Every 3xx status from 300 to 309, and whether an HTTP client of ours
// follows it to its Location: the five redirects, and no other.
struct RedirectStatusCase {
    int status;
    bool followed;
};
inline constexpr RedirectStatusCase redirectStatusCases[] = {
    {300, false}, {301, true}, {302, true},  {303, true}, {304, false},
    {305, false}, {306, false}, {307, true}, {308, true}, {309, false},
};

namespace responses {

// 200 with the body and a Content-Length.
Handler ok(QByteArray body, QByteArray contentType);
// Any status; a Content-Length is added.
Handler status(int status, QByteArray body = {}, HeaderList headers = {});
// A redirect (302 unless told otherwise) to location, written as given.
Handler redirect(QByteArray location, int status = 302);
// 200 without Content-Length: the end of the body is the end of the connection.
Handler unframed(QByteArray body, QByteArray contentType);
// 200 announcing declaredLength but sending body; the connection closes after it.
Handler declaredLength(qint64 declaredLength, QByteArray body, QByteArray contentType);
// The head (a Content-Length of announcedLength) and the first bytes, then nothing.
Handler stall(QByteArray firstBytes, qint64 announcedLength, QByteArray contentType);
// 200 with a Content-Length, the body sent in pieces of chunkBytes every interval.
Handler slowly(QByteArray body, QByteArray contentType, qint64 chunkBytes, std::chrono::milliseconds interval);

// How rangedBytes answers.
struct RangedOptions {
    QByteArray contentType = "audio/mpeg";
    // Answers "Range: bytes=N-" and "bytes=N-M" with 206 and exact range
    // headers; otherwise every answer is 200 with the whole body.
    bool honourRanges = true;
    HeaderList extraHeaders = {};
    // A body that began before this offset stops there: the connection drops.
    qint64 cutAt = -1;
    // Pieces of chunkBytes every interval; 0 sends as much as it may at once.
    qint64 chunkBytes = 0;
    std::chrono::milliseconds interval{0};
    // When set, bytes at this offset and beyond wait until the test raises it.
    std::shared_ptr<std::atomic<qint64>> releasedUpTo = {};
};
// A resource served with ranges, for streaming clients.
Handler rangedBytes(QByteArray body, RangedOptions options = {});

// Hands every request to handler only delay after it arrived, as a distant
// or busy server answers; requests still waiting go with the handler (and so
// with the server), unanswered.
Handler afterDelay(std::chrono::milliseconds delay, Handler handler);

} // namespace responses

} // namespace ferrotune::testing
