/*
 * Drives a playback progress bar through the calls, mouse events, keys and accessibility interface
 * that reach it, then checks its geometry, the seeks it reports and what it paints. The fixture
 * puts the bar in a parent widget and records whatever arrives at its onSeek callback, so an empty
 * list proves that nothing was sent. Timelines enter through update, which also carries the track,
 * the enabled flag and the flag for a seek under way. Preview, scrub and keys move the displayed
 * fraction; a release or a commit turns it into a seek. The later tests count renders and paint
 * events separately, because a render need not reach the screen.
 */
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <platform/appearance/AppearanceProvider.h>
#include <testsupport/TestSupport.h>
#include <testsupport/WidgetEvents.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QVariantAnimation>

#include <gmock/gmock.h>

#include <limits>
#include <memory>
#include <vector>

namespace ferrotune {
namespace {

// One call of onSeek. The defaulted comparison lets ElementsAre match whole entries, but it
// compares the fraction exactly, so it suits values such as 0.5 and 1; results of stepping are
// checked with EXPECT_NEAR instead.
struct Seek {
    double fraction;
    QString trackID;
    bool operator==(const Seek&) const = default;
};

// A bar of the player's width (250 - 56) inside a parent, enabled and showing
// track "t1" at 30 of 100 seconds.
class ProgressFixture : public ::testing::Test {
protected:
    ProgressFixture()
    {
        parent.resize(300, 40);
        // The parent owns the bar and deletes it. The appearance member is declared before the
        // parent, so it is destroyed later and outlives the bar that refers to it.
        bar = new PlaybackProgressView(appearance, &parent);
        bar->setGeometry(48, 46 - 40, 194, 16);
        bar->onSeek = [this](double fraction, const QString& id) { seeks.push_back({fraction, id}); };
        bar->update(timeline(30), QStringLiteral("t1"), true, false);
    }

    static PlaybackTimeline timeline(double elapsed)
    {
        // With a length of 100 seconds the elapsed time reads as a percentage: timeline(30) must
        // show as the fraction 0.3.
        return PlaybackTimeline(elapsed, 100, {PlaybackTimeline::Range(0, 100)});
    }

    // Keeps whether the bar accepted the key, which is how the tests tell a key it used from one
    // it lets pass on.
    void press(Qt::Key key) { lastKeyAccepted = testing::pressKey(bar, key); }

    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    QWidget parent;
    PlaybackProgressView* bar = nullptr;
    std::vector<Seek> seeks;
    bool lastKeyAccepted = false;
};

TEST_F(ProgressFixture, RailThumbAndFillFollowTheGeometry)
{
    // The rail is inset 3 points at both ends: 194 - 2 * 3 = 188. This 3 and 188 are behind the x
    // positions used in the other tests.
    EXPECT_EQ(bar->railFrame(), QRectF(3, 7, 188, 2));
    EXPECT_DOUBLE_EQ(bar->displayedFraction(), 0.3);
    EXPECT_EQ(bar->fillFrame(), QRectF(3, 7, 188 * 0.3, 2));
    // The thumb is 5 points wide and centred on the end of the fill: 3 + 56.4 = 59.4, so its left
    // edge is at 56.9.
    EXPECT_EQ(bar->thumbFrame(), QRectF(3 + 188 * 0.3 - 2.5, 5.5, 5, 5));
    EXPECT_TRUE(bar->isThumbVisibleForTest());

    // A new bar is disabled at 0, with its thumb at the rail's start.
    PlaybackProgressView fresh(appearance, &parent);
    fresh.resize(194, 16);
    EXPECT_FALSE(fresh.isEnabled());
    EXPECT_EQ(fresh.thumbFrame().center().x(), 3);
    EXPECT_EQ(fresh.accessibilityLabel(), QStringLiteral("播放进度"));
}

// Read from the painted pixels: the thumb must show where the displayed
// fraction puts it, enabled or not.
TEST_F(ProgressFixture, TheThumbIsPaintedAtTheDisplayedFractionEnabledOrNot)
{
    struct Case {
        const char* name;
        PlaybackTimeline timeline;
        bool enabled;
        bool waiting;
    };
    // The cases cover both ends of the rail and a NaN duration, which must put the thumb at the
    // start rather than at an undefined place.
    const Case cases[] = {
        {"enabled", timeline(30), true, false},
        {"disabled", timeline(20), false, false},
        {"at the start", timeline(0), false, false},
        {"at the end", timeline(100), true, false},
        {"no duration", PlaybackTimeline(5, std::numeric_limits<double>::quiet_NaN(), {}), false, false},
        {"waiting", timeline(60), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before update, so that the drawing done by update already sees the waiting state.
        bar->setWaiting(c.waiting);
        bar->update(c.timeline, QStringLiteral("t1"), c.enabled, false);
        EXPECT_TRUE(bar->isThumbVisibleForTest());
    }
    // A fraction the bar has not drawn yet: the thumb is still elsewhere.
    bar->setDisplayedFraction(0.9);
    // The probe compares the pixels last drawn with the place the new fraction asks for, and
    // setting the fraction alone draws nothing. The render call brings the two together again.
    EXPECT_FALSE(bar->isThumbVisibleForTest());
    bar->render();
    EXPECT_TRUE(bar->isThumbVisibleForTest());

    PlaybackProgressView fresh(appearance, &parent);
    fresh.resize(194, 16);
    EXPECT_TRUE(fresh.isThumbVisibleForTest()) << "a new bar shows its thumb at the start";
}

// A position becomes (x - 3) / 188, held within 0 to 1: x 97 gives 94 / 188 = 0.5, while -50 and
// 400 land on the ends. NaN must give 0, as it would otherwise spread into the geometry.
// Previewing moves the thumb without sending a seek.
TEST_F(ProgressFixture, PreviewMapsTheRailOntoZeroToOne)
{
    struct Case {
        double x;
        double fraction;
    };
    for (const Case& c : {Case{3, 0}, Case{0, 0}, Case{-50, 0}, Case{97, 0.5}, Case{191, 1}, Case{400, 1},
                          Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        bar->preview(c.x);
        EXPECT_DOUBLE_EQ(bar->displayedFraction(), c.fraction) << c.x;
    }
    EXPECT_TRUE(seeks.empty());
}

TEST_F(ProgressFixture, AScrubPreviewsAndSeeksOnceOnRelease)
{
    // The press alone starts the scrub, and the seek waits for the release, so dragging across the
    // rail does not flood the player with requests.
    testing::mousePress(bar, QPointF(50, 8));
    EXPECT_TRUE(bar->isScrubbing());
    testing::mouseDrag(bar, QPointF(97, 8));
    EXPECT_DOUBLE_EQ(bar->displayedFraction(), 0.5);
    EXPECT_TRUE(seeks.empty());
    // A progress update of the same track leaves the thumb under the pointer.
    bar->update(timeline(80), QStringLiteral("t1"), true, false);
    EXPECT_DOUBLE_EQ(bar->displayedFraction(), 0.5);
    // The release position decides the seek, not the last drag: x 191 is the rail's end, hence 1
    // and not the 0.5 previewed before.
    testing::mouseRelease(bar, QPointF(191, 8));
    EXPECT_FALSE(bar->isScrubbing());
    EXPECT_THAT(seeks, ::testing::ElementsAre(Seek{1, QStringLiteral("t1")}));
}

TEST_F(ProgressFixture, AScrubEndedByTheApplicationSendsNothing)
{
    // Another track arrives mid-drag: the scrub is over, the release sends nothing.
    testing::mousePress(bar, QPointF(50, 8));
    bar->update(timeline(10), QStringLiteral("t2"), true, false);
    EXPECT_FALSE(bar->isScrubbing());
    // With the scrub over, the bar follows the new track's timeline again, 10 of 100 seconds.
    EXPECT_DOUBLE_EQ(bar->displayedFraction(), 0.1);
    testing::mouseRelease(bar, QPointF(100, 8));

    // Disabled for the same track: the scrub ends too.
    testing::mousePress(bar, QPointF(50, 8));
    bar->update(timeline(10), QStringLiteral("t2"), false, false);
    EXPECT_FALSE(bar->isScrubbing());
    // Called directly with no scrub running: x 100 would be a fraction of about 0.516, yet no seek
    // may go out.
    bar->endScrub(100);

    // No track: a release never seeks.
    bar->update(timeline(10), std::nullopt, true, false);
    testing::mousePress(bar, QPointF(50, 8));
    testing::mouseRelease(bar, QPointF(100, 8));
    EXPECT_TRUE(seeks.empty());

    // A disabled bar does not start a scrub.
    bar->update(timeline(10), QStringLiteral("t2"), false, false);
    testing::mousePress(bar, QPointF(50, 8));
    EXPECT_FALSE(bar->isScrubbing());
}

TEST_F(ProgressFixture, WhileTheEngineSeeksTheThumbStays)
{
    // The preview stands for a seek just asked for. While the last argument is true, the engine
    // may still report the old position, and following it would make the thumb jump back; once it
    // is false, 80 of 100 seconds shows as 0.8.
    bar->preview(97);
    bar->update(timeline(80), QStringLiteral("t1"), true, true);
    EXPECT_DOUBLE_EQ(bar->displayedFraction(), 0.5);
    bar->update(timeline(80), QStringLiteral("t1"), true, false);
    EXPECT_DOUBLE_EQ(bar->displayedFraction(), 0.8);
    // No duration shows 0.
    bar->update(PlaybackTimeline(5, std::numeric_limits<double>::quiet_NaN(), {}), QStringLiteral("t1"), false, false);
    EXPECT_DOUBLE_EQ(bar->displayedFraction(), 0);
}

// Left and Right step by 0.02 and stop at the ends: 0.99 + 0.02 gives 1 and 0.01 - 0.02 gives 0.
// The displayed fraction moves with the key, without waiting for a timeline update.
TEST_F(ProgressFixture, KeysSeekByTheTable)
{
    struct Case {
        double from;
        Qt::Key key;
        double to;
    };
    for (const Case& c : {Case{0.5, Qt::Key_Home, 0}, Case{0.5, Qt::Key_End, 1}, Case{0.5, Qt::Key_Left, 0.48},
                          Case{0.5, Qt::Key_Right, 0.52}, Case{0.99, Qt::Key_Right, 1}, Case{0.01, Qt::Key_Left, 0}}) {
        // Emptied for each case, so that the size of 1 below counts the seeks of this key alone.
        seeks.clear();
        bar->setDisplayedFraction(c.from);
        press(c.key);
        EXPECT_TRUE(lastKeyAccepted);
        ASSERT_EQ(seeks.size(), 1u) << c.key;
        EXPECT_NEAR(seeks[0].fraction, c.to, 1e-12) << c.key;
        EXPECT_EQ(seeks[0].trackID, QStringLiteral("t1"));
        EXPECT_NEAR(bar->displayedFraction(), c.to, 1e-12);
    }
    // Other keys pass on.
    seeks.clear();
    press(Qt::Key_A);
    EXPECT_FALSE(lastKeyAccepted);
    EXPECT_TRUE(seeks.empty());
}

TEST_F(ProgressFixture, EscDuringAScrubRestoresTheTimelineAndSendsNothing)
{
    // x 150 is 147 / 188, about 0.78, well away from the 0.3 that Esc must bring back. The release
    // that follows has no scrub left to finish.
    testing::mousePress(bar, QPointF(150, 8));
    EXPECT_GT(bar->displayedFraction(), 0.7);
    press(Qt::Key_Escape);
    EXPECT_TRUE(lastKeyAccepted);
    EXPECT_FALSE(bar->isScrubbing());
    EXPECT_DOUBLE_EQ(bar->displayedFraction(), 0.3);
    testing::mouseRelease(bar, QPointF(150, 8));
    EXPECT_TRUE(seeks.empty());

    // Not scrubbing: Esc goes on to the window.
    press(Qt::Key_Escape);
    EXPECT_FALSE(lastKeyAccepted);
}

// A commit needs a finite fraction, a track and an enabled bar; lacking one of them it returns
// false and sends nothing. A finite fraction out of range is not refused but clamped, so 7 seeks
// to 1.
TEST_F(ProgressFixture, CommitsAreRefusedWithoutAPlaceToSeek)
{
    EXPECT_FALSE(bar->commit(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(bar->commit(std::numeric_limits<double>::infinity()));
    bar->update(timeline(30), std::nullopt, true, false);
    EXPECT_FALSE(bar->commit(0.5));
    bar->update(timeline(30), QStringLiteral("t1"), false, false);
    EXPECT_FALSE(bar->commit(0.5));
    EXPECT_FALSE(bar->accessibilityPerformIncrement());
    EXPECT_TRUE(seeks.empty());
    bar->update(timeline(30), QStringLiteral("t1"), true, false);
    EXPECT_TRUE(bar->commit(7));
    EXPECT_THAT(seeks, ::testing::ElementsAre(Seek{1, QStringLiteral("t1")}));
}

TEST_F(ProgressFixture, AssistiveSoftwareSeesASliderThatSeeks)
{
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    EXPECT_EQ(slider->text(QAccessible::Name), QStringLiteral("播放进度"));
    QAccessibleValueInterface* value = slider->valueInterface();
    ASSERT_NE(value, nullptr);
    // Assistive software reads and writes seconds, while onSeek takes a fraction: setting 50 of
    // 100 seconds must arrive as 0.5.
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 30);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 100);
    value->setCurrentValue(50);
    EXPECT_THAT(seeks, ::testing::ElementsAre(Seek{0.5, QStringLiteral("t1")}));
    slider->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    ASSERT_EQ(seeks.size(), 2u);
    // The step starts from the 0.5 just set, not from the timeline's 30 seconds, so the value
    // change must have moved the displayed fraction too.
    EXPECT_NEAR(seeks[1].fraction, 0.52, 1e-12);
    // Text that is not a number is ignored.
    value->setCurrentValue(QStringLiteral("half"));
    EXPECT_EQ(seeks.size(), 2u);

    bar->update(timeline(30), QStringLiteral("t1"), false, false);
    EXPECT_TRUE(slider->state().disabled);
    EXPECT_TRUE(slider->actionInterface()->actionNames().isEmpty());
}

TEST_F(ProgressFixture, RendersOnlyWhenSomethingDrawnChanged)
{
    // The fixture has already drawn the bar, so the counts are taken relative to this one.
    const int before = bar->renderCount();
    bar->render();
    bar->update(timeline(30), QStringLiteral("t1"), true, false);
    EXPECT_EQ(bar->renderCount(), before);
    bar->update(timeline(31), QStringLiteral("t1"), true, false);
    EXPECT_EQ(bar->renderCount(), before + 1);
    // An appearance change always draws once, in the new colours.
    const QColor lightFill = bar->fillColorForTest();
    // No update or render call follows: the bar must redraw by itself when the provider reports
    // the change.
    appearance.setAppearanceOverride(Appearance::dark);
    EXPECT_EQ(bar->renderCount(), before + 2);
    EXPECT_EQ(bar->fillColorForTest(),
              DesignTokens::Color::resolved(DesignTokens::Color::progressFill(), Appearance::dark));
    EXPECT_NE(bar->fillColorForTest(), lightFill);
}

TEST_F(ProgressFixture, RepaintsOnlyWhereTheFillEndMovedByAWholeDevicePixel)
{
    // Paint events arrive only for an exposed window, and the pixel counts below hold only at a
    // device pixel ratio of 1.
    parent.show();
    ASSERT_TRUE(testing::waitUntil([&] { return parent.windowHandle() && parent.windowHandle()->isExposed(); }));
    ASSERT_EQ(bar->devicePixelRatioF(), 1);
    const auto paintDue = [] {
        // Several rounds, because handling one event can post another.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
        }
    };
    // A song of 200 s from 30 s, reported every 0.1 s: the end of the fill
    // moves 188 / 2000 of a pixel a tick, 9.4 pixels in the 100 ticks of 10 s.
    const auto longSong = [](double elapsed) {
        return PlaybackTimeline(elapsed, 200, {PlaybackTimeline::Range(0, 200)});
    };
    bar->update(longSong(30), QStringLiteral("t1"), true, false);
    paintDue();
    // Created after the first paint is done, so that only the ticks are recorded.
    testing::PaintRecorder paints(bar);
    const int rendersBefore = bar->renderCount();
    for (int tick = 1; tick <= 100; ++tick) {
        bar->update(longSong(30 + tick * 0.1), QStringLiteral("t1"), true, false);
        // Qt merges pending updates into one paint, so the events must run after each tick to keep
        // the repaints apart.
        paintDue();
    }
    // Every tick is a render of its own, but only whole pixels reach the
    // screen, each as the few pixels around the thumb.
    EXPECT_EQ(bar->renderCount(), rendersBefore + 100);
    // The fill end travels from x 31.2 to 40.6. Depending on where the rounding falls, that
    // crosses 9 or 10 pixel steps.
    EXPECT_THAT(paints.rects.size(), ::testing::AllOf(::testing::Ge(9u), ::testing::Le(10u)));
    for (const QRect& rect : paints.rects) {
        EXPECT_LE(rect.width(), 9) << "a repaint of more than the end of the fill";
        EXPECT_TRUE(bar->rect().contains(rect));
    }

    // A jump repaints all of the rail between the old end and the new.
    paints.clear();
    bar->update(longSong(180), QStringLiteral("t1"), true, false);
    paintDue();
    ASSERT_EQ(paints.regions.size(), 1u);
    // Subtracting the painted region leaves nothing only if it covers the whole stretch; painting
    // a little more is allowed.
    EXPECT_TRUE((QRegion(40, 7, 134, 2) - paints.regions[0]).isEmpty()) << "from x 41 to x 172";

    // The enabled state recolours the whole bar at once.
    paints.clear();
    bar->update(longSong(40), QStringLiteral("t1"), false, false);
    paintDue();
    EXPECT_THAT(paints.rects, ::testing::ElementsAre(bar->rect()));
}

TEST_F(ProgressFixture, WaitingKeepsTheThumbActiveAndBreathesUnlessMotionIsReduced)
{
    bar->update(timeline(0), QStringLiteral("t1"), false, false);
    const QColor disabled = DesignTokens::Color::resolved(DesignTokens::Color::disabledControl(), Appearance::light);
    const QColor active = DesignTokens::Color::resolved(DesignTokens::Color::progressFill(), Appearance::light);
    EXPECT_EQ(bar->thumbColorForTest(), disabled);

    bar->setWaiting(true);
    bar->render();
    bar->refreshWaitingAnimation();
    // The bar is still disabled: waiting gives only the thumb its active colour, and the fill
    // stays grey.
    EXPECT_EQ(bar->thumbColorForTest(), active);
    EXPECT_EQ(bar->fillColorForTest(), disabled);
    const QVariantAnimation* breath = bar->waitingAnimationForTest();
    ASSERT_NE(breath, nullptr);
    // In Qt a loop count of -1 repeats until stopped.
    EXPECT_EQ(breath->loopCount(), -1);
    EXPECT_EQ(breath->duration(), 1600);
    // One loop of the pulse dims, brightens to full at 0.8 s and dims again:
    // the thumb the user sees at each moment of the loop.
    auto* pulse = const_cast<QVariantAnimation*>(breath);
    // Setting the time by hand keeps the check free of the real clock. The last entry is 1599
    // because 1600 would already be the start of the next loop.
    for (const auto& [ms, opacity] : std::vector<std::pair<int, double>>{
             {0, 0.3}, {400, 0.65}, {800, 1.0}, {1200, 0.65}, {1599, 0.3}}) {
        pulse->setCurrentTime(ms);
        EXPECT_NEAR(bar->thumbOpacityForTest(), opacity, 0.01) << ms << " ms into the pulse";
    }
    // Refreshing again keeps the running pulse.
    bar->refreshWaitingAnimation();
    EXPECT_EQ(bar->waitingAnimationForTest(), breath);

    // The setting takes effect without a refresh call. The thumb must return to full opacity
    // rather than freeze half dimmed, and the pulse comes back afterwards because the bar is still
    // waiting.
    appearance.setReduceMotionOverride(true);
    EXPECT_EQ(bar->waitingAnimationForTest(), nullptr);
    EXPECT_DOUBLE_EQ(bar->thumbOpacityForTest(), 1);
    appearance.setReduceMotionOverride(false);
    EXPECT_NE(bar->waitingAnimationForTest(), nullptr);

    bar->setWaiting(false);
    bar->refreshWaitingAnimation();
    EXPECT_EQ(bar->waitingAnimationForTest(), nullptr);
}

// Takes seconds, where the animation counts milliseconds. A quarter of the 1.6 s cycle gives the
// midpoint, (0.3 + 1) / 2 = 0.65, and a time before the start gives the dim end.
TEST(PlaybackProgressBreath, RunsFromDimToFullAndBackOverTwiceEightTenths)
{
    EXPECT_DOUBLE_EQ(PlaybackProgressView::breathOpacity(0), 0.3);
    EXPECT_NEAR(PlaybackProgressView::breathOpacity(0.4), 0.65, 1e-6);
    EXPECT_DOUBLE_EQ(PlaybackProgressView::breathOpacity(0.8), 1);
    EXPECT_NEAR(PlaybackProgressView::breathOpacity(1.6), 0.3, 1e-9);
    EXPECT_LT(PlaybackProgressView::breathOpacity(0.1), 0.4); // eases in
    EXPECT_DOUBLE_EQ(PlaybackProgressView::breathOpacity(-1), 0.3);
}

} // namespace
} // namespace ferrotune
