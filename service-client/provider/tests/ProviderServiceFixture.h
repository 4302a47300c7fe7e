#pragma once

// The provider service tests' fixture: a service over the loopback source
// test service in an isolated home, with a manual clock, and the helpers
// that start a call and record how it ended.

#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>
#include <service-client/provider/ProviderService.h>
#include <service-protocol/errors/SourceServiceError.h>
#include <service-protocol/messages/SourceServiceProtocol.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ferrotune::providertest {

using namespace ferrotune::testing;

// How a call ended: "ok", the SourceServiceError case, "cancelled".
template <typename T> struct Pending {
    bool done = false;
    std::string text;
    QString description;
    std::optional<T> value;
};

template <typename T> QCoro::Task<void> recordInto(QCoro::Task<T> task, std::shared_ptr<Pending<T>> pending)
{
    try {
        pending->value.emplace(co_await std::move(task));
        pending->text = "ok";
    } catch (const SourceServiceError& error) {
        pending->text = error.what();
        pending->description = error.description();
    } catch (const CancellationError&) {
        pending->text = "cancelled";
    } catch (const std::exception& error) {
        pending->text = std::string("other: ") + error.what();
    }
    pending->done = true;
}

template <typename T> std::shared_ptr<Pending<T>> start(QCoro::Task<T> task)
{
    auto pending = std::make_shared<Pending<T>>();
    recordInto(std::move(task), pending);
    return pending;
}

template <typename T> std::string finish(const std::shared_ptr<Pending<T>>& pending)
{
    if (!waitUntil([&] { return pending->done; }, std::chrono::seconds(20))) {
        return "still running";
    }
    return pending->text;
}

template <typename T> std::shared_ptr<Pending<T>> run(QCoro::Task<T> task)
{
    auto pending = start(std::move(task));
    finish(pending);
    return pending;
}

class ProviderServiceTest : public ::testing::Test {
protected:
    std::shared_ptr<ProviderService> makeService(std::optional<SourceConnectionConfiguration> configuration = {})
    {
        ProviderService::Options options;
        options.clock = &clock;
        return ProviderService::create(configuration ? *configuration : service.configuration(), cacheDirectory(),
                                       options);
    }

    QString cacheDirectory() const { return home.path() + QStringLiteral("/caches"); }

    // A day after a manifest was cached, the service's default is now
    // "beta": a new provider service, whose refresh the service will hold.
    std::shared_ptr<ProviderService> makeServiceADayLaterWithRefreshHeld()
    {
        clock.advance(86400);
        service.catalogue().defaultID = QStringLiteral("beta");
        auto provider = makeService();
        service.setHolding(true);
        return provider;
    }

    std::shared_ptr<Pending<SourcePayload>> requestDirectory(ProviderService& provider, std::stop_token stop = {})
    {
        return start(provider.request(SourceOperation::directory(), owner, QStringLiteral("alpha"), std::move(stop)));
    }

    std::optional<QString> defaultIDOf(const std::shared_ptr<Pending<SourceManifest>>& pending)
    {
        return pending->value ? pending->value->defaultID : std::nullopt;
    }

    IsolatedHome home;
    ManualClock clock;
    SourceTestService service;
    const QUuid owner = QUuid::createUuid();
};

} // namespace ferrotune::providertest
