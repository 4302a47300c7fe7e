/*
 * Drives a reel with wheel notches, keys, mouse presses, trackpad phases and direct calls, and
 * checks how each motion ends. Input begins an interaction and moves the position; the reel then
 * coasts or waits, lands on a whole row and reports that row as one commit in the bed. Spins are
 * the exception: they end with a completion callback instead of a commit. The tests configure the
 * picker first and then alternate input with bed.advance, so the order and size of the time steps
 * decide what is still running when the next input arrives. Distances are in points, 18 to a row,
 * and positions in rows.
 */
#include "WheelTestSupport.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

#include <random>

using namespace ferrotune;
using ferrotune::testing::numberedTitles;
using ferrotune::testing::sendMouse;
using ferrotune::testing::WheelBed;

namespace {

// One wheel notch towards higher rows (the wheel rolled towards the user).
void notch(WheelPicker& picker, double lines = 1)
{
    // The trackpad calls further down pass true and a phase; a notch passes false and no phase, so
    // the reel can tell the end of a burst just by the time that passes. Negative lines turn
    // towards lower rows.
    picker.handleScrollInput(lines * ScrollSample::pointsPerLine, false, {}, {}, std::nullopt);
}

// sendEvent delivers before it returns and does not take ownership, so the event can live on the
// stack and its effect can be checked right after the call.
void key(WheelPicker& picker, int code, bool autoRepeat = false, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, code, modifiers, QString(), autoRepeat);
    QCoreApplication::sendEvent(&picker, &event);
}

// The notch alone takes the reel from 5 to 5.39, which is still nearest to 5. The coast carries it
// past the midpoint, so the landing is on 6.
TEST(WheelPickerMotionTests, OneNotchMovesSevenPointsCoastsAndLandsWithOneCommit)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(20), 5, {}, {});

    notch(*picker);
    // The interaction is reported with the input itself, before time has moved on.
    EXPECT_EQ(bed.interactions, 1);
    // The first sample of a burst counts 0.08 s: 7 / 0.08 x 0.55.
    EXPECT_NEAR(picker->inertia().velocity(), 48.125, 1e-9);
    bed.advance(0.085);
    // Eased in over a few ticks: 7 points = 0.39 rows, most of it applied by
    // now and never more.
    EXPECT_GT(picker->position(), 5 + 0.9 * 7.0 / 18);
    EXPECT_LT(picker->position(), 5 + 7.0 / 18);
    EXPECT_TRUE(bed.commits.empty());

    // The coast runs after 0.09 s until the speed drops below 12 points per
    // second, then the landing takes 0.28 s.
    bed.advance(0.4);
    // 0.485 s after the notch the landing may be running but has not ended; at 0.785 s it has.
    EXPECT_TRUE(bed.commits.empty());
    bed.advance(0.3);
    ASSERT_EQ(bed.commits, (std::vector<std::int64_t>{6}));
    EXPECT_TRUE(picker->isAtRest());
    EXPECT_DOUBLE_EQ(picker->position(), 6);
    bed.advance(1);
    EXPECT_EQ(bed.commits.size(), 1u);
    // Nothing may stay scheduled on a resting reel, or it would keep waking up and could commit
    // again.
    EXPECT_EQ(bed.scheduler.pendingCount(), 0u);
}

TEST(WheelPickerMotionTests, NotchesCloserThanTheBurstGapAreOneInteraction)
{
    struct Case {
        double gap;
        int interactions;
    };
    for (const Case& entry : {Case{0.1, 1}, Case{0.2, 2}}) {
        WheelBed bed;
        auto picker = bed.make();
        picker->configure(numberedTitles(20), 0, {}, {});
        notch(*picker);
        bed.advance(entry.gap);
        notch(*picker);
        EXPECT_EQ(bed.interactions, entry.interactions) << entry.gap;
        bed.advance(2);
        EXPECT_EQ(bed.commits.size(), 1u) << entry.gap;
    }
}

TEST(WheelPickerMotionTests, NotchesAfterALandingBeganWaitForAPause)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(20), 0, {}, {});
    notch(*picker);
    bed.advance(0.05);
    picker->commitVisibleSelection(4, std::nullopt);
    // One interaction came from the notch and one from the requested landing.
    ASSERT_EQ(bed.interactions, 2);
    // Notches keep arriving every 0.1 s: ignored, the landing goes on.
    for (int i = 0; i < 2; ++i) {
        // The first ignored notch follows the one before it by 0.15 s and the second by 0.1 s.
        // Neither gap reaches 0.18 s, so they still belong to the old burst.
        bed.advance(0.1);
        notch(*picker);
    }
    EXPECT_EQ(bed.interactions, 2);
    bed.advance(0.1);
    EXPECT_EQ(bed.commits, (std::vector<std::int64_t>{4}));
    // After a pause of 0.18 s the next notch begins a new burst.
    bed.advance(0.2);
    notch(*picker);
    EXPECT_EQ(bed.interactions, 3);
}

// A landing takes 0.28 s: nothing is committed at 0.27 s, and the commit is there at 0.30 s. While
// it runs, snapStarted holds a value.
TEST(WheelPickerMotionTests, LandingTakesItsTimeAndCommitsOnce)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(10), 0, {}, {});
    picker->commitSelection(3, std::nullopt);
    bed.advance(0.27);
    EXPECT_TRUE(bed.commits.empty());
    EXPECT_TRUE(picker->snapStarted().has_value());
    bed.advance(0.03);
    EXPECT_EQ(bed.commits, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(picker->selectedIndex(), 3);

    // A landing is run (and reported) even onto the row the reel rests on.
    picker->commitSelection(3, std::nullopt);
    bed.advance(0.3);
    EXPECT_EQ(bed.commits, (std::vector<std::int64_t>{3, 3}));
}

// Up from row 0 of six wraps to 5. The first Down then heads for 0, and the second, 0.1 s later,
// counts from that target and not from the row passing by, so it heads for 1. The replaced landing
// on 0 is not committed.
TEST(WheelPickerMotionTests, KeysStepWithWrapAroundAndCountFromARunningLanding)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(6), 0, {}, {});
    key(*picker, Qt::Key_Up);
    bed.advance(0.3);
    EXPECT_EQ(bed.commits, (std::vector<std::int64_t>{5}));

    key(*picker, Qt::Key_Down);
    bed.advance(0.1);
    key(*picker, Qt::Key_Down);
    bed.advance(0.3);
    EXPECT_EQ(bed.commits, (std::vector<std::int64_t>{5, 1}));

    // Return on the selected row at rest toggles the lock; a held Return
    // acts once.
    key(*picker, Qt::Key_Return);
    key(*picker, Qt::Key_Return, true);
    key(*picker, Qt::Key_Return, true);
    EXPECT_EQ(bed.lockToggles, 1);
    // A key with Ctrl goes on to the parent; nothing moves.
    key(*picker, Qt::Key_Down, false, Qt::ControlModifier);
    EXPECT_TRUE(picker->isAtRest());
    EXPECT_EQ(bed.commits.size(), 2u);
    // So does a key the reel has no use for.
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QCoreApplication::sendEvent(picker.get(), &left);
    // The event is built here instead of through key() because its accepted flag has to be read
    // after delivery.
    EXPECT_FALSE(left.isAccepted());
    EXPECT_TRUE(picker->isAtRest());
    EXPECT_EQ(bed.commits.size(), 2u);
}

// Gives each press test a shown reel at rest with Title 3 of eight in the centre.
class WheelPressTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A height of 54 points is three rows of 18, so the neighbours at distance -1 and 1 can be
        // clicked as well.
        picker = bed.make(QStringLiteral("歌曲"), QSize(120, 54));
        picker->configure(numberedTitles(8), 3, {}, {});
        picker->show();
    }

    // Finds the row whose distance from the centre rounds to the wanted one; positive distances
    // are higher rows, so 1 means Title 4 while 3 is centred. Ask again after the reel has turned,
    // since frames belong to the rows' current places. Without a match it records a failure and
    // returns a null point, and the test goes on.
    QPointF centreOf(int distance) const
    {
        for (const WheelRow& row : picker->rows()) {
            if (!row.hidden && std::lround(row.representedDistance) == distance) {
                return row.frame.center();
            }
        }
        ADD_FAILURE() << "no row at distance " << distance;
        return {};
    }

    // Declared before the picker so that it is destroyed after it: the picker reports into the
    // bed.
    WheelBed bed;
    std::unique_ptr<WheelPicker> picker;
};

TEST_F(WheelPressTests, ClickOnTheSelectedRowTogglesTheLockAndOnAnotherRowLandsThere)
{
    sendMouse(*picker, QEvent::MouseButtonPress, centreOf(0));
    sendMouse(*picker, QEvent::MouseButtonRelease, centreOf(0));
    EXPECT_EQ(bed.lockToggles, 1);
    EXPECT_EQ(bed.pressesBegan, 1);
    EXPECT_TRUE(picker->isAtRest());

    sendMouse(*picker, QEvent::MouseButtonPress, centreOf(1));
    sendMouse(*picker, QEvent::MouseButtonRelease, centreOf(1));
    bed.advance(0.3);
    EXPECT_EQ(bed.commits, (std::vector<std::int64_t>{4}));
    EXPECT_EQ(bed.lockToggles, 1);
}

// A press 0.02 s after a notch does not even begin, and the one commit at the end is the notch's
// own landing.
TEST_F(WheelPressTests, ClicksWhileTheReelMovesAreIgnored)
{
    notch(*picker);
    bed.advance(0.02);
    sendMouse(*picker, QEvent::MouseButtonPress, centreOf(1));
    sendMouse(*picker, QEvent::MouseButtonRelease, centreOf(1));
    EXPECT_EQ(bed.pressesBegan, 0);
    bed.advance(2);
    EXPECT_EQ(bed.commits.size(), 1u);
}

// The hold fires between 0.49 and 0.51 s, while the button is still down. The release that follows
// must not count as a click too, so the lock stays untouched.
TEST_F(WheelPressTests, LongPressFiresAtHalfASecondUnlessThePointerMovedAway)
{
    const QPointF centre = centreOf(0);
    sendMouse(*picker, QEvent::MouseButtonPress, centre);
    bed.advance(0.49);
    EXPECT_EQ(bed.exclusionToggles, 0);
    bed.advance(0.02);
    EXPECT_EQ(bed.exclusionToggles, 1);
    sendMouse(*picker, QEvent::MouseButtonRelease, centre);
    EXPECT_EQ(bed.exclusionToggles, 1);
    EXPECT_EQ(bed.lockToggles, 0);

    // Dragged more than 6 points: cancelled.
    sendMouse(*picker, QEvent::MouseButtonPress, centre);
    sendMouse(*picker, QEvent::MouseMove, centre + QPointF(6.5, 0));
    bed.advance(0.6);
    // A press that was dragged away is neither a hold nor a click, so its release does not toggle
    // the lock either.
    sendMouse(*picker, QEvent::MouseButtonRelease, centre + QPointF(6.5, 0));
    EXPECT_EQ(bed.exclusionToggles, 1);
    EXPECT_EQ(bed.lockToggles, 0);

    // Within 6 points it still counts; the titles changing under it cancel it.
    sendMouse(*picker, QEvent::MouseButtonPress, centre);
    sendMouse(*picker, QEvent::MouseMove, centre + QPointF(4, 0));
    // Row 5 is not the pressed row; a changed title anywhere in the list is enough to cancel the
    // hold.
    picker->updateLabel(5, QStringLiteral("Renamed"), true);
    bed.advance(0.6);
    EXPECT_EQ(bed.exclusionToggles, 1);
}

// No time passes between the new wording and the first checks, so labels and presses have to work
// without waiting for another tick. Unlike a changed title, a changed wording leaves a running
// hold alone.
TEST_F(WheelPressTests, AfterAWordingChangeTheRowsAnswerAtOnce)
{
    picker->setVocabulary(ProductLexicon{VocabularyStyle::standard});
    for (const int slot : picker->accessibleRows()) {
        EXPECT_TRUE(picker->rowAccessibilityLabel(slot).startsWith(QStringLiteral("歌曲 Title "))) << slot;
    }
    sendMouse(*picker, QEvent::MouseButtonPress, centreOf(1));
    sendMouse(*picker, QEvent::MouseButtonRelease, centreOf(1));
    EXPECT_EQ(bed.pressesBegan, 1);
    bed.advance(0.3);
    EXPECT_EQ(bed.commits, (std::vector<std::int64_t>{4}));

    // A hold under way when the wording changes still counts.
    const QPointF centre = centreOf(0);
    sendMouse(*picker, QEvent::MouseButtonPress, centre);
    picker->setVocabulary(ProductLexicon{VocabularyStyle::restaurant});
    bed.advance(0.51);
    EXPECT_EQ(bed.exclusionToggles, 1);
    sendMouse(*picker, QEvent::MouseButtonRelease, centre);
    EXPECT_EQ(bed.lockToggles, 0);
}

// At rest there is nothing to hand off and nothing is committed. During a landing on 4 the reel
// jumps there and commits without waiting. With input locked, the notch's motion is discarded and
// the reel returns to 4 without a commit.
TEST(WheelPickerMotionTests, HandOffCommitsAtOnceExceptWhenInputIsLocked)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(10), 0, {}, {});

    picker->finishForScrollHandoff();
    EXPECT_TRUE(bed.commits.empty());

    picker->commitSelection(4, std::nullopt);
    bed.advance(0.1);
    picker->finishForScrollHandoff();
    EXPECT_EQ(bed.commits, (std::vector<std::int64_t>{4}));
    EXPECT_TRUE(picker->isAtRest());
    EXPECT_DOUBLE_EQ(picker->position(), 4);

    notch(*picker);
    bed.advance(0.05);
    picker->setInputLocked(true);
    picker->finishForScrollHandoff();
    EXPECT_EQ(bed.commits.size(), 1u);
    EXPECT_DOUBLE_EQ(picker->position(), 4);
    EXPECT_TRUE(picker->isAtRest());
}

// Indices given to a spin are source indices: with 7 hidden, row 9 is the ninth shown row, yet the
// selection reads 9 afterwards.
TEST(WheelPickerMotionTests, SpinsEndWithTheirCompletionAndNeverCommit)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->setHidesExcluded(true);
    picker->configure(numberedTitles(12), 0, {}, {7});

    int completions = 0;
    picker->rollSelection(9, 0.5, 0, [&] { ++completions; });
    EXPECT_TRUE(picker->isSpinning());
    EXPECT_EQ(picker->randomFrameTimerCount(), 1);
    notch(*picker);
    picker->commitSelection(2, std::nullopt);
    // The notch and the requested landing both came during the spin and were ignored; the spin
    // still ends on 9 and not on 2.
    EXPECT_EQ(bed.interactions, 0);
    bed.advance(0.6);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(picker->selectedIndex(), 9);
    EXPECT_TRUE(bed.commits.empty());
    EXPECT_FALSE(picker->isSpinning());

    // A hidden row completes at once; a cancelled spin never does.
    picker->rollSelection(7, 0.5, 0, [&] { ++completions; });
    // No time has been advanced since the call, so the completion ran before rollSelection
    // returned. Callers must be ready for that.
    EXPECT_EQ(completions, 2);
    picker->rollSelection(3, 0.5, 0, [&] { ++completions; });
    bed.advance(0.2);
    picker->cancelSpin();
    bed.advance(1);
    EXPECT_EQ(completions, 2);
    EXPECT_TRUE(bed.commits.empty());
}

TEST(WheelPickerMotionTests, TrackpadLiftWithSystemMomentumLandsAfterTwelveHundredths)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(20), 0, {}, {});
    picker->handleScrollInput(0, true, ScrollPhase::began, {}, std::nullopt);
    EXPECT_EQ(bed.interactions, 1);
    for (int i = 0; i < 4; ++i) {
        bed.advance(0.016);
        picker->handleScrollInput(6, true, ScrollPhase::changed, {}, std::nullopt);
    }
    bed.advance(0.02);
    // The reel does not land while the fingers are down, even between two rows.
    EXPECT_TRUE(bed.commits.empty());
    EXPECT_TRUE(picker->gestureActive());
    picker->handleScrollInput(0, true, ScrollPhase::ended, {}, std::nullopt);
    EXPECT_NEAR(picker->position(), 24.0 / 18, 1e-9);
    bed.advance(0.11);
    EXPECT_FALSE(picker->snapStarted().has_value());
    bed.advance(0.02);
    EXPECT_TRUE(picker->snapStarted().has_value());
    bed.advance(0.3);
    EXPECT_EQ(bed.commits, (std::vector<std::int64_t>{1}));
}

// The fingers move the reel 45 points, or 2.5 rows, so a target beyond 3 shows that it runs on by
// itself. The target is fixed at the lift, and the commit must match it.
TEST(WheelPickerMotionTests, TrackpadFlickWithoutSystemMomentumRunsOnAndCommitsOnce)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->setUsesSystemMomentum(false);
    picker->configure(numberedTitles(40), 0, {}, {});
    picker->handleScrollInput(0, true, ScrollPhase::began, {}, std::nullopt);
    for (int i = 0; i < 5; ++i) {
        bed.advance(0.01);
        picker->handleScrollInput(9, true, ScrollPhase::changed, {}, std::nullopt);
    }
    picker->handleScrollInput(0, true, ScrollPhase::ended, {}, std::nullopt);
    ASSERT_TRUE(picker->flick().has_value());
    const std::int64_t target = picker->flick()->targetIndex();
    EXPECT_GT(target, 3);
    // Momentum from the system does not move this reel.
    picker->handleScrollInput(30, true, {}, ScrollPhase::began, std::nullopt);
    bed.advance(3);
    EXPECT_EQ(bed.commits, (std::vector<std::int64_t>{target}));
}

// After moving forward, a reversal of 2 points is held back. One more point brings it to 3, and
// then all 3 points are applied, not just the last one.
TEST(WheelPickerMotionTests, SmallReversalsDoNotMoveTheReel)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(20), 5, {}, {});
    picker->handleScrollInput(0, true, ScrollPhase::began, {}, std::nullopt);
    picker->handleScrollInput(9, true, ScrollPhase::changed, {}, std::nullopt);
    bed.advance(0.02);
    const double forward = picker->position();
    picker->handleScrollInput(-2, true, ScrollPhase::changed, {}, std::nullopt);
    bed.advance(0.02);
    EXPECT_DOUBLE_EQ(picker->position(), forward);
    // At 3 points the accumulated travel moves it back.
    picker->handleScrollInput(-1, true, ScrollPhase::changed, {}, std::nullopt);
    bed.advance(0.02);
    EXPECT_NEAR(picker->position(), forward - 3.0 / 18, 1e-9);
}

// Each momentum sample is 18 points, a whole row, so one that got through would be plain to see in
// the position or the commit.
TEST(WheelPickerMotionTests, MomentumIsIgnoredWithFingersDownOrWithoutMovementBefore)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(20), 5, {}, {});
    // No movement preceded it.
    picker->handleScrollInput(18, true, {}, ScrollPhase::began, std::nullopt);
    bed.advance(0.1);
    EXPECT_DOUBLE_EQ(picker->position(), 5);
    // Fingers still down.
    picker->handleScrollInput(0, true, ScrollPhase::began, {}, std::nullopt);
    picker->handleScrollInput(4, true, ScrollPhase::changed, {}, std::nullopt);
    bed.advance(0.02);
    const double touched = picker->position();
    picker->handleScrollInput(18, true, {}, ScrollPhase::began, std::nullopt);
    bed.advance(0.02);
    EXPECT_DOUBLE_EQ(picker->position(), touched);
    // During the landing after the lift.
    picker->handleScrollInput(0, true, ScrollPhase::cancelled, {}, std::nullopt);
    // A cancelled gesture starts its landing at once, without the wait that follows a normal lift.
    // The 4 points moved are 0.22 rows, so the reel lands back on 5.
    ASSERT_TRUE(picker->snapStarted().has_value());
    picker->handleScrollInput(18, true, {}, ScrollPhase::began, std::nullopt);
    bed.advance(0.4);
    EXPECT_EQ(bed.commits, (std::vector<std::int64_t>{5}));
}

// Mixes 200 inputs at random and checks every collected frame afterwards. The seed is fixed so
// that a failure can be repeated, though the distribution may give another sequence with another
// standard library.
TEST(WheelPickerMotionTests, EveryFrameAfterInputHasNineRowsAndOneCentredHighlight)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(13), 6, {2}, {5});
    std::vector<WheelFrame> frames;
    // Installed after configure, so the frames collected are those the inputs cause.
    picker->onFrameForTest = [&](const WheelFrame& frame) { frames.push_back(frame); };
    std::mt19937 random(19);
    std::uniform_int_distribution<int> action(0, 5);
    for (int step = 0; step < 200; ++step) {
        switch (action(random)) {
        // Gives -2 to 2 lines. The 2.0 has to stay a double: the generator's values are unsigned,
        // and subtracting an integer 2 from 0 would wrap to a huge number.
        case 0: notch(*picker, (random() % 5) - 2.0); break;
        case 1: picker->stepWithKeyboard(random() % 2 ? 1 : -1); break;
        case 2: picker->commitVisibleSelection(random() % 13, std::nullopt); break;
        case 3: picker->handleScrollInput((random() % 40) - 20.0, true, ScrollPhase::changed, {}, std::nullopt); break;
        case 4: picker->finishForScrollHandoff(); break;
        default: picker->handleScrollInput(0, true, ScrollPhase::began, {}, std::nullopt); break;
        }
        // Steps of 0 to 0.2475 s are shorter than a landing, so many inputs meet a reel that is
        // still moving.
        bed.advance((random() % 100) / 400.0);
    }
    bed.advance(5);
    // Without any frames the loop below would pass without checking anything.
    ASSERT_FALSE(frames.empty());
    for (const WheelFrame& frame : frames) {
        ASSERT_EQ(frame.rows.size(), 9u);
        int centred = 0;
        for (const auto& row : frame.rows) {
            EXPECT_GE(row.index, 0);
            EXPECT_LT(row.index, 13);
            if (row.centered) {
                ++centred;
                EXPECT_EQ(std::optional<std::int64_t>(row.index), frame.highlightedIndex);
            }
        }
        // Between two rows a frame may have no centred row, so the count may be 0 but not 2.
        EXPECT_LE(centred, 1);
    }
}

} // namespace
