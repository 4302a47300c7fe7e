/*
 * Exercises a SourceConnector against a test service, with in-memory preferences and keyring and a
 * hand-driven clock. The fixture builds a host whose callbacks write what the connector asks for
 * into a shared log. A typical test stores a connection or supplies a client, calls connect or
 * testAndSave, waits for the asynchronous result, and then compares the log, the catalog and the
 * stores. Discovery finishes during event processing, so results are read after a wait, while
 * values set before connect returns can be checked at once. Polling moves when a test advances the
 * scheduler.
 */
#include <app/sources/SourceConnector.h>
#include <testsupport/SharedPreferences.h>
#include <core/library/LibraryStorage.h>
#include <core/service/LibraryService.h>
#include <platform/credentials/CredentialStore.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/errors/ErrorDescription.h>
#include <runtime/support/Clock.h>
#include <service-client/provider/ProviderService.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

using testing::SourceOperationKind;
using testing::SourceTestFault;
using testing::SourceTestService;
using Retry = SourceConnectionHost::Retry;

// One header message as the host receives it. The defaulted equality covers both fields, so a
// single comparison checks the wording and the error flag together.
struct Status {
    QString text;
    bool error = false;
    bool operator==(const Status&) const = default;
};

// What the connector asked of the application, in order.
struct HostLog {
    // The full history is kept, not just the latest entry, so a test can compare sizes to show
    // that nothing new was written.
    std::vector<Status> statuses;
    std::vector<QString> toolTips;
    // Empty until the connector sets it. Comparing the optional with a value therefore also fails
    // when the callback never ran; the same holds for the loading flag, where unset differs from
    // false.
    std::optional<Retry> retry;
    std::optional<bool> loading;
    int welcomeRequired = 0;
    int groupLoads = 0;
    int discoveries = 0;
    int sourceResets = 0;
    int providerDrops = 0;
    std::vector<QString> restoredProviders;
    // The source-change steps in the order they ran: "reset", "labels",
    // "restore <id> over <active id>", "load groups".
    std::vector<QString> switchSteps;
};

// The host callbacks capture the fixture, and the connector works on the fixture's catalog,
// keyring and scheduler, so the connector has to go before those members do.
class SourceConnectorTest : public ::testing::Test {
protected:
    // The body runs after the members are initialised, so everything the connector is given
    // already exists here.
    SourceConnectorTest() { connector = makeConnector(false); }
    ~SourceConnectorTest() override
    {
        // The cancelled tasks end on the next event-loop turns.
        connector.reset();
        // Members are destroyed after this body finishes, so the ending tasks still find the
        // catalog, stores and log alive while the events drain.
        testing::drainEvents(std::chrono::milliseconds(50));
    }

    // Every connector built here shares the same log, catalog, stores and scheduler. A test that
    // builds a second one has to clear leftover state itself. On assignment to the member, the new
    // connector is built before the old one is destroyed.
    std::unique_ptr<SourceConnector> makeConnector(bool selfCheck)
    {
        SourceConnectionHost host;
        host.showStatus = [this](const QString& text, bool error) { log.statuses.push_back({text, error}); };
        host.showFailure = [this](const std::exception_ptr& error) { log.toolTips.push_back(errorDescription(error)); };
        host.setRetry = [this](Retry retry) { log.retry = retry; };
        host.setLoading = [this](bool loading) { log.loading = loading; };
        host.requireWelcome = [this] { ++log.welcomeRequired; };
        host.loadGroups = [this] {
            ++log.groupLoads;
            log.switchSteps.push_back(QStringLiteral("load groups"));
        };
        host.discovered = [this] { ++log.discoveries; };
        host.resetForSourceChange = [this] {
            ++log.sourceResets;
            log.switchSteps.push_back(QStringLiteral("reset"));
        };
        host.updateSourceLabels = [this] { log.switchSteps.push_back(QStringLiteral("labels")); };
        host.dropProviderWork = [this] { ++log.providerDrops; };
        host.restorePlayback = [this](const QString& id) {
            log.restoredProviders.push_back(id);
            // The catalog is read at the moment of the callback, so the step records which
            // provider was already active. "restore beta over beta" shows that the switch to beta
            // came before its playback was restored.
            const QString active = catalog.isConfigured() ? catalog.descriptor().id : QStringLiteral("none");
            log.switchSteps.push_back(QStringLiteral("restore %1 over %2").arg(id, active));
        };
        // The member is read on each call, so a test can change it after the connector has been
        // built.
        host.isBusy = [this] { return busy; };
        SourceConnector::Options options;
        options.selfCheck = selfCheck;
        options.scheduler = &scheduler;
        // Each call makes a new wrapper around the fixture's store, which is how tests see the
        // connector's writes in that store.
        options.defaults = [this] { return std::make_unique<SharedDefaults>(defaults); };
        return std::make_unique<SourceConnector>(catalog, keyring, options, host);
    }

    // Stores a connection to the test service as the active one.
    void storeConnection(const SourceConnectionConfiguration& configuration)
    {
        // Saving touches two places: the registry entry goes to the preferences and the token to
        // the keyring. Tests rely on this to spoil one half and leave the other intact.
        testing::runTask(
            SourceConnectionStore::save(configuration, defaults, SourceCredentialAccess::of(keyring).write));
    }

    Status lastStatus() const { return log.statuses.empty() ? Status{} : log.statuses.back(); }

    // The count is a running total since the log was last replaced, so a wait for a second
    // discovery passes 2, not 1. Extra discoveries also satisfy it; tests that need an exact
    // number check the log afterwards.
    bool discovered(int count = 1)
    {
        return testing::waitUntil([&] { return log.discoveries >= count; });
    }

    testing::IsolatedHome home;
    SourceTestService source;
    InMemoryPreferencesStore defaults;
    InMemoryCredentialStore keyring;
    LibraryService catalog;
    ManualClock clock;
    // Takes the clock declared just above. Members are initialised in declaration order, so the
    // clock must stay before the scheduler.
    ManualScheduler scheduler{clock};
    bool busy = false;
    HostLog log;
    std::unique_ptr<SourceConnector> connector;
};

TEST_F(SourceConnectorTest, WithoutAUsableStoredConnectionTheWelcomeIsRequired)
{
    const struct {
        const char* name;
        std::function<void()> arrange;
        bool selfCheck;
    } cases[] = {
        {"nothing stored", [] {}, false},
        {"a stored connection whose token is missing",
         [this] {
             storeConnection(source.configuration());
             // Removes the token but keeps the registry entry. A missing token leads to the
             // welcome, unlike a keyring that fails to answer, which the next test covers.
             keyring.remove(SourceConnectionStore::credentialService(),
                            SourceConnectionStore::endpoint(source.configuration()));
         },
         false},
        {"a self-check mode ignores a stored connection", [this] { storeConnection(source.configuration()); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so preferences, keyring and log are emptied before each.
        // Without this, the connection stored by one case would still be there for the next.
        for (const QString& key : defaults.keys()) {
            defaults.remove(key);
        }
        keyring = InMemoryCredentialStore();
        log = HostLog();
        c.arrange();
        connector = makeConnector(c.selfCheck);
        connector->connect(false);
        EXPECT_EQ(log.welcomeRequired, 1);
        EXPECT_EQ(lastStatus(), (Status{QStringLiteral("请先连接音源服务"), true}));
        EXPECT_EQ(log.retry, Retry::importSource);
        // This holds only if the connector explicitly switched loading off, because the fresh log
        // starts with no value.
        EXPECT_EQ(log.loading, false);
        EXPECT_EQ(connector->service(), nullptr);
    }
    // The stored connections point at this service, so an attempt to use them in any of the three
    // cases would be counted here.
    EXPECT_EQ(source.totalRequestCount(), 0);
}

TEST_F(SourceConnectorTest, AnUnreadableRegistryOrKeyringAsksToCheckOrReconnectWithoutTheWelcome)
{
    storeConnection(source.configuration());
    // The stored connection stays valid; just the kind of keyring failure changes. A locked
    // keyring asks the user to reconnect, while a failed one asks to check the settings.
    keyring.setFailure(CredentialStoreError::Kind::locked);
    connector->connect(false);
    EXPECT_EQ(lastStatus(), (Status{QStringLiteral("请重新连接音源"), true}));

    keyring.setFailure(CredentialStoreError::Kind::failed);
    connector->connect(false);
    EXPECT_EQ(lastStatus(), (Status{QStringLiteral("请检查连接设置"), true}));

    // The keyring works again from here, so the damaged registry is the sole cause of the last
    // error.
    keyring.setFailure(std::nullopt);
    defaults.setString(QString::fromLatin1(SourceConnectionStore::registryKey), QStringLiteral("not data"));
    connector->connect(false);
    EXPECT_EQ(lastStatus(), (Status{QStringLiteral("请检查连接设置"), true}));
    // The log is not cleared between the three connects, so zero covers all of them.
    EXPECT_EQ(log.welcomeRequired, 0);
    EXPECT_EQ(log.retry, Retry::importSource);
    EXPECT_EQ(connector->service(), nullptr);
}

TEST_F(SourceConnectorTest, TheStoredConnectionDiscoversActivatesTheDefaultProviderAndPolls)
{
    storeConnection(source.configuration());
    connector->connect(false);
    // These three checks run before any wait, so they show what connect sets before it returns.
    // The loading flag turns false once discovery is done.
    EXPECT_EQ(lastStatus(), (Status{QStringLiteral("正在连接音源服务…"), false}));
    EXPECT_EQ(log.loading, true);
    EXPECT_EQ(log.retry, Retry::reconnect);
    ASSERT_TRUE(discovered());

    EXPECT_EQ(connector->providers().registrations().size(), 2u);
    EXPECT_EQ(connector->selectedProviderID(), QStringLiteral("alpha"));
    EXPECT_TRUE(catalog.isConfigured());
    EXPECT_EQ(catalog.descriptor().id, QStringLiteral("alpha"));
    // The provider was picked as the default, not by the user, yet it is written to the
    // preferences as the stored choice.
    EXPECT_EQ(defaults.string(QString::fromLatin1(LibraryStorage::providerKey)), QStringLiteral("alpha"));
    EXPECT_EQ(log.restoredProviders, std::vector<QString>{QStringLiteral("alpha")});
    EXPECT_EQ(log.loading, false);
    EXPECT_EQ(log.groupLoads, 1);
    EXPECT_TRUE(connector->isPolling());
}

TEST_F(SourceConnectorTest, AStoredProviderChoiceWinsAndOneTheManifestLacksActivatesNothing)
{
    storeConnection(source.configuration());
    // The manifest's default is alpha, so ending on beta can come only from this stored value.
    defaults.setString(QString::fromLatin1(LibraryStorage::providerKey), QStringLiteral("beta"));
    connector->connect(false);
    ASSERT_TRUE(discovered());
    EXPECT_EQ(catalog.descriptor().id, QStringLiteral("beta"));

    // Changes the preference while beta is active. The second connect reads it again, leaves the
    // catalog without a provider and still reports the missing id as selected.
    defaults.setString(QString::fromLatin1(LibraryStorage::providerKey), QStringLiteral("gone"));
    connector->connect(true);
    ASSERT_TRUE(discovered(2));
    EXPECT_FALSE(catalog.isConfigured()) << "no fall back to the default";
    EXPECT_EQ(connector->selectedProviderID(), QStringLiteral("gone"));
}

TEST_F(SourceConnectorTest, ASwitchRestoresTheNewProvidersPlaybackBetweenTheResetAndTheGroupLoad)
{
    // Builds the expected steps for one switch. QString::arg replaces both %1 markers with the id,
    // so beta gives "restore beta over beta": the provider must already be active when its
    // playback is restored.
    const auto switchTo = [](const QString& id, bool restores) {
        std::vector<QString> steps{QStringLiteral("reset"), QStringLiteral("labels")};
        if (restores) {
            steps.push_back(QStringLiteral("restore %1 over %1").arg(id));
        }
        steps.push_back(QStringLiteral("load groups"));
        return steps;
    };
    const auto concat = [](std::initializer_list<std::vector<QString>> parts) {
        std::vector<QString> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const QString alpha = QStringLiteral("alpha");
    const QString beta = QStringLiteral("beta");
    const QString gone = QStringLiteral("gone");
    // With restores, the three switches give 4 + 4 + 3 = 11 steps, as the unlisted provider has no
    // restore. In self-check mode each gives 3, so 9 in total.
    const struct {
        const char* name;
        bool selfCheck;
        std::vector<QString> expected;
    } cases[] = {
        {"each provider switched to restores its own place", false,
         concat({switchTo(beta, true), switchTo(alpha, true), switchTo(gone, false)})},
        {"the self-check modes restore nothing", true,
         concat({switchTo(beta, false), switchTo(alpha, false), switchTo(gone, false)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& key : defaults.keys()) {
            defaults.remove(key);
        }
        log = HostLog();
        connector = makeConnector(c.selfCheck);
        // The preferences were just cleared and self-check mode ignores stored connections, so the
        // client is handed over directly to give connect something to discover with.
        connector->setService(ProviderService::create(source.configuration()));
        connector->connect(false);
        ASSERT_TRUE(discovered());
        ASSERT_EQ(catalog.descriptor().id, alpha);
        // The first discovery has already logged steps for activating alpha. They are dropped so
        // that the comparison covers just the three switches below.
        log.switchSteps.clear();

        // A provider no manifest lists activates nothing, so there is
        // nothing to restore.
        for (const QString& id : {beta, alpha, gone}) {
            connector->selectProvider(id);
        }
        // There is no wait before this comparison, so selectProvider has to complete its steps
        // before it returns.
        EXPECT_EQ(log.switchSteps, c.expected);
        connector->shutdownService();
    }
}

TEST_F(SourceConnectorTest, OfTwoQuickConnectsOnlyTheSecondInstallsItsManifest)
{
    storeConnection(source.configuration());
    // Held replies keep the first request open until the second connect has started. Without the
    // hold, the first could finish early and nothing would overlap.
    source.setHolding(true);
    connector->connect(true);
    ASSERT_TRUE(source.waitForHeld(1));
    connector->connect(true);
    source.release();
    ASSERT_TRUE(discovered());
    // The wait above ends at the first discovery. This extra time lets a second one show up if the
    // overtaken connect still reported, so the exact counts below mean something.
    testing::drainEvents(std::chrono::milliseconds(200));
    EXPECT_EQ(log.discoveries, 1);
    EXPECT_EQ(log.groupLoads, 1);
    // The serial rises with each connect, reaching 2 although one discovery was reported.
    EXPECT_EQ(connector->discoverySerial(), 2u);
}

TEST_F(SourceConnectorTest, AFailedDiscoveryShowsItsHeaderTextAndTheErrorAsTooltip)
{
    storeConnection(source.configuration());
    source.addFault(SourceTestFault::of(SourceTestFault::Kind::status500));
    connector->connect(true);
    // A failed discovery does not raise the discovery count, so the wait is on the header text
    // instead.
    ASSERT_TRUE(testing::waitUntil([&] { return lastStatus().text == QStringLiteral("暂时无法连接音源服务"); }));
    EXPECT_TRUE(lastStatus().error);
    ASSERT_EQ(log.toolTips.size(), 1u);
    EXPECT_FALSE(log.toolTips.front().isEmpty());
    EXPECT_EQ(log.loading, false);
    EXPECT_EQ(log.retry, Retry::reconnect);
    EXPECT_EQ(log.discoveries, 0);
    EXPECT_NE(connector->service(), nullptr) << "the service stays for the retry";
}

TEST_F(SourceConnectorTest, PollingInstallsFreshManifestsIgnoresFailuresAndEndsWithItsService)
{
    storeConnection(source.configuration());
    connector->connect(false);
    ASSERT_TRUE(discovered());
    // Connecting has already fetched a manifest, so polls are counted relative to this number.
    const int manifestsBefore = source.requestCount(SourceOperationKind::manifest);

    // Polls come a minute apart; a failing poll changes nothing and the loop
    // sleeps again.
    source.addFault(SourceTestFault::of(SourceTestFault::Kind::status500));
    // 59.5 seconds leaves the poll's sleep pending; the further 0.5 reaches 60 and wakes it.
    scheduler.advance(59.5);
    EXPECT_EQ(scheduler.pendingCount(), 1u) << "no poll before 60 seconds";
    scheduler.advance(0.5);
    ASSERT_TRUE(testing::waitUntil(
        [&] { return source.requestCount(SourceOperationKind::manifest) == manifestsBefore + 1; }))
        << "a poll at 60 seconds";
    // The loop must be asleep again before the clock moves on. A sleep that starts after the
    // advance would count from the later time and miss it.
    ASSERT_TRUE(testing::waitUntil([&] { return scheduler.pendingCount() == 1; }));
    EXPECT_EQ(catalog.descriptor().id, QStringLiteral("alpha"));
    const auto statusesBefore = log.statuses.size();

    // A manifest without the active provider leaves the catalogue without one.
    auto& providers = source.catalogue().providers;
    // The first entry is alpha, the active provider. The default moves to beta so that the
    // manifest does not name a provider it no longer lists.
    providers.erase(providers.begin());
    source.catalogue().defaultID = QStringLiteral("beta");
    scheduler.advance(60);
    ASSERT_TRUE(testing::waitUntil([&] { return !catalog.isConfigured(); }));
    EXPECT_EQ(log.providerDrops, 1);
    // The selection stays on alpha although beta is now the default: a poll that loses the active
    // provider does not choose another for the user.
    EXPECT_EQ(connector->selectedProviderID(), QStringLiteral("alpha"));
    EXPECT_EQ(connector->providers().registrations().size(), 1u);
    EXPECT_EQ(log.statuses.size(), statusesBefore) << "polling never writes the header";

    // Once the service is replaced the loop ends without a cancel of its own.
    connector->setService(nullptr);
    const int requests = source.totalRequestCount();
    // A full interval would bring the next poll. Unchanged requests and no pending sleep show that
    // the loop has ended rather than skipped a turn.
    scheduler.advance(60);
    testing::drainEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(source.totalRequestCount(), requests);
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(SourceConnectorTest, AChangedDescriptorWaitsWhileBusyAndIsSwappedInWhenIdle)
{
    storeConnection(source.configuration());
    connector->connect(false);
    ASSERT_TRUE(discovered());
    // This changes the service's own catalogue; the connector learns of it at its next poll.
    source.catalogue().provider(QStringLiteral("alpha"))->descriptor.name = QStringLiteral("Alpha renamed");
    const auto generation = catalog.generation();

    busy = true;
    scheduler.advance(SourceConnector::pollingInterval);
    // The new manifest is installed even while the host is busy. It is the catalog's provider that
    // waits, which the unchanged generation shows.
    ASSERT_TRUE(testing::waitUntil([&] {
        return connector->discoveredManifest()->providers.front().name == QStringLiteral("Alpha renamed");
    }));
    EXPECT_EQ(catalog.generation(), generation);

    // Clearing the flag notifies nobody, since the connector learns of it by calling isBusy. The
    // next poll makes the swap.
    busy = false;
    scheduler.advance(SourceConnector::pollingInterval);
    ASSERT_TRUE(testing::waitUntil([&] { return catalog.descriptor().name == QStringLiteral("Alpha renamed"); }));
}

TEST_F(SourceConnectorTest, AWrongTokenStoresNothingAndLeavesTheCurrentConnection)
{
    storeConnection(source.configuration());
    connector->connect(false);
    ASSERT_TRUE(discovered());
    const auto current = connector->service();
    const auto storedBefore = defaults.data(QString::fromLatin1(SourceConnectionStore::registryKey));

    // A second service has its own endpoint, so a connection saved by mistake would change the
    // registry and not just rewrite the existing entry.
    SourceTestService other;
    const SourceConnectionConfiguration wrong(other.baseURL(), QStringLiteral("wrong-token-0123456789abcdefghijklmn"));
    std::exception_ptr failure;
    int started = 0;
    SourceConnectionAttempt attempt;
    attempt.started = [&] { ++started; };
    attempt.failed = [&](std::exception_ptr error) { failure = error; };
    attempt.succeeded = [] { ADD_FAILURE() << "a wrong token succeeded"; };
    // With no client passed, the connector has to provide its own for the test. The persist
    // callback must not take effect here, as the unchanged registry and single keyring item
    // confirm below.
    connector->testAndSave(
        wrong, nullptr,
        [this](const SourceConnectionConfiguration& c, PreferencesStore& store) {
            return SourceConnectionStore::save(c, store, SourceCredentialAccess::of(keyring).write);
        },
        attempt);
    // The started callback runs before testAndSave returns, whereas the failure arrives later and
    // has to be waited for.
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(connector->isAttemptRunning());
    ASSERT_TRUE(testing::waitUntil([&] { return failure != nullptr; }));
    EXPECT_FALSE(connector->isAttemptRunning());
    EXPECT_EQ(lastStatus(), (Status{QStringLiteral("连接失败，请检查设置"), true}));
    EXPECT_EQ(importFailureMessage(failure), QStringLiteral("连接失败，请检查后重试"));
    // Checks the message mapping by itself: a credential storage error gets its own wording,
    // separate from the general connection failure above.
    EXPECT_EQ(importFailureMessage(std::make_exception_ptr(
                  SourceConnectionStoreError(SourceConnectionStoreError::Kind::credential))),
              QStringLiteral("凭证未能保存，请重试"));
    EXPECT_EQ(defaults.data(QString::fromLatin1(SourceConnectionStore::registryKey)), storedBefore);
    EXPECT_EQ(keyring.itemCount(), 1);
    EXPECT_EQ(connector->service(), current);
    EXPECT_TRUE(catalog.isConfigured());
    EXPECT_EQ(log.sourceResets, 0);
}

TEST_F(SourceConnectorTest, ASuccessfulTestStoresResetsAndContinuesWithTheTestedClient)
{
    storeConnection(source.configuration());
    connector->connect(false);
    ASSERT_TRUE(discovered());
    // Holding this pointer keeps the old client alive after the connector replaces it, so its
    // lifecycle can still be inspected.
    const auto old = connector->service();

    SourceTestService next;
    // The first connection stored alpha as the choice. Without a default in the new manifest, that
    // choice has to be removed instead of replaced.
    next.catalogue().defaultID.reset();
    // The test makes the client itself so that it can check that this very object becomes the
    // connector's service.
    const auto tested = ProviderService::create(next.configuration());
    int succeeded = 0;
    SourceConnectionAttempt attempt;
    attempt.succeeded = [&] {
        ++succeeded;
        // Checking inside the callback fixes the order: by the time success is reported, the
        // tested client is in place and the application has been reset.
        EXPECT_EQ(connector->service(), tested);
        EXPECT_EQ(log.sourceResets, 1);
    };
    attempt.failed = [](std::exception_ptr) { ADD_FAILURE() << "the test failed"; };
    connector->testAndSave(
        next.configuration(), tested,
        [this](const SourceConnectionConfiguration& c, PreferencesStore& store) {
            return SourceConnectionStore::save(c, store, SourceCredentialAccess::of(keyring).write);
        },
        attempt);
    ASSERT_TRUE(discovered(2));
    EXPECT_EQ(succeeded, 1);
    EXPECT_TRUE(old->lifecycle()->isClosed()) << "the old client is shut down";
    const auto registry = SourceConnectionStore::registry(defaults);
    // Saving adds to the registry and does not replace it: the earlier connection remains and the
    // new one becomes active.
    ASSERT_EQ(registry.entries.size(), 2u);
    EXPECT_EQ(registry.active()->endpoint, SourceConnectionStore::endpoint(next.configuration()));
    EXPECT_EQ(SourceConnectionStore::credential(keyring, registry.active()->endpoint), next.token());
    EXPECT_FALSE(defaults.object(QString::fromLatin1(LibraryStorage::providerKey)))
        << "a manifest without a default removes the stored choice";
    EXPECT_EQ(next.requestCount(SourceOperationKind::manifest), 1) << "the connection reused the tested manifest";
}

TEST_F(SourceConnectorTest, AnAttemptOvertakenByAnotherIsDroppedAndItsClientShutDown)
{
    SourceTestService slow;
    slow.setHolding(true);
    const auto first = ProviderService::create(slow.configuration());
    int outcomes = 0;
    // Both attempts share these callbacks and one counter. A report from the overtaken attempt
    // would raise the final count from 1 to 2.
    SourceConnectionAttempt attempt;
    attempt.succeeded = [&] { ++outcomes; };
    attempt.failed = [&](std::exception_ptr) { ++outcomes; };
    const auto persist = [this](const SourceConnectionConfiguration& c, PreferencesStore& store) {
        return SourceConnectionStore::save(c, store, SourceCredentialAccess::of(keyring).write);
    };
    connector->testAndSave(slow.configuration(), first, persist, attempt);
    ASSERT_TRUE(slow.waitForHeld(1));

    connector->testAndSave(source.configuration(), nullptr, persist, attempt);
    ASSERT_TRUE(discovered());
    // The held reply is released after the second attempt has won, so the first gets its answer
    // late and must neither save nor report it.
    slow.release();
    ASSERT_TRUE(testing::waitUntil([&] { return first->lifecycle()->isClosed(); }));
    testing::drainEvents(std::chrono::milliseconds(100));
    EXPECT_EQ(outcomes, 1);
    const auto registry = SourceConnectionStore::registry(defaults);
    ASSERT_EQ(registry.entries.size(), 1u);
    EXPECT_EQ(registry.active()->endpoint, SourceConnectionStore::endpoint(source.configuration()));
}

TEST_F(SourceConnectorTest, ACancelledAttemptChangesNothing)
{
    source.setHolding(true);
    int outcomes = 0;
    SourceConnectionAttempt attempt;
    attempt.succeeded = [&] { ++outcomes; };
    attempt.failed = [&](std::exception_ptr) { ++outcomes; };
    const auto tested = ProviderService::create(source.configuration());
    // The persist step does nothing here because the attempt is cancelled before its test
    // completes. The synchronous helper adapts a plain function to the form testAndSave expects.
    connector->testAndSave(source.configuration(), tested,
                           SourceConnector::synchronous([](const SourceConnectionConfiguration&, PreferencesStore&) {}),
                           attempt);
    ASSERT_TRUE(source.waitForHeld(1));
    connector->cancelAttempt();
    EXPECT_FALSE(connector->isAttemptRunning());
    // This is checked while the service still holds its reply, so the request was dropped by the
    // cancel and not ended by an answer.
    EXPECT_TRUE(testing::waitUntil([&] { return source.abandonedCount() == 1; }))
        << "the service sees its request given up at once";
    source.release();
    ASSERT_TRUE(testing::waitUntil([&] { return tested->lifecycle()->isClosed(); }));
    // Cancelling is silent: neither callback runs, even after the reply has been released and the
    // client closed.
    EXPECT_EQ(outcomes, 0);
    EXPECT_EQ(connector->service(), nullptr);
}

} // namespace
} // namespace ferrotune
