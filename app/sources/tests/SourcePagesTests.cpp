// The source forms around a connection attempt: what a cancel leaves behind.
#include <app/sources/SourceConnector.h>
#include <app/sources/SourcePages.h>
#include <app/sources/WelcomeHandling.h>
#include <app/views/sources/SourceImportFields.h>
#include <core/service/LibraryService.h>
#include <platform/appearance/AppearanceProvider.h>
#include <platform/credentials/CredentialStore.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/SharedPreferences.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

using Phase = SourceWelcomeFlow::Phase;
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
        SourcePages::Sources sources{*connector, keyring, *welcome};
        sources.defaults = options.defaults;
        sources.appearance = [this] { return &appearance; };
        sources.updateHeader = [this] { ++headerUpdates; };
        pages = std::make_unique<SourcePages>(std::move(sources));
    }

    ~SourcePagesTest() override
    {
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
        const auto stored = defaults.data(QString::fromLatin1(SourceConnectionStore::registryKey));
        const auto service = connector->service();
        headerUpdates = 0;
        welcome->flow().setPhase(Phase::welcome);
        next.setHolding(true);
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

        pages->importView()->cancelImport();
        EXPECT_EQ(pages->importView(), nullptr);
        EXPECT_FALSE(connector->isAttemptRunning());
        EXPECT_EQ(welcome->flow().phase(), Phase::welcome);
        EXPECT_EQ(headerUpdates, c.connected ? 1 : 0);

        next.release();
        next.setHolding(false);
        testing::drainEvents(std::chrono::milliseconds(100));
        EXPECT_EQ(outcomes, 0) << "the late result is dropped";
        EXPECT_EQ(defaults.data(QString::fromLatin1(SourceConnectionStore::registryKey)), stored);
        EXPECT_EQ(connector->service(), service);
    }
}

TEST_F(SourcePagesTest, TheManagementNoticeFollowsAnImportAttemptAndIsClearedByItsCancel)
{
    pages->presentSourceManagement();
    SourceManagementView* page = pages->managementView();
    ASSERT_NE(page, nullptr);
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

    next.setHolding(true);
    pages->testAndSave(next.configuration());
    ASSERT_TRUE(next.waitForHeld(1));
    pages->cancelSourceConnectionAttempt();
    EXPECT_FALSE(connector->isAttemptRunning());
    EXPECT_FALSE(page->isBusy);
    EXPECT_FALSE(page->errorVisible);
    EXPECT_TRUE(page->notice.isEmpty());
    next.release();
}

} // namespace
} // namespace ferrotune
