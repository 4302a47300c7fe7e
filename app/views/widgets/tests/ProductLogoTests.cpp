/*
 * Checks that the logo has the same shape wherever it is produced: as the accent's frame, as an
 * image, as tray icons and as SVG text. The shapes are laid out in an 18 x 18 box and scaled from
 * there, so the expected numbers are box coordinates times a scale. Images are checked by sampling
 * single pixels at places worked out from that box. The last test draws a sheet of samples to disk
 * for a person to look at.
 */
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/ProductLogo.h>

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace ferrotune;

namespace {

// Allows 0.001 of difference, since expected values are written rounded: 6.1 * 22 / 18 is
// 7.45555..., given as 7.4556.
void expectRect(const QRectF& actual, const QRectF& expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-3);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-3);
    EXPECT_NEAR(actual.width(), expected.width(), 1e-3);
    EXPECT_NEAR(actual.height(), expected.height(), 1e-3);
}

TEST(ProductLogoTests, AccentFrameSitsOnTheLogoDotAndScalesWithTheBox)
{
    // The logo's own dot in its 18 x 18 box.
    expectRect(statusAccentFrame(QRectF(0, 0, 18, 18), {}), QRectF(6.1, 7.9, 2.7, 2.7));
    // In a 22 x 22 box: 7.456, 9.044 from the bottom, 3.3 wide.
    expectRect(statusAccentFrame(QRectF(0, 0, 22, 22), {}), QRectF(7.4556, 22 - 9.0444 - 3.3, 3.3, 3.3));
    // Without a box (or with an empty one): 18 x 18 centred in the bounds.
    const QRectF bounds(0, 0, 30, 24);
    // Centring leaves (30 - 18) / 2 = 6 at the left and (24 - 18) / 2 = 3 at the top, which are
    // added to the dot's own 6.1 and 7.9.
    expectRect(statusAccentFrame(std::nullopt, bounds), QRectF(6 + 6.1, 3 + 7.9, 2.7, 2.7));
    expectRect(statusAccentFrame(QRectF(5, 5, 0, 0), bounds), QRectF(6 + 6.1, 3 + 7.9, 2.7, 2.7));

    QPushButton button;
    button.resize(30, 24);
    auto* overlay = new StatusLogoAccentView(&button);
    overlay->resize(30, 24);
    // The overlay covers the whole button, so without this attribute it would take the clicks
    // meant for it.
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    expectRect(overlay->accentFrame(), QRectF(12.1, 10.9, 2.7, 2.7));
}

TEST(ProductLogoTests, OutlineUsesTheInkAndOnlyTheAccentCarriesTheBrandColour)
{
    const QColor ink(20, 20, 20);
    // At 180 pixels one unit of the box is 10 pixels, so a point such as (7.45, 9.25) is found at
    // pixel (74, 92).
    const QImage plain = ProductLogo::image(ink, false, 180);
    const QImage accented = ProductLogo::image(ink, true, 180);

    // The ring's left edge at x 1.2 (stroke centre), the middle of its height.
    EXPECT_EQ(plain.pixelColor(12, 92), ink);
    // The dot's centre (7.45, 9.25): empty without the accent, brand with it.
    EXPECT_EQ(plain.pixelColor(74, 92).alpha(), 0);
    EXPECT_EQ(accented.pixelColor(74, 92), DesignTokens::Color::brand());
    // The highlight arc at 145 degrees, radius 4, upper left of the centre.
    EXPECT_EQ(plain.pixelColor(qRound(74.5 - 40 * 0.819), qRound(92.5 - 40 * 0.574)), ink);
    // The opposite side of that small circle stays empty.
    EXPECT_EQ(plain.pixelColor(qRound(74.5 + 40 * 0.819), qRound(92.5 + 40 * 0.574)).alpha(), 0);
}

TEST(ProductLogoTests, TrayIconHasEverySizeWithTheAccentOnTheDot)
{
    const QIcon icon = ProductLogo::trayIcon(Qt::black);
    for (const int size : {16, 22, 24, 32, 48}) {
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    }
    const QImage tray = ProductLogo::trayImage(48, Qt::black);
    // The centre is 7.45 * 48 / 18 = 19.87 and 9.25 * 48 / 18 = 24.67, rounded to pixel (20, 25),
    // well inside a dot 7.2 pixels wide.
    const QPointF dot = statusAccentFrame(QRectF(0, 0, 48, 48), {}).center();
    EXPECT_EQ(tray.pixelColor(dot.toPoint()), DesignTokens::Color::brand());
}

TEST(ProductLogoTests, SvgDrawsTheSameShapes)
{
    // Matched as text, so a change in how numbers or attributes are written fails here even if the
    // drawing looks the same.
    const QString plain = QString::fromUtf8(ProductLogo::svg(QColor(31, 31, 31), false));
    const QString accented = QString::fromUtf8(ProductLogo::svg(QColor(31, 31, 31), true));
    EXPECT_TRUE(plain.contains(QStringLiteral("viewBox=\"0 0 18 18\"")));
    EXPECT_TRUE(plain.contains(QStringLiteral("<circle cx=\"7.45\" cy=\"9.25\" r=\"6.25\"")));
    EXPECT_TRUE(plain.contains(QStringLiteral("stroke-linecap=\"round\"")));
    EXPECT_FALSE(plain.contains(DesignTokens::Color::brand().name()));
    EXPECT_TRUE(accented.contains(QStringLiteral("r=\"1.35\" fill=\"%1\"").arg(DesignTokens::Color::brand().name())));
}

} // namespace

namespace {

TEST(ProductLogoTests, WritesScreenshotsForReview)
{
    QImage sheet(300, 120, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    ferrotune::ProductLogo::draw(painter, QRectF(10, 10, 100, 100), QColor(31, 31, 31), true);
    int x = 120;
    // Black icons go on white and white ones on a dark square below. The row ends at x 286 and y
    // 110, inside the 300 x 120 sheet; another size needs a larger one.
    for (const int size : {16, 22, 24, 32, 48}) {
        painter.drawImage(x, 10, ferrotune::ProductLogo::trayImage(size, Qt::black));
        painter.fillRect(x, 62, size, size, QColor(40, 40, 40));
        painter.drawImage(x, 62, ferrotune::ProductLogo::trayImage(size, Qt::white));
        x += size + 6;
    }
    // Ends painting before the image is saved. The test itself checks only that the file could be
    // written; it stays in the temporary folder.
    painter.end();
    EXPECT_TRUE(sheet.save(QDir::temp().filePath("logo-sheet.png")));
}

} // namespace
