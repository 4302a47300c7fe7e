// The welcome flow in the running application object: a start without a
// connection greets on the welcome page (also when connections are stored
// but none is active), and an import leads to the player with the new
// source's groups.
#include <app/listening/ListeningSession.h>
#include <app/shell/tests/UiTestApplication.h>
#include <app/sources/SourcePages.h>
#include <app/sources/WelcomeHandling.h>
#include <app/views/sources/SourceImportFields.h>
#include <app/views/sources/SourceImportView.h>
#include <app/views/sources/SourceManagementView.h>
#include <app/views/about/ProductAboutView.h>
#include <app/views/pages/PlayerPresentationView.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/sources/SourceWelcomeView.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/sources/SourceConnectionStore.h>
#include <core/service/LibraryService.h>
#include <platform/credentials/CredentialStore.h>
#include <platform/preferences/PreferencesStore.h>

#include <QLabel>
#include <QPushButton>
#include <QKeyEvent>

#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <functional>

namespace ferrotune {
namespace {

using Phase = SourceWelcomeFlow::Phase;
using Page = PlayerPresentationView::Page;

// A key pressed and let go on the widget, as the keyboard delivers it.
void typeKey(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
{
    // sendEvent delivers before it returns and does not take ownership, so the events can live on
    // the stack and the caller can check the result on its next line. The repeat flag goes on both
    // the press and the release.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), repeat);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), repeat);
    QCoreApplication::sendEvent(widget, &release);
}

// Each test gets a newly launched application, whose `delegate` and `source` are used directly in
// the test bodies. Stored connections and the flow's phase therefore start afresh in every test.
class WelcomeAcceptanceTest : public testing::UiTestApplicationTest {
protected:
    void SetUp() override
    {
        // The tests dereference the panel without a check, so the set-up does not end before the
        // panel exists and is visible.
        launch();
        // Offscreen there is no tray: the panel opens as an ordinary window.
        ASSERT_TRUE(testing::waitUntil([&] { return delegate->panel() && delegate->panel()->isVisible(); }));
    }
    // Valid only after SetUp has seen the panel, since neither pointer is checked here.
    PlayerPresentationView& pages() { return *delegate->panel()->presentation(); }
};

TEST_F(WelcomeAcceptanceTest, AFreshStartShowsTheWelcomePageAndAnImportLeadsToThePlayerWithItsGroups)
{
    WelcomeHandling& welcome = delegate->welcome();
    // The page is reached through the event loop after launch, so it is waited for. The checks
    // that follow need no further waiting.
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::welcome; }));
    EXPECT_EQ(welcome.flow().phase(), Phase::welcome);
    SourceWelcomeView* page = welcome.view();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(pages().welcome(), page);
    EXPECT_EQ(page->messageLabel()->text(), QStringLiteral("今天，听点什么？"));
    EXPECT_TRUE(page->primaryButton()->text().endsWith(QStringLiteral("导入音源")));
    EXPECT_TRUE(page->primaryButton()->isEnabled());
    EXPECT_TRUE(page->introPlayed()) << "the visible page plays its intro";
    EXPECT_EQ(delegate->panel()->height(), 132);

    std::vector<Phase> phases;
    // The application's own listener is wrapped, not replaced, since it is what moves the pages
    // along. The phase is recorded before the call is passed on: that listener may move the flow
    // again, and recording afterwards would list the nested phases first and in the wrong order.
    welcome.flow().changed = [&, previous = welcome.flow().changed] {
        phases.push_back(welcome.flow().phase());
        previous();
    };
    delegate->testAndSaveSourceConnection(source.configuration());
    // Checked without waiting: the flow has to enter authenticating, and the button has to be
    // disabled, before the call returns, so that a second press cannot start another import.
    EXPECT_EQ(welcome.flow().phase(), Phase::authenticating);
    EXPECT_FALSE(page->primaryButton()->isEnabled());
    EXPECT_EQ(page->primaryButton()->text(), QStringLiteral("连接中"));

    ASSERT_TRUE(testing::waitUntil([&] { return welcome.flow().phase() == Phase::player; }));
    // The whole path is compared, not just its end, so a skipped, repeated or swapped phase fails
    // even though the player is reached.
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::authenticating, Phase::loadingCatalog, Phase::ready,
                                          Phase::revealing, Phase::player}));
    // The flow being in its player phase does not prove that the page change has ended, so the
    // page and its transition are waited for separately.
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::player && !pages().isTransitioning(); }));
    PlayerWindowView& player = *delegate->windowView();
    EXPECT_FALSE(player.groupWheel()->values().isEmpty());
    EXPECT_EQ(delegate->catalog().descriptor().id, QStringLiteral("alpha"));
    // The reveal put the player's rows on the reels: the same title rests on each.
    EXPECT_EQ(page->reel(0)->rows().at(6), player.groupWheel()->displayValues().at(
                                               static_cast<int>(*player.groupWheel()->visibleSelectedIndex())));
    // Index 6 is the seventh row, the place welcomeRevealRows gives to the selected title. The
    // wheel has to rest on the same text, or the title would jump when the reveal gives way to the
    // player.
    EXPECT_EQ(page->reel(2)->rows().at(6), player.songWheel()->displayValues().at(
                                               static_cast<int>(*player.songWheel()->visibleSelectedIndex())));
}

TEST_F(WelcomeAcceptanceTest, EachPhaseOfTheFlowShowsItsOwnPhaseOfTheWelcomePage)
{
    using PagePhase = SourceWelcomeView::Phase;
    WelcomeHandling& welcome = delegate->welcome();
    SourceWelcomeFlow& flow = welcome.flow();
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::welcome; }));
    // Hidden, the panel is presented only when asked: no intro, no reveal
    // moves the flow on by itself.
    delegate->panel()->orderOut();
    // The steps run in order on one flow, each starting from the phase the step before it left.
    // importFailed, for instance, acts only from authenticating, so an import has to begin before
    // it. The page has its own short texts: the flow's long failure message appears as "连接未成功".
    // The last step moves with setPhase, which keeps the message, so the page still shows the text
    // of the ready phase.
    const struct {
        const char* event;
        std::function<void()> send;
        Phase phase;
        PagePhase pagePhase;
        QString shown;
        QString button;
    } steps[] = {
        {"connection removed", [&] { flow.connectionRemoved(); }, Phase::welcome, PagePhase::welcome,
         QStringLiteral("今天，听点什么？"), QStringLiteral("+ 导入音源")},
        {"import begun", [&] { flow.beginImport(); }, Phase::authenticating, PagePhase::authenticating,
         QStringLiteral("正在连接音源…"), QStringLiteral("连接中")},
        {"import failed", [&] { flow.importFailed(); }, Phase::welcome, PagePhase::welcome,
         QStringLiteral("连接未成功"), QStringLiteral("+ 导入音源")},
        {"import begun again", [&] { flow.beginImport(); }, Phase::authenticating, PagePhase::authenticating,
         QStringLiteral("正在连接音源…"), QStringLiteral("连接中")},
        {"import succeeded", [&] { flow.importSucceeded(); }, Phase::loadingCatalog, PagePhase::loadingCatalog,
         QStringLiteral("正在准备歌单…"), QStringLiteral("准备中")},
        {"catalogue unavailable", [&] { flow.catalogUnavailable(); }, Phase::catalogUnavailable,
         PagePhase::catalogUnavailable, QStringLiteral("歌单暂未就绪"), QStringLiteral("重试")},
        {"catalogue retried", [&] { flow.retryCatalog(); }, Phase::loadingCatalog, PagePhase::loadingCatalog,
         QStringLiteral("正在准备歌单…"), QStringLiteral("准备中")},
        {"catalogue ready", [&] { flow.catalogReady(); }, Phase::ready, PagePhase::ready, QStringLiteral("好歌上桌"),
         QStringLiteral("导入音源")},
        {"reveal begun", [&] { flow.setPhase(Phase::revealing); }, Phase::revealing, PagePhase::revealing,
         QStringLiteral("好歌上桌"), QStringLiteral("导入音源")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.event);
        step.send();
        // Fatal, because every later step starts from this phase and would only report follow-on
        // failures.
        ASSERT_EQ(flow.phase(), step.phase);
        // With the panel hidden, the page is brought up to date by this explicit call. The checks
        // below describe the page after it, not after the event alone.
        welcome.prepareWelcomePresentation();
        EXPECT_EQ(pages().page(), Page::welcome);
        ASSERT_NE(welcome.view(), nullptr);
        EXPECT_EQ(welcome.view()->phase(), step.pagePhase);
        EXPECT_EQ(welcome.view()->messageLabel()->text(), step.shown);
        EXPECT_EQ(welcome.view()->primaryButton()->text(), step.button);
    }
    // The player phase leaves the welcome page for the player.
    flow.setPhase(Phase::player);
    // The same call that kept the welcome page in front for all the phases above has to switch to
    // the player for this one.
    welcome.prepareWelcomePresentation();
    EXPECT_EQ(pages().page(), Page::player);
}

TEST_F(WelcomeAcceptanceTest, ACatalogueThatCannotBeLoadedShowsItsFailureAndARetryThatLoadsIt)
{
    WelcomeHandling& welcome = delegate->welcome();
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::welcome; }));
    // Held by reference, so that both the removal and the later return of the directory reach the
    // provider the application loads from.
    testing::SourceTestProvider& alpha = *source.catalogue().provider(QStringLiteral("alpha"));
    const std::optional<CatalogDirectory> directory = alpha.directory;
    // With no directory the import itself still succeeds and only the catalogue load fails. That
    // is what separates catalogUnavailable from a failed import, which would return to the welcome
    // phase.
    alpha.directory.reset();

    delegate->testAndSaveSourceConnection(source.configuration());
    ASSERT_TRUE(testing::waitUntil([&] { return welcome.flow().phase() == Phase::catalogUnavailable; }))
        << "the flow is in phase " << int(welcome.flow().phase());
    SourceWelcomeView* page = welcome.view();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(pages().page(), Page::welcome);
    EXPECT_EQ(page->phase(), SourceWelcomeView::Phase::catalogUnavailable);
    EXPECT_EQ(page->messageLabel()->text(), QStringLiteral("歌单暂未就绪"));
    EXPECT_EQ(page->primaryButton()->text(), QStringLiteral("重试"));
    EXPECT_TRUE(page->primaryButton()->isEnabled());

    // The second button offers another source.
    EXPECT_TRUE(page->secondaryButton()->isVisibleTo(page));
    EXPECT_EQ(page->secondaryButton()->text(), QStringLiteral("更换音源"));

    // Put back before the click, since the retry loads from this provider. No second import is
    // sent: the connection made above has to be enough for the retry to reach the player.
    alpha.directory = directory;
    page->primaryButton()->click();
    ASSERT_TRUE(testing::waitUntil([&] { return welcome.flow().phase() == Phase::player; }));
    EXPECT_FALSE(delegate->windowView()->groupWheel()->values().isEmpty());
}

TEST_F(WelcomeAcceptanceTest, AFailedImportReturnsToTheGreetingWithTheFailureAndStoresNothing)
{
    WelcomeHandling& welcome = delegate->welcome();
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::welcome; }));
    // Empty until the callback has run, which tells "no answer yet" apart from an answer of false.
    // The wait below is for any answer, so an unexpected success fails at once and not by a
    // timeout.
    std::optional<bool> outcome;
    delegate->testAndSaveSourceConnection(SourceConnectionConfiguration(source.baseURL(), QString(40, QLatin1Char('x'))),
                                          [&](bool ok, const QString&) { outcome = ok; });
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(welcome.flow().phase(), Phase::welcome);
    EXPECT_EQ(welcome.view()->messageLabel()->text(), QStringLiteral("连接未成功"));
    // The label has only the short text, and the flow's full message stays readable as its tool
    // tip. Both have to come from the same failure.
    EXPECT_EQ(welcome.view()->messageLabel()->toolTip(), QStringLiteral("未能连接，请检查地址和凭证"));
    EXPECT_FALSE(delegate->catalog().isConfigured());
}

TEST_F(WelcomeAcceptanceTest, TheImportFormInThePanelKeepsItsDraftOnCancelAndItsSubmitLeadsToThePlayer)
{
    WelcomeHandling& welcome = delegate->welcome();
    SourcePages& forms = delegate->sourcePages();
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::welcome; }));

    forms.presentSourceImport();
    ASSERT_NE(forms.importView(), nullptr);
    EXPECT_EQ(pages().page(), Page::sourceImport);
    // The import form takes the same height as the welcome page, so opening it does not resize the
    // panel.
    EXPECT_EQ(delegate->panel()->height(), 132);
    forms.importView()->endpointField()->setText(source.baseURL().toString());
    forms.importView()->tokenField()->setText(source.token());

    // A cancel goes back to the welcome page and keeps what was typed.
    forms.importView()->cancelImport();
    // The view is already gone when cancelImport returns, so any pointer taken from importView()
    // before a cancel must not be used after it.
    EXPECT_EQ(forms.importView(), nullptr);
    EXPECT_EQ(pages().page(), Page::welcome);
    EXPECT_EQ(welcome.flow().phase(), Phase::welcome);
    // A form presented anew has to show the typed token, so the draft has to outlive the showing
    // in which it was entered.
    forms.presentSourceImport();
    ASSERT_NE(forms.importView(), nullptr);
    EXPECT_EQ(forms.importView()->tokenField()->text(), source.token());

    // Invalid input starts nothing.
    const QString typed = forms.importView()->endpointField()->text();
    // `typed` was read from the reopened form, not taken from the source again. If the cancel had
    // lost the address, the submits below would have an empty one and the last import would fail.
    forms.importView()->endpointField()->setText(QString());
    forms.importView()->submitImport();
    EXPECT_EQ(forms.importView()->statusLabel()->text(), QStringLiteral("请输入链接地址。"));
    // A valid submit enters authenticating before it returns, as the last submit of this test
    // checks, so seeing welcome here means that no import was begun.
    EXPECT_EQ(welcome.flow().phase(), Phase::welcome);

    // A token the source refuses: the form stays with the reason under it.
    forms.importView()->endpointField()->setText(typed);
    forms.importView()->tokenField()->setText(QString(40, QLatin1Char('x')));
    forms.importView()->submitImport();
    // The submit has already moved the flow to authenticating, so this wait cannot end on the
    // welcome phase from before it. It ends when the refusal has come back.
    ASSERT_TRUE(testing::waitUntil([&] { return welcome.flow().phase() == Phase::welcome; }));
    ASSERT_NE(forms.importView(), nullptr);
    EXPECT_EQ(forms.importView()->statusLabel()->text(), QStringLiteral("连接失败，请检查后重试"));
    EXPECT_FALSE(forms.importView()->isConnecting());
    EXPECT_TRUE(forms.importView()->submitButton()->isEnabled()) << "the form takes another try";
    // The flow is back in its welcome phase, but the open form stays in front of the welcome page,
    // so the reason and the fields remain for another try.
    EXPECT_EQ(pages().page(), Page::sourceImport);
    EXPECT_FALSE(delegate->catalog().isConfigured());

    forms.importView()->tokenField()->setText(source.token());
    forms.importView()->submitImport();
    EXPECT_EQ(welcome.flow().phase(), Phase::authenticating);
    // Unlike a refusal, a success closes the form by itself: importView() is empty by the time the
    // player page has settled.
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::player && !pages().isTransitioning(); }));
    EXPECT_EQ(forms.importView(), nullptr);
    EXPECT_EQ(welcome.flow().phase(), Phase::player);
    EXPECT_FALSE(delegate->windowView()->groupWheel()->values().isEmpty());
}

TEST_F(WelcomeAcceptanceTest, HidingThePanelKeepsTheFormsTextsAndFocusForTheNextShowAndClosesTheManagementList)
{
    SourcePages& forms = delegate->sourcePages();
    PlayerPanel& panel = *delegate->panel();
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::welcome; }));

    // The import form stays open with what was typed; editing has ended.
    forms.presentSourceImport();
    ASSERT_NE(forms.importView(), nullptr);
    SourceAddressField* address = forms.importView()->endpointField();
    address->setFocus();
    address->setText(QStringLiteral("https://typed.example"));
    // Confirms that the field really had the keyboard, without which the loss and return of focus
    // below would prove nothing.
    ASSERT_EQ(panel.focusWidget(), address);
    panel.orderOut();
    // The field pointer taken before hiding is used again below, so the form has to stay the same
    // object and not be rebuilt with the same text.
    ASSERT_NE(forms.importView(), nullptr);
    EXPECT_EQ(address->text(), QStringLiteral("https://typed.example"));
    EXPECT_NE(panel.focusWidget(), address);
    // Shown again, the form gives the keyboard back to the address.
    delegate->showPlayer();
    EXPECT_EQ(panel.focusWidget(), address);
    // Closes the import form so that the management part begins from the welcome page.
    forms.importView()->cancelImport();

    // An add form is suspended: its texts and its focused field are kept.
    delegate->showPlayer();
    forms.presentSourceManagement();
    SourceManagementView* management = forms.managementView();
    ASSERT_NE(management, nullptr);
    management->beginAdd();
    management->endpointField()->setFocus();
    management->endpointField()->setText(QStringLiteral("https://added.example"));
    panel.orderOut();
    // The same view has to survive the hiding, still on its adding page, since the pointers taken
    // from it are used again after the next show.
    ASSERT_EQ(forms.managementView(), management);
    EXPECT_EQ(management->page().kind, SourceManagementView::Page::Kind::adding);
    EXPECT_EQ(management->endpointField()->text(), QStringLiteral("https://added.example"));
    // The view remembers its field while the panel no longer has the focus there. The two are
    // separate: the remembered field is what lets the next show give the keyboard back.
    EXPECT_EQ(management->focusedField(), management->endpointField());
    EXPECT_NE(panel.focusWidget(), management->endpointField());
    delegate->showPlayer();
    EXPECT_EQ(panel.focusWidget(), management->endpointField());

    // The list closes.
    management->returnToList();
    // The only difference from the hiding above is the page the view is on. The list holds no
    // typed text to keep, so it is dropped, and the page behind it returns while the panel is
    // still hidden.
    panel.orderOut();
    EXPECT_EQ(forms.managementView(), nullptr);
    EXPECT_EQ(pages().page(), Page::welcome);
}

TEST_F(WelcomeAcceptanceTest, TheAboutCardOpensOverTheWelcomePageKeepsItsPageWhenAskedAgainAndClosesBackToIt)
{
    SourcePages& forms = delegate->sourcePages();
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::welcome; }));

    delegate->showProductAbout();
    // A QPointer turns null when its object is destroyed, so it can later show that the card was
    // deleted and not merely forgotten by the delegate.
    QPointer<ProductAboutView> card = delegate->aboutView();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(pages().page(), Page::about);
    EXPECT_EQ(pages().about(), card);
    // The card sets its own panel height, which has to go back to 132 once it is closed.
    EXPECT_EQ(delegate->panel()->height(), ProductAboutView::cardHeight);

    // Asked again while it is shown: the same card, on the page it was left on.
    card->setPage(ProductAboutView::Page::information);
    delegate->showProductAbout();
    // A rebuilt card would open on its identity page, so the pointer and the page together show
    // that the second request changed nothing.
    EXPECT_EQ(delegate->aboutView(), card);
    EXPECT_EQ(card->page(), ProductAboutView::Page::information);

    // Back steps to the identity page first; closing drops the card and
    // returns to the page the state asks for, with its primary button focused.
    card->backPressed();
    EXPECT_EQ(card->page(), ProductAboutView::Page::identity);
    // Stepping back from the information page must not close the card, and the close below needs
    // it to be there still.
    ASSERT_NE(delegate->aboutView(), nullptr);
    card->closePressed();
    EXPECT_EQ(delegate->aboutView(), nullptr);
    EXPECT_EQ(pages().page(), Page::welcome);
    EXPECT_EQ(delegate->panel()->height(), 132);
    EXPECT_EQ(delegate->panel()->focusWidget(), delegate->welcome().view()->primaryButton());
    EXPECT_EQ(pages().about(), nullptr);
    // Runs pending deferred deletions at once, without a turn of the event loop. The delegate has
    // already let go of the card by then, and this shows that the object itself goes too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(card, nullptr);

    // A new showing builds a new card on its identity page.
    delegate->showProductAbout();
    ASSERT_NE(delegate->aboutView(), nullptr);
    EXPECT_EQ(delegate->aboutView()->page(), ProductAboutView::Page::identity);
    // Closed here so that the next part begins without a card and a null aboutView() can only mean
    // that none was made.
    delegate->aboutView()->closePressed();

    // An open source form stays in front: no card is made.
    forms.presentSourceImport();
    ASSERT_NE(forms.importView(), nullptr);
    delegate->showProductAbout();
    EXPECT_EQ(delegate->aboutView(), nullptr);
    EXPECT_EQ(pages().page(), Page::sourceImport);
    forms.importView()->cancelImport();
}

TEST_F(WelcomeAcceptanceTest, OpeningASourceFormOrHidingThePanelDropsTheAboutCard)
{
    SourcePages& forms = delegate->sourcePages();
    PlayerPanel& panel = *delegate->panel();
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::welcome; }));
    // `act` is what has to drop the card, `shown` the page it leads to, and `close` the way back
    // to the welcome page. All the cases share one application, so a case that did not end there
    // would spoil the next.
    struct Case {
        const char* name;
        std::function<void()> act;
        Page shown;
        std::function<void()> close;
    };
    const std::vector<Case> cases = {
        {"the import form", [&] { forms.presentSourceImport(); }, Page::sourceImport,
         [&] { forms.importView()->cancelImport(); }},
        {"the management page", [&] { forms.presentSourceManagement(); }, Page::management,
         [&] { forms.dismissSourceManagement(); }},
        // Shown again, the panel asks for the page the state wants: the card does not come back.
        {"hiding the panel", [&] { panel.orderOut(); delegate->showPlayer(); }, Page::welcome, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->showProductAbout();
        ASSERT_NE(delegate->aboutView(), nullptr);
        ASSERT_EQ(pages().page(), Page::about);
        c.act();
        // The card has to be gone both from the delegate and from the pages as soon as the act
        // returns. If the pages kept it, they would hold a card nobody owns any more.
        EXPECT_EQ(delegate->aboutView(), nullptr);
        EXPECT_EQ(pages().about(), nullptr);
        EXPECT_EQ(pages().page(), c.shown);
        // The height has to follow the new page and not stay at that of the card.
        EXPECT_EQ(panel.height(), 132);
        c.close();
        EXPECT_EQ(pages().page(), Page::welcome);
    }
}

TEST_F(WelcomeAcceptanceTest, ClosingAFormGivesTheKeyboardToTheWelcomeButtonWhichReturnEnterAndSpacePress)
{
    SourcePages& forms = delegate->sourcePages();
    PlayerPanel& panel = *delegate->panel();
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::welcome; }));
    QPushButton* primary = delegate->welcome().view()->primaryButton();
    // With a stored connection the welcome button opens the management page.
    testing::runTask(SourceConnectionStore::save(source.configuration(), *delegate->libraryDefaults(),
                                                 SourceCredentialAccess::of(delegate->credentials()).write));

    forms.presentSourceImport();
    // Opening the form takes the keyboard away from the button, so the check after the cancel
    // shows a real return of focus.
    ASSERT_EQ(panel.focusWidget(), forms.importView()->endpointField());
    forms.importView()->cancelImport();
    EXPECT_EQ(panel.focusWidget(), primary) << "cancelling the import form";

    // The keypad's Enter arrives with KeypadModifier set and still has to press the button, while
    // the Control modifier tried after the loop must not. A test for "no modifiers at all" would
    // therefore be wrong for the keypad.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"Return", Qt::Key_Return, Qt::NoModifier},
                {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
                {"Space", Qt::Key_Space, Qt::NoModifier}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        // Each round relies on the one before it to have given the keyboard back, so a lost focus
        // stops the test here.
        ASSERT_EQ(panel.focusWidget(), primary);
        typeKey(primary, key.key, key.modifiers);
        ASSERT_NE(forms.managementView(), nullptr);
        EXPECT_EQ(pages().page(), Page::management);
        EXPECT_EQ(panel.focusWidget(), forms.managementView()) << "the list takes the keyboard";
        // Calls the view's own done handler, which has to remove the view and restore the focus
        // before it returns.
        forms.managementView()->onDone();
        EXPECT_EQ(forms.managementView(), nullptr);
        EXPECT_EQ(panel.focusWidget(), primary) << "closing the management page";
    }
    // The repeats of a held Return and a modified Return do not press it.
    typeKey(primary, Qt::Key_Return, Qt::NoModifier, true);
    // Neither this nor the repeat before it may open anything. The last round left the management
    // page closed, so a view found below could only come from these two keys.
    typeKey(primary, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(forms.managementView(), nullptr);
}

TEST_F(WelcomeAcceptanceTest, ClosingTheManagementPageOverThePlayerGivesTheKeyboardToThePlayer)
{
    SourcePages& forms = delegate->sourcePages();
    PlayerPanel& panel = *delegate->panel();
    delegate->testAndSaveSourceConnection(source.configuration());
    // The forms are opened only after the change to the player has ended, so that the page and
    // focus checks do not meet a transition that is still running.
    ASSERT_TRUE(testing::waitUntil([&] { return pages().page() == Page::player && !pages().isTransitioning(); }));
    // The song wheel stands for the player's keyboard focus: every way of closing a form below has
    // to end on this same widget.
    QWidget* player = delegate->windowView()->songWheel();

    forms.presentSourceManagement();
    ASSERT_NE(forms.managementView(), nullptr);
    ASSERT_EQ(panel.focusWidget(), forms.managementView());
    forms.managementView()->onDone();
    EXPECT_EQ(pages().page(), Page::player);
    EXPECT_EQ(panel.focusWidget(), player);

    // The import form is closed by its own cancel here, and further down by the panel, so both
    // ways are held to the same result.
    forms.presentSourceImport();
    ASSERT_NE(forms.importView(), nullptr);
    forms.importView()->cancelImport();
    EXPECT_EQ(panel.focusWidget(), player);

    // Escape on the panel closes either form the same way.
    forms.presentSourceManagement();
    ASSERT_EQ(pages().page(), Page::management);
    // The panel passes the cancel on to whichever form is in front. Only the form may go: the
    // panel has to stay visible, as checked at the end.
    panel.cancelOperation();
    EXPECT_EQ(forms.managementView(), nullptr);
    EXPECT_EQ(pages().page(), Page::player);
    EXPECT_EQ(panel.focusWidget(), player);
    forms.presentSourceImport();
    ASSERT_EQ(pages().page(), Page::sourceImport);
    panel.cancelOperation();
    EXPECT_EQ(forms.importView(), nullptr);
    EXPECT_EQ(pages().page(), Page::player);
    EXPECT_EQ(panel.focusWidget(), player);
    EXPECT_TRUE(panel.isVisible()) << "Escape on a form closes the form, not the panel";
}

// A normal start over the user's own preferences, prepared before it.
class WelcomeAtStartTest : public ::testing::Test {
protected:
    // Ends the application while the isolated home still exists. The launch is left to the test
    // body, so that stored preferences can be written before the application reads them.
    void TearDown() override { testing::endApplication(delegate); }

    // Declared before the delegate and so destroyed after it, since members are destroyed in
    // reverse order.
    testing::IsolatedHome home;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(WelcomeAtStartTest, ConnectionsStoredButNoneActiveGreetOnTheWelcomePageWhoseButtonManagesThem)
{
    // Two connections entered, then the active one deleted: the other stays
    // stored and none is active.
    QString kept;
    {
        // Both stores live only in this block and are gone before the launch. What the application
        // finds about the connections therefore has to come from the saved preferences, not from
        // shared objects.
        JsonFilePreferencesStore defaults;
        InMemoryCredentialStore keyring;
        const SourceCredentialAccess access = SourceCredentialAccess::of(keyring);
        for (const char* endpoint : {"https://kept.test", "https://deleted.test"}) {
            testing::runTask(SourceConnectionStore::save(
                SourceConnectionConfiguration(QString::fromLatin1(endpoint), QString(40, QLatin1Char('t'))), defaults,
                access.write));
        }
        // The registry is asked which connection is active, so the test does not depend on whether
        // the first or the last one saved takes that place.
        const SourceConnectionRegistry before = SourceConnectionStore::registry(defaults);
        ASSERT_NE(before.active(), nullptr);
        ASSERT_TRUE(SourceConnectionStore::remove(before.active()->id, defaults, access));
        const SourceConnectionRegistry after = SourceConnectionStore::registry(defaults);
        ASSERT_EQ(after.entries.size(), 1u);
        // Removing the active connection must not promote the remaining one. If it did, the
        // application would start with a source and this test would no longer reach the welcome
        // page.
        ASSERT_EQ(after.active(), nullptr);
        // Only the id is carried out of the block, to recognise the same connection later in the
        // management list.
        kept = after.entries.front().id;
    }

    LaunchOptions options;
    options.muted = true;
    // Starts only after the preferences are in place, since the phase and page checked below have
    // to follow from what is stored.
    ASSERT_TRUE(testing::launchApplication(delegate, options));
    ASSERT_TRUE(testing::waitUntil([&] { return delegate->panel() && delegate->panel()->isVisible(); }));
    PlayerPresentationView& pages = *delegate->panel()->presentation();
    WelcomeHandling& welcome = delegate->welcome();
    ASSERT_TRUE(testing::waitUntil([&] { return pages.page() == Page::welcome; }))
        << "the page shown is " << int(pages.page()) << " in phase " << int(welcome.flow().phase());
    EXPECT_EQ(welcome.flow().phase(), Phase::welcome);
    // A stored connection that is not active must not configure the catalogue. The greeting
    // depends on the active one, not on whether any exist.
    EXPECT_FALSE(delegate->catalog().isConfigured());
    EXPECT_EQ(delegate->panel()->height(), 132);

    // Its button leads to the stored connection, to make it active again.
    welcome.view()->primaryButton()->click();
    SourceManagementView* management = delegate->sourcePages().managementView();
    ASSERT_NE(management, nullptr);
    EXPECT_EQ(pages.page(), Page::management);
    ASSERT_EQ(management->entries().size(), 1u);
    EXPECT_EQ(management->entries().front().id, kept);
    // Opening the list only shows the connection. It stays inactive until it is chosen there.
    EXPECT_FALSE(management->entries().front().active);
}

} // namespace
} // namespace ferrotune
