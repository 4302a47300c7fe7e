/*
 * Checks the version line and licence notice of ApplicationInformation, then drives real card
 * widgets that are never put on screen. Most card tests share a fixture with version 1.2, build
 * 34, no code picture and a counter of dismiss requests. Because the card is never shown,
 * visibility is read from each child's own hidden flag, and drawing is checked by rendering
 * widgets into images. Expected texts and frames are written out as literals, so a change of
 * wording or layout in the card has to be repeated here. The last test also leaves pictures of
 * each page in the working directory.
 */
#include <app/views/about/ApplicationInformation.h>
#include <app/views/about/ProductAboutView.h>
#include <app/views/widgets/CenteredTitleLabel.h>
#include <app/views/widgets/SymbolButton.h>
#include <platform/appearance/AppearanceProvider.h>
#include <testsupport/TestSupport.h>
#include <testsupport/WidgetEvents.h>

#include <QAccessible>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace ferrotune {
namespace {

TEST(ApplicationInformation, VersionLineJoinsVersionAndBuild)
{
    struct Case {
        std::optional<QString> shortVersion;
        std::optional<QString> build;
        QString text;
    };
    // A null and an empty short version must both give the dash, and a missing build number drops
    // the brackets altogether instead of leaving them empty.
    const Case cases[] = {
        {QStringLiteral("1.2"), QStringLiteral("34"), QStringLiteral("1.2（34）")},
        {std::nullopt, QStringLiteral("34"), QStringLiteral("—（34）")},
        {QString(), QStringLiteral("34"), QStringLiteral("—（34）")},
        {QStringLiteral("1.2"), std::nullopt, QStringLiteral("1.2")},
        {std::nullopt, std::nullopt, QStringLiteral("—")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplicationInformation(c.shortVersion, c.build).versionText, c.text);
    }
}

// The card the program shows, line by line from the top of each page: the
// version line carries the build's own version, then its build number.
TEST(ApplicationInformation, TheProgramsCardShowsEveryLineInOrderWithTheBuildsVersionThenItsNumber)
{
    const QString version = QStringLiteral(BUILD_VERSION_UNDER_TEST);
    const QString build = QStringLiteral(BUILD_NUMBER_UNDER_TEST);
    ASSERT_FALSE(version.isEmpty());
    ASSERT_FALSE(build.isEmpty());
    // With equal values, a line that swapped version and build number would still pass.
    ASSERT_NE(version, build) << "the line cannot tell the two apart";
    const QString versionLine = version + QStringLiteral("（") + build + QStringLiteral("）");

    // Every shown view from top to bottom: its text, or what it is.
    const auto lines = [](const ProductAboutView& card) {
        std::vector<QWidget*> shown;
        // Direct children only: the notice's viewport and scroll bars are widgets too and would
        // otherwise be listed as lines.
        for (QWidget* child : card.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // isVisible() would be false for every child, since the card itself is never shown.
            // isHidden() reflects the child's own show() or hide() call.
            if (!child->isHidden()) {
                shown.push_back(child);
            }
        }
        // Top edge first, then left edge. The back and close buttons share top 8, so their left
        // edges, 8 and 216, decide that back comes first.
        std::stable_sort(shown.begin(), shown.end(), [](const QWidget* a, const QWidget* b) {
            return std::pair(a->geometry().top(), a->geometry().left()) <
                   std::pair(b->geometry().top(), b->geometry().left());
        });
        QStringList texts;
        for (QWidget* view : shown) {
            if (const auto* title = qobject_cast<CenteredTitleLabel*>(view)) {
                texts << title->text();
            } else if (const auto* label = qobject_cast<QLabel*>(view)) {
                texts << label->text();
            } else if (const auto* button = qobject_cast<SymbolButton*>(view)) {
                // Buttons that carry only a symbol are listed by their accessible name in
                // brackets, which tells them apart from buttons with visible text.
                texts << (button->text().isEmpty() ? QStringLiteral("[") + button->accessibleName() + u']'
                                                   : button->text());
            } else if (const auto* notice = qobject_cast<QPlainTextEdit*>(view)) {
                // The first line is the notice's heading; the licence text after it is left out of
                // the comparison.
                texts << notice->toPlainText().section(u'\n', 0, 0);
            } else if (qobject_cast<SupportCodeView*>(view)) {
                texts << QStringLiteral("[code]");
            } else {
                // The logo has no type of its own that a test can name, so whatever matches none
                // of the casts counts as the logo.
                texts << QStringLiteral("[logo]");
            }
        }
        return texts;
    };

    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    ProductAboutView card(ApplicationInformation::current(), std::nullopt, appearance);
    // The version line comes last here, at top 284, but directly after the heading on the
    // information page, where it moves to top 43.
    EXPECT_EQ(lines(card), (QStringList{"[返回播放器]", "[logo]", "听青梅", "让好的厨子，\n遇到好的听客。", "支持开发",
                                        "版本信息", versionLine}));
    card.setPage(ProductAboutView::Page::support);
    EXPECT_EQ(lines(card), (QStringList{"[返回关于]", "[返回播放器]", "支持开发", "如果这口青梅合你胃口", "[code]",
                                        "谢谢你添的一把火。"}));
    card.setPage(ProductAboutView::Page::information);
    EXPECT_EQ(lines(card), (QStringList{"[返回关于]", "[返回播放器]", "版本信息", versionLine, "许可与第三方声明"}));
}

TEST(ApplicationInformation, TheNoticeIsOurResourceOrTheNoLicenceText)
{
    // Leaving out the third argument makes this read the notice from the default resource path.
    const QString shipped = ApplicationInformation(QStringLiteral("1"), std::nullopt).licenseNotice();
    EXPECT_THAT(shipped.toStdString(), ::testing::HasSubstr("Qt 6"));
    EXPECT_THAT(shipped.toStdString(), ::testing::HasSubstr("QCoro"));

    QTemporaryDir dir;
    const QString notUtf8 = dir.filePath(QStringLiteral("notice.txt"));
    QFile file(notUtf8);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The bytes FF and FE never occur in valid UTF-8, so decoding has to fail although the file
    // itself opens and reads normally.
    file.write("licence \xff\xfe text");
    file.close();
    // A notice of up to 1 MiB is shown; one byte more is not ours.
    const QByteArray largest((1 << 20), 'n');
    const QString atLimit = dir.filePath(QStringLiteral("largest.txt"));
    const QString tooLarge = dir.filePath(QStringLiteral("too-large.txt"));
    const QByteArray oneMore = QByteArray(largest).append('n');
    for (const auto& [path, bytes] : {std::pair{atLimit, largest}, std::pair{tooLarge, oneMore}}) {
        // The file object goes out of scope at the end of each round, which closes and flushes the
        // file before licenseNotice() reads it.
        QFile written(path);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly));
        ASSERT_EQ(written.write(bytes), bytes.size());
    }
    EXPECT_EQ(ApplicationInformation(std::nullopt, std::nullopt, atLimit).licenseNotice(), QString::fromLatin1(largest));
    // Three different failures, a resource that does not exist, undecodable bytes and an oversized
    // file, must all end in the same fallback text.
    for (const QString& path : {QStringLiteral(":/nowhere/OPEN_SOURCE_NOTICE.txt"), notUtf8, tooLarge}) {
        EXPECT_EQ(ApplicationInformation(std::nullopt, std::nullopt, path).licenseNotice(),
                  QStringLiteral("本软件未授予开源许可。"))
            << path.toStdString();
    }
}

class AboutFixture : public ::testing::Test {
protected:
    AboutFixture()
    {
        // The handler only counts. The card stays open after a dismiss request, so a test can go
        // on using it.
        about.onDismiss = [this] { ++dismissals; };
    }

    // Returns the direct children not marked hidden, in no order a test should rely on; callers
    // sort them or compare them as a set.
    static std::vector<QWidget*> shown(const ProductAboutView& view)
    {
        std::vector<QWidget*> visible;
        for (QWidget* child : view.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isHidden()) {
                visible.push_back(child);
            }
        }
        return visible;
    }

    // Must be declared before the card, which takes it by reference: members are built in this
    // order and destroyed in reverse, so the provider outlives the card.
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    ProductAboutView about{ApplicationInformation(QStringLiteral("1.2"), QStringLiteral("34")), std::nullopt,
                           appearance};
    int dismissals = 0;
};

TEST_F(AboutFixture, PagesShowTheirOwnViews)
{
    using ::testing::UnorderedElementsAre;
    EXPECT_EQ(about.size(), QSize(250, 310));
    EXPECT_EQ(about.page(), ProductAboutView::Page::identity);
    // The matcher demands exactly this set, so a child left over from another page fails the test
    // just as a missing one does.
    EXPECT_THAT(shown(about), UnorderedElementsAre(about.closeButton(), about.logo(), about.name(), about.story(),
                                                   about.version(), about.supportButton(), about.informationButton()));
    EXPECT_EQ(about.accessibleName(), QStringLiteral("关于听青梅"));
    EXPECT_EQ(about.version()->text(), QStringLiteral("1.2（34）"));
    // The width is 250 less a margin of 16 on either side.
    EXPECT_EQ(about.version()->geometry(), QRect(16, 284, 218, 16));

    about.setPage(ProductAboutView::Page::support);
    EXPECT_THAT(shown(about), UnorderedElementsAre(about.closeButton(), about.backButton(), about.heading(),
                                                   about.invitation(), about.code(), about.thanks()));
    EXPECT_EQ(about.heading()->text(), QStringLiteral("支持开发"));
    EXPECT_EQ(about.accessibleName(), QStringLiteral("支持开发"));

    about.setPage(ProductAboutView::Page::information);
    EXPECT_THAT(shown(about), UnorderedElementsAre(about.closeButton(), about.backButton(), about.heading(),
                                                   about.version(), about.notice()));
    EXPECT_EQ(about.accessibleName(), QStringLiteral("版本信息"));
    // The same label as on the identity page, now moved up below the heading. This fails if the
    // page change does not lay out the card again.
    EXPECT_EQ(about.version()->geometry(), QRect(16, 43, 218, 16));
    EXPECT_TRUE(about.notice()->toPlainText().startsWith(QStringLiteral("许可与第三方声明\n")));
    EXPECT_TRUE(about.notice()->isReadOnly());
}

// Every line of the card, page by page and in order from the top, as the
// reader sees it.
TEST_F(AboutFixture, EachPageShowsItsOwnLinesInOrder)
{
    const auto lines = [this] {
        std::vector<std::pair<int, QString>> placed;
        for (QWidget* child : shown(about)) {
            QString text;
            if (auto* line = qobject_cast<CenteredTitleLabel*>(child)) {
                text = line->text();
            } else if (auto* label = qobject_cast<QLabel*>(child)) {
                text = label->text();
            } else if (auto* button = qobject_cast<SymbolButton*>(child)) {
                text = button->text().isEmpty() ? button->label() : button->text();
            } else if (auto* notice = qobject_cast<QPlainTextEdit*>(child)) {
                text = notice->toPlainText().section(QLatin1Char('\n'), 0, 0);
            }
            if (text.isEmpty()) {
                continue; // the logo and the code are pictures
            }
            // Packs both coordinates into one sort key. Left edges stay below 1000 on a card 250
            // wide, so the top edge always dominates: back gives 8 * 1000 + 8 = 8008 and close
            // 8216.
            placed.emplace_back(child->geometry().top() * 1000 + child->geometry().left(), text);
        }
        std::sort(placed.begin(), placed.end());
        QStringList texts;
        for (const auto& [at, text] : placed) {
            texts << text;
        }
        return texts;
    };
    EXPECT_EQ(lines(), (QStringList{"返回播放器", "听青梅", "让好的厨子，\n遇到好的听客。", "支持开发", "版本信息",
                                    "1.2（34）"}));
    // The lambda reads the card's current state at each call, so it needs no new setup after a
    // page change.
    about.setPage(ProductAboutView::Page::support);
    EXPECT_EQ(lines(), (QStringList{"返回关于", "返回播放器", "支持开发", "如果这口青梅合你胃口", "谢谢你添的一把火。"}));
    about.setPage(ProductAboutView::Page::information);
    EXPECT_EQ(lines(), (QStringList{"返回关于", "返回播放器", "版本信息", "1.2（34）", "许可与第三方声明"}));
}

TEST_F(AboutFixture, FramesFollowTheCardSize)
{
    // The card is still on the identity page. Frames of hidden children can be checked as well,
    // because the layout places all of them whatever the page. The right-hand values follow from
    // the width of 250: close at 250 - 34 = 216, the code at (250 - 172) / 2 = 39.
    EXPECT_EQ(about.closeButton()->geometry(), QRect(216, 8, 26, 26));
    EXPECT_EQ(about.backButton()->geometry(), QRect(8, 8, 26, 26));
    EXPECT_EQ(about.heading()->geometry(), QRect(40, 14, 170, 18));
    EXPECT_EQ(about.logo()->geometry(), QRect(96, 48, 58, 58));
    EXPECT_EQ(about.name()->geometry(), QRect(16, 117, 218, 29));
    EXPECT_EQ(about.story()->geometry(), QRect(16, 157, 218, 42));
    EXPECT_EQ(about.supportButton()->geometry(), QRect(60, 214, 130, 28));
    EXPECT_EQ(about.informationButton()->geometry(), QRect(60, 248, 130, 24));
    EXPECT_EQ(about.invitation()->geometry(), QRect(12, 44, 226, 18));
    EXPECT_EQ(about.code()->geometry(), QRect(39, 72, 172, 172));
    EXPECT_EQ(about.thanks()->geometry(), QRect(12, 265, 226, 17));
    EXPECT_EQ(about.notice()->geometry(), QRect(16, 70, 218, 224));
    // The back and close pictograms are drawn at 13 points, 16 points square.
    for (const SymbolButton* button : {about.backButton(), about.closeButton()}) {
        SCOPED_TRACE(button->label().toStdString());
        EXPECT_FALSE(button->symbol().isNull());
        // The device-independent size divides out the pixel ratio, so the check also holds on
        // high-density screens.
        EXPECT_EQ(button->symbol().deviceIndependentSize(), QSizeF(16, 16));
    }
}

TEST_F(AboutFixture, EscAndBackReturnToTheIdentityPageThenDismiss)
{
    for (ProductAboutView::Page inner : {ProductAboutView::Page::support, ProductAboutView::Page::information}) {
        about.setPage(inner);
        EXPECT_TRUE(testing::pressKey(&about, Qt::Key_Escape));
        EXPECT_EQ(about.page(), ProductAboutView::Page::identity);
        // Leaving an inner page must not ask for dismissal as well; one press does one step.
        EXPECT_EQ(dismissals, 0);
    }
    // The loop left the card on the identity page, so the same key now reaches onDismiss.
    testing::pressKey(&about, Qt::Key_Escape);
    EXPECT_EQ(dismissals, 1);

    about.supportButton()->click();
    EXPECT_EQ(about.page(), ProductAboutView::Page::support);
    about.backButton()->click();
    EXPECT_EQ(about.page(), ProductAboutView::Page::identity);
    about.informationButton()->click();
    // Pressed on the information page, close asks for dismissal at once, without stepping back to
    // the identity page first. That brings the count from 1 to 2.
    about.closeButton()->click();
    EXPECT_EQ(dismissals, 2);
}

QImage render(QWidget& widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it is cleared before the widget draws into it.
    // The image has a pixel ratio of 1, so widget coordinates and pixel coordinates agree in the
    // checks below.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

TEST(SupportCodeView, CropsTheCodeSquareSharplyOrSaysItIsUnavailable)
{
    EXPECT_EQ(SupportCodeView::codeSourceRect(QSize(1080, 1471)), QRectF(270, 342, 540, 540));
    // Only the width differs from the reference, so x and width shrink to a fifth, 270 / 5 = 54
    // and 540 / 5 = 108, while y and height stay. This catches a single scale factor used for both
    // axes.
    EXPECT_EQ(SupportCodeView::codeSourceRect(QSize(216, 1471)), QRectF(54, 342, 108, 540));

    // A picture at a fifth of the reference width (216 x 1471): blue, with
    // the code square red and a green pixel block at its top-left corner.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    QImage picture(216, 1471, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QPainter painter(&picture);
    painter.fillRect(QRect(54, 342, 108, 540), Qt::red);
    // Drawn at 172 x 172, one source column covers 172 / 108, about 1.6 pixels, and five source
    // rows cover 5 * 172 / 540, also about 1.6, so the block comes out nearly square.
    painter.fillRect(QRect(54, 342, 1, 5), Qt::green);
    // Painting has to be finished before the image is saved. PNG is lossless, so the exact colour
    // comparisons below still hold after loading.
    painter.end();
    ASSERT_TRUE(picture.save(path));

    SupportCodeView code(path);
    code.resize(172, 172);
    const QImage drawn = render(code);
    int blue = 0;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            blue += QColor(drawn.pixel(x, y)) == QColor(Qt::blue);
        }
    }
    // Blue surrounds the code square on every side, so a single blue pixel would mean that the
    // crop reaches too far.
    EXPECT_EQ(blue, 0);
    EXPECT_EQ(QColor(drawn.pixel(100, 100)), QColor(Qt::red));
    // One source pixel column becomes a sharp block of about 1.6 pixels.
    EXPECT_EQ(QColor(drawn.pixel(0, 0)), QColor(Qt::green));
    // The green block ends before x = 2, so this pixel must be pure red. Smooth scaling could
    // blend the colours near the edge.
    EXPECT_EQ(QColor(drawn.pixel(3, 0)), QColor(Qt::red));

    // One case has no path at all, the other names a file that does not exist; both must leave a
    // null image and show the text.
    for (const std::optional<QString>& missing :
         {std::optional<QString>(), std::optional<QString>(dir.filePath("none.jpg"))}) {
        SupportCodeView empty(missing);
        empty.resize(172, 172);
        EXPECT_TRUE(empty.image().isNull());
        const QImage blank = render(empty);
        // This point lies inside the left inset, where no text is drawn, so it shows the plain
        // background.
        EXPECT_EQ(QColor(blank.pixel(2, 2)), QColor(Qt::white));
        bool hasText = false;
        for (int x = 24; x < 160 && !hasText; ++x) {
            // Row 86 is the middle of 172, where the vertically centred text runs. Dark grey has a
            // lightness of 128 and white 255, so anything below 200 counts as ink.
            hasText = QColor(blank.pixel(x, 86)).lightness() < 200;
        }
        EXPECT_TRUE(hasText);
        // The note starts at the left inset of 24 pixels.
        int firstInk = blank.width();
        for (int y = 0; y < blank.height(); ++y) {
            // The bound shrinks with each find, so later rows are searched only to the left of the
            // best column so far. If there is no ink at all, firstInk keeps the full width and the
            // upper limit below fails.
            for (int x = 0; x < firstInk; ++x) {
                if (QColor(blank.pixel(x, y)).lightness() < 200) {
                    firstInk = x;
                }
            }
        }
        EXPECT_GE(firstInk, 24);
        // A few pixels are allowed for the blank space a font may put before its first glyph.
        EXPECT_LT(firstInk, 28);
        EXPECT_EQ(empty.accessibleName(), QStringLiteral("微信收款二维码"));
    }
}

// A screen reader walking the support page meets the code as a picture
// with its name, not as a generic widget.
TEST_F(AboutFixture, TheSupportCodeIsAPictureToAssistiveTools)
{
    // The code view is hidden on the other pages, so the support page has to be open before the
    // card's accessible children are walked.
    about.setPage(ProductAboutView::Page::support);
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(&about);
    ASSERT_NE(card, nullptr);
    QAccessibleInterface* code = nullptr;
    for (int i = 0; i < card->childCount() && !code; ++i) {
        QAccessibleInterface* child = card->child(i);
        // Interfaces are matched by the widget behind them, so the test does not depend on the
        // code's position among the children.
        if (child && child->object() == about.code()) {
            code = child;
        }
    }
    ASSERT_NE(code, nullptr) << "the code is one of the card's accessible children";
    // The role comes from the accessibility factory that the code view's constructor installs; a
    // plain widget would not report a picture.
    EXPECT_EQ(code->role(), QAccessible::Graphic);
    EXPECT_EQ(code->text(QAccessible::Name), QStringLiteral("微信收款二维码"));
    // Qt keeps one interface per object, so walking the tree and asking directly must give the
    // same pointer.
    EXPECT_EQ(code, QAccessible::queryAccessibleInterface(about.code()));
}

TEST(AboutScreenshots, EveryPageInBothAppearancesIsWrittenForReview)
{
    for (Appearance look : {Appearance::light, Appearance::dark}) {
        AppearanceProvider appearance(AppearanceProvider::Source::fixed);
        // The override is set before the card is built, so its very first colours already belong
        // to the wanted appearance.
        appearance.setAppearanceOverride(look);
        ProductAboutView about(ApplicationInformation(QStringLiteral("1.2"), QStringLiteral("34")), std::nullopt,
                               appearance);
        for (ProductAboutView::Page page :
             {ProductAboutView::Page::identity, ProductAboutView::Page::support, ProductAboutView::Page::information}) {
            about.setPage(page);
            // Twice the card's size with a pixel ratio of 2 gives 500 x 620 pixels, while the card
            // still draws in its own 250 x 310 coordinates.
            QImage image(about.size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            // Rendering below draws the children only, without the window background, so the
            // ground for each appearance has to be filled in here.
            image.fill(look == Appearance::dark ? QColor(29, 29, 29) : QColor(250, 250, 247));
            about.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            // The page number is the enum's value, from 0 for identity to 2 for information, as in
            // about-0-light.png. Two appearances with three pages make six pictures.
            const QString name = QStringLiteral("about-%1-%2.png")
                                     .arg(int(page))
                                     .arg(look == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light"));
            EXPECT_TRUE(image.save(name));
            if (page == ProductAboutView::Page::identity) {
                // The logo's ring is drawn in the primary text colour.
                const QRect logo(about.logo()->geometry().topLeft() * 2, about.logo()->geometry().size() * 2);
                int inked = 0;
                for (int y = logo.top(); y <= logo.bottom(); ++y) {
                    for (int x = logo.left(); x <= logo.right(); ++x) {
                        // The corner pixel stands for the background, as no child reaches it. A
                        // lightness difference above 60 counts as ink in either direction, dark on
                        // light or light on dark.
                        inked += std::abs(image.pixelColor(x, y).lightness() - image.pixelColor(0, 0).lightness()) > 60;
                    }
                }
                // A low bar, just over 100 of the 116 * 116 = 13456 pixels: it shows that the logo
                // was drawn in a contrasting colour, not what shape it has.
                EXPECT_GT(inked, 100);
            }
        }
    }
}

} // namespace
} // namespace ferrotune
