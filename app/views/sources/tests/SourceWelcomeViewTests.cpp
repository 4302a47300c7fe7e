#include <app/views/sources/SourceWelcomeView.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/ProductLogo.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/support/Clock.h>
#include <testsupport/TestSupport.h>
#include <testsupport/WidgetEvents.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace ferrotune {
namespace {

using Phase = SourceWelcomeView::Phase;

class SourceWelcomeViewTest : public ::testing::Test {
protected:
    SourceWelcomeView& page()
    {
        if (!page_) {
            page_ = std::make_unique<SourceWelcomeView>(appearance, WheelEnvironment{&clock, nullptr, &appearance, {}});
        }
        return *page_;
    }

    ManualClock clock;
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    std::unique_ptr<SourceWelcomeView> page_;
};

TEST_F(SourceWelcomeViewTest, EachPhaseShowsItsTextsButtonsAndReelLocking)
{
    struct Case {
        Phase phase;
        QString message;
        QString shown;
        QString button;
        bool locked;
        bool changeSource;
    };
    const std::vector<Case> cases = {
        {Phase::welcome, "今天，听点什么？", "今天，听点什么？", "+ 导入音源", false, false},
        {Phase::authenticating, "正在连接音源…", "正在连接音源…", "连接中", true, false},
        {Phase::welcome, "未能连接，请检查地址和凭证", "连接未成功", "+ 导入音源", false, false},
        {Phase::loadingCatalog, "正在准备歌单…", "正在准备歌单…", "准备中", true, false},
        {Phase::catalogUnavailable, "歌单暂时没准备好，请重试", "歌单暂未就绪", "重试", false, true},
        {Phase::ready, "准备开席", "好歌上桌", "导入音源", true, false},
        {Phase::revealing, "准备开席", "好歌上桌", "导入音源", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        page().present(c.phase, c.message);
        EXPECT_EQ(page().messageLabel()->text(), c.shown);
        EXPECT_EQ(page().messageLabel()->toolTip(), c.message) << "the flow's own message stays as help";
        EXPECT_EQ(page().primaryButton()->text(), c.button);
        EXPECT_EQ(page().primaryButton()->isEnabled(), !c.locked);
        EXPECT_EQ(page().secondaryButton()->isVisibleTo(&page()), c.changeSource);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(page().reel(i)->picker()->inputLocked(), c.locked);
        }
    }
    EXPECT_EQ(page().titleLabel()->text(), QStringLiteral("听青梅"));
    EXPECT_EQ(page().accessibleName(), QStringLiteral("听青梅 音源导入"));
}

TEST_F(SourceWelcomeViewTest, ThePageHasItsFramesAtEveryWidth)
{
    struct Case {
        int width;
        QRect title, message, primary, secondary;
        QRect reels[3];
    };
    const Case cases[] = {
        {250,
         QRect(48, 7, 194, 12),
         QRect(48, 21, 110, 22),
         QRect(164, 22, 78, 20),
         QRect(46, 46, 72, 14),
         {QRect(6, 70, 54, 54), QRect(60, 70, 92, 54), QRect(152, 70, 92, 54)}},
        // A wider panel gives the collection and song reels half of the
        // extra width each.
        {331,
         QRect(48, 7, 275, 12),
         QRect(48, 21, 191, 22),
         QRect(245, 22, 78, 20),
         QRect(46, 46, 72, 14),
         {QRect(6, 70, 54, 54), QRect(60, 70, 133, 54), QRect(193, 70, 132, 54)}},
    };
    // Shown, so that a resize lays the page out at once.
    page().show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        page().resize(c.width, 132);
        EXPECT_EQ(page().titleLabel()->geometry(), c.title);
        EXPECT_EQ(page().messageLabel()->geometry(), c.message);
        EXPECT_EQ(page().primaryButton()->geometry(), c.primary);
        EXPECT_EQ(page().secondaryButton()->geometry(), c.secondary);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(page().reel(i)->geometry(), c.reels[i]) << i;
        }
    }
}

// The cover tile is the shared welcome artwork: the product logo inset 6 on
// a radius-5 placeholder fill, read back from the page's pixels.
TEST_F(SourceWelcomeViewTest, TheCoverTileShowsTheProductLogoOnTheRoundedPlaceholder)
{
    QWidget* tile = page().childAt(QPoint(8 + 16, 16 + 16));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->geometry(), QRect(8, 16, 32, 32));
    const QImage drawn = tile->grab().toImage().convertToFormat(QImage::Format_ARGB32);

    WelcomeArtworkView shared(appearance);
    shared.resize(32, 32);
    EXPECT_EQ(drawn, shared.grab().toImage().convertToFormat(QImage::Format_ARGB32));

    const Appearance look = appearance.appearance();
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
               std::abs(a.blue() - b.blue()) <= 24;
    };
    // The logo scales from its 18-point box into the 20 x 20 inside the
    // inset: the accent dot sits at (14.3, 16.3), the ring's left edge at 7.3.
    EXPECT_TRUE(near(drawn.pixelColor(14, 16), ProductLogo::accent())) << drawn.pixelColor(14, 16).name().toStdString();
    EXPECT_TRUE(
        near(drawn.pixelColor(7, 16), DesignTokens::Color::resolved(DesignTokens::Color::textSecondary(), look)))
        << drawn.pixelColor(7, 16).name().toStdString();
    EXPECT_TRUE(
        near(drawn.pixelColor(3, 16), DesignTokens::Color::resolved(DesignTokens::Color::coverPlaceholder(), look)));
    // Corner radius 5: the pixel one in from the corner is half covered (a
    // radius of 6 leaves it nearly empty); the corner pixel itself is clear.
    EXPECT_GT(drawn.pixelColor(1, 1).alpha(), 90);
    EXPECT_LT(drawn.pixelColor(0, 0).alpha(), 30);
}

// Under the message, a line 74 points wide and one high, centred, fades in
// from the left and out to the right in the secondary text colour: at its
// middle it lays that colour at 0.3 opacity over the 0.6 of the pixel row it
// covers (0.2 clear above and below), at its ends nothing.
TEST_F(SourceWelcomeViewTest, TheDividerIsAThinLineThatFadesInAndOutInTheSecondaryTextColour)
{
    page().show();
    page().resize(250, 132);
    const QImage drawn = page().grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor ink = DesignTokens::Color::resolved(DesignTokens::Color::textSecondary(), appearance.appearance());
    const int left = 250 / 2 - 37;
    const struct {
        int x;
        double opacity;
    } points[] = {{left, 0.0}, {left + 18, 0.09}, {left + 37, 0.18}, {left + 55, 0.09}, {left + 73, 0.0}};
    for (const auto& p : points) {
        SCOPED_TRACE(p.x);
        const QColor under = drawn.pixelColor(p.x, 65);
        const QColor seen = drawn.pixelColor(p.x, 61);
        const auto expected = [&](int inkChannel, int underChannel) {
            return underChannel + (inkChannel - underChannel) * p.opacity;
        };
        EXPECT_NEAR(seen.red(), expected(ink.red(), under.red()), 3.0);
        EXPECT_NEAR(seen.green(), expected(ink.green(), under.green()), 3.0);
        EXPECT_NEAR(seen.blue(), expected(ink.blue(), under.blue()), 3.0);
    }
    EXPECT_EQ(drawn.pixelColor(left + 37, 60), drawn.pixelColor(left + 37, 65)) << "one pixel row high";
    EXPECT_EQ(drawn.pixelColor(left + 37, 62), drawn.pixelColor(left + 37, 65)) << "one pixel row high";
}

TEST_F(SourceWelcomeViewTest, TheReelsShowPlaceholdersWithTheHomeRowSelectedAndRollBackToIt)
{
    const std::vector<QStringList> tables = {
        {"分类", "歌手", "主播"}, {"歌单", "专辑", "节目"}, {"歌曲", "歌曲", "单集"}};
    for (int i = 0; i < 3; ++i) {
        const WelcomeReelView& reel = *page().reel(i);
        ASSERT_EQ(reel.rows().size(), 9);
        EXPECT_EQ(reel.rows().at(4), tables.at(static_cast<std::size_t>(i)).at(1));
        EXPECT_EQ(reel.picker()->columnName(), tables.at(static_cast<std::size_t>(i)).front());
        EXPECT_EQ(reel.picker()->sourceSelection(), std::optional<std::int64_t>(6));
        EXPECT_FALSE(reel.picker()->allowsRangeActions());
    }
    // A landing elsewhere goes back to the home row.
    page().reel(1)->picker()->commitSelection(2, std::nullopt);
    ASSERT_TRUE(testing::waitUntil([&] {
        clock.advance(0.05);
        return page().reel(1)->picker()->isAtRest() && page().reel(1)->picker()->selectedIndex() == 6;
    }));
}

// Entering a phase that locks the reels (and the reveal) stops what moves on
// them at once, every reel back on the home row; a phase the page shows
// again keeps its motion.
TEST_F(SourceWelcomeViewTest, EnteringAProgressPhaseStopsTheReelsOnTheHomeRow)
{
    struct Case {
        const char* name;
        Phase phase;
        bool stops;
    };
    const std::vector<Case> cases = {
        {"connecting", Phase::authenticating, true},
        {"preparing the catalogue", Phase::loadingCatalog, true},
        {"ready", Phase::ready, true},
        {"revealing", Phase::revealing, true},
        {"still unavailable", Phase::catalogUnavailable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page_.reset();
        page().present(Phase::catalogUnavailable, "歌单暂时没准备好，请重试");
        WheelPicker& turned = *page().reel(1)->picker();
        turned.commitSelection(2, std::nullopt);
        ASSERT_FALSE(turned.isAtRest());
        page().present(c.phase, "正在准备歌单…");
        EXPECT_EQ(turned.isAtRest(), c.stops);
        if (c.stops) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(page().reel(i)->picker()->selectedIndex(), 6) << i;
            }
        }
    }
}

TEST_F(SourceWelcomeViewTest, TheIntroPlaysOncePerAppearanceAndNotAnimatedUnderReduceMotion)
{
    page().playIntroIfNeeded(false);
    EXPECT_TRUE(page().introPlayed());
    EXPECT_TRUE(page().reel(0)->picker()->isSpinning());
    EXPECT_EQ(page().linkedDriver(), std::optional<int>(0));
    page().stopAnimation(true);
    page().playIntroIfNeeded(false);
    EXPECT_FALSE(page().reel(0)->picker()->isSpinning()) << "played already";

    page().forgetIntro();
    page().playIntroIfNeeded(true);
    EXPECT_TRUE(page().introPlayed());
    EXPECT_FALSE(page().reel(0)->picker()->isSpinning());

    // Motion reduced while the intro plays stops it there.
    page().forgetIntro();
    page().playIntroIfNeeded(false);
    ASSERT_TRUE(page().reel(0)->picker()->isSpinning());
    appearance.setReduceMotionOverride(true);
    EXPECT_FALSE(page().reel(0)->picker()->isSpinning());
}

TEST_F(SourceWelcomeViewTest, ARevealPutsRowsOnTheReelsAndCompletesOnceOnTheNextTurn)
{
    int completions = 0;
    page().reveal({{"a"}}, [&] { ++completions; });
    EXPECT_FALSE(page().revealPending()) << "only while revealing";

    page().present(Phase::revealing, "准备开席");
    const QStringList many = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    page().reveal({{"g"}, many}, [&] { ++completions; });
    page().reveal({{"x"}}, [&] { completions += 100; });
    EXPECT_EQ(page().reel(0)->rows(), (QStringList{"g", "", "", "", "", "", "", "", ""}));
    EXPECT_EQ(page().reel(1)->rows(), many.mid(0, 9));
    EXPECT_EQ(page().reel(2)->rows(), QStringList(9, QString())) << "no list for the song reel";
    testing::drainEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(completions, 1);

    // A stop before the next turn completes only when asked to.
    page().present(Phase::ready, "准备开席");
    page().present(Phase::revealing, "准备开席");
    page().reveal({}, [&] { ++completions; });
    page().stopAnimation(false);
    testing::drainEvents(std::chrono::milliseconds(20));
    EXPECT_EQ(completions, 1);
}

// The pointer moves as the windowing system moves it, over a host standing
// in for the panel. The reels' pickers take no moves without a button, so
// the router hears only what the page itself hears of the pointer. A scroll
// gesture's owner is handed off as soon as the pointer is over anything but
// that reel: another reel, the page off the reels, or outside the page.
TEST_F(SourceWelcomeViewTest, ThePointerLeavingTheScrolledReelTakesTheGestureFromIt)
{
    QWidget host;
    host.resize(280, 160);
    SourceWelcomeView welcome(appearance, WheelEnvironment{&clock, nullptr, &appearance, {}}, &host);
    welcome.move(15, 14);
    host.show();
    ASSERT_NE(host.windowHandle(), nullptr);

    const auto onReel = [&](int index) { return welcome.mapTo(&host, welcome.reel(index)->geometry().center()); };
    const auto scrollOn = [&](int index) {
        ScrollSample began;
        began.delta = 4;
        began.precise = true;
        began.phase = ScrollPhase::began;
        welcome.routeScrollInput(began, index);
        ASSERT_EQ(welcome.scrollRouter().owner, welcome.reel(index)->picker());
    };
    const auto owner = [&] { return welcome.scrollRouter().owner.data(); };

    testing::movePointer(&host, onReel(0));
    scrollOn(0);
    testing::movePointer(&host, onReel(0) + QPoint(6, 4));
    EXPECT_EQ(owner(), welcome.reel(0)->picker()) << "moving within the reel keeps the gesture";
    testing::movePointer(&host, onReel(1));
    EXPECT_EQ(owner(), nullptr) << "over the next reel";

    scrollOn(1);
    testing::movePointer(&host, welcome.mapTo(&host, welcome.titleLabel()->geometry().center()));
    EXPECT_EQ(owner(), nullptr) << "on the page, off the reels";

    testing::movePointer(&host, onReel(2));
    scrollOn(2);
    testing::movePointer(&host, QPoint(4, 4));
    EXPECT_EQ(owner(), nullptr) << "out of the page";
}

} // namespace
} // namespace ferrotune
