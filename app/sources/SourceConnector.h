#pragma once

// The road by which a catalogue reaches the player: the active stored source
// connection becomes a live ProviderService, its manifest becomes the
// provider registry, the stored (or the service's default) provider is
// activated, and the manifest is read again every 60 seconds. A new
// connection is tested first (the manifest with refresh), stored only when it
// answers, and only then replaces the old source.
//
// Staleness: each discovery takes a new discovery serial and each connection
// attempt a new connection serial; a result whose serial moved on changes
// nothing. Polling and on-demand refreshes count only while the service they
// read is still the current one.
//
// What belongs to other features (the header, the browsing reset, the group
// load, the playback restore) is reached through SourceConnectionHost.
// Main thread only.

#include <app/sources/SourceConnectionStore.h>
#include <core/library/ProviderRegistry.h>
#include <runtime/async/Async.h>
#include <service-protocol/messages/SourceMessages.h>

#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ferrotune {

class CredentialStore;
class LibraryService;
class PreferencesStore;
class ProviderService;
class Scheduler;

// What the connection asks of the rest of the application. Every member may
// be left empty.
struct SourceConnectionHost {
    enum class Retry {
        // Opens the import form (not in the self-check modes, not during an
        // attempt).
        importSource,
        // Connects again with the current service.
        reconnect,
    };

    // A status line in the player's header; with the error flag it is also
    // the player's tooltip.
    std::function<void(const QString& text, bool error)> showStatus;
    // Only the tooltip: a failed discovery's error, described in the
    // wording the user chose.
    std::function<void(const std::exception_ptr& error)> showFailure;
    std::function<void(Retry retry)> setRetry;
    std::function<void(bool loading)> setLoading;
    std::function<void()> updateControls;
    // No usable connection: the welcome flow is required.
    std::function<void()> requireWelcome;
    std::function<void()> loadGroups;
    // Outside the self-check modes, once a provider is active at start:
    // restores that provider's last playback and shows it.
    std::function<void(const QString& providerID)> restorePlayback;
    // Outside the self-check modes, after a discovery.
    std::function<void()> restoreListeningPolicy;
    // Loading, paging, a random move, a pending request, an armed grace or a
    // moving wheel: a changed descriptor waits for the next manifest.
    std::function<bool()> isBusy;
    // The manifest no longer lists the active provider: cancel automatic
    // selection, prepared metadata and pending requests, and end every
    // pending catalogue load (no reel may stay locked on it).
    std::function<void()> dropProviderWork;
    std::function<void()> invalidatePreparedMetadata;
    // Pushes the active descriptor's artwork hosts and column names.
    std::function<void()> updateSourceLabels;
    // The catalogue, playback and player-view part of a source change.
    std::function<void()> resetForSourceChange;
    // After every successful discovery (the smoke run starts from the first).
    std::function<void()> discovered;
};

// How one connection attempt shows itself; each member may be empty.
struct SourceConnectionAttempt {
    // The attempt started (the import form connects, the welcome flow
    // authenticates, the header says so).
    std::function<void()> started;
    // Stored, the old source reset, the tested service current; runs just
    // before the connection continues with it.
    std::function<void()> succeeded;
    // The test or the storing failed (never for a stale or cancelled
    // attempt). The error is the one to describe.
    std::function<void(std::exception_ptr error)> failed;
    // False for a connection that is stored but not used (an edit of an
    // inactive connection): after storing, the tested client is shut down and
    // the current source keeps running.
    bool replaceSource = true;
    // The header shows the attempt (texts::sources::connectingToService(),
    // then texts::sources::connectionFailedCheckSettings() on failure).
    bool showsProgress = true;
};

// The import form's line for a failed attempt: the keyring's own message
// when the token could not be stored, else a general one.
QString importFailureMessage(const std::exception_ptr& error);

class SourceConnector {
public:
    using ServiceFactory = std::function<std::shared_ptr<ProviderService>(const SourceConnectionConfiguration&)>;
    // The storing step of an attempt: stores the tested configuration; the
    // task ends once the store answered (a refusal throws).
    using Persist = std::function<QCoro::Task<void>(const SourceConnectionConfiguration&, PreferencesStore&)>;
    // A storing step that answers at once.
    static Persist synchronous(std::function<void(const SourceConnectionConfiguration&, PreferencesStore&)> step);

    struct Options {
        // Either self-check mode: nothing stored is read, no playback or
        // listening policy is restored.
        bool selfCheck = false;
        // Where the 60-second polling sleeps (the Qt event loop when null).
        Scheduler* scheduler = nullptr;
        // The library's preferences, a new store object per call.
        std::function<std::unique_ptr<PreferencesStore>()> defaults;
        // Makes the client of a configuration (ProviderService::create by default).
        ServiceFactory makeService;
    };

    static constexpr double pollingInterval = 60.0;

    SourceConnector(LibraryService& catalog, CredentialStore& credentials, Options options,
                    SourceConnectionHost host);
    ~SourceConnector();
    SourceConnector(const SourceConnector&) = delete;
    SourceConnector& operator=(const SourceConnector&) = delete;

    // Builds the service of the active stored connection when there is none
    // yet, then discovers its manifest (refresh: bypass the client's cache).
    void connect(bool refresh);
    // Re-reads the manifest of the given service and installs it while the
    // service is still current, leaving the selected provider's activation to
    // the caller (the catalogue refresh compares and activates it itself); a
    // provider the manifest dropped has its work ended. Fails with the
    // client's errors.
    QCoro::Task<void> refreshDiscovery(std::shared_ptr<ProviderService> service, std::stop_token stop);

    // Tests the configuration with the given client (a new one when null),
    // stores it with persist, resets the old source and connects with the
    // tested client. A failed or stale attempt shuts the tested client down
    // and leaves the old connection untouched.
    void testAndSave(const SourceConnectionConfiguration& configuration, std::shared_ptr<ProviderService> service,
                     Persist persist, SourceConnectionAttempt attempt);
    // Cancels a running attempt so that its late result is dropped.
    void cancelAttempt();
    bool isAttemptRunning() const;

    // At termination, two steps: cancels discovery, polling and a running
    // attempt (in this order); then shuts the client down.
    void cancelTasks();
    void shutdownService();

    // Drops everything of the current source: discovery, polling, the client,
    // the provider and the registry; then the host's part.
    void resetForSourceConnectionChange();

    // The service-side steps of a manifest: rebuilds the registry and keeps,
    // updates or drops the active provider.
    void installManifest(const SourceManifest& manifest, const std::shared_ptr<ProviderService>& service);
    // Chooses the stored or the default provider at start and activates it.
    void bootstrapProvider();
    // Switches to the provider with a full browsing reset and stores the
    // choice; nothing when it is active already with the same description.
    void selectProvider(const QString& providerID);
    // (Re)starts the 60-second manifest refresh of the service.
    void startPolling(const std::shared_ptr<ProviderService>& service);

    const std::shared_ptr<ProviderService>& service() const;
    // A client made elsewhere becomes the current one (the self-check modes).
    void setService(std::shared_ptr<ProviderService> service);
    const std::optional<SourceManifest>& discoveredManifest() const;
    const ProviderRegistry& providers() const;
    const std::optional<QString>& selectedProviderID() const;
    std::uint64_t connectionSerial() const;
    std::uint64_t discoverySerial() const;
    bool isDiscovering() const;
    bool isPolling() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace ferrotune
