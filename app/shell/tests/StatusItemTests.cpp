/*
 * Checks that the tray icon's ring contrasts with the desktop: dark ink in a light appearance,
 * light ink in a dark one. Each test changes an AppearanceProvider, by override or through the
 * application palette, renders the StatusItem's icon to an image and classes one pixel of the ring
 * as light or dark.
 */
#include <app/shell/StatusItem.h>
#include <app/views/widgets/ProductLogo.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPalette>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

// The colour of the tray icon's ring at its leftmost point, in the icon's
// 48-pixel image (the stroke covers that pixel fully).
QColor trayRingInk(StatusItem& item)
{
    constexpr int side = 48;
    const QImage image = item.trayIconForTest().icon().pixmap(QSize(side, side), 1.0).toImage();
    // The ring's geometry is in the logo's design units, so both coordinates are scaled by side /
    // designSize before the pixel is picked.
    const QPointF left(ProductLogo::ringRect.left() * side / ProductLogo::designSize,
                       ProductLogo::centre.y() * side / ProductLogo::designSize);
    return image.pixelColor(left.toPoint());
}

bool isLightInk(const QColor& ink)
{
    // Full opacity is required so that a pixel the ring misses fails both checks; transparent
    // black would otherwise count as dark.
    return ink.alpha() == 255 && ink.lightnessF() > 0.5;
}

bool isDarkInk(const QColor& ink)
{
    return ink.alpha() == 255 && ink.lightnessF() < 0.5;
}

TEST(StatusItem, TheRingIsDrawnAgainInTheInkOfEveryNewAppearance)
{
    AppearanceProvider appearance(AppearanceProvider::Source::fixed);
    StatusItem item(appearance);
    EXPECT_TRUE(isDarkInk(trayRingInk(item))) << "a dark ring on a light desktop";
    appearance.setAppearanceOverride(Appearance::dark);
    EXPECT_TRUE(isLightInk(trayRingInk(item))) << "a light ring on a dark desktop";
    appearance.setAppearanceOverride(Appearance::light);
    EXPECT_TRUE(isDarkInk(trayRingInk(item)));

    // Here the appearance is dark before the item exists, so the ink must be right from
    // construction, without a change to prompt it.
    appearance.setAppearanceOverride(Appearance::dark);
    StatusItem startedDark(appearance);
    EXPECT_TRUE(isLightInk(trayRingInk(startedDark)));
}

// The desktop switching its palette between light and dark while the icon
// shows (the test session has no desktop portal, so the palette decides).
TEST(StatusItem, TheRingFollowsADesktopPaletteSwitchBothWays)
{
    const QPalette saved = QApplication::palette();
    QPalette light = saved;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    light.setColor(QPalette::WindowText, QColor(20, 20, 20));
    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));

    const struct {
        const char* name;
        QPalette start;
        QPalette then;
        bool (*startInk)(const QColor&);
        bool (*thenInk)(const QColor&);
    } cases[] = {
        {"light to dark", light, dark, isDarkInk, isLightInk},
        {"dark to light", dark, light, isLightInk, isDarkInk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(c.start);
        AppearanceProvider appearance(AppearanceProvider::Source::desktop);
        StatusItem item(appearance);
        EXPECT_TRUE(c.startInk(trayRingInk(item)));
        QApplication::setPalette(c.then);
        // Lets events queued by the palette switch run before the icon is read again.
        QCoreApplication::processEvents();
        EXPECT_TRUE(c.thenInk(trayRingInk(item)));
    }
    // The palette belongs to the whole application, so it is put back for later tests. The checks
    // above are EXPECTs, which carry on after a failure, so this line is still reached.
    QApplication::setPalette(saved);
}

} // namespace
} // namespace ferrotune
