#include <app/views/about/ProductAboutView.h>
#include <app/views/pages/PlayerPresentationView.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/support/Clock.h>
#include <testsupport/TestSupport.h>
#include <testsupport/WidgetEvents.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QVariantAnimation>
#include <QWindow>

#include <gmock/gmock.h>

#include <algorithm>

namespace ferrotune {
namespace {

class BlankWelcome final : public WelcomePageView {
public:
    bool routeWheelEvent(const QWheelEvent&) override { return false; }
};

// The real panel, player page and page container in a window with alpha on
// the session's X display, read back from the window's backing store.
class PanelCrossFade : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ctest runs these on the session's X display.
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "run with QT_QPA_PLATFORM=xcb";
        view = new PlayerWindowView(WheelEnvironment{&clock, &scheduler, &appearance, {}});
        view->songTitle()->setStringValue(QStringLiteral("A song title far too long to fit in the header at all"));
        panel.installPlayer(view);
        panel.move(600, 300);
        panel.show();
        ASSERT_TRUE(testing::waitUntil([&] { return panel.windowHandle() && panel.windowHandle()->isExposed(); }));
        paintDue();
        ASSERT_TRUE(stored().hasAlphaChannel()) << "the panel's window has no alpha";
        // What the page's two fields stand on, painted by themselves.
        ASSERT_TRUE(view->songTitle()->backdrop());
        ASSERT_TRUE(view->progressView()->backdrop());
    }

    static void paintDue()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::processEvents();
        }
    }

    // A copy of the window's backing store as Qt last painted it.
    QImage stored() const
    {
        const auto* image = dynamic_cast<const QImage*>(panel.backingStore()->paintDevice());
        return image ? image->copy() : QImage();
    }

    // The lowest alpha of the backing store over a widget of the panel.
    int lowestAlphaOver(const QWidget* widget) const
    {
        const QImage image = stored().convertToFormat(QImage::Format_ARGB32);
        const QRect area(widget->mapTo(&panel, QPoint(0, 0)) * image.devicePixelRatio(),
                         widget->size() * image.devicePixelRatio());
        int lowest = 255;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                lowest = std::min(lowest, qAlpha(image.pixel(x, y)));
            }
        }
        return lowest;
    }

    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    ManualClock clock;
    ManualScheduler scheduler{clock};
    PlayerPanel panel{appearance};
    PlayerWindowView* view = nullptr;
};

TEST_F(PanelCrossFade, TheTitleAndTheSeekBarNeverShowThroughThePanelDuringTheFadeAndRepaintAloneAfterIt)
{
    PlayerPresentationView* container = panel.presentation();
    container->showWelcome(new BlankWelcome);
    paintDue();
    container->showPlayer(true);
    auto* fade = container->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(fade, nullptr);
    fade->pause();

    // At the start and in the middle of the fade.
    for (const int milliseconds : {0, PlayerPresentationView::crossFadeMilliseconds / 2}) {
        SCOPED_TRACE(milliseconds);
        fade->setCurrentTime(milliseconds);
        paintDue();
        ASSERT_TRUE(container->isTransitioning());
        EXPECT_EQ(lowestAlphaOver(view->songTitle()), 255);
        EXPECT_EQ(lowestAlphaOver(view->progressView()), 255);
    }

    // Once the fade is over, a repaint of either field leaves all around it
    // alone again.
    container->finishPlayerTransition();
    paintDue();
    testing::PaintRecorder pagePaints(view);
    view->songTitle()->update();
    view->progressView()->update();
    paintDue();
    EXPECT_TRUE(pagePaints.rects.empty()) << pagePaints.rects.size() << " repaints of the page under them";
    EXPECT_EQ(lowestAlphaOver(view->songTitle()), 255);
}

} // namespace
} // namespace ferrotune
