#pragma once

// A source service whose every answer the test writes, and a fixture with a
// provider service and remote providers over it.

#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>
#include <service-client/provider/ProviderService.h>
#include <service-client/remote/RemoteCatalogProvider.h>
#include <service-client/connection/SourceConnectionConfiguration.h>
#include <service-protocol/messages/SourceMessages.h>
#include <service-protocol/errors/SourceServiceError.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ferrotune::testing {

// Each request is decoded, recorded and handed to the script, which answers
// a payload, or nothing: the request is then held until the test answers it.
class ScriptedSource {
public:
    using Script = std::function<std::optional<SourcePayload>(const SourceRequest&)>;

    struct Held {
        ExchangePtr exchange;
        SourceRequest request;
    };

    ScriptedSource() : server_(LoopbackServer::Options{LoopbackServer::Security::http, std::nullopt, std::nullopt})
    {
        server_.route("/v2/rpc", [this](ExchangePtr exchange) { receive(std::move(exchange)); });
    }

    SourceConnectionConfiguration configuration() const
    {
        return SourceConnectionConfiguration(server_.url(QString()).toString(), QString(40, QLatin1Char('k')));
    }

    void setScript(Script script) { script_ = std::move(script); }

    const std::vector<SourceRequest>& requests() const { return requests_; }
    // Requests of one operation, in arrival order.
    template <typename Operation> std::vector<const Operation*> requestsOf() const
    {
        std::vector<const Operation*> found;
        for (const SourceRequest& request : requests_) {
            if (const auto* operation = request.operation.get<Operation>()) {
                found.push_back(operation);
            }
        }
        return found;
    }
    template <typename Operation> int count() const { return int(requestsOf<Operation>().size()); }

    std::deque<Held>& held() { return held_; }
    bool waitForHeld(std::size_t count)
    {
        return waitUntil([this, count] { return held_.size() >= count; });
    }

    static void answer(const Held& held, const SourcePayload& payload)
    {
        held.exchange->respond(200, encodeSourceResponse(SourceResponse(held.request.id, payload)),
                               {{"Content-Type", "application/json"}});
    }
    // Answers the oldest held request.
    void answerNext(const SourcePayload& payload)
    {
        const Held next = held_.front();
        held_.pop_front();
        answer(next, payload);
    }
    // Answers every held request and, from now on, every new one with the
    // script. (The HTTP client keeps at most six connections to one server, so
    // more requests than that wait in the client until earlier ones end.)
    void answerAll(Script script)
    {
        script_ = std::move(script);
        for (const Held& waiting : std::exchange(held_, {})) {
            answer(waiting, *script_(waiting.request));
        }
    }

private:
    void receive(ExchangePtr exchange)
    {
        Held received{exchange, decodeSourceRequest(exchange->request().body)};
        requests_.push_back(received.request);
        const std::optional<SourcePayload> payload = script_ ? script_(received.request) : std::nullopt;
        if (!payload) {
            held_.push_back(std::move(received));
            return;
        }
        answer(received, *payload);
    }

    LoopbackServer server_;
    Script script_;
    std::vector<SourceRequest> requests_;
    std::deque<Held> held_;
};

// "ok", the case of a SourceServiceError ("rejected(busy)"), "cancelled".
inline std::string outcomeOf(const std::exception_ptr& error)
{
    if (!error) {
        return "ok";
    }
    try {
        std::rethrow_exception(error);
    } catch (const SourceServiceError& failure) {
        return failure.what();
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& failure) {
        return std::string("other: ") + failure.what();
    }
}

template <typename T> std::string outcome(const StartedTask<T>& task)
{
    if (!task.wait()) {
        return "still running";
    }
    return outcomeOf(task.error());
}

template <typename T> std::string outcome(QCoro::Task<T> task)
{
    return outcome(StartedTask<T>(std::move(task)));
}

inline ProviderDescriptor remoteDescriptor(const QString& id)
{
    return ProviderDescriptor(id, QStringLiteral("Provider ") + id,
                              BrowseColumns{QStringLiteral("分类"), QStringLiteral("期刊"), QStringLiteral("歌曲")},
                              std::nullopt, std::nullopt, {QStringLiteral("media.%1.test").arg(id)}, {});
}

class RemoteProviderFixture : public ::testing::Test {
protected:
    RemoteProviderFixture() : service(makeService()), provider(makeProvider(alpha)) {}

    // Work a test leaves running (a background refresh waiting on an answer
    // that never comes) is ended and allowed to finish before the fixture
    // goes away, so no suspended task outlives the test.
    void TearDown() override
    {
        service->shutdown();
        provider.reset();
        drainEvents(std::chrono::milliseconds(50));
        service.reset();
        drainEvents(std::chrono::milliseconds(50));
    }

    std::shared_ptr<ProviderService> makeService()
    {
        ProviderService::Options options;
        options.clock = &clock;
        return ProviderService::create(source.configuration(), dir.path(), options);
    }
    std::shared_ptr<RemoteCatalogProvider> makeProvider(const ProviderDescriptor& descriptor)
    {
        return std::make_shared<RemoteCatalogProvider>(descriptor, service, clock);
    }

    QTemporaryDir dir;
    ManualClock clock;
    ScriptedSource source;
    ProviderDescriptor alpha = remoteDescriptor(QStringLiteral("alpha"));
    ProviderDescriptor beta = remoteDescriptor(QStringLiteral("beta"));
    std::shared_ptr<ProviderService> service;
    std::shared_ptr<RemoteCatalogProvider> provider;
};

} // namespace ferrotune::testing
