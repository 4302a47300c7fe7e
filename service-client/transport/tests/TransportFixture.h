/*
 * Turns an asynchronous HTTP exchange into a string that a test can compare. start hands the
 * exchange to record, which writes its end into a shared Outcome; finish waits for the done flag
 * and returns the text. The fixture supplies the request and the transport, and send joins the
 * steps in the order they need: route, transport, start, finish.
 */
#pragma once

// What the transport's tests share: how an exchange ended, as one comparable
// text, and a loopback HTTP server with a transport for its endpoint.

#include <core/urls/URLError.h>
#include <runtime/async/Cancellation.h>
#include <service-client/transport/SourceHTTPTransport.h>
#include <service-protocol/errors/SourceServiceError.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include <QByteArray>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

namespace ferrotune::testing::transportfixture {

// The largest body the transport hands back.
inline constexpr qint64 kLimit = 16777216;

// "ok:<bytes>", the SourceServiceError case, "URLError:<code>" or "cancelled".
struct Outcome {
    bool done = false;
    std::string text;
    QByteArray body;
};

// Task and outcome are taken by value, so the coroutine keeps them after start has returned. An
// exception of another type leaves done false, and finish then reports "still running".
inline QCoro::Task<void> record(QCoro::Task<QByteArray> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->body = co_await std::move(task);
        outcome->text = "ok:" + std::to_string(outcome->body.size());
    } catch (const SourceServiceError& error) {
        outcome->text = error.what();
    } catch (const URLError& error) {
        outcome->text = std::string("URLError:") + toRaw(error.code());
    } catch (const CancellationError&) {
        outcome->text = "cancelled";
    }
    // Set last, so that text and body are complete once finish sees it.
    outcome->done = true;
}

inline std::string finish(const std::shared_ptr<Outcome>& outcome)
{
    if (!waitUntil([&] { return outcome->done; }, std::chrono::seconds(20))) {
        return "still running";
    }
    return outcome->text;
}

inline std::shared_ptr<Outcome> start(SourceHTTPTransport& transport, ServiceHTTPRequest prepared,
                                      std::stop_token stop = {})
{
    auto outcome = std::make_shared<Outcome>();
    // A QCoro task starts at once and runs on after its Task object is dropped; the shared outcome
    // is the way to follow it.
    record(transport.exchange(std::move(prepared), std::move(stop)), outcome);
    return outcome;
}

class SourceHTTPTransportTest : public ::testing::Test {
protected:
    SourceHTTPTransportTest()
        : server(LoopbackServer::Options{LoopbackServer::Security::http, std::nullopt, std::nullopt})
    {
    }

    QUrl endpoint() const { return server.url(QStringLiteral("/v2/rpc")); }

    std::unique_ptr<SourceHTTPTransport> makeTransport(Scheduler* scheduler = nullptr)
    {
        SourceHTTPTransport::Configuration configuration;
        configuration.scheduler = scheduler;
        return std::make_unique<SourceHTTPTransport>(endpoint(), configuration);
    }

    ServiceHTTPRequest request(const QUrl& url = {}) const
    {
        ServiceHTTPRequest prepared;
        // An empty URL, the default, selects the fixture's own endpoint.
        prepared.url = url.isEmpty() ? endpoint() : url;
        prepared.headers = {{"Content-Type", "application/json"}, {"Connection", "close"}};
        prepared.body = R"({"ping":true})";
        return prepared;
    }

    // The route is in place before the request leaves, and the local transport lives until finish
    // has returned. A 13-byte body handed back gives "ok:13".
    std::string send(const Handler& handler)
    {
        server.route("/v2/rpc", handler);
        auto transport = makeTransport();
        return finish(start(*transport, request()));
    }

    LoopbackServer server;
};

} // namespace ferrotune::testing::transportfixture
