/*
 * Checks how the panel routes input by the page it shows, and how it closes. The fixture builds a
 * real panel around a player view, shows it and records what comes out: hides, keys given to the
 * player handler and layout requests. Input goes to the panel's native window, where the panel's
 * event filter sits, so a test runs the path from that filter to the page; some Esc cases call
 * cancelOperation() directly instead. The recording welcome and form pages count what reaches
 * them.
 */
#include <app/views/about/ProductAboutView.h>
#include <app/views/pages/PlayerPresentationView.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/widgets/DesignSurface.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/support/Clock.h>
#include <testsupport/TestSupport.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <gmock/gmock.h>

namespace ferrotune {
namespace {

// Takes each wheel event it is offered and counts it. A raised count together with an untouched
// player router shows that the scroll went to this page and not to the player's reels.
class RecordingWelcome final : public WelcomePageView {
public:
    bool routeWheelEvent(const QWheelEvent&) override
    {
        ++wheels;
        return true;
    }
    int wheels = 0;
};

// A source form with one text field; it takes Esc itself only when told to.
class RecordingForm final : public SourceFormPageView {
public:
    RecordingForm()
    {
        field = new QLineEdit(this);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(field);
    }
    bool handleKey(QEvent& event) override
    {
        // The panel offers a form events of any type, so only presses are counted: typing one
        // character raises the count by one, whatever else passes through here.
        if (event.type() == QEvent::KeyPress) {
            ++keysSeen;
        }
        // False sends the key on to normal dispatch: a typed character still lands in the field,
        // and Esc reaches the panel, which answers with dismissFromPanel().
        return false;
    }
    void dismissFromPanel() override { ++dismissals; }

    QLineEdit* field = nullptr;
    int keysSeen = 0;
    int dismissals = 0;
};

class PanelFixture : public ::testing::Test {
protected:
    PanelFixture()
    {
        view = new PlayerWindowView(WheelEnvironment{&clock, nullptr, &appearance, {}});
        // The view becomes part of the panel's widget tree, so the fixture keeps a plain pointer
        // and must not delete it.
        panel.installPlayer(view);
        panel.onHide = [this] { ++hides; };
        panel.onPlayerKey = [this](const QKeyEvent& event) {
            playerKeys.push_back(event.key());
            // Esc is recorded but reported as not handled, so it travels on to the panel and
            // closes it. Answering true here would stop the Esc tests from reaching that step.
            return event.key() != Qt::Key_Escape;
        };
        // A request is only recorded, not carried out: the view keeps its layout until a test
        // calls setExpanded() itself.
        view->onSetExpanded = [this](bool expanded) { layoutRequests.push_back(expanded); };
        view->collectionWheel()->configure({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 0, {}, {});
        panel.show();
        panel.activateWindow();
        // A widget has keyboard focus only in an active window, so the focus checks of the key
        // tests depend on this wait.
        testing::waitUntil([this] { return panel.isActiveWindow(); });
    }

    // Sends an event to the panel's window, as the windowing system does.
    bool send(QEvent& event)
    {
        // The handle is read anew for each event, because a change of window flags can give the
        // panel another native window. sendEvent() delivers at once, so a test can check the
        // outcome on the next line.
        QApplication::sendEvent(panel.windowHandle(), &event);
        return event.isAccepted();
    }

    void typeKey(int key, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        send(press);
    }

    void scrollAt(QPointF point, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // An angle delta of -120 is one notch of an ordinary mouse wheel, turned down. The pixel
        // delta stays empty, as with a wheel that reports notches only.
        QWheelEvent wheel(point, panel.mapToGlobal(point), QPoint(), QPoint(0, -120), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        // Timestamps are in milliseconds, so the scrolls of a test lie one second apart: 1000,
        // 2000 and so on.
        wheel.setTimestamp(static_cast<quint64>(++wheelTime) * 1000);
        send(wheel);
    }

    void pinch(Qt::NativeGestureType type, double value)
    {
        QNativeGestureEvent gesture(type, QPointingDevice::primaryPointingDevice(), 2, QPointF(100, 30),
                                    QPointF(100, 30), panel.mapToGlobal(QPointF(100, 30)), value, QPointF());
        send(gesture);
    }

    // The panel refers to the appearance and the view's wheel environment points at the clock.
    // Members are destroyed in reverse order, so both have to stand before the panel to outlive
    // it.
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    ManualClock clock;
    PlayerPanel panel{appearance};
    PlayerWindowView* view = nullptr;
    int hides = 0;
    std::vector<int> playerKeys;
    std::vector<bool> layoutRequests;
    int wheelTime = 0;
};

TEST_F(PanelFixture, InstallsThePlayerOnTheSurfaceAtItsSize)
{
    EXPECT_EQ(panel.size(), QSize(250, 132));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The window type is a group of bits shared between types, so it is masked out and compared
    // whole. Testing for the Tool bits alone would also accept a type that contains them, such as
    // SplashScreen.
    EXPECT_EQ(panel.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_EQ(panel.playerContent(), view);
    ASSERT_NE(panel.presentation(), nullptr);
    EXPECT_EQ(panel.presentation()->player(), view);
    EXPECT_TRUE(panel.surface()->isAncestorOf(view));

    // The compact height reaches the player through the surface and container.
    panel.resize(250, 64);
    testing::drainEvents();
    EXPECT_EQ(view->height(), 64);
}

TEST_F(PanelFixture, KeysOnThePlayerPageGoToThePlayerKeyHandlerUnlessTextIsTyped)
{
    typeKey(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_THAT(playerKeys, ::testing::ElementsAre(Qt::Key_Space));

    // A text field on the player page keeps its keys.
    auto* field = new QLineEdit(view);
    field->show();
    field->setFocus();
    ASSERT_TRUE(testing::waitUntil([&] { return field->hasFocus(); }));
    typeKey(Qt::Key_A, QStringLiteral("a"));
    EXPECT_EQ(field->text(), QStringLiteral("a"));
    // Still the one Space from before: the "a" went into the field and was not recorded.
    EXPECT_EQ(playerKeys.size(), 1u);
}

TEST_F(PanelFixture, AKeyTypedIntoASourceFormNeverReachesThePlayerKeyHandler)
{
    auto* form = new RecordingForm;
    panel.presentation()->showImport(form);
    form->field->setFocus();
    ASSERT_TRUE(testing::waitUntil([&] { return form->field->hasFocus(); }));
    for (const auto& [key, text] :
         {std::pair{Qt::Key_Space, QStringLiteral(" ")}, std::pair{Qt::Key_N, QStringLiteral("n")}}) {
        typeKey(key, text);
    }
    EXPECT_TRUE(playerKeys.empty());
    EXPECT_EQ(form->field->text(), QStringLiteral(" n"));
    // The form saw both presses before the field did, since handleKey() comes first and declined
    // each of them.
    EXPECT_EQ(form->keysSeen, 2);
}

TEST_F(PanelFixture, EscFollowsThePageShowing)
{
    // Player: hides once, through orderOut.
    panel.cancelOperation();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(hides, 1);
    panel.show();

    auto* form = new RecordingForm;
    panel.presentation()->showImport(form);
    // Unlike the direct call above, this Esc takes the whole way: the form declines it in
    // handleKey(), and only then does the panel dismiss the form.
    typeKey(Qt::Key_Escape);
    EXPECT_EQ(form->dismissals, 1);
    EXPECT_TRUE(panel.isVisible());

    auto* management = new RecordingForm;
    panel.presentation()->showManagement(management);
    panel.cancelOperation();
    EXPECT_EQ(management->dismissals, 1);

    // Import page without its form: hides.
    panel.presentation()->showImport(new RecordingForm);
    // Detaching takes the form away while the import page stays current. With nothing to dismiss,
    // Esc has to close the panel, which raises the hides from 1 to 2.
    panel.presentation()->detach(panel.presentation()->sourceImport());
    panel.cancelOperation();
    EXPECT_EQ(hides, 2);
    panel.show();

    int aboutDismissals = 0;
    auto* about =
        new ProductAboutView(ApplicationInformation(QStringLiteral("1"), std::nullopt), std::nullopt, appearance);
    about->onDismiss = [&] { ++aboutDismissals; };
    panel.presentation()->showAbout(about);
    // From either inner page the first Esc only steps back to the identity page. The loop
    // therefore ends on that page, where one more Esc dismisses the card.
    for (ProductAboutView::Page inner : {ProductAboutView::Page::support, ProductAboutView::Page::information}) {
        about->setPage(inner);
        typeKey(Qt::Key_Escape);
        EXPECT_EQ(about->page(), ProductAboutView::Page::identity);
        EXPECT_EQ(aboutDismissals, 0);
    }
    typeKey(Qt::Key_Escape);
    EXPECT_EQ(aboutDismissals, 1);
    // Neither the steps back nor the dismissal of the card hid the panel.
    EXPECT_EQ(hides, 2);
}

// Without a tray host the panel is an ordinary window and the program's only
// way in: closing it iconifies it, so the desktop can bring it back. The
// floating panel hides, as the tray icon brings it back.
TEST_F(PanelFixture, ClosingIconifiesTheOrdinaryWindowAndHidesTheFloatingPanel)
{
    enum class Close { esc, closeButton };
    struct Case {
        Qt::WindowFlags flags;
        PlayerPresentationView::Page page;
        Close close;
        // Also tells whether onHide stays silent: an iconified window is still there, so closing
        // it must not count as a hide.
        bool iconified;
    };
    const Case cases[] = {
        {Qt::Window, PlayerPresentationView::Page::player, Close::esc, true},
        {Qt::Window, PlayerPresentationView::Page::welcome, Close::esc, true},
        {Qt::Window, PlayerPresentationView::Page::player, Close::closeButton, true},
        {Qt::Tool | Qt::FramelessWindowHint, PlayerPresentationView::Page::player, Close::esc, false},
        {Qt::Tool | Qt::FramelessWindowHint, PlayerPresentationView::Page::player, Close::closeButton, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ordinary " << (c.flags == Qt::Window) << " page "
                                          << static_cast<int>(c.page) << " close " << static_cast<int>(c.close));
        // Changing the flags hides a widget, and the case before may have left it minimized or
        // hidden. showNormal() clears both states, so each case starts from a normal visible
        // window.
        panel.setWindowFlags(c.flags);
        panel.showNormal();
        ASSERT_TRUE(panel.isVisible());
        ASSERT_FALSE(panel.isMinimized());
        if (c.page == PlayerPresentationView::Page::welcome) {
            panel.presentation()->showWelcome(new RecordingWelcome);
        } else {
            panel.presentation()->showPlayer(false);
        }
        // Read after the flags and the page are set, so that only the closing itself is measured.
        const int hidesBefore = hides;
        if (c.close == Close::esc) {
            typeKey(Qt::Key_Escape);
        } else {
            // The window manager's close request, as the window receives it.
            QCloseEvent close;
            QApplication::sendEvent(panel.windowHandle(), &close);
        }
        // Qt still calls a minimized window visible, so both checks expect the same value: true
        // and true once iconified, false and false once hidden.
        EXPECT_EQ(panel.isMinimized(), c.iconified);
        EXPECT_EQ(panel.isVisible(), c.iconified);
        EXPECT_EQ(hides - hidesBefore, c.iconified ? 0 : 1);
    }
}

TEST_F(PanelFixture, ScrollsGoToTheReelUnderThePointerOnThePlayerPageOnly)
{
    scrollAt(QPointF(100, 90));
    EXPECT_EQ(view->wheelScrollRouter().owner, view->collectionWheel());

    auto* welcome = new RecordingWelcome;
    panel.presentation()->showWelcome(welcome);
    // Clears the owner left by the first scroll; otherwise the check below could not tell an old
    // owner from a new one.
    view->wheelScrollRouter().acquire(nullptr);
    const double before = view->songWheel()->position();
    scrollAt(QPointF(200, 90));
    EXPECT_EQ(welcome->wheels, 1);
    EXPECT_EQ(view->wheelScrollRouter().owner, nullptr);
    EXPECT_EQ(view->songWheel()->position(), before);

    // In the compact layout there is no reel under the pointer.
    panel.presentation()->showPlayer(false);
    // The point is the one that found the collection reel at the start of the test, so only the
    // layout can make the difference.
    view->setExpanded(false);
    scrollAt(QPointF(100, 90));
    EXPECT_EQ(view->wheelScrollRouter().owner, nullptr);
}

TEST_F(PanelFixture, OnePinchOrCtrlWheelBurstSwitchesTheLayoutOnce)
{
    pinch(Qt::BeginNativeGesture, 0);
    // The steps add up to 0.15 after three, 0.45 after four and 0.25 at the end. Neither the
    // further steps nor the turn back may add a second request to the same gesture.
    for (double step : {0.05, 0.05, 0.05, 0.3, -0.2}) {
        pinch(Qt::ZoomNativeGesture, step);
    }
    pinch(Qt::EndNativeGesture, 0);
    EXPECT_THAT(layoutRequests, ::testing::ElementsAre(true));

    // The wheel turns down, which asks for the compact layout (false). It follows the finished
    // pinch as a gesture of its own and so adds one request.
    scrollAt(QPointF(100, 90), Qt::ControlModifier);
    EXPECT_THAT(layoutRequests, ::testing::ElementsAre(true, false));
    // Ctrl + wheel never turns a reel.
    EXPECT_EQ(view->wheelScrollRouter().owner, nullptr);
}

} // namespace
} // namespace ferrotune
