/*
 * Defines the palette and fonts that views paint with. Each token is a function-local static,
 * built on its first call and returned by reference, so it stays valid and unchanged for the rest
 * of the run. Adaptive colours hold both variants and are turned into one plain colour by
 * resolved; fonts are sized in pixels and converted to points for the primary screen.
 */
#include <app/texts/ShellTexts.h>
#include <app/views/widgets/DesignTokens.h>

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace ferrotune::DesignTokens {

namespace Color {

namespace {

// Components run from 0 to 1; QColor yields an invalid colour for values outside the range it
// accepts.
QColor rgba(double r, double g, double b, double a = 1)
{
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
}

QColor grey(double white, double a = 1)
{
    return rgba(white, white, white, a);
}

} // namespace

AdaptiveColor adaptive(const QString& suffix, const QColor& light, const QColor& dark)
{
    // The suffix "border" gives the product name followed by ".border".
    return AdaptiveColor{texts::shell::productName() + QLatin1Char('.') + suffix, light.toRgb(), dark.toRgb()};
}

bool isDark(Appearance appearance)
{
    return appearance == Appearance::dark;
}

QColor resolved(const AdaptiveColor& color, Appearance appearance)
{
    return isDark(appearance) ? color.dark : color.light;
}

QString styleName(const AdaptiveColor& color, Appearance appearance)
{
    // The light border, black at 0.09 opacity, becomes "#17000000": 0.09 of 255 is about 23, which
    // is 17 in hexadecimal, and the alpha comes first.
    return resolved(color, appearance).name(QColor::HexArgb);
}

const AdaptiveColor& surface()
{
    // Opaque in both appearances, as the alpha is left at its default of 1.
    static const AdaptiveColor color = adaptive("surface", rgba(0.98, 0.979, 0.968), grey(0.115));
    return color;
}

const AdaptiveColor& inputSurface()
{
    // White in both appearances with only the opacity differing, 0.55 against 0.055, so what lies
    // beneath decides the colour seen.
    static const AdaptiveColor color = adaptive("input.surface", grey(1, 0.55), grey(1, 0.055));
    return color;
}

const AdaptiveColor& selectionSurface()
{
    static const AdaptiveColor color = adaptive("selection.surface", grey(0.5, 0.13), grey(1, 0.1));
    return color;
}

const AdaptiveColor& border()
{
    // Black in the light and white in the dark appearance, both faint, so the line stands out
    // slightly from either surface.
    static const AdaptiveColor color = adaptive("border", grey(0, 0.09), grey(1, 0.11));
    return color;
}

const AdaptiveColor& textPrimary()
{
    static const AdaptiveColor color = adaptive("text.primary", grey(0.12), grey(0.94));
    return color;
}

const AdaptiveColor& textSecondary()
{
    static const AdaptiveColor color = adaptive("text.secondary", grey(0.44), grey(0.7));
    return color;
}

const AdaptiveColor& wheelText()
{
    static const AdaptiveColor color = adaptive("wheel.text", grey(0.44), grey(0.7));
    return color;
}

const AdaptiveColor& favorite()
{
    static const AdaptiveColor color = adaptive("favorite", rgba(0.7, 0.23, 0.28), rgba(0.98, 0.5, 0.57));
    return color;
}

const AdaptiveColor& playSurface()
{
    static const AdaptiveColor color = adaptive("play.surface", grey(0.925), grey(0.255));
    return color;
}

const AdaptiveColor& disabledControl()
{
    static const AdaptiveColor color = adaptive("control.disabled", grey(0.63), grey(0.46));
    return color;
}

const AdaptiveColor& coverPlaceholder()
{
    static const AdaptiveColor color = adaptive("cover.placeholder", grey(0.91), grey(0.22));
    return color;
}

const AdaptiveColor& progressRail()
{
    static const AdaptiveColor color = adaptive("progress.rail", grey(0.87), grey(0.31));
    return color;
}

const AdaptiveColor& progressFill()
{
    static const AdaptiveColor color = adaptive("progress.fill", grey(0.4), grey(0.82));
    return color;
}

const QColor& brand()
{
    static const QColor color(213, 82, 73);
    return color;
}

const QColor& error()
{
    // The desktop's usual alert red.
    static const QColor color(255, 59, 48);
    return color;
}

} // namespace Color

namespace Font {

double pointSize(double pixels, double logicalDpiY)
{
    // A DPI of zero or less falls back to 96, which also keeps the division below valid.
    const double dpi = logicalDpiY > 0 ? logicalDpiY : 96;
    // A point is 1/72 inch: 12 pixels are 9 points at 96 DPI and 6 points at 144.
    return pixels * 72 / dpi;
}

QFont system(double pixels, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The fractional setter matters: 10.5 pixels at 96 DPI are 7.875 points.
    font.setPointSizeF(pointSize(pixels, screen ? screen->logicalDotsPerInchY() : 96));
    font.setWeight(weight);
    return font;
}

const QFont& song()
{
    // Needs a running QGuiApplication at the first call. The DPI found then is kept, so a later
    // change of screen does not alter the font; the same holds for the fonts below.
    static const QFont font = system(13, QFont::DemiBold);
    return font;
}

const QFont& collection()
{
    static const QFont font = system(10);
    return font;
}

const QFont& wheel()
{
    static const QFont font = system(10.5);
    return font;
}

const QFont& body()
{
    static const QFont font = system(13);
    return font;
}

const QFont& detail()
{
    static const QFont font = system(12);
    return font;
}

const QFont& dismissIcon()
{
    static const QFont font = system(17);
    return font;
}

const QFont& caption()
{
    static const QFont font = system(11);
    return font;
}

} // namespace Font

} // namespace ferrotune::DesignTokens
