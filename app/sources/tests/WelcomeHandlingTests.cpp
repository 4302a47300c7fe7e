// The welcome handling's decisions that need no panel: leaving the welcome on
// a playback command and the primary button.
#include <app/sources/SourceConnectionStore.h>
#include <app/sources/WelcomeHandling.h>
#include <core/service/LibraryService.h>
#include <platform/credentials/CredentialStore.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/SharedPreferences.h>

#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

using Phase = SourceWelcomeFlow::Phase;

// The callbacks built in make() capture the fixture, so a handling must not outlive it. The tests
// keep their handlings in locals, which are destroyed before the fixture's members.
class WelcomeHandlingTest : public ::testing::Test {
protected:
    // Handlings made within one test work on the same store and append to the same opened list. A
    // connection saved by the test is therefore visible to a handling made before it as well as
    // after, and opened keeps the order of the pages over several presses.
    std::unique_ptr<WelcomeHandling> make(bool selfCheck)
    {
        WelcomeHandling::Sources sources{catalog, [this] { return std::make_unique<SharedDefaults>(store); }};
        sources.selfCheck = selfCheck;
        sources.presentImport = [this] { opened.push_back("import"); };
        sources.presentManagement = [this] { opened.push_back("management"); };
        return std::make_unique<WelcomeHandling>(std::move(sources));
    }
    // Takes the flow to ready in the order an import does: welcome, import succeeded, catalogue
    // ready. The assertion is fatal, which googletest permits only in a function returning void,
    // and it ends this helper alone; the calling test goes on.
    static void reachReady(SourceWelcomeFlow& flow)
    {
        flow.setPhase(Phase::welcome);
        flow.importSucceeded();
        flow.catalogReady();
        ASSERT_EQ(flow.phase(), Phase::ready);
    }

    LibraryService catalog;
    InMemoryPreferencesStore store;
    std::vector<std::string> opened;
};

TEST_F(WelcomeHandlingTest, OnlyAnAcceptedPlayToggleNextOrPreviousLeavesTheReadyWelcome)
{
    const auto accepted = PlaybackCommandResult::accepted();
    const auto refused = PlaybackCommandResult::unavailable(PlaybackCommandRejection::noContent);
    struct Case {
        PlaybackCommand command;
        PlaybackCommandResult result;
        bool leaves;
    };
    // A row leaves the welcome only when two conditions hold together: the command is one of the
    // four in the test's name, and its result was accepted. The refused play shows that the
    // command alone is not enough; the accepted pause, select and natural end show the same of
    // acceptance.
    const std::vector<Case> cases = {
        {PlaybackCommand::pause(), accepted, false},          {PlaybackCommand::select(0, false), accepted, false},
        {PlaybackCommand::naturalEnd(), accepted, false},     {PlaybackCommand::play(), refused, false},
        {PlaybackCommand::play(), accepted, true},            {PlaybackCommand::togglePlayPause(), accepted, true},
        {PlaybackCommand::next(), accepted, true},            {PlaybackCommand::previous(), accepted, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Each row needs a new handling, because a row that leaves ends in player and the next one
        // has to start from ready again.
        auto welcome = make(false);
        reachReady(welcome->flow());
        welcome->settleWelcomeForPlaybackCommand(cases[i].command, cases[i].result);
        EXPECT_EQ(welcome->flow().phase(), cases[i].leaves ? Phase::player : Phase::ready);
    }
    // Outside ready and revealing nothing moves.
    auto welcome = make(false);
    welcome->flow().setPhase(Phase::welcome);
    welcome->settleWelcomeForPlaybackCommand(PlaybackCommand::play(), accepted);
    EXPECT_EQ(welcome->flow().phase(), Phase::welcome);
}

TEST_F(WelcomeHandlingTest, ThePrimaryButtonOpensManagementWithStoredConnectionsElseImportOutsideSelfChecks)
{
    auto selfCheck = make(true);
    selfCheck->requireSourceWelcomeIfNeeded();
    ASSERT_EQ(selfCheck->flow().phase(), Phase::welcome) << "no active connection";
    // The phase is already welcome here, so it is the self-check flag that keeps both pages
    // closed.
    selfCheck->performWelcomePrimaryAction();
    EXPECT_TRUE(opened.empty());

    auto welcome = make(false);
    welcome->requireSourceWelcomeIfNeeded();
    welcome->performWelcomePrimaryAction();
    EXPECT_EQ(opened, std::vector<std::string>{"import"});

    InMemoryCredentialStore keyring;
    // The save comes after welcome was made and pressed once, so the next press shows that the
    // choice follows what the store holds by then.
    testing::runTask(SourceConnectionStore::save(
        SourceConnectionConfiguration(QUrl("https://source.test"), QString(40, QLatin1Char('t'))), store,
        SourceCredentialAccess::of(keyring).write));
    welcome->performWelcomePrimaryAction();
    EXPECT_EQ(opened, (std::vector<std::string>{"import", "management"}));

    // With an active connection the welcome is not required.
    auto connected = make(false);
    connected->requireSourceWelcomeIfNeeded();
    EXPECT_EQ(connected->flow().phase(), Phase::player);
}

TEST_F(WelcomeHandlingTest, TheWelcomeIsRequiredOnceTheActiveConnectionIsDeletedThoughAnotherStaysStored)
{
    InMemoryCredentialStore keyring;
    const SourceCredentialAccess access = SourceCredentialAccess::of(keyring);
    for (const char* endpoint : {"https://kept.test", "https://deleted.test"}) {
        testing::runTask(SourceConnectionStore::save(
            SourceConnectionConfiguration(QString::fromLatin1(endpoint), QString(40, QLatin1Char('t'))), store,
            access.write));
    }
    const SourceConnectionRegistry stored = SourceConnectionStore::registry(store);
    ASSERT_EQ(stored.entries.size(), 2u);
    ASSERT_NE(stored.active(), nullptr);
    // Removing by the active entry's id keeps the test independent of which save became active.
    // The registry in stored was read before the removal, so the next line reads it anew and finds
    // the one remaining entry at index 0.
    ASSERT_TRUE(SourceConnectionStore::remove(stored.active()->id, store, access));
    const QString kept = SourceConnectionStore::registry(store).entries.at(0).id;

    auto welcome = make(false);
    welcome->requireSourceWelcomeIfNeeded();
    EXPECT_EQ(welcome->flow().phase(), Phase::welcome);
    welcome->performWelcomePrimaryAction();
    EXPECT_EQ(opened, std::vector<std::string>{"management"}) << "the stored one is offered, not a new import";

    // Made active again, it is enough.
    SourceConnectionStore::activate(kept, store);
    // A new handling is used because the earlier one has already moved to the welcome phase.
    auto connected = make(false);
    connected->requireSourceWelcomeIfNeeded();
    EXPECT_EQ(connected->flow().phase(), Phase::player);
}

} // namespace
} // namespace ferrotune
