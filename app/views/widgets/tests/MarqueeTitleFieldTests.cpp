#include <app/views/widgets/CenteredTitleLabel.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/tests/MarqueeFixture.h>
#include <testsupport/TestSupport.h>
#include <testsupport/WidgetEvents.h>

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include <gmock/gmock.h>

#include <cmath>

namespace ferrotune {
namespace {

using testing::MarqueeFixture;
using testing::ScrollingOnScreen;

TEST_F(MarqueeFixture, AnOverflowingTitleScrollsByTheMetricsOnTheClock)
{
    field.setStringValue(title(20));
    field.refreshMotion(true, false);
    ASSERT_TRUE(field.isMarqueeRunning());
    EXPECT_EQ(field.animationStartCount(), 1);
    EXPECT_EQ(field.metrics(), MarqueeMetrics(200, 108, 28, 24, 1.1));

    struct Case {
        double at;
        double offset;
    };
    double now = 0;
    for (const Case& c : {Case{0.5, 0}, Case{2.1, -24}, Case{10.5, -225.6}, Case{10.6, 0}, Case{12.7, -24}}) {
        clock.advance(c.at - now);
        now = c.at;
        EXPECT_NEAR(field.stripOffset(), c.offset, 1e-9) << c.at;
    }
}

TEST_F(MarqueeFixture, ATitleThatFitsNeverMoves)
{
    field.setStringValue(title(10)); // 100 points in 108
    field.refreshMotion(true, false);
    EXPECT_FALSE(field.isMarqueeRunning());
    clock.advance(3);
    EXPECT_EQ(field.stripOffset(), 0);
    // One point of slack still fits.
    field.setTextMeasureForTest([](const QString&, const QFont&) { return 109.0; });
    field.refreshMotion(true, false);
    EXPECT_FALSE(field.isMarqueeRunning());
    EXPECT_EQ(field.animationStartCount(), 0);
    // A field with no room inside its two 2-point insets (before a layout
    // gives it its width) scrolls nothing, however long the title.
    field.setTextMeasureForTest([](const QString& text, const QFont&) { return 10.0 * double(text.size()); });
    field.setStringValue(title(20));
    for (const int width : {4, 3, 0}) {
        SCOPED_TRACE(width);
        field.resize(width, 22);
        field.refreshMotion(true, false);
        EXPECT_FALSE(field.isMarqueeRunning());
        EXPECT_EQ(field.animationStartCount(), 0);
    }
}

TEST_F(MarqueeFixture, OnlyANewTitleFontOrSizeRestartsTheScroll)
{
    // On screen, so the field's own refreshes (appearance, text) see it visible.
    QWidget window;
    window.resize(200, 40);
    auto* shown = new MarqueeTitleField(appearance, clock, &window);
    shown->setGeometry(48, 9, 112, 22);
    shown->setTextMeasureForTest([](const QString& text, const QFont&) { return 10.0 * double(text.size()); });
    window.show();
    ASSERT_TRUE(testing::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    shown->setStringValue(title(20));
    shown->refreshMotion();
    ASSERT_TRUE(shown->isMarqueeRunning());
    clock.advance(3);

    // The same title, a colour change and a plain refresh keep it going.
    shown->setStringValue(title(20));
    appearance.setAppearanceOverride(Appearance::dark);
    shown->refreshMotion();
    EXPECT_EQ(shown->animationStartCount(), 1);
    ASSERT_TRUE(shown->content());
    EXPECT_EQ(shown->content().value_or(MarqueeTitleField::Content{}).color,
              DesignTokens::Color::resolved(DesignTokens::Color::textPrimary(), Appearance::dark));
    EXPECT_NEAR(shown->stripOffset(), -24 * (3 - 1.1), 1e-9);

    shown->setStringValue(title(21));
    EXPECT_EQ(shown->animationStartCount(), 2);
    EXPECT_EQ(shown->stripOffset(), 0);

    shown->resize(120, 22);
    EXPECT_EQ(shown->animationStartCount(), 3);

    QFont bigger = shown->font();
    bigger.setPointSizeF(bigger.pointSizeF() + 2);
    shown->setFont(bigger);
    EXPECT_EQ(shown->animationStartCount(), 4);
}

TEST_F(MarqueeFixture, AColourChangeAloneKeepsTheScrollWhereItIs)
{
    // Running by an explicit refresh; the field itself is in no window, so a
    // change that re-judged visibility would stop it.
    field.setStringValue(title(20));
    field.refreshMotion(true, false);
    clock.advance(3);

    field.setTextColor(QColor(Qt::red));
    EXPECT_TRUE(field.isMarqueeRunning());
    EXPECT_EQ(field.animationStartCount(), 1);
    ASSERT_TRUE(field.content());
    EXPECT_EQ(field.content().value_or(MarqueeTitleField::Content{}).color, QColor(Qt::red));
    EXPECT_NEAR(field.stripOffset(), -24 * (3 - 1.1), 1e-9);

    // A new title is judged again: off screen it stops.
    field.setStringValue(title(21));
    EXPECT_FALSE(field.isMarqueeRunning());
}

TEST_F(MarqueeFixture, HidingOrReducedMotionStopsItAndUndoingStartsFromTheHold)
{
    field.setStringValue(title(20));
    field.refreshMotion(true, false);
    clock.advance(5);

    field.refreshMotion(false, false);
    EXPECT_FALSE(field.isMarqueeRunning());
    EXPECT_EQ(field.stripOffset(), 0);
    field.refreshMotion(true, false);
    EXPECT_TRUE(field.isMarqueeRunning());
    EXPECT_EQ(field.animationStartCount(), 2);
    EXPECT_EQ(field.stripOffset(), 0);

    field.refreshMotion(true, true);
    EXPECT_FALSE(field.isMarqueeRunning());
    field.refreshMotion(true, false);
    EXPECT_EQ(field.animationStartCount(), 3);
}

TEST_F(MarqueeFixture, FollowsTheReduceMotionSettingAndTheScreen)
{
    // A field in no window is not on screen and never scrolls.
    field.setStringValue(title(20));
    field.refreshMotion();
    EXPECT_FALSE(field.isMarqueeRunning());

    QWidget window;
    window.resize(200, 40);
    auto* shown = new MarqueeTitleField(appearance, clock, &window);
    shown->setGeometry(48, 9, 112, 22);
    shown->setTextMeasureForTest([](const QString& text, const QFont&) { return 10.0 * double(text.size()); });
    shown->setStringValue(title(20));
    window.show();
    ASSERT_TRUE(testing::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    shown->refreshMotion();
    EXPECT_TRUE(shown->isMarqueeRunning());

    appearance.setReduceMotionOverride(true);
    EXPECT_FALSE(shown->isMarqueeRunning());
    appearance.setReduceMotionOverride(false);
    EXPECT_TRUE(shown->isMarqueeRunning());

    window.hide();
    EXPECT_FALSE(shown->isMarqueeRunning());
}

TEST_F(ScrollingOnScreen, RepaintsItsOwnRectangleOncePerDevicePixelAndNeverDuringTheHold)
{
    ASSERT_TRUE(testing::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    shown->setStringValue(title(20));
    ASSERT_TRUE(shown->isMarqueeRunning());
    paintDue();
    ASSERT_EQ(shown->devicePixelRatioF(), 1);
    testing::PaintRecorder paints(shown);
    testing::PaintRecorder neighbourPaints(neighbour);

    // The hold: the text stands still, however long the event loop runs.
    run(1.05);
    // Real time too: a timer of the field's own would have fired by now.
    (void)testing::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    paintDue();
    EXPECT_TRUE(paints.rects.empty()) << paints.rects.size() << " repaints during the hold";

    // 24 points a second on a screen of one device pixel per point: a repaint
    // at each of the 23 steps by 2.05 s (half a pixel into the travel and
    // every pixel after), each of exactly the field's rectangle.
    run(1.0);
    EXPECT_EQ(paints.rects.size(), 23u);
    for (const QRect& rect : paints.rects) {
        EXPECT_EQ(rect, shown->rect());
    }
    EXPECT_EQ(shown->drawnOffset(), -23);
    EXPECT_TRUE(neighbourPaints.rects.empty());
}

TEST_F(ScrollingOnScreen, ShapesTheTitleOncePerTextAndFont)
{
    ASSERT_TRUE(testing::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    shown->setStringValue(title(20));
    paintDue();
    run(3);
    EXPECT_EQ(shown->textLayoutCount(), 1) << "shaped once for every frame";

    // Neither a colour nor a size shapes it again; a title or a font does.
    shown->setTextColor(QColor(Qt::red));
    shown->resize(120, 22);
    run(2);
    EXPECT_EQ(shown->textLayoutCount(), 1);
    shown->setStringValue(title(21));
    run(2);
    EXPECT_EQ(shown->textLayoutCount(), 2);
    QFont bigger = shown->font();
    bigger.setPointSizeF(bigger.pointSizeF() + 2);
    shown->setFont(bigger);
    run(2);
    EXPECT_EQ(shown->textLayoutCount(), 3);
}

// Read from the painted pixels: a paint that draws the title cut off hard,
// or whole words without the ellipsis, shows there.
TEST(CenteredTitleLabelTest, PaintsAFittingTitleWholeAndCutsALongOneAtTheTail)
{
    const QString fitting = QStringLiteral("Folk");
    const QString longTitle = QStringLiteral("A collection name far too long for the header 很长的专辑名称");
    for (const Qt::Alignment alignment : {Qt::AlignLeft, Qt::AlignHCenter}) {
        SCOPED_TRACE(alignment == Qt::AlignLeft ? "left" : "centred");
        CenteredTitleLabel label;
        label.setGeometry(0, 0, 120, 20);
        label.setHorizontalAlignment(alignment);
        label.setText(fitting);
        EXPECT_FALSE(label.paintsTailEllipsisForTest(fitting)) << "nothing is cut off a title that fits";
        EXPECT_TRUE(label.paintsTailEllipsisForTest(longTitle));
        EXPECT_EQ(label.text(), fitting) << "the probe puts the label's text back";
        label.resize(800, 20);
        EXPECT_FALSE(label.paintsTailEllipsisForTest(longTitle)) << "a wide label shows the whole title";
    }
}

} // namespace
} // namespace ferrotune
