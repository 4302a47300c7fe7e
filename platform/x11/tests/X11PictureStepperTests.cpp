#include <platform/x11/X11PictureStepper.h>
#include <platform/x11/X11ServerPicture.h>
#include <runtime/async/LibraryLoads.h>
#include <testsupport/TestSupport.h>

#include <QGuiApplication>
#include <QImage>
#include <QWindow>

#include <gmock/gmock.h>

#include <chrono>
#include <memory>
#include <optional>

namespace ferrotune {
namespace {

double steadyUptime()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A plan of one step, at column, due at the given uptime.
X11PictureStepper::Plan oneStepAt(double at, int column)
{
    return [at, column](double uptime) -> std::optional<X11PictureStepper::Step> {
        if (uptime > at) {
            return std::nullopt;
        }
        return X11PictureStepper::Step{at, column};
    };
}

// One step a little after the stepping thread first looks at the plan,
// however late that thread comes to it, then none.
X11PictureStepper::Plan oneStepSoonAfterTheFirstLook(int column)
{
    auto due = std::make_shared<std::optional<double>>();
    return [due, column](double uptime) -> std::optional<X11PictureStepper::Step> {
        if (!*due) {
            *due = uptime + 0.01;
        }
        if (uptime > **due) {
            return std::nullopt;
        }
        return X11PictureStepper::Step{**due, column};
    };
}

// A white strip wider than the shown window it is copied into.
class X11PictureStepperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ctest runs these on the session's X display.
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "run with QT_QPA_PLATFORM=xcb";
        window.setGeometry(600, 400, 60, 20);
        window.show();
        ASSERT_TRUE(testing::waitUntil([&] { return window.isExposed(); }));
        QImage strip(200, 20, X11ServerPicture::imageFormatFor(window));
        strip.fill(Qt::white);
        picture = X11ServerPicture::upload(window, strip);
        ASSERT_TRUE(picture);
    }

    QWindow window;
    std::unique_ptr<X11ServerPicture> picture;
    const QRect target{0, 0, 60, 20};
};

TEST_F(X11PictureStepperTest, AMotionReportsOnlyTheColumnsItCopiedItself)
{
    X11PictureStepper stepper;
    stepper.start(*picture, target, QRegion(target), oneStepSoonAfterTheFirstLook(7), steadyUptime);
    ASSERT_TRUE(testing::waitUntil([&] { return stepper.copyCount() == 1; }));
    stepper.stop();
    // The column the main thread goes on from.
    EXPECT_EQ(stepper.lastSourceX(), 7);

    // The next motion has copied nothing yet: it has no column to go on from.
    stepper.start(*picture, target, QRegion(target), oneStepAt(steadyUptime() + 1000, 3), steadyUptime);
    EXPECT_EQ(stepper.lastSourceX(), std::nullopt);
    stepper.stop();
    EXPECT_EQ(stepper.lastSourceX(), std::nullopt);
    EXPECT_EQ(stepper.copyCount(), 1);
}

TEST_F(X11PictureStepperTest, ItsThreadStartsOnlyOnceALibraryLoadUnderWayEnds)
{
    auto load = std::make_unique<libraryloads::Scope>();
    X11PictureStepper stepper;
    stepper.start(*picture, target, QRegion(target), oneStepSoonAfterTheFirstLook(5), steadyUptime);
    // A step due 10 ms after the thread's first look: none comes while the
    // load lasts, however long it is watched.
    EXPECT_FALSE(testing::waitUntil([&] { return stepper.copyCount() > 0; }, std::chrono::milliseconds(300)));
    EXPECT_TRUE(stepper.isRunning());

    load.reset();
    ASSERT_TRUE(testing::waitUntil([&] { return stepper.copyCount() == 1; }));
    EXPECT_EQ(stepper.lastSourceX(), 5);
    stepper.stop();

    // A stepper that goes while its thread waits for a load: the load's end
    // finds nothing to start.
    load = std::make_unique<libraryloads::Scope>();
    auto gone = std::make_unique<X11PictureStepper>();
    gone->start(*picture, target, QRegion(target), oneStepSoonAfterTheFirstLook(6), steadyUptime);
    gone.reset();
    load.reset();
    // Turns of the event loop in which a start held for the gone stepper
    // would run (the sanitizer build reports a use of the freed stepper).
    testing::waitUntil([] { return false; }, std::chrono::milliseconds(100));
}

} // namespace
} // namespace ferrotune
