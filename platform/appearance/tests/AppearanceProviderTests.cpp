#include <platform/appearance/AppearanceProvider.h>

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include <vector>

using namespace ferrotune;

namespace {

TEST(AppearanceProviderTests, FixedProviderStartsLightWithoutAccessibilitySettings)
{
    AppearanceProvider provider(AppearanceProvider::Source::fixed);
    EXPECT_EQ(provider.appearance(), Appearance::light);
    EXPECT_FALSE(provider.reduceMotion());
    EXPECT_FALSE(provider.increasedContrast());
}

TEST(AppearanceProviderTests, OverridesSignalOnlyRealChanges)
{
    AppearanceProvider provider(AppearanceProvider::Source::fixed);
    std::vector<Appearance> appearance;
    int accessibility = 0;
    QObject::connect(&provider, &AppearanceProvider::appearanceChanged,
                     [&](Appearance look) { appearance.push_back(look); });
    QObject::connect(&provider, &AppearanceProvider::accessibilityChanged, [&] { ++accessibility; });

    provider.setAppearanceOverride(Appearance::light);
    EXPECT_TRUE(appearance.empty());
    provider.setAppearanceOverride(Appearance::dark);
    ASSERT_EQ(appearance.size(), 1u);
    EXPECT_EQ(appearance.at(0), Appearance::dark);
    provider.setAppearanceOverride(std::nullopt);
    EXPECT_EQ(appearance.size(), 2u);
    EXPECT_EQ(provider.appearance(), Appearance::light);

    provider.setIncreasedContrastOverride(true);
    provider.setReduceMotionOverride(true);
    provider.setReduceMotionOverride(true);
    EXPECT_EQ(accessibility, 2);
    EXPECT_TRUE(provider.increasedContrast());
    EXPECT_TRUE(provider.reduceMotion());
    EXPECT_EQ(appearance.size(), 2u);
}

TEST(AppearanceProviderTests, DesktopProviderFollowsThePaletteWindowLightness)
{
    const QPalette saved = QApplication::palette();
    QPalette light = saved;
    light.setColor(QPalette::Window, QColor(240, 240, 240));
    QApplication::setPalette(light);

    AppearanceProvider provider(AppearanceProvider::Source::desktop);
    int changed = 0;
    QObject::connect(&provider, &AppearanceProvider::appearanceChanged, [&] { ++changed; });
    // The test sessions run no desktop portal, so the palette decides.
    EXPECT_EQ(provider.appearance(), Appearance::light);

    QPalette dark = saved;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents();
    EXPECT_EQ(provider.appearance(), Appearance::dark);
    EXPECT_EQ(changed, 1);
    // An override wins over the desktop either way.
    provider.setAppearanceOverride(Appearance::light);
    EXPECT_EQ(provider.appearance(), Appearance::light);
    QApplication::setPalette(saved);
}

} // namespace
