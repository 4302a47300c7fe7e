#include <app/views/widgets/SymbolImages.h>

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace ferrotune {
namespace {

enum class Mirror { none, leftRight, topBottom, both };

// Pixels whose coverage differs clearly from that of their mirror image.
int asymmetricPixels(const QImage& image, bool leftRight)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int mirroredX = leftRight ? image.width() - 1 - x : x;
            const int mirroredY = leftRight ? y : image.height() - 1 - y;
            count += std::abs(qAlpha(image.pixel(x, y)) - qAlpha(image.pixel(mirroredX, mirroredY))) > 96;
        }
    }
    return count;
}

int inkedPixels(const QImage& image, const QRect& region)
{
    int count = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 128;
        }
    }
    return count;
}

TEST(SymbolImages, EveryPictogramIsInkedOnTransparentWithTheSymmetryOfItsShape)
{
    struct Case {
        const char* name;
        Mirror mirror;
    };
    const Case cases[] = {
        {"heart", Mirror::leftRight},     {"heart.fill", Mirror::leftRight}, {"list.bullet", Mirror::topBottom},
        {"play.fill", Mirror::topBottom}, {"pause.fill", Mirror::both},      {"pin", Mirror::leftRight},
        {"pin.fill", Mirror::leftRight},  {"opticaldisc", Mirror::none},     {"chevron.left", Mirror::topBottom},
        {"xmark", Mirror::both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 32 points: a side of 40 points, 80 pixels at a ratio of 2.
        const QImage image = symbolImage(QString::fromLatin1(c.name), 32, 2);
        ASSERT_EQ(image.size(), QSize(80, 80));
        EXPECT_EQ(image.devicePixelRatio(), 2);
        EXPECT_GT(inkedPixels(image, image.rect()), 150);
        for (const QPoint corner : {QPoint(0, 0), QPoint(79, 0), QPoint(0, 79), QPoint(79, 79)}) {
            EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
        }
        for (int x = 0; x < image.width(); ++x) {
            for (int y = 0; y < image.height(); ++y) {
                const QRgb pixel = image.pixel(x, y);
                ASSERT_EQ(qRed(pixel) + qGreen(pixel) + qBlue(pixel), 0) << x << "," << y;
            }
        }
        if (c.mirror == Mirror::leftRight || c.mirror == Mirror::both) {
            EXPECT_EQ(asymmetricPixels(image, true), 0);
        }
        if (c.mirror == Mirror::topBottom || c.mirror == Mirror::both) {
            EXPECT_EQ(asymmetricPixels(image, false), 0);
        }
    }
}

TEST(SymbolImages, ShapesStandWhereTheirPictureHasThem)
{
    const QRect upperLeft(0, 0, 40, 40);
    const QRect lowerRight(40, 40, 40, 40);
    // The disc's gleam is an arc in its upper left; its upper right holds
    // the two rings alone, as its lower right does.
    const QImage disc = symbolImage(QStringLiteral("opticaldisc"), 32, 2);
    EXPECT_GT(inkedPixels(disc, upperLeft), inkedPixels(disc, lowerRight) + 40);
    EXPECT_NEAR(inkedPixels(disc, QRect(40, 0, 40, 40)), inkedPixels(disc, lowerRight), 8);
    // The gleam (radius 0.28 of the side) stands clear of the outer ring
    // (0.42): the circle between them, 27.6 of the 80 pixels from the
    // centre, is uninked all along the gleam and past both its ends.
    for (int degrees = 95; degrees <= 165; degrees += 5) {
        const double radians = degrees * std::numbers::pi / 180;
        const QPoint between(int(std::floor(40 + 27.6 * std::cos(radians))),
                             int(std::floor(40 - 27.6 * std::sin(radians))));
        EXPECT_LE(qAlpha(disc.pixel(between)), 128) << degrees << " degrees";
    }
    // The outline pin is hollow, the filled one is not; both hang a needle
    // below the body.
    const QImage pin = symbolImage(QStringLiteral("pin"), 32, 2);
    const QImage filledPin = symbolImage(QStringLiteral("pin.fill"), 32, 2);
    const QRect bodyMiddle(38, 20, 4, 8);
    EXPECT_EQ(inkedPixels(pin, bodyMiddle), 0);
    EXPECT_EQ(inkedPixels(filledPin, bodyMiddle), 32);
    EXPECT_EQ(inkedPixels(pin, QRect(38, 64, 4, 8)), 32);
    EXPECT_EQ(inkedPixels(pin, QRect(0, 64, 30, 16)), 0);
    // The hollow heart against the filled one.
    EXPECT_EQ(inkedPixels(symbolImage(QStringLiteral("heart"), 32, 2), QRect(36, 44, 8, 8)), 0);
    EXPECT_EQ(inkedPixels(symbolImage(QStringLiteral("heart.fill"), 32, 2), QRect(36, 44, 8, 8)), 64);
}

TEST(SymbolImages, AnUnknownNameOrAnUnusableSizeGivesNoImage)
{
    EXPECT_TRUE(symbolImage(QStringLiteral("star"), 12).isNull());
    for (const double size :
         {0.0, -3.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(symbolImage(QStringLiteral("heart"), size).isNull()) << size;
    }
    EXPECT_TRUE(symbolImage(QStringLiteral("heart"), 12, 0).isNull());
    // 9 points: a side of 11 points (9 × 1.25 rounded).
    EXPECT_EQ(symbolImage(QStringLiteral("pin"), 9).size(), QSize(11, 11));
    EXPECT_EQ(symbolImage(QStringLiteral("pin"), 9, 3).size(), QSize(33, 33));
}

TEST(SymbolImages, TintingKeepsTheShapeAndChangesTheColour)
{
    const QImage heart = symbolImage(QStringLiteral("heart.fill"), 32, 2);
    const QColor brand(200, 40, 60);
    const QImage tinted = tintedSymbol(heart, brand);
    ASSERT_EQ(tinted.size(), heart.size());
    for (int y = 0; y < heart.height(); ++y) {
        for (int x = 0; x < heart.width(); ++x) {
            ASSERT_EQ(qAlpha(tinted.pixel(x, y)), qAlpha(heart.pixel(x, y))) << x << "," << y;
        }
    }
    EXPECT_EQ(tinted.pixelColor(40, 50), brand);
    EXPECT_TRUE(tintedSymbol(QImage(), brand).isNull());
}

} // namespace
} // namespace ferrotune
