// Where the keyboard goes when the panel opens, in the running application
// object: the About card while it is shown, the welcome page's primary button
// in the welcome phases, otherwise the wheel of the keyboard column.
#include <app/keyboard/KeyboardDispatch.h>
#include <app/shell/PanelPresentation.h>
#include <app/shell/tests/UiTestApplication.h>
#include <app/sources/WelcomeHandling.h>
#include <app/views/about/ProductAboutView.h>
#include <app/views/pages/PlayerPresentationView.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/sources/SourceWelcomeView.h>
#include <app/views/wheel/WheelPicker.h>

#include <QPushButton>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

using Phase = SourceWelcomeFlow::Phase;
using Page = PlayerPresentationView::Page;

class PanelFocusTest : public testing::UiTestApplicationTest {
protected:
    void SetUp() override
    {
        launch();
        // Offscreen there is no tray: the panel opens as an ordinary window.
        ASSERT_TRUE(testing::waitUntil([&] { return delegate->panel() && delegate->panel()->isVisible(); }));
    }

    // Hides the panel with the keyboard somewhere else, opens it again and
    // answers where the keyboard went.
    QWidget* reopenWithFocusOn(QWidget* elsewhere)
    {
        PlayerPanel& panel = *delegate->panel();
        elsewhere->setFocus(Qt::OtherFocusReason);
        EXPECT_EQ(panel.focusWidget(), elsewhere);
        delegate->presentation().hidePanel();
        EXPECT_FALSE(panel.isVisible());
        delegate->showPlayer();
        EXPECT_TRUE(panel.isVisible());
        return panel.focusWidget();
    }

    PlayerPresentationView& pages() { return *delegate->panel()->presentation(); }
};

TEST_F(PanelFocusTest, TheOpenedPanelFocusesTheAboutCardTheWelcomeButtonOrTheKeyboardColumnsWheel)
{
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::welcome; }));
    SourceWelcomeView& welcome = *delegate->welcome().view();
    EXPECT_EQ(reopenWithFocusOn(welcome.reel(0)->picker()), welcome.primaryButton());

    // 关于 from the status menu opens the hidden panel on the card, which
    // takes the keyboard (hiding the panel drops the card again).
    welcome.primaryButton()->setFocus(Qt::OtherFocusReason);
    delegate->presentation().hidePanel();
    ASSERT_FALSE(delegate->panel()->isVisible());
    delegate->showProductAbout();
    ProductAboutView* about = delegate->aboutView();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(delegate->panel()->isVisible());
    EXPECT_EQ(delegate->panel()->focusWidget(), about);
    about->closePressed();
    ASSERT_EQ(delegate->aboutView(), nullptr);

    delegate->testAndSaveSourceConnection(source.configuration());
    ASSERT_TRUE(testing::waitUntil([&] { return delegate->welcome().flow().phase() == Phase::player; }));
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::player && !pages().isTransitioning(); }));
    struct Case {
        CatalogColumn column;
        WheelPicker* wheel;
        QWidget* elsewhere;
    };
    const Case cases[] = {
        {CatalogColumn::group, view().groupWheel(), view().songWheel()},
        {CatalogColumn::collection, view().collectionWheel(), view().groupWheel()},
        {CatalogColumn::track, view().songWheel(), view().collectionWheel()},
    };
    for (const Case& c : cases) {
        delegate->keyboard()->focusKeyboardColumn(c.column, false);
        EXPECT_EQ(reopenWithFocusOn(c.elsewhere), c.wheel) << static_cast<int>(c.column);
    }
}

// The rule itself, for the cases the running program reaches only through
// the source forms (their own tests drive those): an open form keeps the
// keyboard it chose ahead of the welcome page and the wheels; without a
// welcome page nothing takes it in the welcome phases.
TEST(PanelFocusRule, AnOpenFormComesAfterTheAboutCardAndBeforeEverythingElse)
{
    QWidget window;
    auto* about = new QWidget(&window);
    auto* field = new QWidget(&window);
    auto* primary = new QWidget(&window);
    auto* wheel = new QWidget(&window);
    int formFocusCalls = 0;
    const auto openForm = [&] {
        ++formFocusCalls;
        field->setFocus(Qt::OtherFocusReason);
        return true;
    };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(testing::waitUntil([&] { return window.isActiveWindow(); }));

    EXPECT_EQ(focusOpenedPanel({about, openForm, true, primary, wheel}), about);
    EXPECT_EQ(formFocusCalls, 0);
    EXPECT_EQ(focusOpenedPanel({nullptr, openForm, true, primary, wheel}), field);
    EXPECT_EQ(window.focusWidget(), field);
    EXPECT_EQ(focusOpenedPanel({nullptr, [] { return false; }, true, primary, wheel}), primary);
    wheel->setFocus();
    EXPECT_EQ(focusOpenedPanel({nullptr, nullptr, true, nullptr, wheel}), nullptr);
    EXPECT_EQ(window.focusWidget(), wheel) << "nothing moved the keyboard";
    EXPECT_EQ(focusOpenedPanel({nullptr, nullptr, false, primary, wheel}), wheel);
}

} // namespace
} // namespace ferrotune
