// Renders the player in its two layouts and both appearances into PNG files
// in the build folder, for a person to look at, and checks that the reels
// drew something where they stand.

#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/support/Clock.h>

#include <QDir>
#include <QImage>

#include <gmock/gmock.h>

namespace ferrotune {
namespace {

// Pixels of a region that differ clearly from the region's most common colour.
int inkedPixels(const QImage& image, const QRect& region)
{
    // Works in two passes: the first finds the region's commonest exact colour, the second counts
    // the pixels whose HSL lightness lies more than 40 (of 255) away from it. Soft edges and faint
    // tints therefore don't count, nor does a change of hue at equal lightness. The region is in
    // image pixels and must lie inside the image. A blank transparent region gives 0.
    std::map<QRgb, int> counts;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb background = 0;
    int most = 0;
    for (const auto& [colour, count] : counts) {
        // The map runs in ascending colour order and the comparison is strict, so of two equally
        // frequent colours the lower value becomes the background.
        if (count > most) {
            most = count;
            background = colour;
        }
    }
    int inked = 0;
    const QColor base = QColor::fromRgba(background);
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            inked += std::abs(pixel.lightness() - base.lightness()) > 40;
        }
    }
    return inked;
}

// One rendering. The name goes into both the PNG's file name and the test's name, so it has to be
// unique among the instances.
struct Shot {
    const char* name;
    bool expanded;
    Appearance appearance;
};

class PlayerScreenshots : public ::testing::TestWithParam<Shot> {};

TEST_P(PlayerScreenshots, RendersEveryPartOfTheLayout)
{
    const Shot shot = GetParam();
    // The appearance and the clock are declared before the view because its environment keeps
    // their addresses; they must outlive it.
    AppearanceProvider appearance(AppearanceProvider::Source::fixed);
    appearance.setAppearanceOverride(shot.appearance);
    ManualClock clock;
    PlayerWindowView view(WheelEnvironment{&clock, nullptr, &appearance, {}});
    view.setCollectionTitle(QStringLiteral("第 342 期 · 夏夜晚风"));
    view.setSongTitle(QStringLiteral("海边的卡夫卡（现场版）"));
    view.groupWheel()->configure({QStringLiteral("民谣"), QStringLiteral("摇滚"), QStringLiteral("爵士")}, 1, {}, {});
    view.collectionWheel()->configure(
        {QStringLiteral("第 341 期"), QStringLiteral("第 342 期"), QStringLiteral("第 343 期")}, 1, {0}, {});
    view.songWheel()->configure({QStringLiteral("海边的卡夫卡"), QStringLiteral("南方姑娘"), QStringLiteral("成都")}, 0,
                                {}, {2});
    view.setControlsState(ControlsState{false, false, true, true, false, true, ListeningScope::all});
    view.renderPlayControl();
    view.applyControlTints();
    view.progressView()->update(PlaybackTimeline(40, 100, {PlaybackTimeline::Range(0, 100)}), QStringLiteral("t"), true,
                                false);
    // Switching the layout leaves the size to the caller, so the test sets the matching height
    // itself.
    view.setExpanded(shot.expanded);
    view.resize(PlayerWindowView::defaultWidth,
                shot.expanded ? PlayerWindowView::fullHeight : PlayerWindowView::compactHeight);

    // Two pixels per point: the full layout's 250 x 132 becomes a 500 x 264 image. With the ratio
    // set on the image, the view still paints in points.
    const qreal scale = 2;
    QImage image(view.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    view.render(&image);
    const QString path = QDir::current().filePath(QStringLiteral("player-%1.png").arg(QLatin1String(shot.name)));
    ASSERT_TRUE(image.save(path)) << path.toStdString();

    // Widget frames are in points while pixel access is in device pixels, so a frame at (190, 20)
    // sized 24 x 24 is read at (380, 40) sized 48 x 48.
    auto scaled = [scale](QRect frame) { return QRect(frame.topLeft() * scale, frame.size() * scale); };
    EXPECT_GT(inkedPixels(image, scaled(view.playButton()->geometry())), 20);
    EXPECT_GT(inkedPixels(image, scaled(view.songTitle()->geometry())), 20);
    // The seek bar's frame written out; PlayerWindowViewTests expects the same rectangle of
    // progressView().
    EXPECT_GT(inkedPixels(image, scaled(QRect(48, 46, 194, 16))), 20);
    for (WheelPicker* reel : {view.groupWheel(), view.collectionWheel(), view.songWheel()}) {
        const QRect frame = scaled(reel->geometry());
        if (shot.expanded) {
            EXPECT_GT(inkedPixels(image, frame), 40) << reel->columnName().toStdString();
        } else {
            // Hidden reels keep their frames, which start at y = 70, or pixel 140. The compact
            // image is 128 pixels high, so they fall entirely below it.
            EXPECT_FALSE(image.rect().intersects(frame));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PlayerScreenshots,
                         ::testing::Values(Shot{"full-light", true, Appearance::light},
                                           Shot{"full-dark", true, Appearance::dark},
                                           Shot{"compact-light", false, Appearance::light},
                                           Shot{"compact-dark", false, Appearance::dark}),
                         [](const ::testing::TestParamInfo<Shot>& info) {
                             // GoogleTest accepts no hyphen in a parameter name, so "full-light"
                             // becomes full_light here while the file name keeps its hyphen.
                             QString name = QString::fromLatin1(info.param.name);
                             return name.replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
                         });

} // namespace
} // namespace ferrotune
