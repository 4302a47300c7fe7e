/*
 * Drives a PlayerWindowView without the application around it and checks what it shows, which
 * callbacks it calls and where presses, pinches and wheel notches end up. Most tests share a
 * fixture whose view runs on a manual clock and a fixed appearance, and whose artwork comes from a
 * scripted fetch that answers when a test tells it to. Tests follow the view's own contract: state
 * is stored first, then a render or refresh call makes it visible. Gesture tests pass explicit
 * times, and the repaint test advances a manual scheduler, so neither depends on the speed of the
 * machine for its steps.
 */
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/CenteredTitleLabel.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/window/CoverView.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>
#include <testsupport/TestSupport.h>
#include <testsupport/WidgetEvents.h>

#include <QCoreApplication>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTextDocument>
#include <QWindow>

#include <gmock/gmock.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace ferrotune {
namespace {

// Artwork loads that finish when the test says so.
class ScriptedArtwork {
public:
    // Shared by the test and the running coroutine. The test writes image and done; the coroutine
    // sets answered once it has left its wait, whether by an answer, a stop or an exception.
    struct Load {
        QUrl url;
        std::stop_token stop;
        bool done = false;
        bool answered = false;       // the load has seen done and answers now
        std::optional<QImage> image; // none fails
    };

    // The returned function keeps a bare pointer to this object, so the object has to exist
    // whenever a fetch begins.
    PlayerWindowView::ArtworkFetch fetch()
    {
        return [this](QUrl url, std::stop_token stop) { return run(this, std::move(url), std::move(stop)); };
    }

    void finish(std::size_t index, std::optional<QImage> image)
    {
        // The index follows the order in which fetches began. The image is stored before done is
        // raised, because done is what lets the coroutine go on and read it.
        loads[index]->image = std::move(image);
        loads[index]->done = true;
        // The load notices on its next poll and its caller goes on in the same
        // turn of the event loop, however late that turn comes.
        const std::shared_ptr<Load> load = loads[index];
        testing::waitUntil([&load] { return load->answered; });
    }

    std::vector<std::shared_ptr<Load>> loads;

private:
    // A static function with parameters, so the coroutine frame holds its own copies and doesn't
    // depend on the lambda that started it. self is used before the first suspension alone;
    // afterwards the coroutine works on the shared load. A QCoro task starts running at the call,
    // so the load is already in the list when the fetch returns.
    static QCoro::Task<QImage> run(ScriptedArtwork* self, QUrl url, std::stop_token stop)
    {
        auto load = std::make_shared<Load>();
        load->url = std::move(url);
        load->stop = stop;
        self->loads.push_back(load);
        try {
            while (!load->done && !stop.stop_requested()) {
                co_await sleepFor(0.005, stop);
            }
        } catch (...) {
            // An exception out of the sleep also counts as an answer; otherwise finish() would
            // wait for a flag that never comes.
            load->answered = true;
            throw;
        }
        load->answered = true;
        // The stop is checked before the image, so a cancelled load ends as cancelled even if the
        // test has meanwhile given it a picture or a failure.
        throwIfCancelled(stop);
        if (!load->image) {
            throw std::runtime_error("artwork host answered 500");
        }
        co_return QImage(*load->image);
    }
};

// A single flat colour lets one pixel of the cover tell which load it came from.
QImage solidImage(QColor color)
{
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

class WindowFixture : public ::testing::Test {
protected:
    // The members exist by now, so the view can take its fetch from artwork although artwork is
    // declared after it.
    WindowFixture()
    {
        view.setArtworkFetch(artwork.fetch());
        view.onPlay = [this] { ++plays; };
        view.onRetry = nullptr;
        view.onSetExpanded = [this](bool expanded) { layoutRequests.push_back(expanded); };
    }

    // The view's environment points at the appearance and the clock, so both stand before the view
    // and are destroyed after it.
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    ManualClock clock;
    PlayerWindowView view{WheelEnvironment{&clock, nullptr, &appearance, {}}};
    ScriptedArtwork artwork;
    int plays = 0;
    int retries = 0;
    std::vector<bool> layoutRequests;
};

TEST_F(WindowFixture, FramesAtTheDefaultWidth)
{
    // The size comes from the constructor; nothing has resized the view yet.
    EXPECT_EQ(view.size(), QSize(250, 132));
    struct Case {
        QWidget* part;
        QRect frame;
    };
    // The reels fill the width without gaps: 6 + 54 = 60, 60 + 92 = 152, 152 + 92 = 244, which
    // leaves 6 points on either side of 250. They end at 70 + 54 = 124, 8 points above the bottom
    // edge.
    const Case cases[] = {
        {view.cover(), QRect(8, 16, 32, 32)},
        {reinterpret_cast<QWidget*>(view.collectionTitle()), QRect(48, 7, 174, 12)},
        {view.pinButton(), QRect(226, 3, 18, 18)},
        {view.favoriteButton(), QRect(164, 22, 20, 20)},
        {view.songTitle(), QRect(48, 21, 112, 22)},
        {view.scopeButton(), QRect(220, 22, 20, 20)},
        {view.playButton(), QRect(190, 20, 24, 24)},
        {view.progressView(), QRect(48, 46, 194, 16)},
        {view.groupWheel(), QRect(6, 70, 54, 54)},
        {view.collectionWheel(), QRect(60, 70, 92, 54)},
        {view.songWheel(), QRect(152, 70, 92, 54)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.part->geometry(), c.frame) << c.part->metaObject()->className();
    }
    EXPECT_EQ(view.accessibleName(), QStringLiteral("听青梅 播放器"));

    // The compact layout keeps every frame and hides the reels.
    view.setExpanded(false);
    // Halving the height must not squeeze or move anything, so the same table is checked again,
    // including the frames of the hidden reels.
    view.resize(250, 64);
    for (const Case& c : cases) {
        EXPECT_EQ(c.part->geometry(), c.frame) << c.part->metaObject()->className();
    }
    for (WheelPicker* reel : {view.groupWheel(), view.collectionWheel(), view.songWheel()}) {
        EXPECT_TRUE(reel->isHidden());
    }
}

TEST_F(WindowFixture, WheelAtAPointAnswersNoneInTheCompactLayout)
{
    EXPECT_EQ(view.wheel(QPointF(30, 90)), view.groupWheel());
    EXPECT_EQ(view.wheel(QPointF(100, 90)), view.collectionWheel());
    EXPECT_EQ(view.wheel(QPointF(200, 90)), view.songWheel());
    // y = 30 is in the header, above the reels' top edge at 70, so no reel is found although x =
    // 100 lies within the collection column.
    EXPECT_EQ(view.wheel(QPointF(100, 30)), nullptr);

    // Gives the reel a scroll gesture in progress, so that collapsing the view has an owner to
    // release.
    view.wheelScrollRouter().acquire(view.collectionWheel());
    view.setExpanded(false);
    EXPECT_EQ(view.wheelScrollRouter().owner, nullptr);
    // The hidden reel still has its old frame, so a lookup by geometry alone would find it; the
    // answer has to depend on the layout too.
    EXPECT_EQ(view.wheel(QPointF(100, 90)), nullptr);
    view.setExpanded(true);
    EXPECT_EQ(view.wheel(QPointF(100, 90)), view.collectionWheel());
}

TEST_F(WindowFixture, ThePlayButtonOffersRetryOnlyWithAnError)
{
    // canRetry, the fifth value, is already true, yet without an error the button stays disabled.
    view.setControlsState(ControlsState{false, false, true, false, true, false, ListeningScope::all});
    view.renderPlayControl();
    EXPECT_FALSE(view.playButton()->isEnabled());
    EXPECT_EQ(view.renderedPlayControl(), PlayControl::play(false));

    view.setStatusToolTip(QStringLiteral("歌单暂时无法读取"));
    view.setStatusIsError(true);
    // The retry offer needs all of these together: the error flag, a callback and canRetry. None
    // of the setters draws, so the button changes at the render call.
    view.onRetry = [this] { ++retries; };
    view.renderPlayControl();
    EXPECT_TRUE(view.playButton()->isEnabled());
    view.playButton()->click();
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(plays, 0);

    // Without canRetry the same error offers nothing.
    view.setControlsState(ControlsState{false, false, true, false, false, false, ListeningScope::all});
    view.renderPlayControl();
    EXPECT_FALSE(view.playButton()->isEnabled());

    // Playing: pause, which calls onPlay.
    view.setControlsState(ControlsState{true, false, true, true, true, false, ListeningScope::all});
    view.renderPlayControl();
    EXPECT_EQ(view.renderedPlayControl(), PlayControl::pause());
    EXPECT_EQ(view.playButton()->label(), QStringLiteral("暂停"));
    view.playButton()->click();
    EXPECT_EQ(plays, 1);
    EXPECT_EQ(retries, 1);
}

TEST_F(WindowFixture, UnchangedControlsDrawNothingAndWaitingMarksTheSeekBar)
{
    view.setControlsState(ControlsState{true, false, true, true, false, false, ListeningScope::all});
    view.renderPlayControl();
    // The count is taken after the first draw, and the later checks compare with it rather than
    // with a fixed number.
    const int drawn = view.playRenderCount();
    view.renderPlayControl();
    EXPECT_EQ(view.playRenderCount(), drawn);
    EXPECT_EQ(view.progressView()->accessibilityLabel(), QStringLiteral("播放进度"));

    // Only the second value, the waiting flag, changes. The control is still pause, so the button
    // isn't drawn again, but the seek bar must be updated all the same: an early return for an
    // unchanged control must not skip it.
    view.setControlsState(ControlsState{true, true, true, true, false, false, ListeningScope::all});
    view.renderPlayControl();
    EXPECT_EQ(view.playRenderCount(), drawn);
    EXPECT_TRUE(view.progressView()->isWaiting());
    EXPECT_EQ(view.progressView()->accessibilityLabel(), QStringLiteral("播放进度，正在准备播放"));
    EXPECT_NE(view.progressView()->waitingAnimationForTest(), nullptr);

    view.setControlsState(ControlsState{true, false, true, true, false, false, ListeningScope::all});
    view.renderPlayControl();
    EXPECT_FALSE(view.progressView()->isWaiting());
    EXPECT_EQ(view.progressView()->accessibilityLabel(), QStringLiteral("播放进度"));
    // The animation has to be gone, not merely invisible, once the waiting ends.
    EXPECT_EQ(view.progressView()->waitingAnimationForTest(), nullptr);
}

// Stands outside the fixture because the title's scrolling needs a scheduler the test can advance,
// and the fixture's environment has none.
TEST(PlayerWindowRepaints, TheScrollingTitleAndTheMovingSeekBarRepaintOnlyThemselves)
{
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    ManualClock clock;
    ManualScheduler scheduler{clock};
    PlayerWindowView view{WheelEnvironment{&clock, &scheduler, &appearance, {}}};
    view.show();
    // Qt paints nothing on screen for a window that isn't exposed, so counting repaints before
    // this point would prove nothing.
    ASSERT_TRUE(testing::waitUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }));
    const auto paintDue = [] {
        // Handling one event can post another, such as a repaint request, so a single pass might
        // leave paints outstanding.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
        }
    };
    // A song of 20 s: the end of the fill moves 9.4 pixels a second.
    const auto progress = [&](double elapsed) {
        view.progressView()->update(PlaybackTimeline(elapsed, 20, {PlaybackTimeline::Range(0, 20)}),
                                    QStringLiteral("t1"), true, false);
    };
    view.setSongTitle(QStringLiteral("晚风吹过山岗，把远方的歌轻轻唱给你听，一遍又一遍"));
    progress(5);
    paintDue();
    ASSERT_TRUE(view.songTitle()->isMarqueeRunning());
    // The recorders are installed after the first full paint, which would otherwise be counted
    // against the view.
    testing::PaintRecorder viewPaints(&view);
    testing::PaintRecorder titlePaints(view.songTitle());
    testing::PaintRecorder barPaints(view.progressView());

    // Past the hold and a second of scrolling, the progress reported every
    // tenth of a second.
    for (int step = 1; step <= 250; ++step) {
        // 250 steps of 0.01 s make 2.5 s. The bar gets 25 reports, from 5.1 s to 7.5 s, and each
        // moves the fill by about 0.94 pixels, so at least 20 repaints is a modest demand.
        scheduler.advance(0.01);
        if (step % 10 == 0) {
            progress(5 + step * 0.01);
        }
        paintDue();
    }
    EXPECT_GE(titlePaints.rects.size(), 20u);
    EXPECT_GE(barPaints.rects.size(), 20u);
    // Qt repaints the parent beneath a child that isn't opaque. An empty list therefore shows that
    // the title and the bar cover their whole frames themselves.
    EXPECT_TRUE(viewPaints.rects.empty()) << viewPaints.rects.size() << " repaints of the surface beneath";

    // They paint the surface beneath them themselves, in its very colour.
    const QImage shot = view.grab().toImage();
    // x = 44 falls in the gap between the cover, which ends at 40, and the seek bar, which starts
    // at 48, so this pixel was painted by the view itself. It is the reference for the two
    // children: (240, 47) lies inside the seek bar's frame and (158, 21) inside the title's.
    const QRgb surface = shot.pixel(44, 50);
    EXPECT_EQ(surface, DesignTokens::Color::resolved(DesignTokens::Color::surface(), appearance.appearance()).rgba());
    EXPECT_EQ(shot.pixel(view.width() - 10, 47), surface) << "the seek bar's blank corner";
    EXPECT_EQ(shot.pixel(view.width() - 92, 21), surface) << "the title's blank top row";
}

TEST_F(WindowFixture, OnePinchSwitchesTheLayoutOnce)
{
    view.handleMagnification(0, ScrollPhase::began);
    // The sum runs 0.06, 0.12, 0.32, 0.50, 0.10, -0.30. It reaches the threshold at the second
    // step and later passes -0.12 as well, but the gesture has made its request by then and must
    // not make another.
    for (double step : {0.06, 0.06, 0.2, 0.18, -0.4, -0.4}) {
        view.handleMagnification(step, ScrollPhase::changed);
    }
    view.handleMagnification(0, ScrollPhase::ended);
    EXPECT_THAT(layoutRequests, ::testing::ElementsAre(true));

    // A new gesture starts from zero.
    view.handleMagnification(0, ScrollPhase::began);
    // -0.11 falls just short; the next -0.01 brings the sum to -0.12, and reaching the threshold
    // is enough.
    view.handleMagnification(-0.11, ScrollPhase::changed);
    EXPECT_EQ(layoutRequests.size(), 1u);
    view.handleMagnification(-0.01, ScrollPhase::changed);
    EXPECT_THAT(layoutRequests, ::testing::ElementsAre(true, false));
}

// A pinch that has ended leaves nothing behind: a Ctrl + wheel notch right
// after it, inside the burst of an earlier notch, switches the layout again.
TEST_F(WindowFixture, APinchGestureThatEndedLeavesTheNextNotchWhole)
{
    const auto pinch = [this](Qt::NativeGestureType type, double value) {
        const QNativeGestureEvent gesture(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(100, 30),
                                          QPointF(100, 30), view.mapToGlobal(QPointF(100, 30)), value, QPointF());
        return view.handleNativeGesture(gesture);
    };
    // One notch of 120 is enough to ask for the full layout; this is the earlier burst that the
    // pinch then interrupts.
    view.handleZoomStep(120, 10.0);
    EXPECT_TRUE(pinch(Qt::BeginNativeGesture, 0));
    EXPECT_TRUE(pinch(Qt::ZoomNativeGesture, -0.2));
    EXPECT_TRUE(pinch(Qt::EndNativeGesture, 0));
    EXPECT_THAT(layoutRequests, ::testing::ElementsAre(true, false));
    // Only 0.1 s after the notch at 10.0, so by time alone it would belong to that burst, whose
    // request has been made, and would be swallowed. The pinch that ended in between has to close
    // the burst.
    view.handleZoomStep(120, 10.1);
    EXPECT_THAT(layoutRequests, ::testing::ElementsAre(true, false, true));
}

TEST_F(WindowFixture, ABurstOfCtrlWheelIsOnePinch)
{
    // Notches 0.05 s apart form one burst, whichever way they turn.
    for (double t : {10.0, 10.05, 10.1, 10.15}) {
        view.handleZoomStep(120, t);
    }
    // This notch comes 0.2 s after the first but 0.05 s after the previous one. The gap is
    // measured from the latest notch, so the burst goes on and the reversed direction is ignored.
    view.handleZoomStep(-120, 10.2);
    EXPECT_THAT(layoutRequests, ::testing::ElementsAre(true));
    // After a pause of 0.18 s the next notch is a new pinch.
    view.handleZoomStep(-120, 10.4);
    EXPECT_THAT(layoutRequests, ::testing::ElementsAre(true, false));

    // Ctrl + wheel over a reel is the same pinch and never turns the reel.
    const double before = view.collectionWheel()->position();
    // The position is local to the reel, and the event is sent to the reel itself, so the view has
    // to take it before the reel does.
    QWheelEvent notch(QPointF(40, 20), view.collectionWheel()->mapToGlobal(QPointF(40, 20)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    // Event timestamps are in milliseconds: 20000 is 20 s, long after the last notch at 10.4, so
    // this begins a new burst.
    notch.setTimestamp(20000);
    QApplication::sendEvent(view.collectionWheel(), &notch);
    EXPECT_THAT(layoutRequests, ::testing::ElementsAre(true, false, true));
    EXPECT_EQ(view.collectionWheel()->position(), before);
}

TEST_F(WindowFixture, TheHeaderBandDragsExceptOverButtonsAndTheSeekBar)
{
    struct Case {
        QPoint point;
        QWidget* hit;
    };
    // The band is the top 63 points, the seek bar spans y 46 to 61 and the reels start at 70. That
    // makes y = 54 a point in the band that a control claims, and y = 65 a strip that belongs to
    // neither the band nor a reel.
    const Case cases[] = {
        {QPoint(100, 30), &view},               // song title
        {QPoint(20, 30), &view},                // cover
        {QPoint(100, 10), &view},               // collection title
        {QPoint(200, 30), view.playButton()},   // play
        {QPoint(230, 10), view.pinButton()},    // pin
        {QPoint(100, 54), view.progressView()}, // seek bar
        {QPoint(100, 65), &view},               // background below the band
        {QPoint(100, 90), view.collectionWheel()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(view.hitTest(c.point), c.hit) << c.point.x() << "," << c.point.y();
    }

    // The view is its own top-level window here and is not a WindowDragHost, so the test checks
    // the count of drags begun, not a real move.
    testing::mousePress(&view, QPointF(100, 30));
    testing::mousePress(&view, QPointF(20, 30));
    EXPECT_EQ(view.windowDragCountForTest(), 2);
    // hitTest() answers the view here as well, as it does in the header, but below the band a
    // press must not begin a drag.
    testing::mousePress(&view, QPointF(100, 65));
    EXPECT_EQ(view.windowDragCountForTest(), 2);
}

// A press travels as the windowing system delivers it: to the window, which
// hands it to the widget under the pointer; a disabled control refuses it and
// Qt offers it to the control's parents, up to the header.
TEST_F(WindowFixture, APressOnADisabledHeaderControlStaysOnTheControl)
{
    // The native window that pressInWindow sends to exists once the view has been shown.
    view.show();
    ASSERT_NE(view.windowHandle(), nullptr);
    const auto pressInWindow = [&](QWidget* part) {
        // The view is the top-level widget, so its coordinates are also those of the window that
        // receives the event.
        const QPointF at = part->mapTo(&view, QPointF(part->rect().center()));
        QMouseEvent press(QEvent::MouseButtonPress, at, view.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view.windowHandle(), &press);
        // Qt keeps sending mouse events to the pressed widget until the button is released.
        // Without the release, the next press could go to the previous control instead of the one
        // under the point.
        QMouseEvent release(QEvent::MouseButtonRelease, at, view.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(view.windowHandle(), &release);
    };
    for (QWidget* control : {static_cast<QWidget*>(view.playButton()), static_cast<QWidget*>(view.favoriteButton()),
                             static_cast<QWidget*>(view.progressView())}) {
        control->setEnabled(false);
        pressInWindow(control);
        // Each position lies in the header band, so a refused press that reached the view as an
        // ordinary one would begin a drag and raise the count.
        EXPECT_EQ(view.windowDragCountForTest(), 0) << control->metaObject()->className();
        control->setEnabled(true);
    }
    // The passive header still drags when pressed the same way.
    pressInWindow(view.cover());
    // Shows that a press sent along this route can begin a drag at all; without it the zeros above
    // could come from events that never arrived.
    EXPECT_EQ(view.windowDragCountForTest(), 1);
}

TEST_F(WindowFixture, OutsideTextIsShownLiterally)
{
    // Holds both a tag and an entity: read as rich text it would come out as a bold x followed by
    // a single ampersand, so either kind of interpretation shows.
    const QString marked = QStringLiteral("<b>x</b>&amp;");
    view.setCollectionTitle(marked);
    view.setSongTitle(marked);
    view.setStatusToolTip(marked);
    view.setFavoriteTargetDescription(marked);
    view.refreshFavoriteLabel();
    EXPECT_EQ(view.collectionTitle()->text(), marked);
    EXPECT_EQ(view.songTitle()->stringValue(), marked);
    EXPECT_EQ(view.statusToolTip(), marked);
    // The tooltips carry the text escaped, so rich text shows it as typed.
    for (const QString& tip : {view.toolTip(), view.favoriteButton()->toolTip()}) {
        QTextDocument document;
        document.setHtml(tip);
        EXPECT_THAT(document.toPlainText().toStdString(), ::testing::HasSubstr(marked.toStdString()));
    }
    // The label is compared with the raw text: escaping belongs in the tooltip, and here it would
    // show up as literal entities.
    EXPECT_EQ(view.favoriteButton()->label(),
              ProductLexicon{}[VocabularyTerm::favorite] + QStringLiteral("：") + marked);
}

TEST_F(WindowFixture, LabelsFollowTheWordingTheLayoutAndThePin)
{
    // The name changes without an explicit refresh, and so it does after setExpanded() below.
    view.setVocabulary(ProductLexicon{VocabularyStyle::standard});
    const ProductLexicon standard{VocabularyStyle::standard};
    EXPECT_EQ(view.accessibleName(), QStringLiteral("听青梅 ") + standard[VocabularyTerm::expandedLayout]);
    view.setExpanded(false);
    EXPECT_EQ(view.accessibleName(), QStringLiteral("听青梅 ") + standard[VocabularyTerm::compactLayout]);

    view.setControlsState(ControlsState{false, false, true, true, false, true, ListeningScope::favorites});
    // setControlsState() just stores the state; the labels are rebuilt here and the tints
    // separately by applyControlTints().
    view.refreshVocabularyLabels();
    // No target description has been set, so the label is the bare term without the colon and
    // name.
    EXPECT_EQ(view.favoriteButton()->label(), standard[VocabularyTerm::unfavorite]);
    EXPECT_EQ(view.scopeButton()->label(), QStringLiteral("播放范围：") + title(ListeningScope::favorites, standard));
    view.applyControlTints();
    // std::get throws if the tint holds another kind of value, so this also checks that the colour
    // is an adaptive one.
    EXPECT_EQ(std::get<DesignTokens::AdaptiveColor>(view.favoriteButton()->tint()), DesignTokens::Color::favorite());
    EXPECT_EQ(std::get<DesignTokens::AdaptiveColor>(view.scopeButton()->tint()), DesignTokens::Color::favorite());

    view.updatePin(true);
    EXPECT_EQ(view.pinButton()->label(), QStringLiteral("取消固定窗口"));
    EXPECT_TRUE(view.pinButton()->isChecked());
    EXPECT_EQ(std::get<DesignTokens::AdaptiveColor>(view.pinButton()->tint()), DesignTokens::Color::textPrimary());
    view.updatePin(false);
    EXPECT_EQ(view.pinButton()->label(), QStringLiteral("固定窗口"));

    EXPECT_TRUE(view.symbol(QStringLiteral("no.such.symbol"), 9).isNull());
    EXPECT_FALSE(view.symbol(QStringLiteral("heart"), 11).isNull());
}

TEST_F(WindowFixture, TheScopeAndPinButtonsAskTheirActionsAndThePinShowsOnlyWhatItIsTold)
{
    int scopes = 0;
    int pins = 0;
    view.onScope = [&scopes] { ++scopes; };
    view.onPin = [&pins] { ++pins; };
    view.setControlsState(ControlsState{false, false, true, true, false, true, ListeningScope::all});
    view.scopeButton()->click();
    EXPECT_EQ(scopes, 1);
    EXPECT_EQ(pins, 0);

    // A click asks for the change; the button stays as it was until the
    // panel says it is pinned.
    view.updatePin(false);
    view.pinButton()->click();
    EXPECT_EQ(pins, 1);
    EXPECT_FALSE(view.pinButton()->isChecked());
    view.updatePin(true);
    view.pinButton()->click();
    EXPECT_EQ(pins, 2);
    // Still checked after another click: a button that toggled itself would now read unpinned.
    EXPECT_TRUE(view.pinButton()->isChecked());
    EXPECT_EQ(scopes, 1);
    EXPECT_EQ(plays, 0);
}

TEST_F(WindowFixture, ArtworkLoadsOnceDropsStaleResultsAndRetriesAfterAFailure)
{
    const QString first = QStringLiteral("https://art.example/a.jpg");
    const QString second = QStringLiteral("https://art.example/b.jpg");
    view.showArtwork(first);
    // The same address while its load is still running must not start a second one.
    view.showArtwork(first);
    ASSERT_EQ(artwork.loads.size(), 1u);
    EXPECT_EQ(view.cover()->accessibleName(), QStringLiteral("封面加载中"));

    view.showArtwork(second);
    ASSERT_EQ(artwork.loads.size(), 2u);
    EXPECT_TRUE(artwork.loads[0]->stop.stop_requested());
    // The first load was stopped by the new address, so it ends as cancelled and the red image is
    // never returned. The view must not take that ending for a failure of the second load.
    artwork.finish(0, solidImage(Qt::red)); // late: dropped
    EXPECT_FALSE(view.artworkLoaded());
    EXPECT_TRUE(view.cover()->isPlaceholderVisible());

    // No image makes the fetch throw, which the view shows as a failure.
    artwork.finish(1, std::nullopt);
    EXPECT_FALSE(view.artworkLoaded());
    EXPECT_EQ(view.cover()->accessibleName(), QStringLiteral("封面暂时无法加载，不影响播放"));
    // Forgetting the address is what allows the retry: if it were still remembered, the next call
    // with the same address would look like a repeat and start nothing.
    EXPECT_EQ(view.representedArtwork(), std::nullopt);

    view.showArtwork(second);
    ASSERT_EQ(artwork.loads.size(), 3u);
    artwork.finish(2, solidImage(Qt::green));
    EXPECT_TRUE(view.artworkLoaded());
    EXPECT_EQ(view.cover()->accessibleName(), QStringLiteral("封面"));
    EXPECT_EQ(view.cover()->artwork().pixelColor(0, 0), QColor(Qt::green));

    // None, or anything but https, shows the placeholder and fetches nothing.
    for (const std::optional<QString>& address :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral("http://art.example/c.jpg")),
          std::optional<QString>(QStringLiteral("HTTPS://art.example/d.jpg")),
          std::optional<QString>(QStringLiteral("not a url at all"))}) {
        // The first round also replaces the loaded green cover. The upper-case HTTPS address is
        // refused too, although QUrl would lower-case its scheme, so the accepted spelling is the
        // lower-case one.
        view.showArtwork(address);
        EXPECT_TRUE(view.cover()->isPlaceholderVisible());
        EXPECT_EQ(view.cover()->accessibleName(), QStringLiteral("封面加载中"));
    }
    EXPECT_EQ(artwork.loads.size(), 3u);
}

TEST_F(WindowFixture, ALoadThatEndsAfterTheViewIsGoneChangesNothing)
{
    // Built apart from the fixture's view so that it can be destroyed in the middle of a load,
    // while artwork lives on and holds the load's record.
    auto doomed = std::make_unique<PlayerWindowView>(WheelEnvironment{&clock, nullptr, &appearance, {}});
    doomed->setArtworkFetch(artwork.fetch());
    doomed->showArtwork(QStringLiteral("https://art.example/a.jpg"));
    ASSERT_EQ(artwork.loads.size(), 1u);
    doomed.reset();
    EXPECT_TRUE(artwork.loads[0]->stop.stop_requested());
    // Lets the coroutine run to its end with the view gone. Nothing is left to compare, so the
    // check is that this completes without touching the destroyed view.
    artwork.finish(0, solidImage(Qt::red));
}

} // namespace
} // namespace ferrotune
