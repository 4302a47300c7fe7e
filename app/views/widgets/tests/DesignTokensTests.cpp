/*
 * Checks the design tokens against literal values and the surface views by their behaviour. The
 * colour and font tests call the token functions directly. The view tests build their own fixed
 * AppearanceProvider, then change the appearance, size or visibility and look at the rendered
 * pixels or the count of shadow callbacks. No state is shared between the tests, so each can run
 * alone.
 */
#include <app/views/widgets/DesignSurface.h>
#include <app/views/widgets/DesignTokens.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

using namespace ferrotune;
namespace Color = ferrotune::DesignTokens::Color;
namespace Font = ferrotune::DesignTokens::Font;

namespace {

// One row of the colour table. The token is held as a function, not as a reference, so that the
// test can call it twice and compare the addresses it returns.
struct TokenCase {
    const char* suffix;
    std::function<const DesignTokens::AdaptiveColor&()> token;
    std::array<double, 4> light;
    std::array<double, 4> dark;
};

// QColor stores these components in 16 bits, so a value such as 0.98 comes back slightly rounded;
// the tolerance is one such step. The what text names the token in a failure, since the cases
// share these lines.
void expectComponents(const QColor& color, const std::array<double, 4>& expected, const char* what)
{
    EXPECT_NEAR(color.redF(), expected[0], 1.0 / 65535) << what;
    EXPECT_NEAR(color.greenF(), expected[1], 1.0 / 65535) << what;
    EXPECT_NEAR(color.blueF(), expected[2], 1.0 / 65535) << what;
    EXPECT_NEAR(color.alphaF(), expected[3], 1.0 / 65535) << what;
}

TEST(DesignTokensTests, AdaptiveColorsResolveToTheirVariantForEachAppearance)
{
    const std::vector<TokenCase> cases{
        {"surface", Color::surface, {0.98, 0.979, 0.968, 1}, {0.115, 0.115, 0.115, 1}},
        {"input.surface", Color::inputSurface, {1, 1, 1, 0.55}, {1, 1, 1, 0.055}},
        {"selection.surface", Color::selectionSurface, {0.5, 0.5, 0.5, 0.13}, {1, 1, 1, 0.1}},
        {"border", Color::border, {0, 0, 0, 0.09}, {1, 1, 1, 0.11}},
        {"text.primary", Color::textPrimary, {0.12, 0.12, 0.12, 1}, {0.94, 0.94, 0.94, 1}},
        {"text.secondary", Color::textSecondary, {0.44, 0.44, 0.44, 1}, {0.7, 0.7, 0.7, 1}},
        {"wheel.text", Color::wheelText, {0.44, 0.44, 0.44, 1}, {0.7, 0.7, 0.7, 1}},
        {"favorite", Color::favorite, {0.7, 0.23, 0.28, 1}, {0.98, 0.5, 0.57, 1}},
        {"play.surface", Color::playSurface, {0.925, 0.925, 0.925, 1}, {0.255, 0.255, 0.255, 1}},
        {"control.disabled", Color::disabledControl, {0.63, 0.63, 0.63, 1}, {0.46, 0.46, 0.46, 1}},
        {"cover.placeholder", Color::coverPlaceholder, {0.91, 0.91, 0.91, 1}, {0.22, 0.22, 0.22, 1}},
        {"progress.rail", Color::progressRail, {0.87, 0.87, 0.87, 1}, {0.31, 0.31, 0.31, 1}},
        {"progress.fill", Color::progressFill, {0.4, 0.4, 0.4, 1}, {0.82, 0.82, 0.82, 1}},
    };
    for (const auto& entry : cases) {
        const auto& token = entry.token();
        // The name is a common prefix plus the row's suffix, so renaming a token fails here even
        // if its colours stay the same.
        EXPECT_EQ(token.name, QStringLiteral("听青梅.") + QString::fromUtf8(entry.suffix));
        expectComponents(Color::resolved(token, Appearance::light), entry.light, entry.suffix);
        expectComponents(Color::resolved(token, Appearance::dark), entry.dark, entry.suffix);
        // Built once: the same object on every use.
        EXPECT_EQ(&entry.token(), &token);
    }
    // Same values, told apart by name.
    EXPECT_NE(Color::wheelText().name, Color::textSecondary().name);
}

TEST(DesignTokensTests, FixedColorsAndAppearanceRule)
{
    EXPECT_EQ(Color::brand(), QColor(213, 82, 73));
    EXPECT_TRUE(Color::isDark(Appearance::dark));
    EXPECT_FALSE(Color::isDark(Appearance::light));
}

TEST(DesignTokensTests, FontsAreDesignPixelsWhateverTheDpi)
{
    // Points are pixels * 72 / dpi: 10.5 * 72 / 96 = 7.875, and at 72 dpi the two are equal. A dpi
    // of 0 counts as 96, so 12 gives 9 instead of a division by zero.
    EXPECT_DOUBLE_EQ(Font::pointSize(10.5, 96), 7.875);
    EXPECT_DOUBLE_EQ(Font::pointSize(13, 72), 13);
    EXPECT_DOUBLE_EQ(Font::pointSize(12, 0), 9);
    EXPECT_EQ(Font::song().weight(), QFont::DemiBold);
    EXPECT_EQ(Font::wheel().weight(), QFont::Normal);
    // The wheel font is 10.5 pixels high as drawn at the screen's DPI.
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    // Goes the other way, from points back to pixels, so the check holds whatever DPI the test
    // screen reports.
    EXPECT_NEAR(Font::wheel().pointSizeF() * dpi / 72, 10.5, 1e-9);
    EXPECT_LT(Font::caption().pointSizeF(), Font::detail().pointSizeF());
    EXPECT_LT(Font::detail().pointSizeF(), Font::body().pointSizeF());
    EXPECT_DOUBLE_EQ(Font::body().pointSizeF(), Font::song().pointSizeF());
}

// grab() renders the widget into a pixmap even if it was never shown, so the colour test needs no
// visible window. The point is in image pixels, which match widget coordinates at a device pixel
// ratio of 1.
QColor pixelAt(QWidget& widget, QPoint point)
{
    return widget.grab().toImage().pixelColor(point);
}

TEST(DesignTokensTests, TokenSurfaceRepaintsInTheNewAppearance)
{
    AppearanceProvider appearance(AppearanceProvider::Source::fixed);
    TokenSurfaceView surface(appearance);
    surface.resize(120, 80);

    // The middle of the 120 x 80 surface, well away from the rounded corners.
    const QColor light = pixelAt(surface, QPoint(60, 40));
    // Channels are compared as 8-bit values: 0.98 and 0.979 both round to 250, and 0.968 to 247.
    EXPECT_EQ(light, QColor(qRound(0.98 * 255), qRound(0.979 * 255), qRound(0.968 * 255)));
    // The corners are cut by the 14-pixel radius.
    EXPECT_EQ(pixelAt(surface, QPoint(0, 0)).alpha(), 0);

    // The second grab must show the new colour without the test touching the surface in between.
    // Dark is a neutral grey, 0.115 * 255 rounded to 29, so the three channels must agree.
    appearance.setAppearanceOverride(Appearance::dark);
    EXPECT_EQ(surface.fillColor(), Color::resolved(Color::surface(), Appearance::dark));
    const QColor dark = pixelAt(surface, QPoint(60, 40));
    EXPECT_EQ(dark.red(), qRound(0.115 * 255));
    EXPECT_EQ(dark.red(), dark.green());
    EXPECT_EQ(dark.green(), dark.blue());
}

TEST(DesignTokensTests, PlayerSurfaceRecomputesTheShadowOnlyWhenItsSizeChanges)
{
    AppearanceProvider appearance(AppearanceProvider::Source::fixed);
    // On the heap because the surface becomes its parent, as checked below, and a Qt parent
    // deletes its children.
    auto* material = new TokenSurfaceView(appearance);
    material->setGeometry(10, 20, 250, 132);
    PlayerSurfaceView surface(material);
    int shadows = 0;
    surface.onShadowInvalidated = [&] { ++shadows; };

    // The surface takes over the place the material had.
    EXPECT_EQ(surface.geometry(), QRect(10, 20, 250, 132));
    EXPECT_EQ(material->parentWidget(), &surface);
    // No shadow exists until the surface is first shown.
    EXPECT_FALSE(surface.shadowSize().has_value());

    surface.show();
    EXPECT_EQ(shadows, 1);
    EXPECT_EQ(surface.shadowSize(), QSize(250, 132));
    // Moving, resizing to the same size, and hiding and showing again must all leave the count at
    // 1, as none of them changes the size the shadow was made for.
    surface.move(40, 40);
    surface.resize(250, 132);
    surface.hide();
    surface.show();
    EXPECT_EQ(shadows, 1);

    // A new height, 132 to 64, is a real change: one more shadow, and the material follows to fill
    // the surface from its origin.
    surface.resize(250, 64);
    EXPECT_EQ(shadows, 2);
    EXPECT_EQ(material->geometry(), QRect(0, 0, 250, 64));
    EXPECT_EQ(surface.shadowSize(), QSize(250, 64));
}

} // namespace
