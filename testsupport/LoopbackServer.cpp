/*
 * Accepts TCP or TLS connections on a loopback address, reads HTTP/1.1 requests from them and
 * hands each to a handler as an exchange to answer. Received bytes gather in the connection's
 * buffer, readRequests() cuts out one request, dispatch() picks the handler, and end() gives
 * control back to the connection, which closes or reads on. The server owns its connections and a
 * connection owns its current exchange, while exchanges point back weakly, so one kept by a test
 * may outlive its connection. An exchange needs its head written before its body and end() last.
 * Everything runs on one thread's event loop, without locks.
 */
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestCertificateAuthority.h>
#include <testsupport/TestSupport.h>

#include <QPointer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

namespace ferrotune::testing {

namespace {

// Also used on the whole value of a Connection header, so "Close" matches but a list containing
// close does not.
bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An empty result can mean an absent header or an empty one; hasHeaderNamed() tells them apart.
QByteArray headerValue(const HeaderList& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name)) {
            return value;
        }
    }
    return {};
}

bool hasHeaderNamed(const HeaderList& headers, const QByteArray& name)
{
    for (const auto& header : headers) {
        if (sameName(header.first, name)) {
            return true;
        }
    }
    return false;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        // Clients go by the number, so statuses not listed, such as the 416 of rangedBytes, share
        // this placeholder.
        return "Status";
    }
}

// Draws each of the last three octets from 1 to 254, which leaves out 0 and 255 and gives about 16
// million addresses. The generator is seeded once per process.
QHostAddress randomLoopbackAddress()
{
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> octet(1, 254);
    return QHostAddress(
        QStringLiteral("127.%1.%2.%3").arg(octet(generator)).arg(octet(generator)).arg(octet(generator)));
}

} // namespace

QByteArray ReceivedRequest::path() const
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

QByteArray ReceivedRequest::header(const QByteArray& name) const
{
    return headerValue(headers, name);
}

bool ReceivedRequest::hasHeader(const QByteArray& name) const
{
    return hasHeaderNamed(headers, name);
}

// Held by shared pointer in the server's list. Slots, timers and exchanges keep only weak
// pointers, so removal from that list ends it.
struct ServerConnection : std::enable_shared_from_this<ServerConnection> {
    LoopbackServer::Impl* server = nullptr;
    // Becomes null when Qt deletes the socket, which can happen before the connection object goes.
    QPointer<QTcpSocket> socket;
    std::unique_ptr<QObject> listener = std::make_unique<QObject>(); // context of our connections to the socket
    int serial = 0;
    // Bytes not yet parsed: part of a request, or further requests sent ahead of their turn.
    QByteArray buffer;
    // Null between requests. While it is set, no further request is parsed, which keeps responses
    // in request order.
    ExchangePtr current;

    bool isConnected() const { return socket && socket->state() == QAbstractSocket::ConnectedState; }

    void write(const QByteArray& bytes)
    {
        if (isConnected()) {
            socket->write(bytes);
        }
    }

    void readRequests();

    // The current response is complete: serve the next request on this
    // connection, or close it.
    void finishExchange(bool keepAlive)
    {
        current.reset();
        if (!socket) {
            return;
        }
        if (!keepAlive) {
            // Qt sends what is still waiting to be written before it closes.
            socket->disconnectFromHost();
            return;
        }
        // A request already in the buffer will raise no new readyRead, so it has to be looked for
        // here. Waiting for the next turn keeps readRequests() from nesting inside the handler
        // that just answered; the timer is dropped if the socket goes first.
        QTimer::singleShot(0, socket.data(), [weak = weak_from_this()] {
            if (auto connection = weak.lock()) {
                connection->readRequests();
            }
        });
    }
};

struct LoopbackServer::Impl {
    ~Impl()
    {
        std::vector<QPointer<QTcpSocket>> sockets;
        for (const auto& connection : connections) {
            sockets.push_back(connection->socket);
        }
        // Destroys the listeners first, which cuts the signal connections; otherwise abort() would
        // emit disconnected into a slot that edits this list.
        connections.clear();
        for (const auto& socket : sockets) {
            if (socket) {
                socket->abort();
                delete socket.data();
            }
        }
    }

    void accept(QTcpSocket* socket)
    {
        auto connection = std::make_shared<ServerConnection>();
        connection->server = this;
        connection->socket = socket;
        connection->serial = ++accepted;
        connections.push_back(connection);
        // A strong pointer in the slots would keep the connection alive through its own signal
        // connections.
        const std::weak_ptr<ServerConnection> weak = connection;
        QObject::connect(socket, &QTcpSocket::readyRead, connection->listener.get(), [weak] {
            if (auto connection = weak.lock()) {
                connection->buffer.append(connection->socket->readAll());
                connection->readRequests();
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, connection->listener.get(), [this, weak] {
            if (auto connection = weak.lock()) {
                // The locked pointer keeps the connection alive past its removal. The socket is in
                // the middle of emitting a signal, so it is deleted later.
                std::erase(connections, connection);
                connection->socket->deleteLater();
            }
        });
        // Bytes that arrived before readyRead was connected would not be announced again.
        if (socket->bytesAvailable() > 0) {
            connection->buffer.append(socket->readAll());
            connection->readRequests();
        }
    }

    void dispatch(const ExchangePtr& exchange)
    {
        // Taken before the handler runs, when the new exchange is already current, so one answered
        // at once still counts.
        peak = std::max(peak, openExchanges());
        const auto route = routes.find(exchange->request().path());
        // A route wins over the general handler; 404 is sent only when neither is set.
        const Handler& handler = route != routes.end() ? route->second : fallback;
        if (handler) {
            handler(exchange);
        } else {
            exchange->respond(404, "not found", {{"Content-Type", "text/plain"}});
        }
    }

    // A stalled exchange counts until its client disconnects; a dropped one stops counting at
    // once.
    int openExchanges() const
    {
        int open = 0;
        for (const auto& connection : connections) {
            if (connection->current && !connection->current->isEnded() && connection->isConnected()) {
                ++open;
            }
        }
        return open;
    }

    Options options;
    QHostAddress address;
    quint16 port = 0;
    std::unique_ptr<QTcpServer> listener;
    Handler fallback;
    std::map<QByteArray, Handler> routes;
    QList<ReceivedRequest> received;
    std::vector<std::shared_ptr<ServerConnection>> connections;
    // Also supplies the serial numbers, so the first connection is 1.
    int accepted = 0;
    int handshakes = 0;
    int peak = 0;
};

// Takes complete requests from the buffer, one at a time. If the handler answers at once, current
// is null again and the loop goes on; otherwise it stops until finishExchange() calls back.
void ServerConnection::readRequests()
{
    while (!current && socket) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        ReceivedRequest request;
        // "GET /a?x=1 HTTP/1.1" gives the method GET and the target /a?x=1. The version is not
        // looked at, and value() yields an empty array for a missing part.
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
            }
        }
        // Content-Length alone frames the body; without it the number is 0 and the request ends
        // with its head.
        const qint64 bodyLength = request.header("Content-Length").toLongLong();
        // The buffer stays untouched, so the head is parsed again when more arrives. With headEnd
        // at 100 and 110 bytes buffered, 6 body bytes are there; a length of 10 has to wait.
        if (buffer.size() - headEnd - 4 < bodyLength) {
            return;
        }
        request.body = buffer.mid(headEnd + 4, bodyLength);
        buffer.remove(0, headEnd + 4 + bodyLength);
        request.connection = serial;
        // Recorded before the dispatch, so a handler that asks for the requests finds its own
        // among them, and before the move below empties it.
        server->received.append(request);
        current = std::make_shared<ServerExchange>(weak_from_this(), std::move(request));
        // A pointer of its own for the handler: answering at once resets current during this call,
        // and the exchange must survive that.
        server->dispatch(ExchangePtr(current));
    }
}

ServerExchange::ServerExchange(std::weak_ptr<ServerConnection> connection, ReceivedRequest request)
    : connection_(std::move(connection)), request_(std::move(request))
{
    closeAfter_ = sameName(request_.header("Connection"), "close");
}

void ServerExchange::respond(int status, const QByteArray& body, HeaderList headers)
{
    // A length given by the caller stands even when it is wrong; end() then sees the mismatch and
    // closes the connection.
    if (!hasHeaderNamed(headers, "Content-Length")) {
        headers.append({"Content-Length", QByteArray::number(body.size())});
    }
    writeHead(status, headers);
    writeBody(body);
    end();
}

void ServerExchange::writeHead(int status, const HeaderList& headers)
{
    auto connection = connection_.lock();
    // Only the first head is written; later ones are ignored.
    if (!connection || headWritten_ || ended_) {
        return;
    }
    headWritten_ = true;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    if (hasHeaderNamed(headers, "Content-Length")) {
        declaredLength_ = headerValue(headers, "Content-Length").toLongLong();
    } else if (status == 204 || status == 304) {
        // These statuses have no body by HTTP's rules, so the connection can be reused without a
        // Content-Length. For other statuses the length stays unset and end() closes.
        declaredLength_ = 0;
    }
    if (sameName(headerValue(headers, "Connection"), "close")) {
        closeAfter_ = true;
    }
    connection->write(head);
}

void ServerExchange::writeBody(const QByteArray& bytes)
{
    auto connection = connection_.lock();
    if (!connection || !headWritten_ || ended_) {
        return;
    }
    // Bytes beyond the declared length are sent and counted too, so end() can notice the excess.
    bodyWritten_ += bytes.size();
    connection->write(bytes);
}

void ServerExchange::end()
{
    if (ended_) {
        return;
    }
    ended_ = true;
    auto connection = connection_.lock();
    // Only the connection's current exchange may finish it, never one left over from an earlier
    // request.
    if (!connection || connection->current.get() != this) {
        return;
    }
    // With 10 bytes declared, writing exactly 10 keeps the connection; 4 or 12 close it, since the
    // client could not tell where the next response starts. Ending without a head closes it as
    // well.
    const bool keepAlive = declaredLength_ && *declaredLength_ == bodyWritten_ && !closeAfter_;
    connection->finishExchange(keepAlive);
}

// Leaves current set, so no other request is parsed while the socket closes. Clearing the buffer
// discards requests already received but not yet read.
void ServerExchange::dropConnection()
{
    ended_ = true;
    if (auto connection = connection_.lock(); connection && connection->socket) {
        connection->buffer.clear();
        connection->socket->disconnectFromHost();
    }
}

bool ServerExchange::isConnected() const
{
    auto connection = connection_.lock();
    return connection && connection->isConnected();
}

qint64 ServerExchange::pendingBytes() const
{
    auto connection = connection_.lock();
    return connection && connection->socket ? connection->socket->bytesToWrite() : 0;
}

LoopbackServer::LoopbackServer() : LoopbackServer(Options{})
{
}

LoopbackServer::LoopbackServer(Options options) : impl_(std::make_shared<Impl>())
{
    impl_->options = options;
    const bool https = options.security == Security::https;
    // Retrying helps when the address is random, since each attempt then draws a new one. The
    // default HTTP server asks for port 0 and lets the system choose.
    for (int attempt = 0; attempt < 32; ++attempt) {
        impl_->address = options.address ? *options.address
                                         : (https ? randomLoopbackAddress() : QHostAddress(QHostAddress::LocalHost));
        const quint16 port = options.port ? *options.port : (https ? 443 : 0);
        if (https) {
            auto server = std::make_unique<QSslServer>();
            // Issued inside the loop because each attempt may have another address.
            const auto identity = TestCertificateAuthority::shared().issue(impl_->address);
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(identity.certificate);
            configuration.setPrivateKey(identity.privateKey);
            // Clients are not asked for a certificate.
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            configuration.setProtocol(QSsl::TlsV1_2OrLater);
            server->setSslConfiguration(configuration);
            // The raw pointer is enough, as Impl owns the listener and the connection ends with
            // it; a shared one would keep Impl alive through its own listener.
            QObject::connect(server.get(), &QSslServer::startedEncryptionHandshake, server.get(),
                             [impl = impl_.get()](QSslSocket*) { ++impl->handshakes; });
            impl_->listener = std::move(server);
        } else {
            impl_->listener = std::make_unique<QTcpServer>();
        }
        if (impl_->listener->listen(impl_->address, port)) {
            // Asks the listener, because the requested port may have been 0.
            impl_->port = impl_->listener->serverPort();
            break;
        }
        // Both are read before reset() destroys the listener that holds them.
        const auto error = impl_->listener->serverError();
        const QString text = impl_->listener->errorString();
        impl_->listener.reset();
        // Another address would be refused for the same reason, so this does not retry.
        if (error == QAbstractSocket::SocketAccessError) {
            throw std::runtime_error(
                "cannot listen on " + impl_->address.toString().toStdString() + ":" + std::to_string(port) +
                " (port 443 needs root or net.ipv4.ip_unprivileged_port_start <= 443): " + text.toStdString());
        }
        // Only an address in use is worth another attempt, and only when the caller did not fix
        // the address.
        if (error != QAbstractSocket::AddressInUseError || options.address) {
            throw std::runtime_error("cannot listen on " + impl_->address.toString().toStdString() + ": " +
                                     text.toStdString());
        }
    }
    if (!impl_->listener) {
        throw std::runtime_error("no free loopback address found for the test server");
    }
    // Connections are picked up once the event loop runs, so none are missed by connecting after
    // listen(). The loop drains all that are pending, as one signal may find several.
    QObject::connect(impl_->listener.get(), &QTcpServer::pendingConnectionAvailable, impl_->listener.get(),
                     [impl = impl_.get()] {
                         while (impl->listener->hasPendingConnections()) {
                             impl->accept(impl->listener->nextPendingConnection());
                         }
                     });
}

LoopbackServer::~LoopbackServer() = default;

QString LoopbackServer::host() const
{
    return impl_->address.toString();
}

quint16 LoopbackServer::port() const
{
    return impl_->port;
}

QUrl refusingLoopbackURL(const QString& pathAndQuery)
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        throw std::runtime_error("no free loopback port");
    }
    // Read before close(), after which the probe no longer reports a port.
    const quint16 port = probe.serverPort();
    probe.close();
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port) + pathAndQuery);
}

QUrl LoopbackServer::url(const QString& pathAndQuery) const
{
    const bool https = impl_->options.security == Security::https;
    QString text = (https ? QStringLiteral("https://") : QStringLiteral("http://")) + host();
    if (impl_->port != (https ? 443 : 80)) {
        text += QLatin1Char(':') + QString::number(impl_->port);
    }
    return QUrl(text + pathAndQuery);
}

QSslConfiguration LoopbackServer::trustingConfiguration()
{
    return TestCertificateAuthority::shared().trustingConfiguration();
}

void LoopbackServer::setHandler(Handler handler)
{
    // An empty handler brings the 404 answer back.
    impl_->fallback = std::move(handler);
}

void LoopbackServer::route(const QByteArray& path, Handler handler)
{
    // Replaces an earlier handler for the same path; the match is exact, including case.
    impl_->routes[path] = std::move(handler);
}

QList<ReceivedRequest> LoopbackServer::requests() const
{
    return impl_->received;
}

int LoopbackServer::requestCount() const
{
    return static_cast<int>(impl_->received.size());
}

int LoopbackServer::connectionCount() const
{
    // A TLS connection is handed to accept() only after its handshake succeeds, so accepted would
    // miss the failed ones; the count of handshakes started includes them.
    return impl_->options.security == Security::https ? impl_->handshakes : impl_->accepted;
}

int LoopbackServer::openExchangeCount() const
{
    return impl_->openExchanges();
}

int LoopbackServer::peakOpenExchangeCount() const
{
    return impl_->peak;
}

// Shared with the handlers given out, so a server may go on using one after the HeldExchanges
// object is gone.
struct HeldExchanges::State {
    std::deque<ExchangePtr> waiting;
    int received = 0;
};

HeldExchanges::HeldExchanges() : state_(std::make_shared<State>())
{
}

Handler HeldExchanges::handler() const
{
    return [state = state_](ExchangePtr exchange) {
        // Counts arrivals; take() does not lower it.
        ++state->received;
        state->waiting.push_back(std::move(exchange));
    };
}

int HeldExchanges::count() const
{
    return state_->received;
}

// Hands exchanges out in order of arrival. Waiting drives the event loop, which lets the server
// receive requests in the meantime.
ExchangePtr HeldExchanges::take(std::chrono::milliseconds timeout)
{
    if (!waitUntil([&] { return !state_->waiting.empty(); }, timeout)) {
        return nullptr;
    }
    ExchangePtr exchange = state_->waiting.front();
    state_->waiting.pop_front();
    return exchange;
}

} // namespace ferrotune::testing
