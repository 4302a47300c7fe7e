// A picture kept in the X server, copied into a window on the session's X
// display: what the window shows afterwards, pixel by pixel.

#include <platform/x11/X11ServerPicture.h>
#include <testsupport/TestSupport.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace ferrotune {
namespace {

// Red 250, green 240, blue 230: the pattern's blue is fixed at 200, so no pattern pixel can pass
// for background.
constexpr QRgb kBackground = 0xFFFAF0E6;

// Every pixel of the picture in a colour of its own: red counts the columns,
// green the rows.
QRgb patternAt(int x, int y)
{
    // For the 50 by 20 picture the largest values are 10 + 4 * 49 = 206 and 20 + 9 * 19 = 191. A
    // wider or taller picture must keep both within 255, or colours repeat and a shifted copy
    // could go unnoticed.
    return qRgb(10 + 4 * x, 20 + 9 * y, 200);
}

QImage pattern(QSize size, QImage::Format format)
{
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, patternAt(x, y));
        }
    }
    return image;
}

TEST(X11ServerPicture, ACopyDrawsThePartAskedForIntoTheTargetWithinTheClipAndLeavesTheRestAlone)
{
    // ctest runs these on the session's X display.
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb")) << "run with QT_QPA_PLATFORM=xcb";
    const QSize windowSize(60, 24);
    QWindow window;
    window.setGeometry(QRect(QPoint(600, 400), windowSize));
    window.show();
    ASSERT_TRUE(testing::waitUntil([&] { return window.isExposed(); }));
    const QImage::Format format = X11ServerPicture::imageFormatFor(window);
    QImage blank(windowSize, format);
    blank.fill(kBackground);
    const std::unique_ptr<X11ServerPicture> background = X11ServerPicture::upload(window, blank);
    const QSize pictureSize(50, 20);
    const std::unique_ptr<X11ServerPicture> picture = X11ServerPicture::upload(window, pattern(pictureSize, format));
    // Stops here if an upload gave nothing, since both pointers are dereferenced below.
    ASSERT_TRUE(background && picture);
    EXPECT_EQ(picture->size(), pictureSize);
    const QRect whole(QPoint(0, 0), windowSize);

    // The source is the picture pixel that lands on the target's top left corner, and it may lie
    // outside the picture. From (-6, -2) into a target at (0, 0), the first pixel drawn is window
    // pixel (6, 2); the columns and rows before it stay background.
    const struct {
        const char* name;
        QPoint source;
        QRect target;
        QRegion clip;
    } cases[] = {
        {"the whole picture", {0, 0}, {0, 0, 50, 20}, QRegion(whole)},
        {"moved in the window", {0, 0}, {7, 3, 50, 20}, QRegion(whole)},
        {"from a column and a row inside", {10, 4}, {5, 2, 50, 20}, QRegion(whole)},
        {"from before its start", {-6, -2}, {0, 0, 50, 20}, QRegion(whole)},
        {"a target smaller than the picture", {3, 5}, {20, 1, 12, 9}, QRegion(whole)},
        {"within a clip", {0, 0}, {0, 0, 50, 20}, QRegion(4, 2, 20, 8) + QRegion(30, 12, 15, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Repaints the whole window, so that nothing drawn by the previous case is left to be
        // taken for this one's.
        background->copyTo(QPoint(0, 0), whole, QRegion(whole));
        picture->copyTo(c.source, c.target, c.clip);
        const QImage shown = window.screen()
                                 ->grabWindow(window.winId(), 0, 0, windowSize.width(), windowSize.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        // The loops below read the grab by window coordinates, so a grab of another size ends the
        // test.
        ASSERT_EQ(shown.size(), windowSize);
        int wrong = 0;
        for (int y = 0; y < windowSize.height(); ++y) {
            for (int x = 0; x < windowSize.width(); ++x) {
                // Maps a window pixel back to the picture: with source (10, 4) and target corner
                // (5, 2), window pixel (5, 2) shows picture pixel (10, 4).
                const QPoint inPicture = QPoint(x, y) - c.target.topLeft() + c.source;
                // A pixel is drawn only where target, clip and picture all cover it. In the clip
                // case (24, 5) stays background, as the first clip rectangle ends at column 23.
                const bool drawn = c.target.contains(x, y) && c.clip.contains(QPoint(x, y)) &&
                                   QRect(QPoint(0, 0), pictureSize).contains(inPicture);
                const QRgb expected = drawn ? patternAt(inPicture.x(), inPicture.y()) : kBackground;
                // Counts each mismatch but prints just the first three, so a misplaced copy does
                // not flood the log.
                if (shown.pixel(x, y) != expected && ++wrong <= 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << shown.pixel(x, y)
                                  << ", expected " << expected;
                }
            }
        }
        // Gives the full count, and lets the remaining cases run after a failure.
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
} // namespace ferrotune
