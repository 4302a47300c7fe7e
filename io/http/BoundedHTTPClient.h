#pragma once

#include <core/urls/RemoteURLPolicy.h>

#include <QByteArray>
#include <QNetworkRequest>
#include <QSet>
#include <QSslConfiguration>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <stop_token>

namespace ferrotune {

class Scheduler;

// One GET per call with hard limits: the request URL, every redirect target
// and the response URL must pass a RemoteURLPolicy, only status 200 counts,
// the body may not exceed a byte limit and its MIME type must be on the
// caller's list. No cookies, no cache, no credentials, at most three requests
// at once per host, every redirect checked and followed one hop at a time.
//
// The client lives on the thread that makes it (normally the main thread);
// data() is called there. Destroying the client ends its running calls with
// CancellationError.
class BoundedHTTPClient {
public:
    // A call that receives nothing for this long fails with URLError::timedOut.
    // A shorter transfer time-out set on the request takes precedence.
    static constexpr double requestTimeout = 20.0;
    // No call runs longer than this, waiting for a free connection included.
    static constexpr double resourceTimeout = 35.0;
    static constexpr int maximumConnectionsPerHost = 3;
    static constexpr int maximumRedirects = 5;

    struct Configuration {
        // The TLS settings of every request (certificate verification stays on;
        // tests add their own certificate authority here).
        QSslConfiguration sslConfiguration = QSslConfiguration::defaultConfiguration();
        // Runs the time-outs; the Qt event loop of the client's thread when
        // null. Must outlive the client.
        Scheduler* scheduler = nullptr;
    };

    BoundedHTTPClient();
    explicit BoundedHTTPClient(const Configuration& configuration);
    ~BoundedHTTPClient();
    BoundedHTTPClient(const BoundedHTTPClient&) = delete;
    BoundedHTTPClient& operator=(const BoundedHTTPClient&) = delete;

    // Sends the request as a GET (its URL, headers and transfer time-out as the
    // caller prepared them) and returns the body. Fails with
    // RemoteRequestError, URLError for transport failures (passed on as the
    // transport reported them), or CancellationError when stop is requested.
    // MIME types are compared in lower case, without parameters.
    QCoro::Task<QByteArray> data(QNetworkRequest request, RemoteURLPolicy policy, qint64 maximumBytes,
                                 QSet<QString> acceptedMIMETypes, std::stop_token stop);

    struct Session;

private:
    std::shared_ptr<Session> session_;
};

} // namespace ferrotune
