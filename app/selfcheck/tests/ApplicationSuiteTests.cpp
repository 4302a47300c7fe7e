// The synchronous suites that check the live player, run on an application
// connected to a test source (offscreen, muted).
#include <app/listening/ListeningSession.h>
#include <app/selfcheck/MenuChecks.h>
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/selfcheck/WheelAppearanceChecks.h>
#include <app/selfcheck/tests/CapturedOutput.h>
#include <app/shell/tests/UiTestApplication.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

class ApplicationSuiteTest : public testing::UiTestApplicationTest {
protected:
    // Launches without a source; a test that needs songs calls connect() itself, so the empty
    // state can be tested too.
    void SetUp() override { launch(); }
    void connect()
    {
        delegate->testAndSaveSourceConnection(source.configuration());
        // Both conditions count: before loading begins the state may not be loading either, but it
        // has no songs yet.
        ASSERT_TRUE(testing::waitUntil([&] {
            const BrowsingState& state = delegate->listening()->state();
            return !state.isLoading && state.songs.size() >= 3;
        }));
    }
    // The failure text the suite ended with; empty when it passed.
    template <typename Suite>
    static QString failureOf(Suite&& suite)
    {
        // Catches the suite's own failure type alone; another exception passes through to the test
        // framework.
        try {
            suite();
        } catch (const SmokeFailure& failure) {
            return failure.text();
        }
        return {};
    }
};

TEST_F(ApplicationSuiteTest, WheelAppearancePassesOnTheLiveReelsAndLeavesLayoutAndLockAsFound)
{
    connect();
    // Starts once from each layout, so a suite that merely ended in a fixed layout would fail one
    // of the rounds.
    for (const bool expanded : {true, false}) {
        SCOPED_TRACE(expanded);
        delegate->setLayout(expanded);
        // A fresh capture each round keeps the previous round's line out of the exact comparison
        // below.
        CapturedOutput output;
        EXPECT_EQ(failureOf([&] { runWheelProjectionChecks(*delegate); }), QString());
        // Comparing the whole list also rules out extra lines, such as a failed assertion printed
        // before the PASS.
        EXPECT_EQ(output.lines(), QStringList{QStringLiteral("APPEARANCE shape-free wheel; symmetric drawing-only "
                                                             "perspective; unchanged text; lock independent; "
                                                             "compact/full PASS")});
        EXPECT_EQ(view().isExpanded(), expanded);
        EXPECT_FALSE(view().groupWheel()->isRangeLocked());
    }
}

TEST_F(ApplicationSuiteTest, WheelAppearanceFailsOnReelsThatShowNoRows)
{
    // No source yet: the reels have nothing to draw.
    CapturedOutput output;
    // connect() is left out on purpose here; the suite must stop with this text instead of passing
    // over reels without rows.
    EXPECT_EQ(failureOf([&] { runWheelProjectionChecks(*delegate); }),
              QStringLiteral("ordinary centered text keeps the same typography as adjacent rows"));
    EXPECT_EQ(output.lines(), QStringList{QStringLiteral("ASSERTION FAILED: ordinary centered text keeps the same "
                                                         "typography as adjacent rows")});
}

TEST_F(ApplicationSuiteTest, MenuActionsPassFromEitherLayoutAndMomentumAndPutBothBack)
{
    connect();
    // Taken after the songs have arrived, so the first load is not counted and a later change
    // means a reload during the suites.
    const std::uint64_t rootSerial = delegate->listening()->state().rootSerial;
    struct Case {
        bool expanded;
        bool momentum;
    };
    // The two starts are opposites in both settings, so a value left behind by the suite shows up
    // in at least one round.
    for (const Case& start : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(::testing::Message() << start.expanded << start.momentum);
        delegate->setLayout(start.expanded);
        delegate->setSystemScroll(start.momentum);
        CapturedOutput output;
        EXPECT_EQ(failureOf([&] { runMenuAndSettingsActionChecks(*delegate); }), QString());
        EXPECT_EQ(output.lines(), QStringList{QStringLiteral("MENU-ACTIONS provider no-op, layouts, both inertia "
                                                             "values; transport preserved PASS")});
        EXPECT_EQ(view().isExpanded(), start.expanded);
        // Momentum is read back from the wheels themselves, not from the delegate, so a wheel
        // missed when the setting is put back is found.
        for (const WheelPicker* wheel : liveWheels(view())) {
            EXPECT_EQ(wheel->usesSystemMomentum(), start.momentum);
        }
    }
    EXPECT_EQ(delegate->listening()->state().rootSerial, rootSerial) << "the active provider was not reloaded";
}

} // namespace
} // namespace ferrotune
