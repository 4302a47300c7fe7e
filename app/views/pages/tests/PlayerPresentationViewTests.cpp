/*
 * Drives the page container through its public interface, with a real player and stub pages, and
 * checks visibility, ownership, hit testing and the cross-fade. The fixture makes the pages
 * without a parent; showing one hands it to the container, and QPointers tell when it is gone.
 * Deferred deletions are flushed by hand, so a test can look at a page both before and after its
 * deletion. Fade tests begin with startCrossFade and count completions to prove that each runs
 * once or not at all.
 */
#include <app/views/about/ProductAboutView.h>
#include <app/views/pages/PlayerPresentationView.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/support/Clock.h>
#include <testsupport/TestSupport.h>

#include <QVariantAnimation>
#include <QWheelEvent>

#include <gmock/gmock.h>

namespace ferrotune {
namespace {

// Refuses every wheel event; the container never calls this, but the base class leaves it
// abstract.
class TestWelcomePage final : public WelcomePageView {
public:
    bool routeWheelEvent(const QWheelEvent&) override { return false; }
};

class TestFormPage final : public SourceFormPageView {
public:
    bool handleKey(QEvent&) override { return false; }
    void dismissFromPanel() override {}
};

class ContainerFixture : public ::testing::Test {
protected:
    ContainerFixture()
    {
        // Made without a parent because the container's constructor adopts it; the fixture must
        // not delete it.
        player = new PlayerWindowView(WheelEnvironment{&clock, nullptr, &appearance, {}});
        container = std::make_unique<PlayerPresentationView>(player, appearance);
    }

    ~ContainerFixture() override
    {
        // Deletes only pages without a parent, such as those a test never showed. The others
        // belong to the container, which is destroyed after this body and takes its children
        // along.
        for (QWidget* page : {static_cast<QWidget*>(welcome.data()), static_cast<QWidget*>(sourceImport.data()),
                              static_cast<QWidget*>(management.data())}) {
            if (page && !page->parent()) {
                delete page;
            }
        }
    }

    ProductAboutView* makeAbout()
    {
        return new ProductAboutView(ApplicationInformation(QStringLiteral("1"), std::nullopt), std::nullopt,
                                    appearance);
    }

    std::vector<QWidget*> visiblePages() const
    {
        std::vector<QWidget*> shown;
        for (QWidget* page :
             {static_cast<QWidget*>(container->player()), static_cast<QWidget*>(container->welcome()),
              static_cast<QWidget*>(container->sourceImport()), static_cast<QWidget*>(container->management()),
              static_cast<QWidget*>(container->about())}) {
            // isHidden() instead of isVisible(): the container itself is never shown here, so
            // isVisible() would be false for each page. The result keeps the order of the list
            // above, which ElementsAre relies on.
            if (page && !page->isHidden()) {
                shown.push_back(page);
            }
        }
        return shown;
    }

    // Runs a cross-fade from the welcome page to the player.
    void startCrossFade()
    {
        // The fade starts only from the welcome page, so that page has to be shown first.
        container->showWelcome(welcome.data());
        container->showPlayer(true, [this] { ++completions; });
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(container->isTransitioning());
    }

    // Declared before the container so that they are destroyed after it: the player and the
    // container were given references to them.
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    ManualClock clock;
    PlayerWindowView* player = nullptr;
    std::unique_ptr<PlayerPresentationView> container;
    QPointer<TestWelcomePage> welcome = new TestWelcomePage;
    QPointer<TestFormPage> sourceImport = new TestFormPage;
    QPointer<TestFormPage> management = new TestFormPage;
    int completions = 0;
};

TEST_F(ContainerFixture, EachShowLeavesOnlyItsPageVisible)
{
    using ::testing::ElementsAre;
    // The container takes over the player's own frame, so this is the player's size at the origin.
    EXPECT_EQ(container->geometry(), QRect(0, 0, 250, 132));
    EXPECT_EQ(container->page(), PlayerPresentationView::Page::player);

    container->showWelcome(welcome.data());
    EXPECT_EQ(container->page(), PlayerPresentationView::Page::welcome);
    EXPECT_THAT(visiblePages(), ElementsAre(welcome.data()));
    EXPECT_EQ(welcome->geometry(), container->rect());

    container->showImport(sourceImport.data());
    EXPECT_THAT(visiblePages(), ElementsAre(sourceImport.data()));
    container->showManagement(management.data());
    EXPECT_THAT(visiblePages(), ElementsAre(management.data()));

    ProductAboutView* about = makeAbout();
    container->showAbout(about);
    EXPECT_EQ(container->page(), PlayerPresentationView::Page::about);
    EXPECT_THAT(visiblePages(), ElementsAre(about));

    // Back at once from anything but the welcome page, even when animated.
    container->showPlayer(true, [this] { ++completions; });
    EXPECT_FALSE(container->isTransitioning());
    EXPECT_EQ(completions, 1);
    EXPECT_THAT(visiblePages(), ElementsAre(player));
    // On the player page the completion runs at once.
    container->showPlayer(true, [this] { ++completions; });
    EXPECT_EQ(completions, 2);
}

TEST_F(ContainerFixture, ShowingTheSamePageTwiceKeepsOneViewAndAnotherReplacesIt)
{
    container->showImport(sourceImport.data());
    // The second call passes the view already in the slot, which must be neither detached nor
    // added again.
    container->showImport(sourceImport.data());
    EXPECT_EQ(container->findChildren<TestFormPage*>().size(), 1u);
    // The page shown again stays, shown, once the deferred deletions ran.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(sourceImport.isNull());
    EXPECT_EQ(container->sourceImport(), sourceImport.data());
    EXPECT_EQ(sourceImport->parent(), container.get());
    EXPECT_FALSE(sourceImport->isHidden());

    // A second QPointer to the first form; it turns null only once the replaced view is really
    // deleted.
    QPointer<TestFormPage> replaced = sourceImport;
    auto* second = new TestFormPage;
    container->showImport(second);
    EXPECT_EQ(container->sourceImport(), second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(replaced.isNull());

    // The owner detaches its page: the slot empties.
    container->detach(second);
    EXPECT_EQ(container->sourceImport(), nullptr);
}

TEST_F(ContainerFixture, EachPageItsOwnerDetachesLeavesTheContainerAndIsDeleted)
{
    ProductAboutView* about = makeAbout();
    // The page is held in a QPointer so that the loop can see its deletion, and the slot is read
    // through a function because each step needs its current value.
    struct Case {
        const char* name;
        QPointer<QWidget> page;
        std::function<void()> show;
        std::function<QWidget*()> slot;
    };
    const Case cases[] = {
        {"welcome", welcome.data(), [&] { container->showWelcome(welcome.data()); },
         [&] { return container->welcome(); }},
        {"import", sourceImport.data(), [&] { container->showImport(sourceImport.data()); },
         [&] { return container->sourceImport(); }},
        {"management", management.data(), [&] { container->showManagement(management.data()); },
         [&] { return container->management(); }},
        {"about", about, [&] { container->showAbout(about); }, [&] { return container->about(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.show();
        ASSERT_EQ(c.slot(), c.page.data());
        container->detach(c.page);
        EXPECT_EQ(c.slot(), nullptr);
        // Detaching only posts the deletion: the page still exists here, hidden and without a
        // parent, and goes when the posted events are sent.
        ASSERT_FALSE(c.page.isNull());
        EXPECT_TRUE(c.page->isHidden());
        EXPECT_EQ(c.page->parent(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(c.page.isNull());
    }
}

TEST_F(ContainerFixture, TheCrossFadeSwallowsClicksAndFinishesOnce)
{
    startCrossFade();
    // The same point is tested again after the fade, where it must hit the player's wheel instead
    // of the container.
    EXPECT_EQ(container->hitTest(QPoint(100, 90)), container.get());
    EXPECT_DOUBLE_EQ(PlayerPresentationView::opacityOf(player), 0);
    EXPECT_THAT(visiblePages(), ::testing::ElementsAre(player, welcome.data()));
    // Over 240 ms the player fades in and the welcome page out along the
    // ease-in-out curve (0.42, 0, 0.58, 1): slow at both ends, half-way at
    // the middle.
    auto* fade = container->findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(fade, nullptr);
    // Paused, the animation moves only through setCurrentTime, so the values do not depend on the
    // speed of the machine.
    fade->pause();
    struct Step {
        int milliseconds;
        double opacity;
    };
    // Expected values mirror each other around the middle: 24 ms is 10 % of the time and gives
    // 0.0197, 216 ms is 90 % and gives 0.9803, and the two add up to 1.
    for (const Step step : {Step{24, 0.0197}, Step{60, 0.1292}, Step{120, 0.5}, Step{180, 0.8708}, Step{216, 0.9803}}) {
        SCOPED_TRACE(step.milliseconds);
        fade->setCurrentTime(step.milliseconds);
        EXPECT_NEAR(PlayerPresentationView::opacityOf(player), step.opacity, 0.002);
        EXPECT_NEAR(PlayerPresentationView::opacityOf(welcome.data()), 1 - step.opacity, 0.002);
    }
    // Continues from 216 ms, so the last 24 ms run in real time and the finished signal comes from
    // the animation itself.
    fade->resume();

    ASSERT_TRUE(testing::waitUntil([&] { return !container->isTransitioning(); }));
    EXPECT_EQ(completions, 1);
    EXPECT_THAT(visiblePages(), ::testing::ElementsAre(player));
    EXPECT_DOUBLE_EQ(PlayerPresentationView::opacityOf(player), 1);
    EXPECT_DOUBLE_EQ(PlayerPresentationView::opacityOf(welcome.data()), 1);
    EXPECT_EQ(container->hitTest(QPoint(100, 90)), player->collectionWheel());

    // showPlayer during a cross-fade drops its completion.
    startCrossFade();
    container->showPlayer(false, [this] { completions += 100; });
    container->finishPlayerTransition();
    // One completion from the first fade and one from the second. Had the dropped callback run as
    // well, the count would be 102; had it replaced the pending one, 101.
    EXPECT_EQ(completions, 2);
}

TEST_F(ContainerFixture, AnyShowCancelsTheCrossFadeWithoutItsCompletion)
{
    startCrossFade();
    // Compared with the later value to prove that the show call made this fade's finished signal
    // outdated.
    const int serial = container->transitionSerial();
    container->showImport(sourceImport.data());
    EXPECT_FALSE(container->isTransitioning());
    EXPECT_GT(container->transitionSerial(), serial);
    // Both pages are hidden by now, but they must not keep a half-faded opacity for their next
    // showing.
    EXPECT_DOUBLE_EQ(PlayerPresentationView::opacityOf(player), 1);
    EXPECT_DOUBLE_EQ(PlayerPresentationView::opacityOf(welcome.data()), 1);
    // The late end of the animation does nothing either.
    testing::drainEvents(std::chrono::milliseconds(400));
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(container->page(), PlayerPresentationView::Page::sourceImport);
}

TEST_F(ContainerFixture, ReduceMotionFinishesTheCrossFadeAtOnce)
{
    startCrossFade();
    appearance.setReduceMotionOverride(true);
    // No events are processed since the override, so the fade must have been finished within the
    // signal itself.
    EXPECT_FALSE(container->isTransitioning());
    EXPECT_EQ(completions, 1);
    EXPECT_THAT(visiblePages(), ::testing::ElementsAre(player));
}

} // namespace
} // namespace ferrotune
