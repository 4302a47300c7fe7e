/*
 * Runs the wheel's self-check suites as unit tests. Each suite is a task driven to its end here
 * while its printed lines are captured, and the test then compares those lines with what a passing
 * run prints. The check for a coherent frame is also tried by itself on one small wheel.
 */
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeHarness.h>
#include <app/selfcheck/WheelFrameChecks.h>
#include <app/selfcheck/WheelScrollChecks.h>
#include <app/selfcheck/tests/CapturedOutput.h>
#include <app/views/wheel/WheelPicker.h>
#include <testsupport/TestSupport.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

// The waits of a harness without an application: no transport to fail.
SmokeWaiter plainWaiter()
{
    // The returned function shares ownership of the harness, so it stays valid after this function
    // returns and in each copy made of it.
    auto harness = std::make_shared<SmokeHarness>(SmokeHarnessHooks{});
    return [harness](QString label, double timeout, std::function<bool()> condition, std::stop_token stop) {
        return harness->smokeWait(std::move(label), timeout, std::move(condition), std::move(stop));
    };
}

TEST(WheelFrameCoherenceTest, NeedsAPaintedFrameWhoseGlyphsAndRowsAgree)
{
    WheelPicker wheel(QStringLiteral("帧测试"));
    wheel.setGeometry(0, 0, 90, 54);
    EXPECT_FALSE(wheelFrameIsCoherent(wheel)) << "never painted";

    // No event loop turn comes between a change and its check: the wheel must have a coherent
    // frame as soon as configure() or move() returns.
    wheel.configure({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 1, {}, {});
    EXPECT_TRUE(wheelFrameIsCoherent(wheel));
    wheel.move(7.25);
    EXPECT_TRUE(wheelFrameIsCoherent(wheel));

    wheel.configure({}, 0, {}, {});
    EXPECT_TRUE(wheelFrameIsCoherent(wheel)) << "an empty reel paints no rows";
    EXPECT_TRUE(wheel.stagedTitlesForTest().isEmpty());
}

TEST(WheelFrameSuiteTest, CountsMoreThanAThousandCoherentFramesAndPasses)
{
    CapturedOutput output;
    testing::runTask(testWheelFrameSnapshots({}), std::chrono::seconds(60));

    const QStringList lines = output.lines();
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    // The number of frames is captured and only its lower bound is checked, while mixed=0 is part
    // of the pattern, so a count of even one mixed frame fails the match.
    const QRegularExpression pass(QStringLiteral(
        R"(^WHEEL-FRAMES observed=(\d+) mixed=0; same/different-size swaps, wrap/reverse, real timer refresh, favorites, cancel PASS$)"));
    const QRegularExpressionMatch match = pass.match(lines[0]);
    ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
    EXPECT_GT(match.captured(1).toLongLong(), 1000);
}

TEST(WheelScrollSuiteTest, DrivesHoldsFlicksMomentumAndHandOffToItsPassLine)
{
    CapturedOutput output;
    testing::runTask(testDirectionalWheelMotion(plainWaiter(), {}), std::chrono::seconds(120));

    EXPECT_EQ(output.lines(),
              QStringList{QStringLiteral("WHEEL-SCROLL native stream; custom precise hold; release flush; velocity "
                                         "flick +/-; OS momentum ignored; new touch interruption; click; forward "
                                         "random PASS")});
}

TEST(WheelScrollSuiteTest, OwnershipAndHandOffChecksPassOnTheirOwn)
{
    // The capture begins before the first task and spans both, so a line printed by either one
    // fails the test.
    CapturedOutput output;
    const QStringList titles = numberedTitles(QStringLiteral("Motion "), 100);
    testing::runTask(testWheelScrollOwnership(titles, plainWaiter(), {}), std::chrono::seconds(60));
    testing::runTask(testWheelScrollExitHandoff(titles, {}), std::chrono::seconds(60));
    EXPECT_TRUE(output.lines().isEmpty()) << "the hand-off checks print nothing on success";
}

} // namespace
} // namespace ferrotune
