/*
 * Turns a stored or newly tested source connection into a live client, a provider registry and an
 * active catalogue provider. connect() starts discover(), which installs the manifest, chooses the
 * provider and starts poll(); testAndSave() starts attempt(), which reads the manifest, stores the
 * configuration, resets the old source and goes back through connect(). They all work on one
 * shared State. The coroutines take it as a weak pointer, lock it once a manifest has been read,
 * and check the stop token, their serial or the current service before they change anything.
 */
#include <app/sources/SourceConnector.h>

#include <app/sources/Logging.h>
#include <app/texts/SourceTexts.h>
#include <core/library/LibraryStorage.h>
#include <core/service/LibraryService.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/errors/ErrorDescription.h>
#include <service-client/provider/ProviderService.h>
#include <service-client/remote/RemoteCatalogProvider.h>

#include <QUrl>

#include <algorithm>

namespace ferrotune {

namespace {

namespace t = texts::sources;
using Retry = SourceConnectionHost::Retry;

// Lets a callback member stay empty. The callback's return value is dropped, so a question such as
// isBusy has to be tested and called by hand.
template <typename F, typename... Args>
void call(const F& function, Args&&... args)
{
    if (function) {
        function(std::forward<Args>(args)...);
    }
}

} // namespace

// Kept in a shared_ptr so that the coroutines can hold it weakly and notice when the connector has
// gone. The catalogue and the credential store are plain references and must outlive it.
struct SourceConnector::State {
    State(LibraryService& catalog, CredentialStore& credentials, Options options, SourceConnectionHost host)
        : catalog(catalog), credentials(credentials), options(std::move(options)), host(std::move(host))
    {
    }

    LibraryService& catalog;
    CredentialStore& credentials;
    Options options;
    SourceConnectionHost host;

    // Set before its manifest has been read and kept when that read fails, so the reconnect retry
    // uses the same client instead of reading the stored connection again.
    std::shared_ptr<ProviderService> service;
    std::optional<SourceManifest> manifest;
    ProviderRegistry providers;
    // Survives a source reset and a manifest that drops the provider; bootstrapProvider()
    // overwrites it after the next successful discovery.
    std::optional<QString> selectedProviderID;
    std::uint64_t connectionSerial = 0;
    std::uint64_t discoverySerial = 0;
    // Cleared by the attempt that is still current, or by cancelAttempt(). A stale attempt leaves
    // it alone, because by then the flag belongs to whoever moved the serial on.
    bool attemptRunning = false;
    TaskHandle discoveryTask;
    TaskHandle pollingTask;
    TaskHandle connectionTask;

    std::unique_ptr<PreferencesStore> defaults() const { return options.defaults(); }

    void connect(const std::shared_ptr<State>& self, bool refresh);
    std::optional<SourceConnectionConfiguration> storedConfiguration();
    void showNoConnection();
    // activates false: the caller decides on the selected provider (the
    // catalogue refresh); a provider the manifest dropped still has its work
    // ended here.
    void installManifest(const SourceManifest& manifest, const std::shared_ptr<ProviderService>& from,
                         bool activates = true);
    void bootstrapProvider();
    void selectProvider(const QString& id);
    void startPolling(const std::shared_ptr<State>& self, const std::shared_ptr<ProviderService>& polled);
    void resetForSourceConnectionChange();
    std::shared_ptr<ProviderService> makeService(const SourceConnectionConfiguration& configuration) const;

    // The coroutines are static and take their arguments by value, so everything they need lives
    // in the coroutine frame and not in State or in the lambda that started them.
    static QCoro::Task<void> discover(std::weak_ptr<State> weak, std::shared_ptr<ProviderService> service,
                                      bool refresh, std::uint64_t serial, std::stop_token stop);
    static QCoro::Task<void> refresh(std::weak_ptr<State> weak, std::shared_ptr<ProviderService> service,
                                     std::stop_token stop);
    static QCoro::Task<void> poll(std::weak_ptr<State> weak, std::weak_ptr<ProviderService> polled,
                                  std::stop_token stop);
    static QCoro::Task<void> attempt(std::weak_ptr<State> weak, std::shared_ptr<ProviderService> client,
                                     SourceConnectionConfiguration configuration, Persist persist,
                                     SourceConnectionAttempt callbacks, std::uint64_t serial, std::stop_token stop);
};

std::shared_ptr<ProviderService> SourceConnector::State::makeService(
    const SourceConnectionConfiguration& configuration) const
{
    if (options.makeService) {
        return options.makeService(configuration);
    }
    return ProviderService::create(configuration);
}

// Two kinds of "no" leave here. No active entry, an endpoint that is no strict URL, or a missing
// token gives an empty result, which leads to the welcome flow; an invalid registry or a locked
// keyring throws, and connect() shows a status line instead.
std::optional<SourceConnectionConfiguration> SourceConnector::State::storedConfiguration()
{
    const auto store = defaults();
    const SourceConnectionRegistry registry = SourceConnectionStore::registry(*store);
    const SourceConnectionRegistry::Entry* active = registry.active();
    if (!active || !QUrl(active->endpoint, QUrl::StrictMode).isValid()) {
        return std::nullopt;
    }
    const auto token = SourceConnectionStore::credential(credentials, active->endpoint);
    if (!token) {
        return std::nullopt;
    }
    return SourceConnectionConfiguration(active->endpoint, *token);
}

void SourceConnector::State::showNoConnection()
{
    call(host.requireWelcome);
    call(host.showStatus, t::connectFirst(), true);
    call(host.setRetry, Retry::importSource);
    call(host.setLoading, false);
    call(host.updateControls);
}

void SourceConnector::State::connect(const std::shared_ptr<State>& self, bool refresh)
{
    // An existing client is reused without looking at the stored connection. In the self-check
    // modes nothing stored is read, so without a client from setService() this ends in
    // showNoConnection().
    if (!service) {
        std::optional<SourceConnectionConfiguration> configuration;
        if (!options.selfCheck) {
            try {
                configuration = storedConfiguration();
            } catch (const std::exception& error) {
                qCWarning(lcAppSourcesConnection) << "the stored connection cannot be used:" << error.what();
                const auto* stored = dynamic_cast<const SourceConnectionStoreError*>(&error);
                const bool authorization =
                    stored && stored->kind() == SourceConnectionStoreError::Kind::authorizationRequired;
                call(host.showStatus, authorization ? t::authorizationRequired() : t::checkConnectionSettings(),
                     true);
                call(host.setRetry, Retry::importSource);
                call(host.setLoading, false);
                call(host.updateControls);
                return;
            }
        }
        if (!configuration) {
            showNoConnection();
            return;
        }
        service = makeService(*configuration);
    }
    discoveryTask.cancel();
    // Cancelling alone does not cover a result that has already arrived, so the serial moves on
    // too. If discovery 4 is still under way, this one becomes 5, and the late result of 4 no
    // longer matches.
    const std::uint64_t serial = ++discoverySerial;
    call(host.setLoading, true);
    call(host.showStatus, t::connectingToService(), false);
    call(host.updateControls);
    call(host.setRetry, Retry::reconnect);
    discoveryTask.start([weak = std::weak_ptr<State>(self), current = service, refresh,
                         serial](std::stop_token stop) { return discover(weak, current, refresh, serial, std::move(stop)); });
}

QCoro::Task<void> SourceConnector::State::discover(std::weak_ptr<State> weak, std::shared_ptr<ProviderService> service,
                                                   bool refresh, std::uint64_t serial, std::stop_token stop)
{
    std::optional<SourceManifest> manifest;
    std::exception_ptr failure;
    // The failure is kept as an exception_ptr so that the staleness check below comes first for
    // success and failure alike; an outdated error must not reach the header.
    try {
        manifest = co_await service->manifest(refresh, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto state = weak.lock();
    // A dropped result calls no host callback, not even setLoading(false): the loading state may
    // already belong to a newer discovery.
    if (!state || stop.stop_requested() || state->discoverySerial != serial || isCancellation(failure)) {
        co_return;
    }
    const SourceConnectionHost& host = state->host;
    if (failure) {
        const QString description = errorDescription(failure);
        qCWarning(lcAppSourcesConnection) << "the manifest could not be read:" << description;
        call(host.setLoading, false);
        call(host.showStatus, t::serviceUnreachable(), true);
        call(host.showFailure, failure);
        call(host.updateControls);
        co_return;
    }
    // The order matters: bootstrapProvider() makes its provider from the registry that
    // installManifest() has just rebuilt. Polling starts last, since this manifest is fresh enough
    // for the first interval.
    state->installManifest(*manifest, service);
    state->bootstrapProvider();
    if (!state->options.selfCheck) {
        call(host.restoreListeningPolicy);
    }
    call(host.setLoading, false);
    call(host.loadGroups);
    state->startPolling(state, service);
    call(host.discovered);
}

void SourceConnector::State::installManifest(const SourceManifest& installed,
                                             const std::shared_ptr<ProviderService>& from, bool activates)
{
    manifest = installed;
    std::vector<ProviderRegistration> registrations;
    registrations.reserve(installed.providers.size());
    for (const ProviderDescriptor& descriptor : installed.providers) {
        // Each factory owns a copy of the descriptor and a shared reference to the client, so the
        // registry keeps the client alive until it is rebuilt or cleared.
        registrations.emplace_back(descriptor, [descriptor, from]() -> std::shared_ptr<CatalogProvider> {
            return std::make_shared<RemoteCatalogProvider>(descriptor, from);
        });
    }
    providers = ProviderRegistry(std::move(registrations), installed.defaultID);
    // Without an active or selected provider there is nothing to compare. At the first discovery
    // this is the normal way out, and bootstrapProvider() makes the choice afterwards.
    if (!catalog.isConfigured() || !selectedProviderID) {
        return;
    }
    const auto listed = std::find_if(installed.providers.begin(), installed.providers.end(),
                                     [&](const ProviderDescriptor& d) { return d.id == *selectedProviderID; });
    // The registry is already the new one here. The pending work is ended even when the caller
    // keeps the activation to itself, because it would otherwise wait on a provider that is no
    // longer listed.
    if (listed == installed.providers.end()) {
        call(host.dropProviderWork);
        if (activates) {
            catalog.activate(nullptr);
            call(host.updateControls);
        }
        return;
    }
    // While the host is busy the active provider keeps its old descriptor, although the registry
    // holds the new one. The two still differ at the next poll, so the change is picked up then
    // without being remembered anywhere. An empty isBusy counts as not busy.
    if (!activates || *listed == catalog.descriptor() || (host.isBusy && host.isBusy())) {
        return;
    }
    call(host.invalidatePreparedMetadata);
    catalog.activate(providers.makeProvider(*selectedProviderID));
    call(host.updateSourceLabels);
    call(host.updateControls);
}

// A stored choice wins over the manifest's default. When nothing is stored the default is written
// back, so a later change of the service's default does not move the user to another provider.
// With neither, the catalogue is activated with no provider.
void SourceConnector::State::bootstrapProvider()
{
    const auto store = defaults();
    // Has to come before the key is read, as it prepares the same preferences that hold the stored
    // choice.
    LibraryStorage::prepare(*store);
    const QString key = QString::fromLatin1(LibraryStorage::providerKey);
    std::optional<QString> chosen;
    if (store->object(key)) {
        chosen = store->string(key);
    } else {
        chosen = providers.defaultID();
        if (chosen) {
            store->setString(key, *chosen);
        }
    }
    selectedProviderID = chosen;
    catalog.activate(chosen ? providers.makeProvider(*chosen) : nullptr);
    call(host.updateSourceLabels);
    if (!options.selfCheck && chosen && catalog.isConfigured()) {
        call(host.restorePlayback, *chosen);
    }
}

void SourceConnector::State::selectProvider(const QString& id)
{
    // The same id alone is not enough to stop here: if the registry holds a newer descriptor than
    // the active provider, selecting it again goes through the full switch.
    if (selectedProviderID == id && catalog.isConfigured() && providers.descriptor(id) == catalog.descriptor()) {
        return;
    }
    // Runs while the old provider is still selected and active; the new one is set only after the
    // host has cleared its own part.
    call(host.resetForSourceChange);
    selectedProviderID = id;
    catalog.activate(providers.makeProvider(id));
    defaults()->setString(QString::fromLatin1(LibraryStorage::providerKey), id);
    call(host.updateSourceLabels);
    if (!options.selfCheck && catalog.isConfigured()) {
        call(host.restorePlayback, id);
    }
    call(host.loadGroups);
}

void SourceConnector::State::startPolling(const std::shared_ptr<State>& self,
                                          const std::shared_ptr<ProviderService>& polled)
{
    pollingTask.start([weak = std::weak_ptr<State>(self), weakService = std::weak_ptr<ProviderService>(polled)](
                          std::stop_token stop) { return poll(weak, weakService, std::move(stop)); });
}

// Holds neither State nor the client while it sleeps, so polling keeps no replaced source alive.
// The loop ends at the first wake-up after either has gone or another client has become current.
QCoro::Task<void> SourceConnector::State::poll(std::weak_ptr<State> weak, std::weak_ptr<ProviderService> polled,
                                               std::stop_token stop)
{
    // Copied out once, because State is not held during the sleeps; the scheduler itself must
    // outlive the loop.
    Scheduler* scheduler = nullptr;
    if (const auto state = weak.lock()) {
        scheduler = state->options.scheduler;
    }
    while (!stop.stop_requested()) {
        // Sleeps before it reads, so the first refresh comes 60 seconds after the start and a
        // failed one is tried again after another 60.
        co_await sleepFor(pollingInterval, stop, scheduler);
        std::shared_ptr<ProviderService> service = polled.lock();
        if (auto state = weak.lock(); !state || !service || state->service != service) {
            co_return;
        }
        std::optional<SourceManifest> manifest;
        try {
            // A failed read leaves the manifest empty, which skips the installation below and
            // keeps the current registry.
            manifest = co_await service->manifest(true, stop);
        } catch (const CancellationError&) {
            throw;
        } catch (const std::exception& error) {
            // The loop sleeps again; the header keeps what it shows.
            qCInfo(lcAppSourcesConnection) << "a manifest refresh failed:" << error.what();
        }
        if (stop.stop_requested()) {
            co_return;
        }
        // Checked a second time because the source may have been replaced while the read was
        // waiting; the old client's manifest must not overwrite the new registry.
        if (auto state = weak.lock(); state && manifest && state->service == service) {
            state->installManifest(*manifest, service);
        }
    }
}

// Has no try block, so the client's errors reach the awaiting caller. A connector that has gone
// counts as a cancellation, while a client that is no longer current just ends the task with
// nothing installed.
QCoro::Task<void> SourceConnector::State::refresh(std::weak_ptr<State> weak, std::shared_ptr<ProviderService> service,
                                                  std::stop_token stop)
{
    const SourceManifest manifest = co_await service->manifest(true, stop);
    throwIfCancelled(stop);
    const auto state = weak.lock();
    if (!state) {
        throw CancellationError{};
    }
    if (state->service == service) {
        state->installManifest(manifest, service, false);
    }
}

// Leaves the connection task alone on purpose: attempt() calls this from inside that task and
// would otherwise cancel itself. The stored provider key and the selected id also stay as they
// are.
void SourceConnector::State::resetForSourceConnectionChange()
{
    discoveryTask.cancel();
    ++discoverySerial;
    pollingTask.cancel();
    if (service) {
        // Shut down explicitly, because dropping this pointer need not destroy the client: the
        // registry's factories and a coroutine still waiting on it hold references too.
        service->shutdown();
        service.reset();
    }
    catalog.activate(nullptr);
    providers = ProviderRegistry();
    manifest.reset();
    call(host.resetForSourceChange);
}

// The old source keeps running through the test and the storing, and is touched only once both
// have succeeded. Every way out except the final switch shuts the tested client down, since nobody
// else would.
QCoro::Task<void> SourceConnector::State::attempt(std::weak_ptr<State> weak, std::shared_ptr<ProviderService> client,
                                                  SourceConnectionConfiguration configuration, Persist persist,
                                                  SourceConnectionAttempt callbacks, std::uint64_t serial,
                                                  std::stop_token stop)
{
    std::optional<SourceManifest> manifest;
    std::exception_ptr failure;
    try {
        manifest = co_await client->manifest(true, stop);
    } catch (...) {
        failure = std::current_exception();
    }
    const auto state = weak.lock();
    if (!state) {
        client->shutdown();
        co_return;
    }
    const auto isStale = [&] { return stop.stop_requested() || state->connectionSerial != serial; };
    std::unique_ptr<PreferencesStore> store = state->defaults();
    if (!failure) {
        // Overtaken before anything was stored: the cancellation goes through the common failure
        // branch, which shuts the client down and, being stale, reports nothing.
        if (isStale()) {
            failure = std::make_exception_ptr(CancellationError{});
        } else {
            try {
                // The preferences object belongs to this coroutine's frame and so outlives the
                // write, as SourceConnectionStore::save() demands. The try block catches both a
                // throw from the call itself and one from the awaited task.
                co_await persist(configuration, *store);
            } catch (...) {
                failure = std::current_exception();
            }
            // Overtaken or cancelled while the write was answering: the
            // newer attempt decides what runs.
            if (!failure && isStale()) {
                client->shutdown();
                co_return;
            }
        }
    }
    if (failure) {
        client->shutdown();
        if (isStale()) {
            co_return;
        }
        qCWarning(lcAppSourcesConnection) << "a connection test failed:" << errorDescription(failure);
        // Cleared before the callback, so isAttemptRunning() already answers false inside it.
        state->attemptRunning = false;
        call(callbacks.failed, failure);
        if (callbacks.showsProgress) {
            call(state->host.showStatus, t::connectionFailedCheckSettings(), true);
        }
        co_return;
    }
    if (!callbacks.replaceSource) {
        client->shutdown();
        state->attemptRunning = false;
        call(callbacks.succeeded);
        co_return;
    }
    const QString providerKey = QString::fromLatin1(LibraryStorage::providerKey);
    // Written before connect(), because bootstrapProvider() prefers a stored key and would
    // otherwise look for the old source's provider in the new registry. Without a default the key
    // is removed, which leaves the choice to the registry.
    if (manifest->defaultID) {
        store->setString(providerKey, *manifest->defaultID);
    } else {
        store->remove(providerKey);
    }
    // The reset must come before the assignment: it shuts down whatever client is current, which
    // would be the tested one if the two lines were swapped.
    state->resetForSourceConnectionChange();
    state->service = client;
    state->attemptRunning = false;
    call(callbacks.succeeded);
    // Finds the tested client in place, so it skips the stored connection and the keyring. Without
    // refresh, the manifest may come from that client's cache.
    state->connect(state, false);
}

// Rethrows the error to learn its type. Only the credential kind has its own text;
// authorizationRequired, for example, matches the first handler but falls through to the general
// one, and so does a null pointer.
QString importFailureMessage(const std::exception_ptr& error)
{
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const SourceConnectionStoreError& failure) {
        if (failure.kind() == SourceConnectionStoreError::Kind::credential) {
            return t::credentialNotSaved();
        }
    } catch (...) { // NOLINT(bugprone-empty-catch): every other failure reads as the general text below
    }
    return t::connectionFailedRetry();
}

SourceConnector::SourceConnector(LibraryService& catalog, CredentialStore& credentials, Options options,
                                 SourceConnectionHost host)
    : state_(std::make_shared<State>(catalog, credentials, std::move(options), std::move(host)))
{
}

// Requests the stop explicitly, since an attempt waiting for its write holds State strongly and
// can outlive the connector; it then finds itself stale and shuts its client down.
SourceConnector::~SourceConnector()
{
    state_->discoveryTask.cancel();
    state_->pollingTask.cancel();
    state_->connectionTask.cancel();
}

void SourceConnector::connect(bool refresh)
{
    state_->connect(state_, refresh);
}

QCoro::Task<void> SourceConnector::refreshDiscovery(std::shared_ptr<ProviderService> service, std::stop_token stop)
{
    return State::refresh(state_, std::move(service), std::move(stop));
}

namespace {

// A separate coroutine, so that the lambda in synchronous() stays an ordinary function and no
// coroutine depends on the lambda's captures.
QCoro::Task<void> finishedTask()
{
    co_return;
}

} // namespace

SourceConnector::Persist
SourceConnector::synchronous(std::function<void(const SourceConnectionConfiguration&, PreferencesStore&)> step)
{
    return [step = std::move(step)](const SourceConnectionConfiguration& configuration, PreferencesStore& store) {
        // Runs the step before the task exists, so a refusal is thrown by the call and not carried
        // by the task.
        step(configuration, store);
        return finishedTask();
    };
}

void SourceConnector::testAndSave(const SourceConnectionConfiguration& configuration,
                                  std::shared_ptr<ProviderService> service, Persist persist,
                                  SourceConnectionAttempt attempt)
{
    State& state = *state_;
    state.connectionTask.cancel();
    // Makes the earlier attempt stale. With attempt 7 waiting, this one becomes 8; when 7 resumes
    // it compares 7 with 8, shuts its client down and calls neither succeeded nor failed.
    const std::uint64_t serial = ++state.connectionSerial;
    std::shared_ptr<ProviderService> client = service ? std::move(service) : state.makeService(configuration);
    state.attemptRunning = true;
    // Called, like the status line, before the task starts, because the attempt is moved into the
    // task's lambda below.
    call(attempt.started);
    if (attempt.showsProgress) {
        call(state.host.showStatus, t::connectingToService(), false);
    }
    state.connectionTask.start([weak = std::weak_ptr<State>(state_), client, configuration, persist = std::move(persist),
                                attempt = std::move(attempt), serial](std::stop_token stop) {
        return State::attempt(weak, client, configuration, persist, attempt, serial, std::move(stop));
    });
}

// Discovery and polling rely on their stop tokens here; only the attempt's serial is moved on.
void SourceConnector::cancelTasks()
{
    state_->discoveryTask.cancel();
    state_->pollingTask.cancel();
    cancelAttempt();
}

// Keeps the pointer, so service() still returns the client after it has been shut down.
void SourceConnector::shutdownService()
{
    if (state_->service) {
        state_->service->shutdown();
    }
}

// Calls no callback, so the caller has to reset what it shows. A write already handed to persist
// gets no stop signal: the configuration may still be stored, but the source is not switched.
void SourceConnector::cancelAttempt()
{
    state_->connectionTask.cancel();
    ++state_->connectionSerial;
    state_->attemptRunning = false;
}

bool SourceConnector::isAttemptRunning() const
{
    return state_->attemptRunning;
}

void SourceConnector::resetForSourceConnectionChange()
{
    state_->resetForSourceConnectionChange();
}

void SourceConnector::installManifest(const SourceManifest& manifest, const std::shared_ptr<ProviderService>& service)
{
    state_->installManifest(manifest, service);
}

void SourceConnector::bootstrapProvider()
{
    state_->bootstrapProvider();
}

void SourceConnector::selectProvider(const QString& providerID)
{
    state_->selectProvider(providerID);
}

void SourceConnector::startPolling(const std::shared_ptr<ProviderService>& service)
{
    state_->startPolling(state_, service);
}

// The reference follows State and shows the next client, or null, after a source change. Copy the
// pointer to keep one client across an await.
const std::shared_ptr<ProviderService>& SourceConnector::service() const
{
    return state_->service;
}

// Only swaps the pointer. A poll loop on the former client ends at its next check, because its
// client is no longer the current one.
void SourceConnector::setService(std::shared_ptr<ProviderService> service)
{
    state_->service = std::move(service);
}

const std::optional<SourceManifest>& SourceConnector::discoveredManifest() const
{
    return state_->manifest;
}

const ProviderRegistry& SourceConnector::providers() const
{
    return state_->providers;
}

const std::optional<QString>& SourceConnector::selectedProviderID() const
{
    return state_->selectedProviderID;
}

// Moves on when an attempt starts and when one is cancelled, so a changed value does not mean that
// a new attempt is running.
std::uint64_t SourceConnector::connectionSerial() const
{
    return state_->connectionSerial;
}

// Moves on with each discovery that connect() starts and with each source reset.
std::uint64_t SourceConnector::discoverySerial() const
{
    return state_->discoverySerial;
}

bool SourceConnector::isDiscovering() const
{
    return state_->discoveryTask.isRunning();
}

bool SourceConnector::isPolling() const
{
    return state_->pollingTask.isRunning();
}

} // namespace ferrotune
