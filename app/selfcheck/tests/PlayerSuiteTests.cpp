/*
 * Runs two of the self-check suites in the test process, on real widgets, and holds them to both
 * ways they report: the text of the failure they throw and the lines they print. failureOf turns
 * the throw into a string, while a CapturedOutput made before the suite starts collects the lines.
 * On a pass the whole list of lines is compared, so one extra printed line fails the test as well.
 */
#include <app/selfcheck/ProgressChecks.h>
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/WindowDragChecks.h>
#include <app/selfcheck/tests/CapturedOutput.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/appearance/AppearanceProvider.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

// The failure text a suite ended with; empty when it passed.
template <typename Suite>
QString failureOf(Suite&& suite)
{
    // Only SmokeFailure counts as a suite's verdict; an exception of another type goes on to the
    // test framework and fails the test there.
    try {
        suite();
    } catch (const SmokeFailure& failure) {
        return failure.text();
    }
    return {};
}

TEST(WindowDragSuiteTest, PassesOnThePlayerPanelAndPrintsItsLine)
{
    AppearanceProvider appearance(AppearanceProvider::Source::fixed);
    PlayerPanel panel(appearance);
    CapturedOutput output;
    EXPECT_EQ(failureOf([&] { runNativeWindowDragChecks(&panel); }), QString());
    EXPECT_EQ(output.lines(), QStringList{QStringLiteral("WINDOW native original-press handoff; passive header "
                                                         "only; controls excluded; no application frame "
                                                         "accumulation PASS")});
}

TEST(WindowDragSuiteTest, AWindowWithAFrameOrNoPanelHasNoSingleDragPath)
{
    AppearanceProvider appearance(AppearanceProvider::Source::fixed);
    PlayerPanel framed(appearance);
    framed.setWindowFlag(Qt::FramelessWindowHint, false);
    CapturedOutput output;
    // The casts give both list entries the type const PlayerPanel*; from a PlayerPanel* and a bare
    // nullptr the loop could not deduce one element type.
    for (const PlayerPanel* panel : {static_cast<const PlayerPanel*>(&framed), static_cast<const PlayerPanel*>(nullptr)}) {
        EXPECT_EQ(failureOf([&] { runNativeWindowDragChecks(panel); }),
                  QStringLiteral("window has exactly one explicit native drag path"));
    }
    EXPECT_EQ(output.lines().size(), 2) << "one assertion line each";
}

TEST(ProgressSuiteTest, PassesOnAFreshSeekBarAndPrintsItsLine)
{
    AppearanceProvider appearance(AppearanceProvider::Source::fixed);
    CapturedOutput output;
    EXPECT_EQ(failureOf([&] { testProgressView(appearance); }), QString());
    EXPECT_EQ(output.lines(), QStringList{QStringLiteral("PROGRESS visible initial/unknown/disabled thumb; "
                                                         "release-only seek; sample stability; cancel/replacement; "
                                                         "accessible slider; disabled input")});
}

} // namespace
} // namespace ferrotune
