/*
 * Runs the add, edit, activate and delete actions of the source list against a real connector and
 * two test services, with the preferences and the keyring held in memory. The fixture wires the
 * actions to a page and counts discoveries and dismissals, so a test can compare what the user
 * sees with what was stored and which client the connector holds. Tests that need a working
 * connection call connectTwo first, start an action, wait for the attempt to end and then read the
 * page, the registry and the keyring. A parameterized test at the end crosses four kinds of change
 * with a damaged and a locked token item.
 */
#include <app/sources/SourceConnector.h>
#include <app/sources/SourceManagementActions.h>
#include <app/sources/SourceWelcomeFlow.h>
#include <app/views/sources/SourceImportFields.h>
#include <core/service/LibraryService.h>
#include <platform/appearance/AppearanceProvider.h>
#include <platform/credentials/CredentialStore.h>
#include <platform/preferences/PreferencesStore.h>
#include <service-client/provider/ProviderService.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace ferrotune {
namespace {

using testing::SourceTestService;
using PageKind = SourceManagementView::Page::Kind;

// The fixture's store, refusing every write while `refuses` is set, as a
// read-only or full preferences folder would.
class RefusableDefaults final : public PreferencesStore {
public:
    // Keeps a reference to the flag, not its value, so flipping it also affects stores handed out
    // earlier. The target and the flag must both outlive this object.
    RefusableDefaults(PreferencesStore& target, const bool& refuses) : target_(target), refuses_(refuses) {}
    std::optional<QVariant> object(const QString& key) const override { return target_.object(key); }
    // A refused write returns false and leaves the target as it was, because the && stops before
    // the call.
    bool set(const QString& key, const QVariant& value) override { return !refuses_ && target_.set(key, value); }
    bool setValues(const QVariantMap& values) override { return !refuses_ && target_.setValues(values); }
    void remove(const QString& key) override
    {
        // There is no result to return here, so a caller is not told that the removal was refused;
        // only reading the key again would show it.
        if (!refuses_) {
            target_.remove(key);
        }
    }
    QStringList keys() const override { return target_.keys(); }
    void removePersistentDomain(const QString& suite) override
    {
        if (!refuses_) {
            target_.removePersistentDomain(suite);
        }
    }

private:
    PreferencesStore& target_;
    const bool& refuses_;
};

// The services, the stores and the page are declared before the connector and the actions, because
// those two are built on references to them. Keep that order when adding members.
class SourceManagementActionsTest : public ::testing::Test {
protected:
    SourceManagementActionsTest()
    {
        SourceConnector::Options options;
        // Each call makes a new wrapper, but all of them share the one store and the one flag, so
        // data written through one is seen through the next.
        options.defaults = [this] { return std::make_unique<RefusableDefaults>(defaults, refusesWrites); };
        SourceConnectionHost host;
        host.discovered = [this] { ++discoveries; };
        connector = std::make_unique<SourceConnector>(catalog, keyring, options, host);
        SourceManagementActions::Hooks hooks;
        // Looks the page up on each call instead of capturing the pointer, so the hook follows
        // whatever the fixture holds at that moment.
        hooks.page = [this] { return page.get(); };
        hooks.importOpen = [] { return false; };
        hooks.dismiss = [this] { ++dismissals; };
        // The actions get the same factory as the connector, so refusesWrites reaches the writes
        // of both.
        actions = std::make_unique<SourceManagementActions>(*connector, keyring, options.defaults, flow,
                                                            hooks);
        // Can be set only here, as it needs the actions; the page itself already exists through
        // its member initializer.
        page->onEdit = [this](const QString& id) { actions->edit(id); };
    }

    ~SourceManagementActionsTest() override
    {
        // The actions refer to the connector and so go first. The drain then runs what is still
        // queued while the page, stores and services exist, since members are destroyed only after
        // this body.
        actions.reset();
        connector.reset();
        testing::drainEvents(std::chrono::milliseconds(50));
    }

    // Reads the store directly, past the refusing wrapper, and afresh on each call. The result is
    // a temporary: tests use a pointer from active() or entry() within the same expression, or
    // keep the registry in a local first.
    SourceConnectionRegistry registry() { return SourceConnectionStore::registry(defaults); }

    // The active connection to `source`, discovered, and an inactive second
    // one to `second`.
    void connectTwo()
    {
        // The token writer goes straight to the in-memory keyring, so the set-up is done when
        // runTask returns and needs no connection attempt.
        const auto write = SourceCredentialAccess::of(keyring).write;
        testing::runTask(SourceConnectionStore::save(second.configuration(), defaults, write));
        // Saved last on purpose: the latest save makes its entry the active one, and connect below
        // uses the active one.
        testing::runTask(SourceConnectionStore::save(source.configuration(), defaults, write));
        connector->connect(false);
        // Waits for a count of exactly one, so this helper can serve once per test. A failed
        // ASSERT leaves only the helper; the calling test would go on.
        ASSERT_TRUE(testing::waitUntil([&] { return discoveries == 1; }));
        // The saves above went around the actions, so the page has to be told to read the list
        // again.
        actions->reload();
    }

    // Finds the entry by address, because ids are given out when an entry is stored and a test
    // cannot know them beforehand. Returns an empty string when no entry has the address.
    QString idOf(const SourceTestService& service)
    {
        // The loop binds to a data member of the temporary registry, which keeps the whole
        // temporary alive until the loop ends. An accessor returning a reference would not do
        // that.
        for (const auto& entry : registry().entries) {
            if (entry.endpoint == SourceConnectionStore::endpoint(service.configuration())) {
                return entry.id;
            }
        }
        return {};
    }

    // Returns at once when no attempt is running, so it does not prove that one was started; the
    // checks after it have to show that.
    bool settled() { return testing::waitUntil([&] { return !connector->isAttemptRunning(); }); }

    testing::IsolatedHome home;
    SourceTestService source;
    SourceTestService second;
    InMemoryPreferencesStore defaults;
    // Read by reference from every RefusableDefaults, so a test can switch it in the middle of a
    // sequence.
    bool refusesWrites = false;
    InMemoryCredentialStore keyring;
    LibraryService catalog;
    SourceWelcomeFlow flow;
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    std::unique_ptr<SourceManagementView> page = std::make_unique<SourceManagementView>(appearance);
    std::unique_ptr<SourceConnector> connector;
    std::unique_ptr<SourceManagementActions> actions;
    // Raised by the connector's discovered hook. It tells that a connection got as far as its
    // catalog, which is later than the end of the connection test.
    int discoveries = 0;
    int dismissals = 0;
};

TEST_F(SourceManagementActionsTest, ANameOnlyEditRenamesWithoutATest)
{
    connectTwo();
    // The pencil opens the form with the stored address and token.
    actions->edit(idOf(second));
    EXPECT_EQ(page->page(), (SourceManagementView::Page{PageKind::editing, idOf(second)}));
    EXPECT_EQ(page->endpointField()->text(), SourceConnectionStore::endpoint(second.configuration()));
    EXPECT_EQ(page->credentialField()->text(), second.token());
    // The client and the request count are taken after the form was opened, so the comparison
    // below covers the save alone.
    const auto current = connector->service();
    const int requests = source.totalRequestCount() + second.totalRequestCount();
    // Address and token equal the stored ones, so only the name differs. The spaces around it are
    // cut: "  第二 " is stored as "第二".
    actions->save(idOf(second), QStringLiteral("  第二 "), second.baseURL().toString(), second.token());
    // Checked without waiting, because a rename is finished when save returns; an edit that needs
    // a test would still be running here.
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(registry().entry(idOf(second))->name, QStringLiteral("第二"));
    EXPECT_EQ(source.totalRequestCount() + second.totalRequestCount(), requests);
    // Compares the client itself, not its settings, so a reconnect to the same address would be
    // noticed too.
    EXPECT_EQ(connector->service(), current);
}

TEST_F(SourceManagementActionsTest, EditingAnInactiveConnectionTestsAndStoresItWithoutReconnecting)
{
    connectTwo();
    const auto current = connector->service();
    const auto tested = ProviderService::create(second.configuration());
    const QString newToken = second.token();
    // Puts an outdated token under the second address, so the service's real token counts as a
    // change. With equal tokens the edit would be a mere rename and no test would run.
    keyring.write(SourceConnectionStore::credentialService(), SourceConnectionStore::endpoint(second.configuration()),
                  QStringLiteral("old-token-0123456789abcdefghijklmnopqr"));
    actions->save(idOf(second), QStringLiteral("乙"), second.baseURL().toString(), newToken, tested);
    // Read before settled() lets events run: the busy state and its text are set by save itself,
    // not by a later reply.
    EXPECT_TRUE(page->isBusy);
    EXPECT_EQ(page->notice, QStringLiteral("正在连接…"));
    ASSERT_TRUE(settled());
    EXPECT_EQ(dismissals, 1);
    // The entry is not the active one, so nobody takes over the client made for the test and it
    // has to be closed. When an active connection is added, the connector keeps it instead.
    EXPECT_TRUE(tested->lifecycle()->isClosed());
    EXPECT_EQ(connector->service(), current);
    EXPECT_EQ(registry().active()->endpoint, SourceConnectionStore::endpoint(source.configuration()));
    EXPECT_EQ(SourceConnectionStore::credential(keyring, SourceConnectionStore::endpoint(second.configuration())),
              newToken);
}

TEST_F(SourceManagementActionsTest, AddingTestsStoresAsActiveAndReconnectsWithTheTestedClient)
{
    // Stores an entry without connecting to it, so the one discovery awaited below can come only
    // from the connection being added.
    testing::runTask(
        SourceConnectionStore::save(second.configuration(), defaults, SourceCredentialAccess::of(keyring).write));
    flow.setPhase(SourceWelcomeFlow::Phase::welcome);
    actions->reload();
    const auto tested = ProviderService::create(source.configuration());
    actions->save(std::nullopt, QStringLiteral("甲"), source.baseURL().toString(), source.token(), tested);
    // Waits for the discovery rather than for the attempt to end, because the reconnect with the
    // tested client follows the test.
    ASSERT_TRUE(testing::waitUntil([&] { return discoveries == 1; }));
    // The same object, not merely an equal one: the connector goes on with the client that passed
    // the test and makes no second one.
    EXPECT_EQ(connector->service(), tested);
    EXPECT_EQ(registry().active()->name, QStringLiteral("甲"));
    // A successful add moves the flow on from the welcome phase set above.
    EXPECT_EQ(flow.phase(), SourceWelcomeFlow::Phase::loadingCatalog);
    EXPECT_EQ(dismissals, 1);
}

TEST_F(SourceManagementActionsTest, ASaveWhoseListChangedMeanwhileStoresNothing)
{
    connectTwo();
    // Replies are held back so that the list can be changed between the start of the test and its
    // result.
    source.setHolding(true);
    const auto tested = ProviderService::create(source.configuration());
    // Turned down by the input check before any request, so the notice can be read at once and the
    // same client is still unused for the next save.
    actions->save(std::nullopt, QStringLiteral("丙"), QStringLiteral("http://localhost:1"), source.token(), tested);
    EXPECT_EQ(page->notice, QStringLiteral("请检查链接地址和凭证。")) << "plain HTTP to localhost is refused";
    const QString third = QStringLiteral("https://third.example");
    // The form names an address no entry has, so the duplicate check lets it through. The request
    // itself goes to the test service through the given client.
    actions->save(std::nullopt, QStringLiteral("丙"), third, source.token(), tested);
    ASSERT_TRUE(source.waitForHeld(1));
    // Changes the list behind the running attempt, as another writer would. The entry count stays
    // the same; a new name alone must be enough to stop the save.
    SourceConnectionStore::rename(idOf(second), QStringLiteral("改名"), defaults);
    // Taken after the rename, so equality below means both that the new name survived and that
    // nothing was added.
    const auto before = registry();
    source.release();
    ASSERT_TRUE(settled());
    EXPECT_EQ(page->notice, QStringLiteral("连接失败，请检查后重试"));
    EXPECT_TRUE(page->errorVisible);
    EXPECT_EQ(registry(), before);
    EXPECT_EQ(dismissals, 0);
}

TEST_F(SourceManagementActionsTest, InvalidInputShowsItsMessageAndStartsNoTest)
{
    connectTwo();
    // The name limit is probed with 61 copies of one character, one more than the 60 allowed. A
    // single space counts as no name. An empty endpoint means the second service's address, which
    // is filled in by the loop.
    const struct {
        const char* name;
        QString entered;
        QString endpoint;
        QString notice;
    } cases[] = {
        {"61 characters", QString(61, QChar(0x97F3)), QStringLiteral("https://x.example"),
         QStringLiteral("名称请使用60字以内的单行文字。")},
        {"no name", QStringLiteral(" "), QStringLiteral("https://x.example"), QStringLiteral("请输入名称。")},
        {"an address already stored", QStringLiteral("重复"), QString(), QStringLiteral("该地址已添加，请编辑已有音源。")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString endpoint = c.endpoint.isEmpty() ? second.baseURL().toString() : c.endpoint;
        actions->save(std::nullopt, c.entered, endpoint, source.token());
        // The notice stays on the page from one case to the next. As the three expected texts
        // differ, a leftover cannot satisfy a later case.
        EXPECT_EQ(page->notice, c.notice);
        EXPECT_FALSE(connector->isAttemptRunning());
    }
}

TEST_F(SourceManagementActionsTest, ActivationNeedsAStoredTokenAndTheActiveOneOnlyCloses)
{
    connectTwo();
    // Choosing the connection already in use closes the page and starts no attempt, which is why
    // the check below needs no wait.
    actions->activate(idOf(source));
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(connector->isAttemptRunning());

    // Removes the token behind the list, so the entry is still shown but cannot be connected.
    keyring.remove(SourceConnectionStore::credentialService(), SourceConnectionStore::endpoint(second.configuration()));
    const int requests = second.totalRequestCount();
    actions->activate(idOf(second));
    EXPECT_EQ(page->notice, QStringLiteral("凭证不可用，请重新新增音源"));
    // The missing token is found before the service is asked, so not even a test request goes out.
    EXPECT_EQ(second.totalRequestCount(), requests);

    // With its token back the second connection is tested, becomes the
    // active one and the page closes.
    SourceCredentialAccess::of(keyring).write(second.configuration());
    // Kept to show that activating swaps the client, unlike an edit of an inactive entry.
    const auto before = connector->service();
    actions->activate(idOf(second));
    ASSERT_TRUE(settled());
    EXPECT_EQ(registry().activeID, idOf(second));
    EXPECT_GT(second.totalRequestCount(), requests);
    EXPECT_NE(connector->service(), before);
    // One dismissal came from choosing the active entry above and one from this activation; the
    // refused attempt in between added none.
    EXPECT_EQ(dismissals, 2);
    // The refusal had raised the error, so this also shows that a later success clears it.
    EXPECT_FALSE(page->errorVisible);
}

TEST_F(SourceManagementActionsTest, DeletingTheActiveConnectionResetsAndAFailedDeleteKeepsTheEntry)
{
    connectTwo();
    flow.setPhase(SourceWelcomeFlow::Phase::player);
    // Makes the whole keyring fail, so the token cannot be deleted. The entry must then stay, or
    // its token would be left with nothing in the list pointing to it.
    keyring.setFailure(CredentialStoreError::Kind::locked);
    actions->remove(idOf(source));
    EXPECT_EQ(page->notice, QStringLiteral("未能删除，请重试"));
    EXPECT_EQ(registry().entries.size(), 2u);
    EXPECT_EQ(dismissals, 0);

    // The same delete is tried again with a working keyring, so the earlier failure must not have
    // left a state that blocks it.
    keyring.setFailure(std::nullopt);
    actions->remove(idOf(source));
    EXPECT_EQ(dismissals, 1);
    EXPECT_EQ(registry().entries.size(), 1u);
    EXPECT_EQ(registry().active(), nullptr) << "no other connection becomes active";
    // With the active entry gone the connector drops its client, the catalog loses its
    // configuration and the flow returns to the welcome phase, although another entry is still
    // stored.
    EXPECT_EQ(connector->service(), nullptr);
    EXPECT_FALSE(catalog.isConfigured());
    EXPECT_EQ(flow.phase(), SourceWelcomeFlow::Phase::welcome);
}

TEST_F(SourceManagementActionsTest, ADeleteWhoseListCannotBeWrittenKeepsTheConnectionWithItsToken)
{
    connectTwo();
    flow.setPhase(SourceWelcomeFlow::Phase::player);
    const auto current = connector->service();
    const QString endpoint = SourceConnectionStore::endpoint(source.configuration());
    // Switched on only around the delete. The registry is read past the wrapper, so what follows
    // is the true content of the store.
    refusesWrites = true;
    actions->remove(idOf(source));
    refusesWrites = false;
    EXPECT_EQ(page->notice, QStringLiteral("未能删除，请重试"));
    EXPECT_EQ(dismissals, 0);
    // Stops the test here if the entry is gone, since the next line follows the pointer.
    ASSERT_NE(registry().active(), nullptr);
    EXPECT_EQ(registry().active()->endpoint, endpoint);
    // The list and the keyring must agree after the failure: an entry kept without its token could
    // not be connected again.
    EXPECT_EQ(SourceConnectionStore::credential(keyring, endpoint), source.token()) << "listed without its token";
    EXPECT_EQ(connector->service(), current);
    EXPECT_EQ(flow.phase(), SourceWelcomeFlow::Phase::player);
}

TEST_F(SourceManagementActionsTest, AnUnreadableTokenOpensTheEditFormEmptyAndIsLoggedOnce)
{
    connectTwo();
    // The object has to stay alive while the test runs although its name is not used again; the
    // lines are fetched through a static call.
    const testing::LogCapture log;
    keyring.setFailure(CredentialStoreError::Kind::failed);
    actions->edit(idOf(second));
    EXPECT_EQ(page->page().kind, PageKind::editing);
    EXPECT_TRUE(page->credentialField()->text().isEmpty());
    EXPECT_EQ(page->notice, QStringLiteral("凭证无法读取，请重新填写。"));
    const QStringList lines = testing::LogCapture::lines();
    const QString warning = QStringLiteral("ferrotune.app.sources.management the token to edit cannot be read:");
    // The filter keeps lines that contain the text, so the reason after the colon may vary, while
    // a second report of the same failure would make the count two.
    EXPECT_EQ(lines.filter(warning).size(), 1)
        << lines.filter(QStringLiteral("ferrotune.app.sources")).join(QLatin1Char('\n')).toStdString();
    for (const QString& token : {source.token(), second.token()}) {
        EXPECT_EQ(lines.filter(token).size(), 0);
    }
}

TEST_F(SourceManagementActionsTest, AFailedActivationShowsItsNoticeAndKeepsTheActiveConnection)
{
    connectTwo();
    const auto before = registry();
    const auto current = connector->service();
    // Holding makes the busy state observable before the reply, and the fault added next turns
    // that reply into a failure once it is released.
    second.setHolding(true);
    second.addFault(testing::SourceTestFault::failing(SourceFailure::sourceFailure));
    actions->activate(idOf(second));
    ASSERT_TRUE(second.waitForHeld(1));
    EXPECT_TRUE(page->isBusy);
    EXPECT_FALSE(page->errorVisible);
    EXPECT_EQ(page->notice, QStringLiteral("正在连接…"));

    second.release();
    ASSERT_TRUE(settled());
    EXPECT_FALSE(page->isBusy);
    EXPECT_TRUE(page->errorVisible);
    EXPECT_EQ(page->notice, QStringLiteral("连接失败，请检查后重试"));
    // The whole registry is compared, so neither the active id nor a name may have changed through
    // the failed attempt.
    EXPECT_EQ(registry(), before);
    EXPECT_EQ(connector->service(), current);
    EXPECT_EQ(dismissals, 0);
}

TEST_F(SourceManagementActionsTest, AnUnreadableListShowsItsNoticeOnLoadingAndOnActivating)
{
    connectTwo();
    // Fetched while the list can still be read, because idOf goes through the registry that the
    // next line damages.
    const QString id = idOf(second);
    // Cut-off JSON: the value is present but cannot be parsed, which must be told apart from a
    // list that was never stored.
    defaults.setData(QString::fromLatin1(SourceConnectionStore::registryKey), QByteArray("{entries"));
    actions->reload();
    EXPECT_TRUE(page->errorVisible);
    EXPECT_EQ(page->notice, QStringLiteral("音源列表暂时无法读取"));

    // Emptied so that the next notice has to come from activate and cannot be the one left by
    // reload.
    page->notice.clear();
    const int requests = second.totalRequestCount();
    actions->activate(id);
    EXPECT_EQ(page->notice, QStringLiteral("无法连接，请重新新增音源"));
    EXPECT_FALSE(connector->isAttemptRunning());
    EXPECT_EQ(second.totalRequestCount(), requests);
}

// A connection whose token item cannot be read. A damaged item (its secret
// is no text) is replaced or deleted by the change the user asked for; a
// locked item stops it with the notice the user already knew.
enum class TokenChange { deleting, newToken, newAddress, addingOverALeftover };
using UnreadableItemCase = std::tuple<TokenChange, CredentialStoreError::Kind>;

// Builds the case's name, which must be unique and made of letters and digits for GoogleTest to
// accept it.
std::string nameOf(const UnreadableItemCase& c)
{
    // Indexed by the enum's value, so the order must match TokenChange and a new enumerator needs
    // its text here. For example newAddress is 2, which with a locked item gives
    // "NewAddressLockedItem".
    static const char* const changes[] = {"Deleting", "NewToken", "NewAddress", "AddingOverALeftover"};
    // Every kind other than failed is named LockedItem; a third kind in the parameter list would
    // produce duplicate names.
    return std::string(changes[static_cast<int>(std::get<0>(c))]) +
           (std::get<1>(c) == CredentialStoreError::Kind::failed ? "DamagedItem" : "LockedItem");
}

// The case's name in test listings, in place of its bytes.
void PrintTo(const UnreadableItemCase& c, std::ostream* out)
{
    *out << nameOf(c);
}

// Runs on the fixture above and adds the case's two parameters, so each test sees which change is
// asked for and why the item cannot be read.
class SourceManagementUnreadableItemTest : public SourceManagementActionsTest,
                                           public ::testing::WithParamInterface<UnreadableItemCase> {
protected:
    static TokenChange change() { return std::get<0>(GetParam()); }
    static bool damaged() { return std::get<1>(GetParam()) == CredentialStoreError::Kind::failed; }
    static QString endpointOf(const SourceTestService& service)
    {
        return SourceConnectionStore::endpoint(service.configuration());
    }
    void makeUnreadable(const QString& endpoint)
    {
        // Only the item at this endpoint fails. Tokens at other addresses can still be read and
        // written, unlike after setFailure, which hits the whole keyring.
        keyring.setItemFailure(SourceConnectionStore::credentialService(), endpoint, std::get<1>(GetParam()));
    }
    // The token the keyring holds for an endpoint, or why there is none.
    QString held(const QString& endpoint)
    {
        // Folds the four possible answers into one string, so a single comparison covers them and
        // a mismatch prints the cause. An exception is caught here, since it would otherwise end
        // the test before its checks.
        try {
            return SourceConnectionStore::credential(keyring, endpoint).value_or(QStringLiteral("<none>"));
        } catch (const SourceConnectionStoreError& error) {
            return error.kind() == SourceConnectionStoreError::Kind::authorizationRequired
                       ? QStringLiteral("<locked>")
                       : QStringLiteral("<unreadable>");
        }
    }
    // Opens the edit form, which cannot show the token, then saves the
    // second service's address and token for the entry.
    void editToSecond(const QString& id)
    {
        actions->edit(id);
        EXPECT_EQ(page->page().kind, PageKind::editing);
        EXPECT_TRUE(page->credentialField()->text().isEmpty());
        EXPECT_EQ(page->notice, QStringLiteral("凭证无法读取，请重新填写。"));
        actions->save(id, QStringLiteral("乙"), second.baseURL().toString(), second.token());
        ASSERT_TRUE(settled());
    }
};

// The first switch builds the list and picks the item to spoil, the second carries out the change.
// Both must handle the same four values, and the item is spoiled in between.
TEST_P(SourceManagementUnreadableItemTest, ADamagedItemIsReplacedOrDeletedAndALockedOneStopsTheChange)
{
    const QString gone = QStringLiteral("https://gone.example");
    // The second service's address is right for three of the changes; only newAddress spoils the
    // item at the address being left.
    QString unreadable = endpointOf(second);
    QString id;
    switch (change()) {
    case TokenChange::deleting:
    case TokenChange::newToken:
        connectTwo();
        id = idOf(second);
        break;
    case TokenChange::newAddress:
        // An entry at an address the edit leaves, beside the active one.
        testing::runTask(SourceConnectionStore::save(SourceConnectionConfiguration(gone, second.token()), defaults,
                                                     SourceCredentialAccess::of(keyring).write));
        testing::runTask(
            SourceConnectionStore::save(source.configuration(), defaults, SourceCredentialAccess::of(keyring).write));
        actions->reload();
        unreadable = gone;
        // The entry at the old address was saved first, so it is at the front. idOf cannot find
        // it, as neither service has that address.
        id = registry().entries.front().id;
        break;
    case TokenChange::addingOverALeftover:
        // An item left behind at an address no entry has.
        testing::runTask(
            SourceConnectionStore::save(source.configuration(), defaults, SourceCredentialAccess::of(keyring).write));
        actions->reload();
        break;
    }
    // Comes after the set-up, whose saves need a keyring that accepts tokens, and before the
    // registry is copied for comparison.
    makeUnreadable(unreadable);
    const auto before = registry();
    const testing::LogCapture log;

    // The notice for the three changes that go through save; deleting replaces it with its own.
    QString failureNotice = QStringLiteral("请重新连接音源");
    switch (change()) {
    case TokenChange::deleting:
        // Needs no wait, because a delete is finished when the call returns, whereas the saves run
        // a test first.
        actions->remove(id);
        failureNotice = QStringLiteral("未能删除，请重试");
        break;
    case TokenChange::newToken:
    case TokenChange::newAddress:
        editToSecond(id);
        break;
    case TokenChange::addingOverALeftover:
        actions->save(std::nullopt, QStringLiteral("乙"), second.baseURL().toString(), second.token());
        ASSERT_TRUE(settled());
        break;
    }

    // An edit that keeps the address reads the stored token to see whether
    // only the name changed; that it could not is logged once, without a
    // token.
    const QStringList lines = testing::LogCapture::lines();
    const QString untested =
        QStringLiteral("ferrotune.app.sources.management the stored token cannot be read; the edit is tested:");
    // One line for newToken alone: there the address is unchanged, so the stored token is
    // compared. With newAddress the address already differs, and adding or deleting has no edit to
    // compare.
    EXPECT_EQ(lines.filter(untested).size(), change() == TokenChange::newToken ? 1 : 0)
        << lines.filter(QStringLiteral("ferrotune.app.sources")).join(QLatin1Char('\n')).toStdString();
    for (const QString& token : {source.token(), second.token()}) {
        EXPECT_EQ(lines.filter(token).size(), 0);
    }

    if (!damaged()) {
        EXPECT_EQ(page->notice, failureNotice);
        EXPECT_TRUE(page->errorVisible);
        EXPECT_EQ(dismissals, 0);
        EXPECT_EQ(registry(), before);
        EXPECT_EQ(held(unreadable), QStringLiteral("<locked>"));
        // True for newAddress only, where the spoiled item and the new address differ. The locked
        // item must be met before the new token is written, so the new address holds nothing.
        if (unreadable != endpointOf(second)) {
            EXPECT_EQ(held(endpointOf(second)), QStringLiteral("<none>")) << "a token was written before the stop";
        }
        return;
    }
    EXPECT_FALSE(page->errorVisible) << page->notice.toStdString();
    EXPECT_EQ(dismissals, 1);
    const auto after = registry();
    // From here on the item was damaged and the change went through. A delete must take the
    // unreadable item along with the entry.
    if (change() == TokenChange::deleting) {
        EXPECT_EQ(after.entry(id), nullptr);
        EXPECT_EQ(held(unreadable), QStringLiteral("<none>"));
        return;
    }
    // Looked up by address rather than by the old id, since adding starts without one. An empty
    // result means the entry is missing, and the check after it stops before the pointer is used.
    const QString listedAt = idOf(second);
    ASSERT_FALSE(listedAt.isEmpty());
    EXPECT_EQ(after.entry(listedAt)->name, QStringLiteral("乙"));
    EXPECT_EQ(held(endpointOf(second)), second.token());
    // Has weight for newAddress, where the damaged item at the old address must be deleted; in the
    // other cases nothing was ever stored there.
    EXPECT_EQ(held(gone), QStringLiteral("<none>"));
}

// Four changes times two failures make eight tests, each named by nameOf instead of by a running
// number.
INSTANTIATE_TEST_SUITE_P(
    AllChanges, SourceManagementUnreadableItemTest,
    ::testing::Combine(::testing::Values(TokenChange::deleting, TokenChange::newToken, TokenChange::newAddress,
                                         TokenChange::addingOverALeftover),
                       ::testing::Values(CredentialStoreError::Kind::failed, CredentialStoreError::Kind::locked)),
    [](const auto& info) { return nameOf(info.param); });

} // namespace
} // namespace ferrotune
