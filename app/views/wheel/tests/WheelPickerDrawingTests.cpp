/*
 * Checks what a WheelPicker draws in two ways: from the glyphs in its snapshot (place, scale,
 * opacity, colour) and from the pixels of an image it paints into. Each test makes a WheelBed,
 * which supplies the appearance overrides, and a picker from it, then configures the picker with
 * titles, a centre index, favourite indices and excluded indices. glyphAt() finds a row by its
 * distance from the centre, and its rectangle tells the pixel checks where to look. Several tests
 * then change the lock, contrast or exclusions and look again.
 */
#include "WheelTestSupport.h"

#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/PaintedPixels.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace ferrotune;
using ferrotune::testing::numberedTitles;
using ferrotune::testing::WheelBed;
namespace Color = ferrotune::DesignTokens::Color;

namespace {

// Starts from a transparent image, so any alpha found later was put there by the picker. The image
// has one pixel per logical unit, which lets glyph rectangles be used directly as pixel areas.
QImage paint(WheelPicker& picker)
{
    QImage image(picker.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    picker.paintReel(painter);
    return image;
}

// The most opaque pixel inside a horizontal band, unpremultiplied.
QColor strongestPixel(const QImage& image, const QRectF& band)
{
    // Antialiased edges have lower alpha, so the most opaque pixel lies in the body of a stroke. A
    // band outside the image gives an empty area, and the result stays fully transparent.
    QColor best(0, 0, 0, 0);
    const QRect area = band.toAlignedRect().intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > best.alpha()) {
                best = pixel;
            }
        }
    }
    return best;
}

// The result refers into the picker's snapshot, so fetch it again after changing the picker. Rows
// and glyphs share their indices: the row whose distance rounds to the wanted one gives the index
// of the glyph.
const WheelPaintSnapshot::Glyph& glyphAt(const WheelPicker& picker, int distance)
{
    const auto& frame = picker.snapshot()->model;
    for (std::size_t i = 0; i < frame.rows.size(); ++i) {
        if (std::lround(frame.rows[i].distance) == distance) {
            return picker.snapshot()->glyphs[i];
        }
    }
    // A missing row fails the test here instead of letting it examine another row's glyph.
    throw std::logic_error("no glyph at that distance");
}

// Compares colour only; callers check alpha themselves. Half-transparent text needs a wider
// tolerance, because unpremultiplying a low alpha magnifies rounding.
void expectNear(const QColor& actual, const QColor& expected, int tolerance, const char* what)
{
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << what;
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << what;
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << what;
}

TEST(WheelPickerDrawingTests, FavouriteAndExcludedGlyphsAreDrawnInTheirTokenColours)
{
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        WheelBed bed;
        bed.appearance.setAppearanceOverride(look);
        // Tall enough that the rows next to the centre are outside the edge fade's soft part.
        auto picker = bed.make(QStringLiteral("歌曲"), QSize(160, 120));
        // Title 1 is the centre and a favourite, title 2 below it is excluded and title 0 above it
        // is neither, so one paint shows all three styles at distances 0, 1 and -1.
        picker->configure({"WWWW MMMM", "HHHH NNNN", "EEEE BBBB", "KKKK XXXX"}, 1, {1}, {2});
        const QImage image = paint(*picker);

        const auto& favourite = glyphAt(*picker, 0);
        EXPECT_TRUE(favourite.favorite);
        const QColor red = strongestPixel(image, favourite.rect);
        EXPECT_EQ(red.alpha(), 255);
        expectNear(red, Color::resolved(Color::favorite(), look), 1, "favourite");

        const auto& excluded = glyphAt(*picker, 1);
        EXPECT_TRUE(excluded.excluded);
        EXPECT_DOUBLE_EQ(excluded.opacity, 0.52);
        const QColor grey = strongestPixel(image, excluded.rect);
        // At most the row's opacity; the scaled glyph's thin strokes may not
        // cover a whole pixel.
        EXPECT_LE(grey.alpha(), qRound(0.52 * 255) + 2);
        // 0.52 * 255 is 132.6, so the accepted alpha runs from 106 to 135.
        EXPECT_GE(grey.alpha(), qRound(0.52 * 255 * 0.8));
        expectNear(grey, Color::resolved(Color::wheelText(), look), 3, "excluded");

        const auto& neutral = glyphAt(*picker, -1);
        expectNear(strongestPixel(image, neutral.rect), Color::resolved(Color::wheelText(), look), 1, "neutral");
        EXPECT_TRUE(picker->favoriteAttributesAreRedForTest());
        EXPECT_TRUE(picker->neutralAttributesAreUniformForTest());
    }
}

TEST(WheelPickerDrawingTests, AppearanceChangeRestylesTheTitles)
{
    WheelBed bed;
    auto picker = bed.make();
    picker->configure(numberedTitles(5), 2, {2}, {});
    // Counted after configure(), so only builds caused by the appearance change can raise the
    // number.
    const std::int64_t builds = picker->titleBuildsForTest();
    bed.appearance.setAppearanceOverride(Appearance::dark);
    EXPECT_GT(picker->titleBuildsForTest(), builds);
    EXPECT_EQ(glyphAt(*picker, 0).color, Color::resolved(Color::favorite(), Appearance::dark));
    EXPECT_EQ(glyphAt(*picker, 1).color, Color::resolved(Color::wheelText(), Appearance::dark));
}

TEST(WheelPickerDrawingTests, CylinderProfileScaleAndLockEmphasis)
{
    WheelBed bed;
    auto picker = bed.make(QStringLiteral("分组"), QSize(90, 54));
    picker->configure(numberedTitles(9), 4, {}, {});
    const auto& centre = glyphAt(*picker, 0);
    const auto& next = glyphAt(*picker, 1);
    EXPECT_DOUBLE_EQ(centre.scaleX, 1);
    EXPECT_DOUBLE_EQ(centre.scaleY, 1);
    // The two scales fall off differently: at distance 1 the width scale is about 0.871 and the
    // height scale about 0.835.
    EXPECT_NEAR(next.scaleX, 0.72 + 0.28 * std::exp(-0.62), 1e-12);
    EXPECT_NEAR(next.scaleY, 0.58 + 0.42 * std::exp(-0.5), 1e-12);
    // profile(1) = 1: the next row's centre lies one row height below.
    EXPECT_NEAR(next.rect.center().y() - centre.rect.center().y(), 18, 1);
    EXPECT_DOUBLE_EQ(next.opacity, 1);
    EXPECT_FALSE(picker->hasColumnFocusForTest());

    picker->setRangeLocked(true);
    EXPECT_TRUE(picker->hasColumnFocusForTest());
    // Fetched anew, since the lock changes the glyphs. The neighbour is dimmed, flattened further
    // to about 0.684 and moved from 18 to 20 pixels off the centre.
    const auto& dimmed = glyphAt(*picker, 1);
    EXPECT_DOUBLE_EQ(dimmed.opacity, 0.52);
    EXPECT_NEAR(dimmed.scaleY, (0.58 + 0.42 * std::exp(-0.5)) * 0.82, 1e-12);
    EXPECT_NEAR(dimmed.rect.center().y() - glyphAt(*picker, 0).rect.center().y(), 20, 1);
    EXPECT_TRUE(glyphAt(*picker, 0).locked);
    EXPECT_TRUE(picker->lockedTextMatchesRegularForTest());

    // With increased contrast the dimmed rows stay at 0.76.
    bed.appearance.setIncreasedContrastOverride(true);
    EXPECT_DOUBLE_EQ(glyphAt(*picker, 1).opacity, 0.76);

    // An excluded centre row takes the emphasis away.
    picker->setExcludedIndices({4});
    EXPECT_FALSE(picker->hasColumnFocusForTest());
    // The raised contrast is still in force, so the excluded centre row has 0.76 and not 0.52.
    EXPECT_DOUBLE_EQ(glyphAt(*picker, 0).opacity, 0.76);
}

// A title off the centre is drawn about its row's centre, narrowed by its
// row's width scale and flattened by its height scale, which differ.
TEST(WheelPickerDrawingTests, TitlesBesideTheCentreAreDrawnAtTheirRowsWidthAndHeightScale)
{
    WheelBed bed;
    auto picker = bed.make(QStringLiteral("歌曲"), QSize(160, 120));
    // All rows have the same title, so the centre row's ink serves as the unscaled measure for the
    // rows beside it.
    picker->configure({"WWWWWWWW", "WWWWWWWW", "WWWWWWWW"}, 1, {}, {});
    const PaintedPixels painted(*picker);
    const QRect centre = painted.inkBounds(glyphAt(*picker, 0).rect);
    // Above 60 pixels of ink, the width and height scales give widths more than 2 pixels apart,
    // which is beyond the tolerance of 1.5. A narrower title could not tell them apart.
    ASSERT_GT(centre.width(), 60);
    for (const int distance : {-1, 1}) {
        SCOPED_TRACE(distance);
        const auto& glyph = glyphAt(*picker, distance);
        const double widthScale = 0.72 + 0.28 * std::exp(-0.62);
        const double heightScale = 0.58 + 0.42 * std::exp(-0.5);
        const QRect row = painted.inkBounds(glyph.rect);
        EXPECT_NEAR(row.width(), widthScale * centre.width(), 1.5);
        EXPECT_NEAR(row.height(), heightScale * centre.height(), 1.5);
        EXPECT_NEAR(row.center().x(), centre.center().x(), 1);
        // QRect::center() would drop half a pixel, so the vertical centre is taken through QRectF.
        EXPECT_NEAR(QRectF(row).center().y(), glyph.rect.center().y() - 0.5, 1.5);
    }
}

// Read from the painted pixels together with the flag: the dimming that
// shows the focus must really be drawn, and only while the flag is set.
TEST(WheelPickerDrawingTests, TheColumnFocusIsPaintedExactlyWhileTheFlagIsSet)
{
    struct Case {
        const char* name;
        QStringList titles;
        QSize size;
    };
    const Case cases[] = {
        {"numbered", numberedTitles(9), QSize(90, 54)},
        {"the player's song column",
         {"晴天", "七里香", "稻香 (Live)", "夜曲", "一首很长很长很长很长的歌名"},
         QSize(220, 54)},
        {"one title", {"Only"}, QSize(90, 54)},
    };
    for (const Case& c : cases) {
        for (const bool contrast : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (contrast ? ", increased contrast" : ""));
            WheelBed bed;
            bed.appearance.setIncreasedContrastOverride(contrast);
            auto picker = bed.make(QStringLiteral("歌曲"), c.size);
            picker->configure(c.titles, 0, {}, {});
            // Both queries are asked at each stage, so a reel that matches neither picture, or
            // both, fails too.
            EXPECT_TRUE(picker->showsNoColumnFocusForTest());
            EXPECT_FALSE(picker->showsColumnFocusForTest());

            picker->setRangeLocked(true);
            EXPECT_TRUE(picker->showsColumnFocusForTest());
            EXPECT_FALSE(picker->showsNoColumnFocusForTest());

            // An excluded centre row takes the emphasis away (a lone title
            // excluded is dimmed all round: no focus could show there).
            if (c.titles.size() > 1) {
                picker->setExcludedIndices({0});
                EXPECT_TRUE(picker->showsNoColumnFocusForTest());
                // Cleared while the range is still locked, so that the last check depends on the
                // unlocking alone and not on a leftover exclusion.
                picker->setExcludedIndices({});
            }
            picker->setRangeLocked(false);
            EXPECT_TRUE(picker->showsNoColumnFocusForTest());
        }
    }
}

TEST(WheelPickerDrawingTests, FavouriteThatIsExcludedKeepsTheNormalColour)
{
    WheelBed bed;
    auto picker = bed.make();
    QStringList excludedSeen;
    QStringList favouriteSeen;
    // Set before configure(), so that the styles of the new titles are caught. Each call replaces
    // the lists, which leaves the latest styles for the checks.
    picker->onPaintedStylesForTest = [&](const QStringList& excluded, const QStringList& favorite) {
        excludedSeen = excluded;
        favouriteSeen = favorite;
    };
    // B is both favourite and excluded, while A is only a favourite. A shows that favourites are
    // still coloured, so B's normal colour comes from its exclusion.
    picker->configure({"A", "B", "C"}, 0, {0, 1}, {1});
    EXPECT_EQ(glyphAt(*picker, 1).color, Color::resolved(Color::wheelText(), Appearance::light));
    EXPECT_TRUE(excludedSeen.contains("B"));
    EXPECT_FALSE(favouriteSeen.contains("B"));
    EXPECT_TRUE(favouriteSeen.contains("A"));
    EXPECT_EQ(picker->favoriteTitlesForTest().count("B"), 0);
}

TEST(WheelPickerDrawingTests, APaintAfterOthersAtAnotherPlaceSizeOrRatioMatchesAFreshReelsPaint)
{
    // The reel keeps its drawing layer from paint to paint: nothing of an
    // earlier paint may show through, whatever changed in between.
    WheelBed bed;
    // One roll serves both reels, so the same elapsed time puts them at the same place.
    const WheelRoll roll(0, 12, 30, 3.0, 40);
    const auto paintAt = [&](WheelPicker& picker, double elapsed, double ratio) {
        picker.renderRoll(roll, elapsed);
        // The image is sized in device pixels: 90 by 54 at ratio 2 becomes 180 by 108. Setting the
        // ratio on it lets the picker go on drawing in logical units.
        QImage image((QSizeF(picker.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        picker.paintReel(painter);
        return image;
    };
    // This reel lives through all the steps and carries its layer along; the one it is compared
    // with is made anew in every step. The order of the steps matters, as each changes the place,
    // size or ratio left by the one before.
    auto used = bed.make();
    used->configure(numberedTitles(30), 0, {3, 5}, {4});
    struct Step {
        const char* name;
        QSize size;
        double ratio;
        double elapsed;
    };
    const Step steps[] = {
        {"first paint", {90, 54}, 1, 0.2},
        {"rolled on", {90, 54}, 1, 1.1},
        {"twice the pixel ratio", {90, 54}, 2, 1.1},
        {"taller", {90, 80}, 2, 1.6},
        {"back at the first size, landed", {90, 54}, 1, 3.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        used->resize(step.size);
        const QImage drawn = paintAt(*used, step.elapsed, step.ratio);
        auto fresh = bed.make(QStringLiteral("分组"), step.size);
        fresh->configure(numberedTitles(30), 0, {3, 5}, {4});
        const QImage expected = paintAt(*fresh, step.elapsed, step.ratio);
        // Two empty images would also be equal, so the fresh reel's image must first differ from a
        // blank one. The comparison after that allows no tolerance.
        QImage blank(expected.size(), expected.format());
        blank.fill(Qt::transparent);
        ASSERT_NE(expected, blank) << "something is drawn";
        EXPECT_TRUE(drawn == expected);
    }
}

TEST(WheelPickerDrawingTests, WritesScreenshotsForReview)
{
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        WheelBed bed;
        bed.appearance.setAppearanceOverride(look);
        auto picker = bed.make(QStringLiteral("歌曲"), QSize(184, 108));
        picker->configure({"晴天", "七里香", "稻香 (Live)", "夜曲", "一首很长很长很长很长的歌名", "青花瓷"}, 2, {2}, {3});
        // The light picture shows the unlocked reel and the dark one the locked reel, so the pair
        // covers both states.
        picker->setRangeLocked(look == Appearance::dark);
        QImage image(QSize(184, 108) * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Color::resolved(Color::surface(), look));
        QPainter painter(&image);
        picker->paintReel(painter);
        // Ends the painting before the image is saved. The test checks only that saving succeeds;
        // the pictures go to the temporary directory under fixed names, so a later run overwrites
        // them.
        painter.end();
        const QString name = look == Appearance::light ? "wheel-light.png" : "wheel-dark.png";
        EXPECT_TRUE(image.save(QDir::temp().filePath(name)));
    }
}

} // namespace
