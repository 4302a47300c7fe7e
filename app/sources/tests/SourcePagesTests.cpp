// The source forms around a connection attempt: what a cancel leaves behind,
// and where the import's token is written.
#include <app/sources/SourceConnector.h>
#include <app/sources/SourcePages.h>
#include <app/sources/WelcomeHandling.h>
#include <app/views/sources/SourceImportFields.h>
#include <core/service/LibraryService.h>
#include <platform/appearance/AppearanceProvider.h>
#include <platform/credentials/CredentialStore.h>
#include <platform/credentials/CredentialWriter.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/SharedPreferences.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ferrotune {
namespace {

using Phase = SourceWelcomeFlow::Phase;

// The keyring as the credential writer meets it: each write notes the thread
// it runs on and, while held, waits (5 s at most, so a write held on the
// main thread fails the test instead of hanging it) before it reaches the
// keyring underneath.
class WatchedKeyring final : public CredentialStore {
public:
    explicit WatchedKeyring(CredentialStore& inner) : inner_(inner) {}

    // Reads pass straight through, without the lock and the hold, so a held write does not block
    // them here.
    std::optional<QString> read(const QString& service, const QString& account) override
    {
        return inner_.read(service, account);
    }
    void write(const QString& service, const QString& account, const QString& secret) override
    {
        {
            std::unique_lock lock(mutex_);
            // Noted before the wait, so a grown list means that a write has begun while its token
            // has not yet reached the inner keyring.
            writers_.push_back(std::this_thread::get_id());
            waiting_ = true;
            // The wait gives the mutex up, which lets the test call hold() and waiting()
            // meanwhile. When nothing is held, the condition is already met and the write goes on
            // at once.
            changed_.wait_for(lock, std::chrono::seconds(5), [this] { return !held_; });
            waiting_ = false;
        }
        // Outside the locked block, so a slow or throwing inner keyring does not keep the mutex.
        // An exception travels on to the writer as if this wrapper were not there.
        inner_.write(service, account, secret);
    }
    void remove(const QString& service, const QString& account) override { inner_.remove(service, account); }

    // Holding affects writes that start later; ending the hold also wakes a write already waiting.
    void hold(bool held)
    {
        const std::lock_guard lock(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    // A write is waiting for its hold to end.
    bool waiting() const
    {
        const std::lock_guard lock(mutex_);
        return waiting_;
    }
    std::vector<std::thread::id> writers() const
    {
        // Returns a copy made under the lock, because a worker may be appending to the list at the
        // same time.
        const std::lock_guard lock(mutex_);
        return writers_;
    }

private:
    CredentialStore& inner_;
    // Guards the three members after the condition variable, which the main thread and the writing
    // thread share. Mutable, so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool waiting_ = false;
    std::vector<std::thread::id> writers_;
};
using testing::SourceTestService;

class SourcePagesTest : public ::testing::Test {
protected:
    SourcePagesTest()
    {
        SourceConnector::Options options;
        options.defaults = [this] { return std::make_unique<SharedDefaults>(defaults); };
        SourceConnectionHost host;
        host.discovered = [this] { ++discoveries; };
        host.showStatus = [this](const QString& text, bool) { headerTexts.push_back(text); };
        connector = std::make_unique<SourceConnector>(catalog, keyring, options, host);
        WelcomeHandling::Sources welcomeSources{catalog};
        welcomeSources.defaults = options.defaults;
        welcome = std::make_unique<WelcomeHandling>(std::move(welcomeSources));
        // The pages get the plain keyring for direct use and the writer, which alone goes through
        // the watched one. A token written past the writer would therefore not appear in
        // writers().
        SourcePages::Sources sources{*connector, keyring, writer, *welcome};
        sources.defaults = options.defaults;
        sources.appearance = [this] { return &appearance; };
        sources.updateHeader = [this] { ++headerUpdates; };
        pages = std::make_unique<SourcePages>(std::move(sources));
    }

    ~SourcePagesTest() override
    {
        // Torn down against the order of construction, because the pages refer to both the welcome
        // handling and the connector.
        pages.reset();
        welcome.reset();
        connector.reset();
        testing::drainEvents(std::chrono::milliseconds(50));
    }

    testing::IsolatedHome home;
    SourceTestService current;
    SourceTestService next;
    InMemoryPreferencesStore defaults;
    InMemoryCredentialStore keyring;
    WatchedKeyring watched{keyring};
    // Builds a shared pointer that owns nothing: it points at the member but will not delete it.
    // The watched keyring must therefore outlive the writer, which the order of declaration
    // ensures.
    CredentialWriter writer{std::shared_ptr<CredentialStore>(std::shared_ptr<void>(), &watched)};
    LibraryService catalog;
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    std::unique_ptr<SourceConnector> connector;
    std::unique_ptr<WelcomeHandling> welcome;
    std::unique_ptr<SourcePages> pages;
    int discoveries = 0;
    int headerUpdates = 0;
    std::vector<QString> headerTexts;
};

TEST_F(SourcePagesTest, ACancelledImportDropsItsResultAndRedrawsTheHeaderOnlyOverACurrentSource)
{
    // The order matters: both rounds share one fixture, and the source connected in the second
    // would still be there for a round after it.
    const struct {
        const char* name;
        bool connected;
    } cases[] = {{"no source yet", false}, {"a source is playing", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.connected) {
            testing::runTask(SourceConnectionStore::save(current.configuration(), defaults,
                                                         SourceCredentialAccess::of(keyring).write));
            connector->connect(false);
            ASSERT_TRUE(testing::waitUntil([&] { return discoveries == 1; }));
        }
        // The stored bytes are compared later instead of a parsed registry, so even a rewrite with
        // the same meaning would have to be identical.
        const auto stored = defaults.data(QString::fromLatin1(SourceConnectionStore::registryKey));
        const auto service = connector->service();
        headerUpdates = 0;
        welcome->flow().setPhase(Phase::welcome);
        next.setHolding(true);
        // Both rounds use the same service, so the wait below counts from here instead of from
        // zero.
        const int held = next.heldCount();

        pages->presentSourceImport();
        ASSERT_NE(pages->importView(), nullptr);
        pages->importView()->endpointField()->setText(next.baseURL().toString());
        pages->importView()->tokenField()->setText(next.token());
        int outcomes = 0;
        pages->testAndSave(next.configuration(), [&](bool, const QString&) { ++outcomes; });
        ASSERT_TRUE(next.waitForHeld(held + 1));
        EXPECT_EQ(headerTexts.back(), QStringLiteral("正在连接音源服务…"));
        EXPECT_EQ(welcome->flow().phase(), Phase::authenticating);

        // Closes the form as well, so the view has to be fetched anew from the pages and no
        // pointer to it may be kept across this call.
        pages->importView()->cancelImport();
        EXPECT_EQ(pages->importView(), nullptr);
        EXPECT_FALSE(connector->isAttemptRunning());
        EXPECT_EQ(welcome->flow().phase(), Phase::welcome);
        // With no source the welcome phase takes over again; over a connected source the
        // "connecting" text has to be replaced, which takes exactly one redraw.
        EXPECT_EQ(headerUpdates, c.connected ? 1 : 0);

        next.release();
        next.setHolding(false);
        // Gives the released reply time to arrive. Without it the zero below would only mean that
        // nothing had been delivered yet.
        testing::drainEvents(std::chrono::milliseconds(100));
        EXPECT_EQ(outcomes, 0) << "the late result is dropped";
        EXPECT_EQ(defaults.data(QString::fromLatin1(SourceConnectionStore::registryKey)), stored);
        EXPECT_EQ(connector->service(), service);
    }
}

// The token goes to the keyring on a worker: the main thread goes on while
// the keyring answers, and the connection list is stored only once the token
// is. A token the keyring refuses fails the import with the user's words and
// stores no list.
TEST_F(SourcePagesTest, TheImportsTokenIsWrittenOffTheMainThreadAndTheListOnlyOnceItIsStored)
{
    const struct {
        const char* name;
        std::optional<CredentialStoreError::Kind> failure;
        const char* message;
    } cases[] = {
        {"stored", std::nullopt, ""},
        {"the keyring fails", CredentialStoreError::Kind::failed, "凭证未能保存，请重试"},
        {"the keyring is locked", CredentialStoreError::Kind::locked, "连接失败，请检查后重试"},
    };
    const QString registryKey = QString::fromLatin1(SourceConnectionStore::registryKey);
    const QString endpoint = next.baseURL().toString(QUrl::FullyEncoded);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place, so the references held by the pages and the watched keyring stay
        // valid while tokens from the round before disappear.
        keyring = InMemoryCredentialStore();
        keyring.setFailure(c.failure);
        defaults.remove(registryKey);
        // The list of writers grows across the rounds, so the new write is recognised by one more
        // entry than here.
        const std::size_t writesBefore = watched.writers().size();
        // Set before the attempt starts; otherwise the write could be through before the test
        // looks at it.
        watched.hold(true);
        std::optional<std::pair<bool, QString>> outcome;
        pages->testAndSave(next.configuration(),
                           [&](bool succeeded, const QString& message) { outcome.emplace(succeeded, message); });
        ASSERT_TRUE(testing::waitUntil([&] { return watched.writers().size() == writesBefore + 1; }));
        EXPECT_NE(watched.writers().back(), std::this_thread::get_id()) << "the token is written on a worker";
        std::optional<bool> turnedWhileHeld;
        // A zero timer fires only when the main event loop turns. If waiting() is true at that
        // moment, the loop ran during the held write; a write on the main thread would block the
        // loop until its wait had run out.
        QTimer::singleShot(0, [&] { turnedWhileHeld = watched.waiting(); });
        ASSERT_TRUE(testing::waitUntil([&] { return turnedWhileHeld.has_value(); }));
        EXPECT_TRUE(turnedWhileHeld.value_or(false)) << "the main thread goes on while the keyring answers";
        EXPECT_FALSE(outcome.has_value());
        EXPECT_FALSE(defaults.object(registryKey).has_value()) << "no list before its token is stored";

        watched.hold(false);
        ASSERT_TRUE(testing::waitUntil([&] { return outcome.has_value(); }));
        const auto [succeeded, message] = outcome.value_or(std::pair{false, QStringLiteral("<none>")});
        EXPECT_EQ(succeeded, !c.failure);
        EXPECT_EQ(message, QString::fromUtf8(c.message));
        // Lifted before the keyring is read back, so the checks below see its content and not the
        // failure set for this round.
        keyring.setFailure(std::nullopt);
        if (c.failure) {
            EXPECT_FALSE(defaults.object(registryKey).has_value()) << "a refused token stores no list";
            // No token may be left either, so a failed import leaves nothing in either store.
            EXPECT_EQ(keyring.itemCount(), 0);
            continue;
        }
        EXPECT_EQ(SourceConnectionStore::credential(keyring, endpoint), next.token());
        const SourceConnectionRegistry registry = SourceConnectionStore::registry(defaults);
        ASSERT_EQ(registry.entries.size(), 1u);
        EXPECT_EQ(registry.entries[0].endpoint, endpoint);
        EXPECT_EQ(registry.activeID, registry.entries[0].id);
    }
}

TEST_F(SourcePagesTest, TheManagementNoticeFollowsAnImportAttemptAndIsClearedByItsCancel)
{
    pages->presentSourceManagement();
    SourceManagementView* page = pages->managementView();
    ASSERT_NE(page, nullptr);
    // Stale state planted on purpose, so the checks after the start show that an attempt replaces
    // an old notice and takes the error mark away.
    page->notice = QStringLiteral("旧的提示");
    page->errorVisible = true;

    next.addFault(testing::SourceTestFault::failing(SourceFailure::sourceFailure));
    std::optional<QString> failure;
    pages->testAndSave(next.configuration(), [&](bool, const QString& message) { failure = message; });
    EXPECT_TRUE(page->isBusy);
    EXPECT_FALSE(page->errorVisible);
    EXPECT_EQ(page->notice, QStringLiteral("正在连接…"));
    ASSERT_TRUE(testing::waitUntil([&] { return failure.has_value(); }));
    EXPECT_FALSE(page->isBusy);
    EXPECT_TRUE(page->errorVisible);
    EXPECT_EQ(page->notice, QStringLiteral("连接失败，请检查后重试"));

    // This time the reply is held, so the cancel is sure to meet a running attempt.
    next.setHolding(true);
    // Passes no callback: the page's busy state and notice follow the attempt even when nobody
    // asks for its outcome.
    pages->testAndSave(next.configuration());
    ASSERT_TRUE(next.waitForHeld(1));
    pages->cancelSourceConnectionAttempt();
    EXPECT_FALSE(connector->isAttemptRunning());
    EXPECT_FALSE(page->isBusy);
    EXPECT_FALSE(page->errorVisible);
    // The cancel empties the notice rather than bringing back the failure text from the first
    // attempt.
    EXPECT_TRUE(page->notice.isEmpty());
    // Lets the held reply go before the fixture is torn down.
    next.release();
}

} // namespace
} // namespace ferrotune
