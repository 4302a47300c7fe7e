// The status menu's side of the application object: the state the menu shows
// and the actions its items call.

#include <app/shell/AppDelegate.h>

#include <app/keyboard/KeyboardDispatch.h>
#include <app/keyboard/PanelKeyboardMenu.h>
#include <app/listening/ListeningPolicy.h>
#include <app/listening/ListeningSession.h>
#include <app/shell/Logging.h>
#include <app/shell/PanelPresentation.h>
#include <app/shell/StartupWarmup.h>
#include <app/shell/StatusMenu.h>
#include <app/sources/SourcePages.h>
#include <app/sources/WelcomeHandling.h>
#include <app/views/about/ApplicationInformation.h>
#include <app/views/about/ProductAboutView.h>
#include <app/views/pages/PlayerPresentationView.h>
#include <app/views/panel/PlayerPanel.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/service/LibraryService.h>
#include <platform/preferences/PreferencesStore.h>

#include <QMenu>

namespace ferrotune {
// Takes a snapshot for one menu: later changes do not reach it, so each menu needs a new call. The
// panel keys menu is left unset here, because makeStatusMenu and drawStatusMenuUnseen each supply
// a different one.
StatusMenuState AppDelegate::statusMenuState() const
{
    StatusMenuState state;
    state.vocabulary = vocabulary_;
    state.panelPinned = isPanelPinned();
    // Without a view this is false, so the menu shows the full layout until the player is built.
    state.compactLayout = windowView_ && !windowView_->isExpanded();
    // The live registry: a source change empties it at once, so the menu
    // never offers (or stores) a provider of a source that is gone.
    for (const auto& registration : sources_->providers().registrations()) {
        state.providers.push_back({registration.descriptor.id, registration.descriptor.name});
    }
    state.selectedProviderID = sources_->selectedProviderID();
    state.catalogConfigured = catalog_->isConfigured();
    state.hidesExcludedContent = hidesExcludedContent();
    state.lessRepetition = randomStrategy() == RandomStrategy::lessRepetition;
    state.systemMomentum = usesSystemMomentum_;
    return state;
}

// The menu's items may be triggered long after this returns, so each action holds a guarded
// pointer and does nothing once this object is gone.
StatusMenuActions AppDelegate::statusMenuActions()
{
    QPointer<AppDelegate> self(this);
    // Makes a guarded closure from a member function without arguments. switchPlatform takes a
    // provider ID, so it gets its own lambda below.
    const auto bind = [self](void (AppDelegate::*action)()) {
        return [self, action] {
            if (self) {
                (self.data()->*action)();
            }
        };
    };
    StatusMenuActions actions;
    actions.togglePlayerPin = bind(&AppDelegate::togglePlayerPin);
    actions.toggleCompactMode = bind(&AppDelegate::toggleCompactMode);
    actions.switchPlatform = [self](const QString& id) {
        if (self) {
            self->switchPlatform(id);
        }
    };
    actions.manageSourceConnections = bind(&AppDelegate::manageSourceConnections);
    actions.toggleExcludedVisibility = bind(&AppDelegate::toggleExcludedVisibility);
    actions.toggleLessRepetition = bind(&AppDelegate::toggleLessRepetition);
    actions.toggleSystemMomentum = bind(&AppDelegate::toggleSystemMomentum);
    actions.toggleRestaurantVocabulary = bind(&AppDelegate::toggleRestaurantVocabulary);
    actions.showProductAbout = bind(&AppDelegate::showProductAbout);
    actions.quit = bind(&AppDelegate::quit);
    return actions;
}

std::unique_ptr<QMenu> AppDelegate::makeStatusMenu()
{
    StatusMenuState state = statusMenuState();
    if (keyboard_) {
        state.panelKeyboardMenu = keyboard_->makePanelKeyboardMenu();
    }
    // The qualified name is needed: inside this class a plain makeStatusMenu finds the member,
    // which takes no arguments.
    return ferrotune::makeStatusMenu(state, statusMenuActions());
}

void AppDelegate::drawStatusMenuUnseen()
{
    StatusMenuState state = statusMenuState();
    // Its own panel keys menu over the same keys, gone with this call; the
    // status menu goes first, as it only points to it.
    std::unique_ptr<PanelKeyboardMenu> keys;
    if (keyboard_) {
        keys = std::make_unique<PanelKeyboardMenu>(keyboard_->panelKeyboardSettings());
        state.panelKeyboardMenu = keys.get();
    }
    // Built from the same state and actions as the live menu, so that the drawing matches what the
    // user will open.
    const std::unique_ptr<QMenu> menu = ferrotune::makeStatusMenu(state, statusMenuActions());
    renderOffscreen(*menu);
}

// The panel holds the pin state and the view only mirrors it. Pinning also brings the player up,
// while unpinning leaves its visibility alone.
void AppDelegate::togglePlayerPin()
{
    if (!panel_) {
        return;
    }
    panel_->setPinned(!panel_->isPinned());
    // Reads the state back from the panel after the change, so the view shows what the panel
    // really holds.
    if (windowView_) {
        windowView_->updatePin(panel_->isPinned());
    }
    // The player is shown only once the status item exists, so a pin set earlier in start-up does
    // not open the panel.
    if (panel_->isPinned() && presentation_->statusItem()) {
        showPlayer();
    }
}

void AppDelegate::toggleCompactMode()
{
    // setLayout takes true for the full layout, so an expanded view passes false and becomes
    // compact. Without a view the layout stays as it is, yet the player can still be shown below.
    if (windowView_) {
        setLayout(!windowView_->isExpanded());
    }
    if (presentation_->statusItem()) {
        showPlayer();
    }
}

void AppDelegate::switchPlatform(const QString& providerID)
{
    selectProvider(providerID);
}

void AppDelegate::manageSourceConnections()
{
    sourcePages_->manageSourceConnections();
}

// Listening owns this setting; until it exists the answer is false, and toggleExcludedVisibility
// changes nothing.
bool AppDelegate::hidesExcludedContent() const
{
    return listening_ && listening_->state().hidesExcludedContent;
}

// Falls back to classic until listening exists, so the menu's less repetition item starts
// unticked.
RandomStrategy AppDelegate::randomStrategy() const
{
    return listening_ ? listening_->state().randomStrategy : RandomStrategy::classic;
}

void AppDelegate::toggleExcludedVisibility()
{
    if (listening_) {
        listening_->policy().setHidesExcludedContent(!hidesExcludedContent());
    }
}

void AppDelegate::toggleLessRepetition()
{
    if (listening_) {
        // Any strategy other than lessRepetition switches to lessRepetition, so classic and
        // lessRepetition alternate.
        listening_->policy().setRandomStrategy(randomStrategy() == RandomStrategy::lessRepetition
                                                   ? RandomStrategy::classic
                                                   : RandomStrategy::lessRepetition);
    }
}

void AppDelegate::toggleSystemMomentum()
{
    setSystemScroll(!usesSystemMomentum_);
}

// Applies the choice to the wheels and to the welcome flow, which has a setting of its own, and
// only then stores it.
void AppDelegate::setSystemScroll(bool enabled)
{
    setWheelMomentum(enabled);
    welcome_->setUsesSystemMomentum(enabled);
    // standardDefaults() is the user's store whatever the mode, so without this test a self-check
    // run would overwrite the user's choice.
    if (!options_.anySelfCheckMode()) {
        standardDefaults()->setBool(momentumKey, enabled);
    }
}

// Changes the field first, since the store, the view and the keyboard are all given their value
// from it. Restaurant becomes standard, and any other style becomes restaurant. The next status
// menu reads the same field.
void AppDelegate::toggleRestaurantVocabulary()
{
    vocabulary_.style = vocabulary_.style == VocabularyStyle::restaurant ? VocabularyStyle::standard
                                                                           : VocabularyStyle::restaurant;
    // Stored in the self-check modes too, into their own suite.
    saveVocabularyStyle(vocabulary_.style, *libraryDefaults());
    if (windowView_) {
        windowView_->setVocabulary(vocabulary_);
    }
    // A keyboard built later needs no call here, as configureShortcuts hands it the current
    // vocabulary.
    if (keyboard_) {
        keyboard_->setVocabulary(vocabulary_);
    }
}

// At most one card exists at a time: a card still up is kept and the player is simply brought
// forward. The player is shown in every case, also when an open form or a missing appearance
// prevents a new card.
void AppDelegate::showProductAbout()
{
    // An open source form stays in front: no card is made.
    const bool formOpen = sourcePages_ && (sourcePages_->importView() || sourcePages_->managementView());
    if (!formOpen && !aboutView_ && appearance_) {
        // The card is made without a parent, so until the pages take it in, dropProductAbout is
        // what disposes of it.
        auto* card = new ProductAboutView(ApplicationInformation::current(), ApplicationInformation::codePath(),
                                          *appearance_);
        QPointer<AppDelegate> self(this);
        card->onDismiss = [self] {
            if (self) {
                self->dismissProductAbout();
            }
        };
        // Set before showPlayer, so that panelFocusTargets already reports the card when the panel
        // picks its focus.
        aboutView_ = card;
    }
    showPlayer();
}

void AppDelegate::dropProductAbout()
{
    // The member is cleared before the card is removed, so anything that asks for aboutView()
    // during the removal finds no card. The local guarded copy still reaches it.
    QPointer<ProductAboutView> card = aboutView_;
    aboutView_ = nullptr;
    PlayerPresentationView* pages = panel_ ? panel_->presentation() : nullptr;
    // Two cases: a card the pages currently hold is detached through them, and one they do not
    // hold is deleted here.
    if (card && pages && pages->about() == card) {
        pages->detach(card);
    } else if (card) {
        // Deletion waits for the event loop because the card's own onDismiss can lead here, with
        // the card's code still running.
        card->deleteLater();
    }
}

void AppDelegate::dismissProductAbout()
{
    dropProductAbout();
    // Without the welcome flow and the source pages there is no other page to choose, so focus
    // goes straight to the player page.
    if (!welcome_ || !sourcePages_) {
        focusPlayerPage();
        return;
    }
    // The card is already gone by now; the page is prepared, then activated, and takes the focus
    // last, once it is the one presented.
    welcome_->prepareWelcomePresentation();
    welcome_->activateWelcomePresentation();
    sourcePages_->focusPresentedPage();
}

ProductAboutView* AppDelegate::aboutView() const
{
    return aboutView_;
}

} // namespace ferrotune
