#pragma once

// The colours and fonts every view takes, in one place. Adaptive colours have
// a light and a dark variant and are resolved for an appearance before a view
// paints with them; views resolve them again whenever the appearance changes.
// Every token is built once, on first use, and never changes.

#include <platform/appearance/AppearanceProvider.h>

#include <QColor>
#include <QFont>
#include <QString>

namespace ferrotune::DesignTokens {

// A named colour with a variant for each appearance (sRGB components).
struct AdaptiveColor {
    QString name;
    QColor light;
    QColor dark;

    bool operator==(const AdaptiveColor&) const = default;
};

namespace Color {

// The colour named texts::shell::productName() + "." + suffix, answering `light` in the light and
// `dark` in the dark appearance.
AdaptiveColor adaptive(const QString& suffix, const QColor& light, const QColor& dark);
// True for the dark appearance.
bool isDark(Appearance appearance);
// The fixed sRGB colour of `color` in `appearance`.
QColor resolved(const AdaptiveColor& color, Appearance appearance);
// The same, as a style sheet writes it (#AARRGGBB).
QString styleName(const AdaptiveColor& color, Appearance appearance);

const AdaptiveColor& surface();
const AdaptiveColor& inputSurface();
const AdaptiveColor& selectionSurface();
const AdaptiveColor& border();
const AdaptiveColor& textPrimary();
const AdaptiveColor& textSecondary();
// Same values as textSecondary under a name of its own.
const AdaptiveColor& wheelText();
const AdaptiveColor& favorite();
const AdaptiveColor& playSurface();
const AdaptiveColor& disabledControl();
const AdaptiveColor& coverPlaceholder();
const AdaptiveColor& progressRail();
const AdaptiveColor& progressFill();

// Fixed colours.
const QColor& brand();
const QColor& error();

} // namespace Color

namespace Font {

// The point size Qt needs to draw `pixels` logical pixels high at the given
// logical DPI (Qt point sizes scale with the DPI; design sizes do not).
double pointSize(double pixels, double logicalDpiY);
// The system font at `pixels` logical pixels for the primary screen's DPI
// (96 without a screen).
QFont system(double pixels, QFont::Weight weight = QFont::Normal);

const QFont& song();
const QFont& collection();
const QFont& wheel();
const QFont& body();
const QFont& detail();
const QFont& dismissIcon();
const QFont& caption();

} // namespace Font

} // namespace ferrotune::DesignTokens
