#pragma once

// What the benchmarks of large directory answers share: a loopback service
// on its own thread that answers with a prepared directory, and a meter of
// the longest gap in the main thread's event loop.

#include "LargeDirectory.h"

#include <runtime/async/SerialQueue.h>
#include <service-client/connection/SourceConnectionConfiguration.h>
#include <service-protocol/messages/SourceMessages.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/SourceTestService.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <ctime>
#include <memory>

namespace ferrotune::bench {

// Answers every request with the large directory, from a thread of its own,
// so that the figures of a client on the main thread are the client's.
class PreparedDirectoryServer {
public:
    PreparedDirectoryServer()
        : placeholder_(QUuid::createUuid()),
          placeholderText_(placeholder_.toString(QUuid::WithoutBraces).toUpper().toLatin1()),
          prepared_(encodeSourceResponse(SourceResponse(placeholder_, SourcePayload::directory(largeDirectory())))),
          thread_(QStringLiteral("bench.directory-server"))
    {
        thread_.sync([this] {
            server_ = std::make_unique<testing::LoopbackServer>(
                testing::LoopbackServer::Options{testing::LoopbackServer::Security::http, std::nullopt, std::nullopt});
            server_->route("/v2/rpc", [this](testing::ExchangePtr exchange) {
                const SourceRequest request = decodeSourceRequest(exchange->request().body);
                QByteArray answer = prepared_;
                answer.replace(placeholderText_, request.id.toString(QUuid::WithoutBraces).toUpper().toLatin1());
                exchange->respond(200, answer, {{"Content-Type", "application/json"}});
            });
            url_ = server_->url(QString());
        });
    }
    ~PreparedDirectoryServer()
    {
        thread_.sync([this] { server_.reset(); });
    }
    PreparedDirectoryServer(const PreparedDirectoryServer&) = delete;
    PreparedDirectoryServer& operator=(const PreparedDirectoryServer&) = delete;

    bool isUsable() const { return prepared_.contains(placeholderText_); }
    SourceConnectionConfiguration configuration() const
    {
        return SourceConnectionConfiguration(url_.toString(), testing::SourceTestService::defaultToken);
    }

private:
    QUuid placeholder_;
    QByteArray placeholderText_;
    QByteArray prepared_;
    SerialQueue thread_;
    std::unique_ptr<testing::LoopbackServer> server_;
    QUrl url_;
};

// The longest gap between two turns of the event loop while it runs, in wall
// time ("stall") and in the thread's own CPU time ("busy": the part that is
// the thread's work, not the machine's other load).
class StallMeter {
public:
    StallMeter()
    {
        QObject::connect(&ticker_, &QTimer::timeout, [this] {
            const double cpu = threadCPUMilliseconds();
            longest_ = std::max(longest_, double(sinceTick_.nsecsElapsed()) / 1e6);
            busiest_ = std::max(busiest_, cpu - lastCPU_);
            sinceTick_.restart();
            lastCPU_ = cpu;
        });
        sinceTick_.start();
        lastCPU_ = threadCPUMilliseconds();
        ticker_.start(0);
    }

    double longestMS() const { return longest_; }
    double busiestMS() const { return busiest_; }

private:
    static double threadCPUMilliseconds()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    QTimer ticker_;
    QElapsedTimer sinceTick_;
    double lastCPU_ = 0;
    double longest_ = 0;
    double busiest_ = 0;
};

} // namespace ferrotune::bench
