#pragma once

// The HTTP transport of one source connection: it talks to exactly one URL,
// the service's endpoint, and hands back a response body only when it came
// from that endpoint with status 200, as JSON, and within 16 MiB. Redirects
// are refused. The transport knows nothing of the protocol's JSON.

#include <service-protocol/messages/SourceServiceProtocol.h>

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

namespace ferrotune {

class Scheduler;

// One prepared HTTP request: sent as given, with exactly these headers (the
// HTTP client adds only what the wire needs: host, length, encoding, agent).
struct ServiceHTTPRequest {
    QUrl url;
    QByteArray method = "POST";
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Seconds without progress after which the exchange fails with a time-out;
    // 0 or less: the transport's own idle time-out.
    double timeout = 0;
};

// How the provider service holds its transport.
class ServiceHTTPTransport {
public:
    virtual ~ServiceHTTPTransport() = default;

    // Sends one request and returns the response body.
    virtual QCoro::Task<QByteArray> exchange(ServiceHTTPRequest request, std::stop_token stop) = 0;
    // Closes the transport for good. Any thread, any number of times.
    virtual void close() = 0;
};

// The transport over Qt's HTTP client: no proxy, no cookies, no cache, no
// stored credentials, HTTP/1.1, normal certificate verification. Every
// exchange puts exactly one request on the wire: a connection that closes
// before the answer is a failure, never a resend.
//
// The transport lives on the thread that makes it; exchange() is called there
// and the HTTP client delivers its events there. close() and the caller's
// cancellation may come from any thread.
//
// exchange() fails with SourceServiceError::invalidResponse (the request is
// not for the endpoint, which sends nothing; or the response is refused),
// SourceServiceError::unavailable (the transport was closed before the
// exchange started), CancellationError (the caller was cancelled; the request
// is aborted), or URLError as the HTTP client reported the failure (network,
// time-out, TLS, or URLError::cancelled when close() ended the exchange).
class SourceHTTPTransport final : public ServiceHTTPTransport {
public:
    // A request that sees no progress for this long fails, unless it sets a
    // time-out of its own.
    static constexpr double requestTimeout = 120.0;
    // No exchange lasts longer than this.
    static constexpr double resourceTimeout = 180.0;
    // The largest body handed back (16 MiB).
    static constexpr qint64 maximumResponseBytes = 16777216;
    // Spare capacity kept after every body handed back (its size() is the
    // body): the decoder reads a body with this much room after it in place.
    static constexpr qint64 bodySlackBytes = SourceServiceProtocol::decoderSlackBytes;
    // Requests on the wire at once; later ones wait for one of them to end.
    // Each goes on a connection of its own, closed after its answer.
    static constexpr std::size_t maximumConnections = 12;

    struct Configuration {
        // TLS settings of every request; verification stays on (tests add
        // their own certificate authority here).
        QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
        // Runs the time-outs; the Qt event loop of the transport's thread when
        // null. Must outlive the transport.
        Scheduler* scheduler = nullptr;
        // Runs work that would hold up the transport's thread (making a large
        // body's buffer ready); the global thread pool when empty.
        std::function<void(std::function<void()>)> worker;
    };

    SourceHTTPTransport(QUrl endpoint, const Configuration& configuration);
    ~SourceHTTPTransport() override;
    SourceHTTPTransport(const SourceHTTPTransport&) = delete;
    SourceHTTPTransport& operator=(const SourceHTTPTransport&) = delete;

    const QUrl& endpoint() const noexcept;
    bool isClosed() const;

    QCoro::Task<QByteArray> exchange(ServiceHTTPRequest request, std::stop_token stop) override;
    void close() override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace ferrotune
