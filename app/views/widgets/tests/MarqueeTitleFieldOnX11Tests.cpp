#include <app/views/widgets/tests/MarqueeFixture.h>
#include <platform/appearance/AppearanceProvider.h>
#include <platform/x11/X11Display.h>
#include <runtime/support/Clock.h>
#include <testsupport/TestSupport.h>
#include <testsupport/WidgetEvents.h>

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <gmock/gmock.h>

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

namespace ferrotune {
namespace {

using testing::ScrollingOnScreen;

// A black window of another client over an area of the screen, mapped
// without a window manager's say, as a tooltip or a menu is; uncover()
// unmaps it again.
class CoveringWindow {
public:
    explicit CoveringWindow(const QRect& area)
    {
        const std::optional<X11Display> display = openX11Display({});
        if (!display) {
            return;
        }
        connection_ = display->connection;
        window_ = xcb_generate_id(connection_);
        // In the order of their bits: the background pixel (black on a true
        // colour screen), then the override-redirect flag.
        const std::uint32_t values[] = {0, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, display->root,
                          static_cast<std::int16_t>(area.x()), static_cast<std::int16_t>(area.y()),
                          static_cast<std::uint16_t>(area.width()), static_cast<std::uint16_t>(area.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(connection_, window_);
        roundTrip();
    }
    ~CoveringWindow()
    {
        if (connection_) {
            xcb_disconnect(connection_);
        }
    }
    CoveringWindow(const CoveringWindow&) = delete;
    CoveringWindow& operator=(const CoveringWindow&) = delete;

    // Whether the window is on screen now.
    bool isViewable()
    {
        if (!connection_) {
            return false;
        }
        const X11Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window_), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    void uncover()
    {
        if (connection_) {
            xcb_unmap_window(connection_, window_);
            roundTrip();
        }
    }

private:
    // Returns once the server has done all asked so far.
    void roundTrip()
    {
        const X11Reply<xcb_get_input_focus_reply_t> focus(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t window_ = 0;
};

// Counts the exposures a window hears of.
class ExposureCounter : public QObject {
public:
    explicit ExposureCounter(QWindow* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Expose ? 1 : 0;
        return false;
    }
};

// The bytes of all pixmaps the X server holds for the client that owns
// the window, as the X-Resource extension counts them; asked on Qt's own
// connection, so every request Qt sent before is counted. None without
// the extension.
std::optional<std::uint64_t> clientPixmapBytes(xcb_window_t window)
{
    xcb_connection_t* connection = qtX11Connection();
    if (!connection) {
        return std::nullopt;
    }
    static xcb_extension_t resource{"X-Resource", 0};
    const xcb_query_extension_reply_t* present = xcb_get_extension_data(connection, &resource);
    if (!present || !present->present) {
        return std::nullopt;
    }
    // QueryClientPixmapBytes: the extension's opcode and the request's are
    // filled in by xcb, then the length and any resource of the client.
    struct Request {
        std::uint8_t extension = 0;
        std::uint8_t request = 0;
        std::uint16_t length = 0;
        std::uint32_t client = 0;
    } request;
    request.client = window;
    // xcb_send_request uses the two parts before the request for its own.
    iovec parts[4] = {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof(request);
    const xcb_protocol_request_t kind{1, &resource, 3, 0};
    const unsigned int sequence = xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &kind);
    xcb_generic_error_t* error = nullptr;
    const X11Reply<std::uint8_t> reply(static_cast<std::uint8_t*>(xcb_wait_for_reply(connection, sequence, &error)));
    std::free(error);
    if (!reply) {
        return std::nullopt;
    }
    // The low 32 bits at byte 8, the overflow above them at byte 12.
    std::uint32_t bytes = 0;
    std::uint32_t overflow = 0;
    std::memcpy(&bytes, reply.get() + 8, sizeof(bytes));
    std::memcpy(&overflow, reply.get() + 12, sizeof(overflow));
    return (std::uint64_t(overflow) << 32) | bytes;
}

// The same with the player's opaque backdrop under the title, on an X
// display.
class ServerDrawnScroll : public ScrollingOnScreen {
protected:
    void SetUp() override
    {
        // ctest runs these on the session's X display.
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "run with QT_QPA_PLATFORM=xcb";
        shown->setBackdrop(QColor(236, 236, 240));
        ASSERT_TRUE(testing::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
        ASSERT_EQ(shown->devicePixelRatioF(), 1);
    }

    // What the X server shows of the field now.
    QImage onScreen() const
    {
        const QPoint origin = shown->mapTo(&window, QPoint(0, 0));
        return window.windowHandle()
            ->screen()
            ->grabWindow(window.winId(), origin.x(), origin.y(), shown->width(), shown->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Starts a title of mixed letters scrolling and runs it through the hold
    // and on for a second: 23 steps of a device pixel.
    void scrollThroughTheFirstSecond()
    {
        shown->setStringValue(QStringLiteral("Quick brown fox jumps"));
        ASSERT_TRUE(shown->isMarqueeRunning());
        paintDue();
        run(1.05);
        run(1.0);
        ASSERT_EQ(shown->drawnOffset(), -23);
    }
};

TEST_F(ServerDrawnScroll, EachStepIsCopiedByTheServerFromOnePictureAndShowsWhatARepaintWould)
{
    shown->setStringValue(QStringLiteral("Quick brown fox jumps"));
    paintDue();
    const QImage atHold = onScreen();
    testing::PaintRecorder paints(shown);
    testing::PaintRecorder neighbourPaints(neighbour);
    scrollThroughTheFirstSecond();

    EXPECT_TRUE(paints.rects.empty()) << paints.rects.size() << " steps repainted through Qt";
    EXPECT_EQ(shown->serverStepCount(), 23);
    EXPECT_EQ(shown->pictureUploadCount(), 1);
    EXPECT_TRUE(neighbourPaints.rects.empty());
    const QImage stepped = onScreen();
    EXPECT_FALSE(stepped == atHold) << "the title did not move on screen";
    // Qt painting the field at the same place shows exactly the same.
    shown->repaint();
    paintDue();
    EXPECT_TRUE(onScreen() == stepped) << "a repaint at the same place shows otherwise";

    // A new colour is a new picture; the steps go on from it.
    shown->setTextColor(QColor(200, 30, 30));
    paintDue();
    run(0.5);
    EXPECT_EQ(shown->pictureUploadCount(), 2);
    EXPECT_EQ(shown->serverStepCount(), 35);
    const QImage red = onScreen();
    shown->repaint();
    paintDue();
    EXPECT_TRUE(onScreen() == red) << "a repaint at the same place shows otherwise";
}

// The picture of the strip lives in the X server only while the title
// scrolls: a title that comes to fit, or a window that hides, gives it back,
// so a panel left hidden in the tray costs the server nothing for it.
TEST_F(ServerDrawnScroll, AStoppedScrollLeavesNoPictureInTheServer)
{
    shown->setStringValue(QStringLiteral("Quick fox"));
    paintDue();
    ASSERT_FALSE(shown->isMarqueeRunning());
    const std::optional<std::uint64_t> counted = clientPixmapBytes(window.winId());
    ASSERT_TRUE(counted.has_value()) << "the X server does not count the pixmaps of a client";
    const std::uint64_t still = counted.value_or(0);

    scrollThroughTheFirstSecond();
    ASSERT_GT(shown->serverStepCount(), 0);
    // At least the field's own 112 x 22 pixels of four bytes.
    EXPECT_GE(clientPixmapBytes(window.winId()).value_or(0), still + std::uint64_t{112} * 22 * 4);

    shown->setStringValue(QStringLiteral("Quick fox"));
    paintDue();
    ASSERT_FALSE(shown->isMarqueeRunning());
    EXPECT_EQ(clientPixmapBytes(window.winId()).value_or(0), still) << "a title that came to fit";

    scrollThroughTheFirstSecond();
    ASSERT_GT(clientPixmapBytes(window.winId()).value_or(0), still);
    window.hide();
    paintDue();
    ASSERT_FALSE(shown->isMarqueeRunning());
    EXPECT_LE(clientPixmapBytes(window.winId()).value_or(0), still) << "a hidden window";
}

// A window passing over part of the scrolling title, as a tooltip or a menu
// does on a desktop without a compositor: once it is gone the uncovered part
// shows the title where the server last drew it, not where Qt last painted
// it.
TEST_F(ServerDrawnScroll, APartUncoveredShowsTheTitleWhereTheServerLastDrewIt)
{
    scrollThroughTheFirstSecond();
    ASSERT_GT(shown->serverStepCount(), 0);
    const QImage stepped = onScreen();
    ExposureCounter exposures(window.windowHandle());

    // Over the right half of the field.
    CoveringWindow cover(QRect(shown->mapToGlobal(QPoint(56, 0)), QSize(56, 22)));
    ASSERT_TRUE(cover.isViewable());
    paintDue();
    ASSERT_FALSE(onScreen() == stepped) << "the covering window does not show over the field";
    const int before = exposures.count;
    cover.uncover();
    ASSERT_TRUE(testing::waitUntil([&] { return exposures.count > before; }));
    paintDue();

    EXPECT_TRUE(onScreen() == stepped) << "the uncovered part shows another frame of the title";
}

// The player's title on the real clock and the Qt event loop: the server's
// steps go to the stepping thread, and come back before anything in the
// window moves.
TEST(ServerDrawnScrollOnTheSystemClock, TheSteppingThreadDrawsTheStepsUntilSomethingInTheWindowMoves)
{
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "run with QT_QPA_PLATFORM=xcb";
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    QWidget window;
    window.resize(200, 40);
    window.move(600, 400);
    auto* field = new MarqueeTitleField(appearance, Clock::system(), &window);
    field->setGeometry(48, 9, 112, 22);
    field->setBackdrop(QColor(236, 236, 240));
    auto* neighbour = new QWidget(&window);
    neighbour->setGeometry(0, 0, 40, 40);
    window.show();
    ASSERT_TRUE(testing::waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    field->setStringValue(QStringLiteral("Quick brown fox jumps over the lazy dog"));
    ASSERT_TRUE(field->isMarqueeRunning());
    testing::PaintRecorder paints(field);

    // Past the hold the first step hands the rest over.
    ASSERT_TRUE(testing::waitUntil([&] { return field->serverStepCount() >= 12; }, std::chrono::seconds(10)));
    EXPECT_TRUE(field->areStepsHandedOver());
    EXPECT_LE(paints.rects.size(), 1u) << "steps repainted through Qt";

    // A widget in the window moving takes them back at once, the last one
    // drawn where the clock says the text is.
    neighbour->move(0, 1);
    EXPECT_FALSE(field->areStepsHandedOver());
    EXPECT_NEAR(field->paintedOffset().value_or(1000), field->drawnOffset(), 1.0);
    const int drawn = field->serverStepCount();

    // Something stacked over the field now: the steps are Qt's repaints.
    auto* cover = new QWidget(&window);
    cover->setGeometry(140, 0, 40, 40);
    cover->show();
    paints.clear();
    ASSERT_TRUE(testing::waitUntil([&] { return paints.rects.size() >= 5; }, std::chrono::seconds(10)));
    EXPECT_EQ(field->serverStepCount(), drawn);
    EXPECT_FALSE(field->areStepsHandedOver());

    // Gone again: the server and its thread take over anew.
    cover->hide();
    ASSERT_TRUE(testing::waitUntil([&] { return field->areStepsHandedOver(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(testing::waitUntil([&] { return field->serverStepCount() >= drawn + 5; }, std::chrono::seconds(10)));
    window.hide();
    EXPECT_FALSE(field->areStepsHandedOver());
}

// Where the server cannot draw the field's pixels from the picture alone.
struct Obstacle {
    const char* name;
    void (*arrange)(QWidget& window, MarqueeTitleField& field);
};

void PrintTo(const Obstacle& obstacle, std::ostream* out)
{
    *out << obstacle.name;
}

class ServerDrawnScrollFallback : public ServerDrawnScroll, public ::testing::WithParamInterface<Obstacle> {};

TEST_P(ServerDrawnScrollFallback, StepsAreRepaintedThroughQt)
{
    GetParam().arrange(window, *shown);
    paintDue();
    testing::PaintRecorder paints(shown);
    scrollThroughTheFirstSecond();
    EXPECT_EQ(shown->serverStepCount(), 0);
    // The start of the scroll and each of its 23 steps.
    EXPECT_EQ(paints.rects.size(), 24u);
}

const Obstacle obstacles[] = {
    {"NoOpaqueBackdrop", [](QWidget&, MarqueeTitleField& field) { field.setBackdrop(std::nullopt); }},
    {"AWidgetStackedOverPartOfIt",
     [](QWidget& window, MarqueeTitleField&) {
         auto* cover = new QWidget(&window);
         cover->setGeometry(140, 0, 40, 40);
         cover->show();
     }},
    {"AWidgetStackedOverItsParent",
     [](QWidget& window, MarqueeTitleField& field) {
         auto* holder = new QWidget(&window);
         holder->setGeometry(0, 0, 200, 40);
         holder->show();
         field.setParent(holder);
         field.setGeometry(48, 9, 112, 22);
         field.show();
         auto* cover = new QWidget(&window);
         cover->setGeometry(40, 30, 20, 10);
         cover->show();
     }},
    {"AnEffectOnIt", [](QWidget&, MarqueeTitleField& field) { field.setGraphicsEffect(new QGraphicsOpacityEffect); }},
    {"AnEffectOnItsParent",
     [](QWidget& window, MarqueeTitleField& field) {
         auto* holder = new QWidget(&window);
         holder->setGeometry(0, 0, 200, 40);
         holder->setGraphicsEffect(new QGraphicsOpacityEffect);
         holder->show();
         field.setParent(holder);
         field.setGeometry(48, 9, 112, 22);
         field.show();
     }},
};
INSTANTIATE_TEST_SUITE_P(Obstacles, ServerDrawnScrollFallback, ::testing::ValuesIn(obstacles),
                         [](const ::testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ferrotune
